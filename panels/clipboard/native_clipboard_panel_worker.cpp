/*
 * Runs the panel's file and database work on one IO thread, so that the caller only posts jobs and
 * collects results. A job waits in pending_job, is run by execute(), and its result lands in
 * finished_result, both under job_mutex, before on_wake is called. The same thread polls an
 * eventfd and the file watches, and turns bursts of changes into one flag that take_watch_news()
 * reads and clears. A job counts only while its generation is the current one, so raising the
 * generation cancels older work.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "common/thread_signal_stack.h"
#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kChangeDelay = std::chrono::milliseconds(80);

// A source given in the options wins; otherwise the scope is worked out from the session file on
// each call. The lambda holds its own copy of the path, so it does not depend on the options
// object staying alive.
ClipboardAccountSource make_account_source(const NativeClipboardPanel::Options& options) {
    if (options.account_source) return options.account_source;
    return [path = options.account_session_path] { return current_account_scope(path); };
}

// Exceptions from the callback stop here. On the IO thread they would otherwise reach the catch at
// the end of run_io() and end the loop.
void call_wake(const std::function<void()>& on_wake) {
    if (!on_wake) return;
    try {
        on_wake();
    } catch (...) {
    }
}

// With no preference path but a session at /a/b/session, the preferences go to /a/b under
// kFileName. With neither path given it stays empty, and execute() then skips reading preferences.
NativeClipboardPanel::Options with_default_preference_path(NativeClipboardPanel::Options options) {
    if (options.ui_preference_path.empty() && !options.account_session_path.empty()) {
        options.ui_preference_path = options.account_session_path.parent_path() /
                                     std::string(ClipboardUiPreferences::kFileName);
    }
    return options;
}

}  // namespace

NativeClipboardPanel::NativeClipboardPanel(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

NativeClipboardPanel::~NativeClipboardPanel() = default;

// The later initializers read the options member, not the moved-from argument, so options must be
// declared before them in Impl. SQLite names its write-ahead log by appending to the database
// name, so data.db gives data.db-wal.
NativeClipboardPanel::Impl::Impl(Options given)
    : options(with_default_preference_path(std::move(given))),
      account_source(make_account_source(options)),
      store(options.database_path, account_source),
      wal_writes(options.database_path.empty()
                     ? std::filesystem::path()
                     : std::filesystem::path(options.database_path.string() + "-wal")) {
    watches.init(1);
    database_watch.init(1);
    // Created before the thread, which polls it from its first pass. Non-blocking, so a read with
    // nothing pending returns at once.
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) throw std::runtime_error("clipboard IO wake unavailable");
    try {
        io_thread = start_thread("tl-clipboard", [this] { run_io(); });
    } catch (...) {
        ::close(wake_fd);
        // A constructor that throws gets no destructor call, so the descriptor has to be closed
        // here.
        wake_fd = -1;
        throw;
    }
}

// The flag and the new generation make keep_going() false for a job in progress, and the write
// ends a poll that may have no timeout. Both stores come before the write, so the woken thread
// sees stopping set.
NativeClipboardPanel::Impl::~Impl() {
    stopping.exchange(true);
    generation.fetch_add(1);
    const std::uint64_t one = 1;
    while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread still polls and reads wake_fd, so it must have ended before the descriptor is
    // closed and its number can be reused.
    if (io_thread.joinable()) io_thread.join();
    ::close(wake_fd);
    wake_fd = -1;
    std::lock_guard lock(job_mutex);
    finished_result.reset();
    pending_job.reset();
}

NativeClipboardPanel::Impl::Job NativeClipboardPanel::Impl::job_for(JobKind kind, std::int32_t tab,
                                                                    SharedFlag target) {
    Job job;
    job.kind = kind;
    job.preference_tab = tab;
    // Tab 1 is the phrase tab; execute() may override this from the preference file.
    job.phrases_tab = tab == 1;
    job.target = std::move(target);
    return job;
}

// Copies the panel's current state into the job, so later typing or paging does not alter work
// already queued. The generation is not set here, yet keep_going() compares against it.
NativeClipboardPanel::Impl::Job NativeClipboardPanel::Impl::make_job(JobKind kind) const {
    Job job = job_for(kind, tab, target);
    job.preference_continuous = continuous;
    job.query = search_text;
    job.page = page;
    job.category = category;
    job.group_id = group_filter;
    job.listed_scope = listed_scope;
    job.listed_epoch = listed_epoch;
    job.account_key = account_key;
    job.account_digest = account_digest;
    return job;
}

NativeClipboardPanel::Impl::WatchNews NativeClipboardPanel::Impl::take_watch_news() {
    WatchNews news;
    // Exchange reads and clears in one step, so a change flagged just after it stays set for the
    // next call instead of being wiped.
    news.store_changed = store_changed.exchange(false);
    news.database_touched = database_touched.exchange(false);
    return news;
}

bool NativeClipboardPanel::Impl::write_own_preferences(std::int32_t tab, bool continuous,
                                                       const KeepGoing& go, std::string_view scope,
                                                       std::string_view group, bool manager_keys) {
    FileCapture::Stamp written;
    if (!write_ui_preferences(options.ui_preference_path, tab, continuous, go, scope, group,
                              manager_keys, {}, &written)) {
        return false;
    }
    // Remembering the stamp of this write lets run_io() tell the panel's own change from one made
    // by another program. The mutex is needed because run_io() reads the stamp under it.
    if (written.exists) {
        std::lock_guard lock(job_mutex);
        own_preference_stamp = written;
    }
    return true;
}

NativeClipboardPanel::Impl::KeepGoing NativeClipboardPanel::Impl::keep_going(const Job& job) const {
    // The target flag is captured by value, so the check outlives the job, but it must not outlive
    // this Impl. It turns false once the thread is stopping, the generation has moved on or the
    // flag is cleared.
    return [this, wanted = job.generation, target = job.target] {
        return !stopping.load() && generation.load() == wanted && flag_set(target);
    };
}

NativeClipboardPanel::Impl::Result NativeClipboardPanel::Impl::execute(Job job) {
    Result result;
    result.generation = job.generation;
    const KeepGoing go = keep_going(job);
    if (!go()) {
        result.status = ClipboardStatus::cancelled;
        return result;
    }
    // Comes before the choice of tab below, because the saved tab decides whether this job lists
    // phrases or clipboard entries. A failed read only sets a message, and the job goes on with
    // the tab it came with.
    if (job.read_preferences && !options.ui_preference_path.empty()) {
        const auto loaded = ClipboardUiPreferences::read(options.ui_preference_path);
        if (loaded.ok) {
            result.tab_loaded = true;
            result.preference_tab = loaded.tab;
            result.continuous_loaded = true;
            result.preference_continuous = loaded.continuous;
            job.phrases_tab = loaded.tab == 1;
        } else {
            result.message = ClipboardUiPreferences::kReadFailed;
        }
    }
    if (job.write_preferences &&
        !write_own_preferences(job.preference_tab, job.preference_continuous, go, {}, {}, false)) {
        result.message = ClipboardUiPreferences::kWriteFailed;
    }
    if (job.phrases_tab || job.kind == JobKind::save_phrase || job.kind == JobKind::new_phrase) {
        phrase_work(job, result, go);
        return result;
    }
    const ClipboardPageRequest request{job.query, job.page, job.category};
    switch (job.kind) {
        case JobKind::load:
            // A recheck first compares stamps. If the store still matches what is shown, the page
            // is not loaded again and unchanged tells the panel to keep its listing.
            if (job.recheck && store.read_stamp(go) == job.shown_stamp) {
                result.status = ClipboardStatus::ok;
                result.unchanged = true;
                break;
            }
            result.listing = store.load_page(request, go);
            result.listing_ready = true;
            result.status = result.listing.status;
            break;
        case JobKind::activate: {
            const ClipboardReadResult read =
                store.read_entry(job.item, job.link, go,
                                 job.copy ? ClipboardReadUse::copy : ClipboardReadUse::commit);
            result.status = read.status;
            if (read.too_long) {
                // Three cases: a copy over its limit, a commit that is too long but could still be
                // copied, and text too long for both.
                result.message = job.copy        ? ClipboardNotice::kCopyTooLong
                                 : read.copyable ? ClipboardNotice::kCommitTooLong
                                                 : ClipboardNotice::kTooLongForEither;
            }
            if (read.status == ClipboardStatus::ok) {
                NativePanelAction action;
                action.type =
                    job.copy ? NativePanelAction::kCopyText : NativePanelAction::kCommitText;
                action.text = read.text;
                // Marks a whole record copied, as opposed to a link taken out of it.
                action.copy_flag = job.copy && job.link.empty();
                result.action = std::move(action);
            }
            break;
        }
        case JobKind::change:
            result.status = store.change_entry(
                job.item, static_cast<ClipboardChange>(job.item_action), job.text, go);
            if (result.status == ClipboardStatus::ok) {
                result.saved = true;
                // The change is committed whatever the reload says: reporting the reload's
                // failure would invite the user to repeat it. A failed reload only leaves
                // the listing unapplied, and the panel refreshes.
                result.listing = store.load_page(request, go);
                result.listing_ready = result.listing.status == ClipboardStatus::ok;
            }
            break;
        default:
            // Managing phrases belongs to the phrase tab; a job that the preference
            // file moved off it has nothing to do here.
            break;
    }
    return result;
}

// Each pass renews the watches, runs at most one job, and polls only when no job is waiting. Jobs
// therefore go ahead of change events, whose deadline is looked at only after a poll.
void NativeClipboardPanel::Impl::run_io() {
    try {
        std::vector<std::filesystem::path> others;
        for (const auto& path : {options.account_session_path, options.ui_preference_path}) {
            if (!path.empty()) others.push_back(path);
        }
        const std::filesystem::path focus = options.account_session_path.empty()
                                                ? options.ui_preference_path
                                                : options.account_session_path;
        const std::vector<std::filesystem::path> database{options.database_path};
        const auto refresh_watches = [&] {
            if (watches.fd() >= 0 && !others.empty()) (void)watches.update(others, focus, true);
            if (database_watch.fd() >= 0 && !options.database_path.empty()) {
                (void)database_watch.update(database, options.database_path, true);
            }
            // Repeated on every pass because SQLite creates and removes the log file as
            // connections come and go.
            wal_writes.refresh();
        };
        // The account session and preference files as last seen. A change event is
        // another program's only when a file's stamp moved, and moved elsewhere than
        // where the panel's own last preference write left it.
        std::vector<std::pair<std::filesystem::path, FileCapture::Stamp>> seen_others;
        for (const auto& path : others) seen_others.emplace_back(path, FileCapture::stamp_of(path));
        const auto changed_by_another = [&] {
            std::optional<FileCapture::Stamp> own;
            {
                // The stamp is copied out so that the lock is not held during the file checks
                // below.
                std::lock_guard lock(job_mutex);
                own = own_preference_stamp;
            }
            bool changed = false;
            for (auto& [path, stamp] : seen_others) {
                const FileCapture::Stamp now = FileCapture::stamp_of(path);
                // The loop has no early exit: each stamp must be brought up to date, or a change
                // already reported would count again at the next event.
                if (now == stamp) continue;
                stamp = now;
                changed = changed || !(path == options.ui_preference_path && own && now == *own);
            }
            return changed;
        };
        std::optional<Clock::time_point> change_deadline;
        bool database_seen = false;  // since the deadline was set
        bool other_changed = false;
        for (;;) {
            if (stopping.load()) return;
            refresh_watches();
            std::optional<Job> job;
            {
                std::lock_guard lock(job_mutex);
                // The swap empties the slot while the lock is held, so a job runs once and a new
                // one can be posted while it runs.
                job.swap(pending_job);
            }
            if (job) {
                Result result;
                result.generation = job->generation;
                try {
                    // Runs on a copy, because the generation of the original is still needed
                    // afterwards.
                    result = execute(Job(*job));
                } catch (...) {
                    // A job that throws still delivers a default result under its own generation,
                    // so the panel is not left waiting. Anything half filled in is dropped.
                    result = Result{};
                    result.generation = job->generation;
                }
                if (!stopping.load() && generation.load() == job->generation) {
                    bool stored = false;
                    {
                        std::lock_guard lock(job_mutex);
                        // Checked again under the lock, since the generation may have moved
                        // between the first check and taking the mutex.
                        if (generation.load() == job->generation) {
                            finished_result = std::move(result);
                            stored = true;
                        }
                    }
                    // Called after the mutex is released, so a callback that takes job_mutex to
                    // fetch the result does not deadlock.
                    if (stored) call_wake(options.on_wake);
                }
                continue;
            }

            int timeout = -1;
            if (change_deadline) {
                const auto left = *change_deadline - Clock::now();
                // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin
                // until the deadline. A deadline already past gives 0, and none at all waits
                // without limit.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout = ms < 0 ? 0 : static_cast<int>(ms);
            }
            // poll() ignores entries with a negative descriptor, so a watch that is not available
            // can stay in the array.
            pollfd fds[4] = {{wake_fd, POLLIN, 0},
                             {watches.fd(), POLLIN, 0},
                             {database_watch.fd(), POLLIN, 0},
                             {wal_writes.fd(), POLLIN, 0}};
            if (::poll(fds, 4, timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents & POLLIN) {
                // One read resets the eventfd counter, so several wakes collapse into one pass.
                // Left unread, it would make each later poll return at once.
                std::uint64_t value = 0;
                while (::read(wake_fd, &value, sizeof value) < 0 && errno == EINTR) {
                }
            }
            bool seen_other = false;
            bool seen_database = false;
            if (watches.fd() >= 0 && (fds[1].revents & POLLIN)) {
                // The watch is drained first, and the stamps are compared only if it reports a
                // change.
                seen_other = watches.drain(focus).changed && changed_by_another();
            }
            if (database_watch.fd() >= 0 && (fds[2].revents & POLLIN)) {
                seen_database = database_watch.drain(options.database_path).changed;
            }
            if (wal_writes.fd() >= 0 && (fds[3].revents & POLLIN) && wal_writes.drain()) {
                seen_database = true;
            }
            // Only the first event of a burst sets the deadline. Events at 0 ms and 50 ms give one
            // wake at about 80 ms, and a steady stream of writes cannot put it off.
            if ((seen_other || seen_database) && !change_deadline) {
                change_deadline = Clock::now() + kChangeDelay;
            }
            other_changed = other_changed || seen_other;
            database_seen = database_seen || seen_database;
            if (fds[1].revents || fds[2].revents) refresh_watches();
            if (change_deadline && Clock::now() >= *change_deadline) {
                // One flag is raised per burst. If a session or preference file changed as well as
                // the database, store_changed alone is set.
                if (other_changed || database_seen) {
                    (other_changed ? store_changed : database_touched).exchange(true);
                    call_wake(options.on_wake);
                }
                change_deadline.reset();
                database_seen = false;
                other_changed = false;
            }
        }
    } catch (...) {
        // The thread ends; later jobs stay pending.
    }
}

}  // namespace Tesselink::Linux
