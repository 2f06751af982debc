#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/skin_application_receipts.h"
#include "skin/skin_watch_targets.h"

namespace Tesselink::Linux {

// The state of one skin source. Locks: the selection mutex before the source
// mutex, never the other way round; neither is held while waking the owner or
// reading a file.
struct NativeHostSkinSource::Impl {
    Impl(Options options, std::shared_ptr<NativeSkinWake> wake);

    [[nodiscard]] bool has_fixed_skin_file() const { return !skin_file.empty(); }
    // Sets the current capture token to false. Source mutex held.
    void expire_current_token();

    // Watch thread (and start_watching before it runs).
    void arm_watches();
    void watch_loop();
    void rescan_menu_skins();
    // Marks the current capture stale, raises the revision, wakes the owner.
    void publish();
    // The desktop colour scheme as the portal reports it.
    void report_colour_scheme(std::optional<bool> dark);
    // Stops and joins the watch thread; closes its descriptors.
    void stop_watching();

    // Set once at construction.
    const std::string preferences_path;
    const std::filesystem::path skin_file;
    const std::vector<std::filesystem::path> directories;
    const std::uint64_t package_byte_bound;
    const std::shared_ptr<Skin::ResourceAdmission> admission;
    const std::vector<std::filesystem::path> watched_files;
    const std::shared_ptr<NativeSkinWake> owner_wake;
    const SkinApplicationReceipts receipts;
    const SkinPackageLocations locations;  // skin_file and directories, as capture takes them

    // Read by any thread; raised only with the source mutex held.
    std::atomic<std::uint64_t> revision{1};

    mutable std::mutex source_mutex;
    std::mutex selection_mutex;  // serialises menu selection with the receipt flush

    // Guarded by source_mutex.
    std::shared_ptr<const NativeMenuSkinSelection> pending_selection;
    std::condition_variable portal_changed;
    std::optional<bool> portal_dark;
    bool portal_answered = false;
    bool portal_consumed = false;
    std::optional<NativeSkinCaptureState> last_capture;
    std::shared_ptr<std::atomic<bool>> capture_token;
    std::uint64_t captures_begun = 0;  // captures that have taken their revision
    std::vector<MenuSkinEntry> menu_entries;
    std::string current_skin_id;
    std::optional<SkinApplicationOutcome> outcome;  // the latest report not yet flushed
    bool watching = false;                          // the watch thread was started

    // Capture (preparation worker thread) only.
    bool first_capture = true;
    // The last successful capture found no preferences file and no menu choice, and
    // so used empty preferences.
    bool preferences_missing = false;

    // Set by start_watching; then touched by the watch thread only (wake_fd is
    // also written by capture and the destructor).
    ArmedWatches armed;
    int inotify_fd = -1;
    int wake_fd = -1;  // the watch thread's eventfd once it runs
    std::atomic<bool> stop{false};
    std::thread watch_thread;

    // Tests only: runs after the package read, before the consistency check.
    std::function<void()> after_package_read;
    // Tests only: runs on the watch thread after it published a change at once,
    // held one for the spacing, or released what it held (published or not).
    enum class WatchStep { published, held, released };
    std::function<void(WatchStep)> after_watch_step;
    // Tests only: runs on the watch thread before each package of a menu scan.
    std::function<void(const std::atomic<bool>& stop)> before_menu_package;
};

}  // namespace Tesselink::Linux
