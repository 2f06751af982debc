#pragma once

#include "common/host_key_settings.h"

namespace Tesselink::Linux {

// What the desktop shortcuts need of the runtime: when to bind, which keys, and the
// runtime carrying out one that fired. Loop thread only.
class INativeHostShortcutPort {
public:
    virtual ~INativeHostShortcutPort() = default;

    // The front end reports the input method active (a bound context or
    // "IME_ACTIVATED:1"); desktop shortcuts are bound only then.
    [[nodiscard]] virtual bool input_method_active() const = 0;
    // The settings in force, as updated by mode preparations.
    [[nodiscard]] virtual const HostKeySettings& host_key_settings() const = 0;
    // A desktop shortcut's id; true when it was carried out.
    [[nodiscard]] virtual bool apply_desktop_shortcut(int id) = 0;
};

}  // namespace Tesselink::Linux
