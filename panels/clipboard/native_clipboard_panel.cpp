/*
 * Runs the clipboard and common-phrase panel on the main thread: opening, closing, handing work to
 * an IO thread and applying what comes back. Work goes out through hand_over, which stamps each
 * job with a new generation and puts it in a one-job slot; poll later takes the result and applies
 * it if its generation is still current. Jobs from submit mark the panel busy, while a recheck or
 * quiet reload leaves the view usable. When an applied result carries a commit, poll returns it
 * and on_commit_result settles it before idle reloading resumes.
 */
#include "panels/clipboard/native_clipboard_panel.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "common/commit_limits.h"
#include "common/utf8.h"
#include "panels/clipboard/clipboard_panel_text.h"
#include "panels/clipboard/common_phrase_client.h"
#include "panels/clipboard/native_clipboard_panel_impl.h"

namespace Tesselink::Linux {
namespace {

// Shared by all panels of the process; -1, like any negative value, reads back as no outcome yet.
std::atomic<int> last_outcome{-1};

constexpr const char* kCommitUnconfirmed = "上屏结果尚未确认，请等待";
constexpr const char* kCommitFailed = "上屏未完成，请重新选择";

std::string status_message(ClipboardStatus status) {
    switch (status) {
        case ClipboardStatus::failed:
            return "剪贴板历史暂不可用，请重试";
        case ClipboardStatus::busy:
            return "数据库正忙，请重试";
        case ClipboardStatus::stale:
            return "记录或账号已变化，请重新加载";
        case ClipboardStatus::invalid:
            return "正文不能为空、图片占位或无效字符，且不能超过 65536 字符";
        case ClipboardStatus::cancelled:
            return "操作已取消";
        case ClipboardStatus::ok:
            break;
    }
    return {};
}

}  // namespace

// The public operations delegate; the Impl holds the state they share.

const NativePanelFrame& NativeClipboardPanel::view() const {
    return impl_->frame;
}

void NativeClipboardPanel::open(std::uint64_t generation, SharedFlag alive, bool dark,
                                std::int32_t x, std::int32_t y, double scale) {
    impl_->open(generation, std::move(alive), dark, x, y, scale);
}

void NativeClipboardPanel::close() {
    impl_->close();
}

NativePanelAction NativeClipboardPanel::handle_event(const NativePanelEvent& event) {
    return impl_->handle_event(event);
}

std::optional<NativePanelAction> NativeClipboardPanel::poll() {
    return impl_->poll();
}

void NativeClipboardPanel::set_composition(std::string text, std::vector<std::string> candidates) {
    impl_->set_composition(std::move(text), std::move(candidates));
}

void NativeClipboardPanel::on_commit_result(int outcome) {
    // Recorded before the Impl sees it, so an outcome that arrives with no commit awaited, which
    // the Impl ignores, is still kept here.
    last_outcome.store(outcome);
    impl_->on_commit_result(outcome);
}

bool NativeClipboardPanel::is_busy() const {
    return impl_->busy || impl_->recheck_in_flight;
}

bool NativeClipboardPanel::is_open() const {
    return impl_->is_open();
}

const NativeClipboardPanel::Options& NativeClipboardPanel::options() const {
    return impl_->options;
}

std::optional<int> NativeClipboardPanel::last_commit_result() {
    const int outcome = last_outcome.load();
    return outcome < 0 ? std::nullopt : std::optional<int>(outcome);
}

// The flag is shared, so once it turns false the panel counts as not open although close() has not
// run and the frame still has its generation.
bool NativeClipboardPanel::Impl::is_open() const {
    return frame.panel_generation != 0 && flag_set(frame.alive);
}

void NativeClipboardPanel::Impl::open(std::uint64_t panel_generation, SharedFlag alive, bool dark,
                                      std::int32_t x, std::int32_t y, double scale) {
    // Runs before the check below, so a refused open still ends the previous opening.
    close();
    if (panel_generation == 0 || !flag_set(alive)) return;
    frame = NativePanelFrame{};
    frame.kind = PanelKind::kClipboard;
    frame.panel_generation = panel_generation;
    frame.alive = std::move(alive);
    frame.dark = dark;
    frame.origin = {x, y};
    frame.scale = scale;
    target = frame.alive;

    scroll = 0;
    confirm_discard = false;
    menu_open = false;
    picker_open = false;
    editing = false;
    awaiting_commit = false;
    tab = 0;
    selection = -1;
    page = 1;
    search_text.clear();
    composition.clear();
    composition_candidates.clear();
    group_filter.clear();

    Job job = make_job(JobKind::load);
    // This first load is made while tab is 0 but also reads the preferences; poll then sets tab
    // and continuous from them, if they were loaded, before it applies the listing.
    job.read_preferences = true;
    submit(std::move(job));
}

void NativeClipboardPanel::Impl::drop_jobs() {
    // Clearing the slots cannot stop a job that is already running; raising the generation makes
    // poll reject its result even if it is stored after the slots are cleared.
    generation.fetch_add(1);
    std::lock_guard lock(job_mutex);
    pending_job.reset();
    finished_result.reset();
}

std::optional<NativeClipboardPanel::Impl::Result> NativeClipboardPanel::Impl::take_finished() {
    std::optional<Result> result;
    std::lock_guard lock(job_mutex);
    result.swap(finished_result);
    return result;
}

void NativeClipboardPanel::Impl::close() {
    drop_jobs();
    frame = NativePanelFrame{};
    target.reset();
    confirm_discard = false;
    awaiting_commit = false;
    awaiting_copy = false;
    menu_open = false;
    picker_open = false;
    busy = false;
    editing = false;
    reload_pending = false;
    recheck_pending = false;
    recheck_in_flight = false;
    quiet_reload = false;
    copy_revision = 0;
    edited_item.reset();
    edited_phrase.reset();
    listing = ClipboardPage{};
    phrases.clear();
}

// Replaces whatever job waits in the slot and marks the panel busy until a result is applied. The
// rebuild comes last so that the frame is built with busy set and the status line emptied.
void NativeClipboardPanel::Impl::submit(Job job) {
    // A quiet job this job replaces has not been answered: ask again once idle.
    if (recheck_in_flight) (quiet_reload ? reload_pending : recheck_pending) = true;
    recheck_in_flight = false;
    quiet_reload = false;
    hand_over(std::move(job));
    busy = true;
    status_text.clear();
    rebuild_view();
}

void NativeClipboardPanel::Impl::hand_over(Job job) {
    // fetch_add returns the old value, hence the + 1: with generation at 7 the job gets 8 and the
    // counter holds 8, so a result of job 7 no longer matches in poll.
    job.generation = generation.fetch_add(1) + 1;
    {
        std::lock_guard lock(job_mutex);
        pending_job = std::move(job);
        finished_result.reset();
    }
    const std::uint64_t one = 1;
    // A failed write leaves the job pending for the IO thread's next wake-up.
    while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void NativeClipboardPanel::Impl::recheck() {
    // The view stays as it is and keeps taking input: a page found current changes
    // nothing, and an event aimed at it must not turn stale for a reload.
    Job job = make_job(JobKind::load);
    job.recheck = true;
    job.shown_stamp = listing.stamp;
    // busy is not set here, so this flag is what keeps poll from starting another quiet job and
    // makes is_busy true.
    recheck_in_flight = true;
    hand_over(std::move(job));
}

void NativeClipboardPanel::Impl::refresh() {
    submit(make_job(JobKind::load));
}

void NativeClipboardPanel::Impl::reload_quietly() {
    // Like a recheck, the view keeps taking input while the page is read again, and
    // a page that comes back as shown changes nothing.
    recheck_in_flight = true;
    // Tells submit which request to repeat if it replaces this job: a reload, not a stamp
    // comparison.
    quiet_reload = true;
    hand_over(make_job(JobKind::load));
}

bool NativeClipboardPanel::Impl::shows_what_is_shown(const Result& result) const {
    // A result that carries anything besides a listing has to be applied. So does one that follows
    // a failed history listing, since the empty list on screen then reports the failure even where
    // the two pages compare equal.
    if (result.status != ClipboardStatus::ok || !result.message.empty() || !result.listing_ready ||
        result.new_phrase || result.saved || result.action || result.tab_loaded ||
        result.continuous_loaded || (tab == 0 && listing_failed)) {
        return false;
    }
    // The stamp says when the page was read, not what it shows.
    ClipboardPage read = result.listing;
    read.stamp = listing.stamp;
    return read == listing && result.phrases == phrases && result.groups == groups &&
           result.scope == listed_scope && result.epoch == listed_epoch;
}

void NativeClipboardPanel::Impl::reset_input_code() {
    edit_input_code = automatic_input_code(Storage::decode_utf8_lossy(edit_content, false));
    edit_code_mode = "automatic";
}

void NativeClipboardPanel::Impl::close_editor() {
    editing = false;
    creating = false;
    edited_item.reset();
    edited_phrase.reset();
    edit_content.clear();
}

void NativeClipboardPanel::Impl::set_composition(std::string text,
                                                 std::vector<std::string> candidates) {
    if (!is_open()) return;
    if (text == composition && candidates == composition_candidates) return;
    composition = std::move(text);
    composition_candidates = std::move(candidates);
    rebuild_view();
}

std::optional<NativePanelAction> NativeClipboardPanel::Impl::poll() {
    // take_watch_news clears what it returns, so the news is kept in the pending flags until the
    // panel is idle enough to act on it at the end of this function.
    const WatchNews news = take_watch_news();
    if (news.store_changed) reload_pending = true;
    if (news.database_touched) recheck_pending = true;
    std::optional<Result> result = take_finished();
    if (result && result->generation == generation.load()) {
        if (!is_open()) return std::nullopt;
        const bool quiet = recheck_in_flight;
        recheck_in_flight = false;
        quiet_reload = false;
        if (result->unchanged) return std::nullopt;
        // A user's event made against the shown frame stays current.
        if (quiet && shows_what_is_shown(*result)) {
            // Keeps the newer stamp, or the next recheck would compare against the old one and
            // read the page again for nothing.
            listing.stamp = std::move(result->listing.stamp);
            return std::nullopt;
        }
        busy = false;
        // Set first because the listing_failed and selection steps below depend on the tab. A
        // stored value other than 1 counts as 0.
        if (result->tab_loaded) tab = result->preference_tab == 1 ? 1 : 0;
        if (result->continuous_loaded) continuous = result->preference_continuous;
        status_text =
            result->message.empty() ? status_message(result->status) : std::move(result->message);
        if (result->listing_ready && !result->new_phrase && tab == 0) {
            listing_failed = result->status == ClipboardStatus::failed ||
                             result->status == ClipboardStatus::busy;
        }
        if (result->status == ClipboardStatus::ok) {
            if (result->new_phrase) {
                groups = std::move(result->groups);
                listed_scope = result->scope;
                listed_epoch = result->epoch;
                account_key = result->listing.scope;
                account_digest = result->listing.fingerprint;
            }
            if (result->saved) {
                close_editor();
                if (!result->listing_ready) {
                    // The save brought no page, so one is loaded now. submit sets busy again and
                    // rebuilds the view, which is why this path can return at once.
                    refresh();
                    return std::nullopt;
                }
            }
            if (result->listing_ready) {
                const bool selected =
                    selection >= 0 && static_cast<std::size_t>(selection) < listing.items.size();
                // Remembered before the listing is replaced; 0 stands for no selection. If row 2
                // held id 41 and the new page has 41 at row 5, selection becomes 5; if 41 is gone,
                // it falls back to row 0.
                const std::int64_t remembered = selected ? listing.items[selection].id : 0;
                listing = std::move(result->listing);
                phrases = std::move(result->phrases);
                groups = std::move(result->groups);
                if (group_offset >= groups.size()) group_offset = 0;
                link_offset = 0;
                listed_scope = result->scope;
                listed_epoch = result->epoch;
                account_key = listing.scope;
                account_digest = listing.fingerprint;
                if (tab == 1) {
                    selection = phrases.empty() ? -1 : 0;
                } else if (listing.items.empty()) {
                    selection = -1;
                } else {
                    selection = 0;
                    for (std::size_t i = 0; remembered != 0 && i < listing.items.size(); ++i) {
                        if (listing.items[i].id == remembered) {
                            selection = static_cast<std::int32_t>(i);
                            break;
                        }
                    }
                }
            }
        }
        if (result->action) {
            // The panel keeps `continuous` itself; the action record has no field for it.
            if (result->action->type == NativePanelAction::kCommitText) {
                awaiting_commit = true;
                // Kept for on_commit_result, which is handed an outcome without the text.
                commit_too_long = result->action->text.size() > kPlainCommitBytes;
            }
            if (result->action->type == NativePanelAction::kCopyText) awaiting_copy = true;
        }
        rebuild_view();
        // Read after the rebuild so that it names the revision of the frame shown with this copy.
        if (awaiting_copy) copy_revision = frame.panel_revision;
        return std::move(result->action);
    }
    // The pending flags survive this return, so changes seen while the panel is occupied are left
    // for a later poll.
    if (!is_open() || busy || recheck_in_flight || editing || awaiting_commit || awaiting_copy) {
        return std::nullopt;
    }
    if (reload_pending) {
        reload_pending = false;
        recheck_pending = false;
        reload_quietly();
    } else if (recheck_pending) {
        recheck_pending = false;
        // The common phrases do not live in the history.
        if (tab == 0) recheck();
    }
    return std::nullopt;
}

void NativeClipboardPanel::Impl::on_commit_result(int outcome) {
    if (!awaiting_commit) return;
    // awaiting_commit stays set here, so poll holds off reloads and a later 0 or 1 can still
    // settle the same commit.
    if (outcome != 0 && outcome != 1) {
        status_text = kCommitUnconfirmed;
        rebuild_view();
        return;
    }
    awaiting_commit = false;
    if (outcome == 0 && !continuous) {
        close();
        return;
    }
    status_text = outcome == 0      ? ""
                  : commit_too_long ? ClipboardNotice::kCommitTooLong
                                    : kCommitFailed;
    rebuild_view();
}

}  // namespace Tesselink::Linux
