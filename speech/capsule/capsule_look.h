#pragma once

#include <filesystem>

namespace Tesselink::Linux::Asr {

// What the capsule's skin capture decided about its look.
struct CapsuleLook {
    bool builtin_glass = false;  // the built-in portable glass skin is chosen
    bool dark = false;           // the glass look is drawn dark
};

// The look the host's preferences choose: the glass look when "Skin/SkinGUID" of
// `config_path` names "builtin.glass.portable" (ASCII case ignored), dark by
// "Appearance/ThemeMode" of "settings_theme.ini" beside it (1 light, 2 dark,
// otherwise `desktop_dark`); the default look for anything else. Never throws.
[[nodiscard]] CapsuleLook capture_capsule_look(const std::filesystem::path& config_path,
                                               bool desktop_dark);

}  // namespace Tesselink::Linux::Asr
