// The skin source's watch thread: inotify on everything a capture reads, the
// installed skins for the menu, and the desktop colour scheme.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "common/monotonic_clock.h"
#include "common/thread_signal_stack.h"
#include "skin/native_appearance_portal.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_host_skin_source_impl.h"
#include "skin/native_skin_wake.h"
#include "skin/skin_package_capture.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kEventBufferBytes = 8192;

// The first read takes the whole counter and resets it to zero; the next fails because the
// descriptor is non-blocking, which ends the loop. Left undrained, the descriptor would make every
// later poll return at once.
void drain_eventfd(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

}  // namespace

// Gathers the wanted targets by path, places their watches, then drops the old ones no longer
// wanted. start_watching calls it before the thread exists and watch_loop afterwards, so those
// calls never touch `armed` at the same time.
void NativeHostSkinSource::Impl::arm_watches() {
    WatchTargets targets;
    const std::filesystem::path preferences(preferences_path);
    add_file_target(targets, preferences);
    add_file_target(targets, preferences.parent_path() / kAppearanceFileName);
    add_file_target(targets, preferences.parent_path() / kCustomShuangpinFileName);
    for (const auto& file : watched_files) add_file_target(targets, file);
    add_file_target(targets, receipts.request_path());
    for (const auto& directory : directories) {
        struct stat status {};
        // Only an existing directory is watched itself. Its parent is watched for its name in
        // either case, so that its appearance later can be noticed.
        if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            targets[directory.string()].package_directory = true;
        }
        add_name_target(targets, directory.parent_path(), directory.filename().string(), true);
    }
    add_file_target(targets, skin_file);
    std::filesystem::path package;
    {
        // The path is copied under the lock because captures on other threads share
        // `last_capture`.
        std::lock_guard lock(source_mutex);
        if (last_capture) package = last_capture->package_path;
    }
    add_file_target(targets, package);

    ArmedWatches next;
    for (auto& [path, target] : targets) {
        // inotify returns the same descriptor for paths that lead to the same inode, so their
        // targets are merged below instead of the later one replacing the earlier. A path that
        // cannot be watched is skipped.
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), kSkinWatchMask);
        if (wd < 0) continue;
        WatchTarget& merged = next[wd];
        merged.self = merged.self || target.self;
        merged.package_directory = merged.package_directory || target.package_directory;
        merged.names.merge(target.names);
        merged.directory_names.merge(target.directory_names);
    }
    // Old watches go only after the new ones are in place, so a path wanted both times is never
    // left unwatched in between.
    for (const auto& [wd, target] : armed) {
        if (!next.contains(wd)) (void)::inotify_rm_watch(inotify_fd, wd);
    }
    armed = std::move(next);
}

void NativeHostSkinSource::Impl::publish() {
    {
        // Token and revision change under one lock, so no holder of the lock sees one without the
        // other. The wake follows after unlocking, as NativeSkinWake requires.
        std::lock_guard lock(source_mutex);
        expire_current_token();
        revision.fetch_add(1);
    }
    (void)owner_wake->wake();
}

void NativeHostSkinSource::Impl::report_colour_scheme(std::optional<bool> dark) {
    bool changed = false;
    {
        std::lock_guard lock(source_mutex);
        // Compared before the new value is stored. An answer that arrives before `portal_consumed`
        // is set is only recorded; afterwards, a step from no value to false counts as a change
        // just as false to true does.
        changed = portal_consumed && dark != portal_dark;
        portal_dark = dark;
        portal_answered = true;
        if (changed) {
            expire_current_token();
            revision.fetch_add(1);
        }
    }
    // Notified even when nothing changed, since a waiter may need only the fact that an answer
    // came.
    portal_changed.notify_all();
    if (changed) (void)owner_wake->wake();
}

// Reads the packages without the lock and swaps in the finished list at the end. A stop during the
// scan leaves the previous entries as they were.
void NativeHostSkinSource::Impl::rescan_menu_skins() {
    if (has_fixed_skin_file()) return;
    std::vector<MenuSkinEntry> base{{"", L"默认皮肤", false},
                                    {"builtin.glass.portable", L"通透玻璃", false}};
    std::vector<MenuSkinEntry> found;
    for (const auto& directory : directories) {
        for (const auto& file : list_skin_packages(directory)) {
            if (before_menu_package) before_menu_package(stop);
            // Checked for each file, so stopping waits for one package at most, not for the whole
            // scan.
            if (stop.load()) return;
            try {
                SkinPackageIdentity identity =
                    read_package_identity(file, package_byte_bound, admission);
                if (identity.id.empty()) continue;
                if (identity.name.empty()) {
                    // Widens byte by byte, which suits an identifier made of ASCII hex digits.
                    identity.name.assign(identity.id.begin(), identity.id.end());
                }
                found.push_back({std::move(identity.id), std::move(identity.name), false});
            } catch (const std::exception&) {
                // One unreadable package must not hide the others.
                continue;
            }
        }
    }
    std::vector<MenuSkinEntry> merged = merge_menu_entries(base, found);
    {
        std::lock_guard lock(source_mutex);
        menu_entries = std::move(merged);
    }
    (void)owner_wake->wake();
}

// Each turn connects the portal, releases a held change that has come due, rescans if asked,
// sleeps in poll, then reads and classifies the events. A change is published at once when the
// spacing allows it, and otherwise merged into `held`.
void NativeHostSkinSource::Impl::watch_loop() {
    const std::unique_ptr<NativeAppearancePortal> portal = NativeAppearancePortal::create(
        [this](std::optional<bool> dark) { report_colour_scheme(dark); });
    // Starts true so that the first turn fills the menu.
    bool rescan = true;
    // What waits for the spacing, and how many captures had begun when the
    // latest held change was read.
    WatchEventFlags held;
    std::uint64_t held_after_captures = 0;
    // The spacing as a cell rate: each publication moves `theoretical` one
    // spacing past the later of itself and now, and a publication may come once
    // `theoretical` is at most a burst's worth of spacings ahead.
    std::uint64_t theoretical = 0;
    // If the burst were 3 and the spacing 100 ms, the tolerance would be 200. Three publications
    // at 1000 move `theoretical` to 1100, 1200 and 1300, so a fourth has to wait until 1300 - 200
    // = 1100.
    constexpr std::uint64_t kTolerance = (kSkinChangeBurst - 1) * kSkinChangeSpacingMs;
    const auto next_allowed = [&] {
        // The test keeps the unsigned subtraction from wrapping.
        return theoretical > kTolerance ? theoretical - kTolerance : 0;
    };
    const auto too_soon = [&](std::uint64_t at) { return at < next_allowed(); };
    const auto captures_so_far = [this] {
        std::lock_guard lock(source_mutex);
        return captures_begun;
    };
    // Publishes around the rebuild of the watches, as one change.
    const auto publish_changes = [&](const WatchEventFlags& flags, std::uint64_t at) {
        if (flags.change) {
            // The first publication outdates captures already under way; the second does the same
            // for one that began while the watches were being rebuilt. Together they cost one
            // spacing.
            publish();
            if (flags.rebuild) arm_watches();
            publish();
        } else if (flags.rebuild) {
            arm_watches();
        }
        if (flags.change || flags.rescan) {
            theoretical = std::max(theoretical, at) + kSkinChangeSpacingMs;
        }
    };
    // A held change that a capture begun after it was read has seen already is
    // not published: that capture read the files as they are now, and
    // overtaking it would drop its result and its receipts for nothing.
    const auto release_held = [&](std::uint64_t at) {
        WatchEventFlags out = held;
        held = {};
        // With 4 captures counted at the hold and 5 now, the change is dropped; with 4 still, it
        // is published. A held rescan or rebuild goes through either way.
        if (out.change && captures_so_far() > held_after_captures) out.change = false;
        rescan = rescan || out.rescan;
        publish_changes(out, at);
        if (after_watch_step) after_watch_step(WatchStep::released);
    };
    while (!stop.load()) {
        const std::uint64_t now = monotonic_ms();
        portal->connect(now);
        if ((held.change || held.rescan) && !too_soon(now)) release_held(now);
        // Events that arrive during the scan stay queued in inotify and end the next poll at once.
        if (rescan) rescan_menu_skins();
        const NativeAppearancePortal::PollRequest request = portal->poll_request();
        std::optional<std::uint64_t> deadline;
        if (request.has_deadline) deadline = request.deadline_ms;
        if (held.change || held.rescan) {
            const std::uint64_t due = next_allowed();
            deadline = deadline ? std::min(*deadline, due) : due;
        }
        int timeout = -1;
        if (deadline) {
            // A deadline already past gives 0, which also avoids an unsigned wrap; with no
            // deadline the timeout stays -1 and poll waits without limit.
            timeout = *deadline <= now ? 0
                                       : static_cast<int>(std::min<std::uint64_t>(
                                             *deadline - now, std::numeric_limits<int>::max()));
        }
        // The portal's descriptor is -1 while it is disconnected; poll skips it.
        pollfd fds[3] = {
            {inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {request.fd, request.events, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                // The scan of this turn is done, and `continue` skips the reset further down.
                rescan = false;
                continue;
            }
            return;
        }
        if (stop.load()) return;
        rescan = false;
        const bool events = (fds[0].revents & POLLIN) != 0;
        bool rebuild = false;
        if (fds[1].revents & POLLIN) {
            drain_eventfd(wake_fd);
            if (!events) {
                // A wake without file events asks only for new watches; nothing is published.
                arm_watches();
                continue;
            }
            // The rebuild has to wait until the queued events are classified, because their
            // descriptors refer to `armed` as it stands now.
            rebuild = true;
        } else if (!events) {
            // A timeout or portal activity alone returns to the top, where a due change is
            // released.
            continue;
        }

        WatchEventFlags flags;
        flags.rebuild = rebuild;
        alignas(inotify_event) unsigned char buffer[kEventBufferBytes];
        for (;;) {
            const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // The non-blocking descriptor fails once the queue is empty; until then the flags add
            // up over all reads, so a burst of events counts as one change.
            if (got <= 0) break;
            classify_watch_events(buffer, static_cast<std::size_t>(got), armed, flags);
        }
        const std::uint64_t at = monotonic_ms();
        if (!flags.change && !flags.rescan) {
            // Events of files nobody captures (the receipts' own lock and
            // temporaries among them) release nothing early.
            if (flags.rebuild) arm_watches();
            continue;
        }
        // A fresh change may not pass one already held; it joins it below instead.
        if (!too_soon(at) && !held.change && !held.rescan) {
            rescan = flags.rescan;
            publish_changes(flags, at);
            if (after_watch_step) after_watch_step(WatchStep::published);
            continue;
        }
        // New targets are watched at once, before the captures are counted, so
        // that a capture counted as begun later also sees their next change.
        if (flags.rebuild) arm_watches();
        held.change = held.change || flags.change;
        held.rescan = held.rescan || flags.rescan;
        // Kept only with a change, so that the release publishes on both sides of another rebuild.
        // Without one, the rebuild just done is enough.
        held.rebuild = held.rebuild || (flags.rebuild && flags.change);
        if (flags.change) held_after_captures = captures_so_far();
        // The spacing may have run out since the check at the top of this turn.
        if (!too_soon(at)) {
            release_held(at);
        } else if (after_watch_step) {
            after_watch_step(WatchStep::held);
        }
    }
}

void NativeHostSkinSource::Impl::stop_watching() {
    // The exchange lets only the first call write. The write ends a poll that might otherwise wait
    // without limit.
    if (!stop.exchange(true) && wake_fd >= 0) {
        const std::uint64_t one = 1;
        while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // The thread uses both descriptors, so it must have ended before they are closed. Setting them
    // to -1 makes a repeated call harmless.
    if (watch_thread.joinable()) watch_thread.join();
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    inotify_fd = -1;
    wake_fd = -1;
}

// Returns true when the thread already runs. After a failure the open descriptors are kept, and a
// later call uses them again.
bool NativeHostSkinSource::start_watching() {
    Impl& impl = *impl_;
    if (impl.watch_thread.joinable()) return true;
    if (impl.inotify_fd < 0) impl.inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (impl.wake_fd < 0) impl.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.inotify_fd < 0 || impl.wake_fd < 0) return false;
    impl.arm_watches();
    if (impl.armed.empty()) return false;
    {
        std::lock_guard lock(impl.source_mutex);
        impl.watching = true;
    }
    impl.watch_thread = start_thread("tl-skin-watch", [&impl] {
        // An exception leaving the thread function would end the process.
        try {
            impl.watch_loop();
        } catch (...) {
            // Out of memory: the source keeps working without watching.
        }
    });
    return true;
}

}  // namespace Tesselink::Linux
