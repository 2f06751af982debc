#pragma once

#include <filesystem>
#include <functional>

#include "speech/capsule/capsule_resource.h"

// The capsule's look, taken from the skin the user chose for the typing host:
// read straight from the host's preference files and skin packages.
namespace Tesselink::Linux::Asr {

// A CapsuleResource (empty description and images for the glass and default
// looks) and which built-in look applies.
struct CapsuleSkin : CapsuleResource {
    bool builtin_glass = false;  // the built-in portable glass skin is chosen
    bool dark = false;           // the glass look is drawn dark; false for every other look
};

// The look that `config_path` (the host's preferences) chooses: the glass look
// for "builtin.glass.portable" (any ASCII case), dark by "Appearance/ThemeMode"
// of "settings_theme.ini" beside it (1 light, 2 dark, else `desktop_dark`); else
// the chosen package's capsule resource, searched in the user's skin folder and
// three folders of `program_dir`. Blocks on file reads and image decoding.
// Never throws: a failure is the default look, with "skin_capture_failed" for an
// unexpected one.
[[nodiscard]] CapsuleSkin capture_capsule_skin(const std::filesystem::path& config_path,
                                               const std::filesystem::path& program_dir,
                                               bool desktop_dark);

}  // namespace Tesselink::Linux::Asr
