/*
 * Reads the chosen skin id from the preferences and settles on built-in glass, the chosen
 * package's validated capsule resource, or the default look when no skin is chosen or its package
 * cannot be captured or admitted. capture does the work, and capture_capsule_skin turns an
 * exception from it into an error code. The package and its archive stay alive in capture until
 * validation has finished, because the resource table holds only views of the bytes.
 */
#include "speech/capsule/capsule_skin.h"

#include <exception>
#include <string>
#include <vector>

#include "common/ini_document.h"
#include "common/utf8.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_source_records.h"
#include "skin/skin_file.h"
#include "skin/skin_package_capture.h"
#include "skin/skin_preferences.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr char kSkinCaptureFailed[] = "skin_capture_failed";
// 128 × 1024 × 1024.
constexpr std::uint64_t kCapsulePackageBound = 134217728;
constexpr int kLightMode = 1;
constexpr int kDarkMode = 2;
constexpr int kLightVariant = 0;

std::vector<std::filesystem::path> skin_directories(const std::filesystem::path& config_path,
                                                    const std::filesystem::path& program_dir) {
    // The user's folder sits beside the directory that holds the preferences: /a/b/c.ini leads to
    // /a/skin.
    return {config_path.parent_path().parent_path() / "skin", program_dir / "Tesselink" / "skin",
            program_dir / "skin", program_dir / "data" / "skin"};
}

CapsuleSkin capture(const std::filesystem::path& config_path,
                    const std::filesystem::path& program_dir, bool desktop_dark) {
    const Storage::Unix::IniSnapshot config(config_path.string(), true,
                                            Storage::IniUtf8Mode::replace);
    const std::optional<std::u16string> chosen = preferred_skin_guid(config);
    if (!chosen) return {};
    const std::string id = Storage::encode_utf8(*chosen);

    if (equal_ignoring_ascii_case(id, kBuiltinGlassPortableId)) {
        const Storage::Unix::IniSnapshot theme(
            (config_path.parent_path() / kAppearanceFileName).string(), true,
            Storage::IniUtf8Mode::replace);
        // An unreadable theme file gives 0, which is neither light nor dark, so desktop_dark
        // decides.
        const int mode = theme.valid() ? theme.int32_value(kAppearanceThemeModeKey, 0) : 0;
        CapsuleSkin skin;
        skin.builtin_glass = true;
        skin.dark = mode == kDarkMode ? true : mode == kLightMode ? false : desktop_dark;
        return skin;
    }

    const SkinPackageCapture package = capture_skin_package(
        id, SkinPackageLocations{{}, skin_directories(config_path, program_dir)},
        kCapsulePackageBound, nullptr);
    if (!package.bytes) return {};
    const std::optional<Skin::Archive> archive =
        Skin::admit_skin_file(package.bytes, kLightVariant, nullptr, nullptr);
    if (!archive) return {};

    std::vector<CapsuleResourceRef> table;
    table.reserve(archive->resources.size());
    for (const Skin::ResourceIndexEntry& entry : archive->resources) {
        table.push_back({entry.id, entry.kind, entry.data});
    }
    CapsuleSkin skin;
    // Assigns only the base part; builtin_glass and dark keep their default of false.
    static_cast<CapsuleResource&>(skin) =
        validate_capsule_resource(table, archive->speech_capsule_resource,
                                  archive->speech_capsule_status, native_capsule_image_reader());
    return skin;
}

}  // namespace

CapsuleSkin capture_capsule_skin(const std::filesystem::path& config_path,
                                 const std::filesystem::path& program_dir, bool desktop_dark) {
    try {
        return capture(config_path, program_dir, desktop_dark);
    } catch (const std::exception&) {
        // Starts from a fresh skin, so nothing from the interrupted capture reaches the caller.
        CapsuleSkin skin;
        skin.error = kSkinCaptureFailed;
        return skin;
    }
}

}  // namespace Tesselink::Linux::Asr
