#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/menu_preview.h"
#include "skin/native_skin_source_records.h"
#include "skin/skin_application_outcome.h"
#include "skin/skin_application_receipts.h"
#include "skin/skin_package_capture.h"

// The one place where the host reads skin state from outside the process: the
// preferences file, the appearance file and the desktop colour scheme, a skin
// chosen in the menu and not yet saved, the pending requests of an outside
// client, and the chosen package file.
namespace Tesselink::Linux {

class NativeSkinWake;

inline constexpr char kAppearanceFileName[] = "settings_theme.ini";
inline constexpr char kAppearanceThemeModeKey[] = "Appearance/ThemeMode";
// Watched changes are published (or the menu rescanned) at once up to a burst
// of kSkinChangeBurst, then once per spacing, what came meanwhile together: a
// package rewritten every few milliseconds would otherwise have every capture
// and preparation run as often, while a client that writes its request and
// then the preferences still sees both go out at once.
inline constexpr std::uint64_t kSkinChangeSpacingMs = 250;
inline constexpr std::uint64_t kSkinChangeBurst = 4;

inline constexpr char kSkinSourcePolicyRequired[] =
    "skin source needs bounded policy and owner wake";
inline constexpr char kSkinPreferencesUnavailable[] = "skin preferences capture unavailable";
inline constexpr char kSkinPreferencesChanged[] = "skin preferences changed during capture";
inline constexpr char kSkinAppearanceUnavailable[] = "skin appearance capture unavailable";
inline constexpr char kSkinSelectionInvalid[] = "skin selection capture invalid";
inline constexpr char kSkinSourceChanged[] = "skin source changed during capture";

// What the source remembers about one capture; the controller hands it back
// when it reports how the capture was applied.
struct NativeSkinCaptureState {
    std::uint64_t token = 0;     // the request's token
    std::uint64_t revision = 0;  // the source revision when the capture began
    std::string skin_id;         // UTF-8: preferred skin, or the menu selection's
    std::string package_digest;  // SHA-256 hex of the package bytes; empty without
    std::filesystem::path package_path;
    std::shared_ptr<NativeHostPackageRevision> package_revision;
    PendingSkinApplications pending;                           // both empty under a menu selection
    std::shared_ptr<const NativeMenuSkinSelection> selection;  // the one honoured
    std::shared_ptr<std::atomic<bool>> capture_token;          // true until overtaken
};

class NativeHostSkinSource final : public NativeSkinSourceCapture {
public:
    struct Options {
        std::string preferences_path;  // "settings_theme.ini" is looked for beside it
        SkinPackageLocations locations;
        std::uint64_t package_byte_bound = kMaxSkinPackageBound;  // 1..134217728
        std::shared_ptr<Skin::ResourceAdmission> admission;
        std::vector<std::filesystem::path> watched_files;  // watched, never read
    };

    // Throws std::invalid_argument (kSkinSourcePolicyRequired) for an empty
    // wake or a byte bound outside 1..134217728. Reads no file; removes the
    // receipt temporaries a killed host left (waiting at most 100 ms for the
    // receipts lock).
    NativeHostSkinSource(Options options, std::shared_ptr<NativeSkinWake> owner_wake);
    ~NativeHostSkinSource() override;
    NativeHostSkinSource(const NativeHostSkinSource&) = delete;
    NativeHostSkinSource& operator=(const NativeHostSkinSource&) = delete;
    NativeHostSkinSource(NativeHostSkinSource&&) = delete;
    NativeHostSkinSource& operator=(NativeHostSkinSource&&) = delete;

    // Preparation worker thread only. Everything a skin depends on, consistent
    // with itself, or std::runtime_error with one of the texts above or those
    // of the package capture; the caller asks again.
    [[nodiscard]] NativeSkinCapture capture(const NativeSkinCaptureRequest& request) override;
    // Calls the owner wake, holding no lock.
    void wake_owner() override;

    // Starts the watch thread once; false when nothing could be watched.
    [[nodiscard]] bool start_watching();

    // Any thread; no lock.
    [[nodiscard]] std::uint64_t revision() const;
    // The last published capture, only to the holder of its request token.
    [[nodiscard]] std::optional<NativeSkinCaptureState> last_capture(std::uint64_t token) const;
    [[nodiscard]] std::shared_ptr<Skin::ResourceAdmission> resource_admission() const;
    // Switches the status-bar type in the preferences file; true when stored.
    // The change reaches the next capture through the file watch.
    [[nodiscard]] bool toggle_status_bar_type();

    // Any thread (the menu runs it on the host's serial worker). Records a skin
    // chosen in the menu: "", the glass skin or an installed package carrying that
    // identifier. False, with nothing changed, when refused. Reads and admits the
    // whole package.
    [[nodiscard]] bool select_menu_skin(std::string_view id);
    // The skin menu, with the current skin marked; empty for a fixed skin file.
    [[nodiscard]] std::vector<MenuSkinEntry> menu_skin_entries() const;

    // Host loop thread. Report how the capture `state` (from last_capture)
    // ended; a report about a capture that is no longer current is dropped.
    // A failure: `state.pending` and `state.package_digest` are moved out.
    void note_applied_capture(NativeSkinCaptureState& state, std::string actual_guid,
                              std::string error);
    // A success: `application.capture_token` becomes the capture's token.
    void note_application_result(const NativeSkinCaptureState& state,
                                 NativeSkinApplication& application);
    // Preparation worker thread. Writes the receipts of the latest report or
    // saves the menu choice behind it; a choice that cannot be saved is
    // dropped and the owner woken to follow the preferences again.
    void flush_receipts() noexcept override;

    // Menu preview thread. The picture of skin `id` ("" the default skin,
    // "builtin.glass.portable", or an installed package's identifier) in the
    // appearance `dark` asks for; empty when none can be made. Reads only what
    // is fixed at construction; the capture's exceptions pass through.
    [[nodiscard]] std::shared_ptr<const UI::MenuPreview> build_menu_preview(std::string_view id,
                                                                            bool dark) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct NativeHostSkinSourceTesting;
};

}  // namespace Tesselink::Linux
