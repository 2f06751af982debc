/*
 * Reads the preferences and decides whether the glass look is used and whether it is dark. The
 * skin identifier is decoded, trimmed and compared first; the theme file is opened only when it
 * names the glass skin. Each failure on the way to that choice ends in the default look, so a
 * caller needs no error handling.
 */
#include "speech/capsule/capsule_look.h"

#include <exception>
#include <string>

#include "common/ini_document.h"
#include "common/unicode_space.h"
#include "common/utf8.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kSkinKey = "Skin/SkinGUID";
constexpr std::string_view kThemeFile = "settings_theme.ini";
constexpr std::string_view kThemeModeKey = "Appearance/ThemeMode";
constexpr std::string_view kGlassSkin = "builtin.glass.portable";
constexpr int kLightMode = 1;
constexpr int kDarkMode = 2;

// Takes a copy to lower in place. Only A to Z are changed, so the result does not depend on the
// locale.
bool names_glass(std::string id) {
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return id == kGlassSkin;
}

}  // namespace

CapsuleLook capture_capsule_look(const std::filesystem::path& config_path, bool desktop_dark) {
    try {
        const Storage::Unix::IniSnapshot config(config_path.string(), true,
                                                Storage::IniUtf8Mode::replace);
        if (!config.valid()) return {};
        const std::string raw = config.string_value(kSkinKey, "");
        const std::u16string id =
            Tesselink::Asr::trim_unicode_space(Storage::decode_utf8_lossy(raw, false));
        if (!names_glass(Storage::encode_utf8(id))) return {};
        const Storage::Unix::IniSnapshot theme(
            (config_path.parent_path() / std::string(kThemeFile)).string(), true,
            Storage::IniUtf8Mode::replace);
        // An unreadable theme file counts as mode 0, which follows the desktop, and does not undo
        // the choice of glass.
        const int mode = theme.valid() ? theme.int32_value(kThemeModeKey, 0) : 0;
        CapsuleLook look;
        look.builtin_glass = true;
        look.dark = mode == kDarkMode ? true : mode == kLightMode ? false : desktop_dark;
        return look;
    } catch (const std::exception&) {
        // The look is returned only once complete, so an exception cannot leave a half-filled one.
        return {};
    }
}

}  // namespace Tesselink::Linux::Asr
