/*
 * Turns port calls into entries of one pending record and owns the life of the thread that serves
 * them. A request usually takes one path: check the arguments, fill a slot under the mutex,
 * release the mutex, wake the thread. Some slots refuse a second request until the record is
 * taken, others keep only the newest, and menu steps add up. Where the thread may be stuck in an X
 * request, the caller can also fire the watchdog's current interrupt. A stop is final, and a
 * thread that outlasts its wait inherits the backend through ThreadEnd.
 */
#include "display/x11/native_x11_surfaces.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "display/x11/native_display_event.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/native_xcb_interrupt.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "skin/native_skin_wake.h"
#include "ui/port/menu_preview_state.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

constexpr std::size_t kMaxPanelItems = 512;
constexpr std::chrono::milliseconds kPreviewStopWait{500};

// DISPLAY as it is at construction: the process environment is not read again on
// the X thread, where another thread could be changing it.
bool display_named_now() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none, just like an unset one.
    return display != nullptr && *display != '\0';
}
// How long a stop waits for the X thread. Stopping interrupts every X request, so
// only a thread blocked elsewhere in the system for good takes longer, and the
// host must still end.
constexpr std::chrono::milliseconds kThreadStopWait{1000};
constexpr std::size_t kMaxCopyText = Linux::NativePanelFrame::kMaxLongInputText;

}  // namespace

// The X thread's end, seen from both sides: the thread reports it here, and a stop
// that gave up waiting hands over the backend for the thread to free when it ends.
struct NativeX11Surfaces::ThreadEnd {
    // Guards `ended` and `orphan` together, so that the thread's end and the handover of the
    // backend cannot miss each other.
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::unique_ptr<Impl> orphan;

    // X thread, last: may free the backend it ran on.
    void finish() {
        // Declared outside the locked block so that the backend is destroyed only after the mutex
        // is released and the waiters are notified. Its destructor calls stop, which finds the
        // thread already detached and so does not wait for itself.
        std::unique_ptr<Impl> adopted;
        {
            std::lock_guard lock(mutex);
            ended = true;
            adopted = std::move(orphan);
        }
        changed.notify_all();
    }
    [[nodiscard]] bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // The predicate covers a thread that ended before the wait began as well as spurious
        // wakeups; false means the limit passed first.
        return changed.wait_for(lock, limit, [this] { return ended; });
    }
    // The backend back when the thread has ended meanwhile; empty once the thread owns it.
    [[nodiscard]] std::unique_ptr<Impl> adopt(std::unique_ptr<Impl> impl) {
        std::lock_guard lock(mutex);
        // Exactly one side ends up with the backend: either the thread has ended and the caller
        // gets it back, or it is stored here before finish looks for it.
        if (ended) return impl;
        orphan = std::move(impl);
        return nullptr;
    }
};

bool NativeX11Pending::empty() const {
    for (const auto& release : releases)
        if (release) return false;
    return !stage && !present && !retired && !menu && !panel && !copy && !paste && !motion &&
           !settings_page && !screenshot;
}

NativeX11Surfaces::Impl::Impl(Linux::HostSkinPublicationStore& store_in, Sink sink_in,
                              Options options_in)
    : store(store_in),
      options(std::move(options_in)),
      // Throws for a zero deadline, before any descriptor exists.
      watchdog(std::make_shared<NativeXcbIoWatchdog>(options.io_deadline_ms,
                                                     [wake_target = options.wake] {
                                                         // The callback holds its own reference to the wake
                                                         // instead of reaching through the backend.
                                                         if (wake_target) (void)wake_target->wake();
                                                     })),
      wakeups(options.settings_program),
      link(std::move(options.connector), display_named_now(), watchdog, stopping),
      outbox(std::move(sink_in)),
      publisher(NativeDisplayPublisher::Ports{
          [this] { return query_pointer(*link.connection()); },
          [this](const NativeDisplayState& state) { outbox.emit(make_display_event(state)); }}),
      clipboard(NativeX11Clipboard::Ports{[this] { return popups.clipboard_panel(); },
                                          [this](Linux::NativePanelEvent event) {
                                              Linux::NativeSkinBackendEvent wrapped;
                                              wrapped.kind = Linux::NativeSkinBackendEvent::kPanel;
                                              wrapped.panel = std::move(event);
                                              outbox.emit(std::move(wrapped));
                                          },
                                          [] { return steady_clock_ns(); }}) {}

NativeX11Surfaces::Impl::~Impl() {
    stop();
}

void NativeX11Surfaces::Impl::interrupt_if(
    const std::function<bool(const NativeXcbInterrupt&)>& applies) const {
    // Through the watchdog's atomic pointer only: never wait for the X thread.
    const std::shared_ptr<NativeXcbInterrupt> current = watchdog->current();
    // The local shared pointer keeps the interrupt alive through both calls, even if the X thread
    // moves on to another connection meanwhile.
    if (current && applies(*current)) current->interrupt();
}

void NativeX11Surfaces::Impl::stop() {
    // The flag goes up before the interrupt and the wake, so a thread roused by either finds it
    // set. In the other order it could see no stop and go back to waiting.
    stopping.store(true);
    interrupt_if([](const NativeXcbInterrupt&) { return true; });
    wakeups.wake();
    // False before a start and after an earlier stop has joined or detached the thread, which is
    // what makes repeated calls harmless.
    if (thread.joinable()) {
        if (!thread_end->wait(kThreadStopWait)) {
            write_stderr_line("Native Host: display thread does not stop: left running");
            thread.detach();
            // Tells the destructor that the thread still uses this object, so it must be handed
            // over rather than freed.
            left_behind = true;
            return;
        }
        thread.join();
        // A menu preview still being made would outlive the backend; give it a
        // moment, never an unbounded wait.
        (void)UI::wait_for_menu_preview_jobs(kPreviewStopWait);
    }
}

NativeX11Surfaces::NativeX11Surfaces(Linux::HostSkinPublicationStore& store, Sink sink,
                                     Options options)
    : impl_(std::make_unique<Impl>(store, std::move(sink), std::move(options))) {}

NativeX11Surfaces::NativeX11Surfaces(Linux::HostSkinPublicationStore& store, Sink sink)
    : NativeX11Surfaces(store, std::move(sink), Options{}) {}

NativeX11Surfaces::~NativeX11Surfaces() {
    impl_->stop();
    // A thread left running still uses the backend; it frees it if it ever ends.
    if (impl_->left_behind) {
        // A copy is needed because the backend itself holds thread_end: once it is moved into
        // adopt, the thread may free it at any moment, and the ThreadEnd must last until adopt
        // returns.
        const std::shared_ptr<ThreadEnd> end = impl_->thread_end;
        // When the thread has ended in the meantime the backend comes back here and is freed with
        // this object; otherwise impl_ becomes empty and the thread frees it.
        impl_ = end->adopt(std::move(impl_));
    }
}

NativeX11Surfaces::Counters NativeX11Surfaces::counters() const {
    return impl_->counters.load();
}

void NativeX11Surfaces::set_extension_filter(std::function<bool(std::string_view)> present) {
    // Ignored once the thread runs, since the link is then in use there and this call takes no
    // lock.
    if (!impl_->thread.joinable()) impl_->link.set_extension_filter(std::move(present));
}

bool NativeX11Surfaces::start() {
    // The stop flag is not cleared again, so a stopped backend cannot be restarted, not even one
    // stopped before its first start.
    if (impl_->stopping.load()) return false;
    if (impl_->thread.joinable()) return true;
    impl_->thread_end = std::make_shared<ThreadEnd>();
    // The backend is captured as a plain pointer, but ThreadEnd as a shared one: finish may free
    // the backend, and with it the backend's own reference, while it is still running on the
    // ThreadEnd.
    impl_->thread = Linux::start_thread("tl-x11", [impl = impl_.get(), end = impl_->thread_end] {
        impl->run();
        end->finish();
    });
    return true;
}

void NativeX11Surfaces::stop() {
    impl_->stop();
}

bool NativeX11Surfaces::left_behind() const {
    return impl_->left_behind;
}

bool NativeX11Surfaces::stage(std::shared_ptr<const Linux::HostSkinPublication> publication,
                              Linux::NativeInputFrame frame, bool activated,
                              Linux::NativeModeStatus mode_status) {
    if (!publication || !publication->prepared || !publication->presentation) return false;
    {
        std::lock_guard lock(impl_->mutex);
        // One stage at a time: a second is refused, not swapped in, until the X thread has taken
        // the first.
        if (impl_->stopping.load() || impl_->pending.stage) return false;
        // A stage before any present still gets its frame a number to be found by.
        if (impl_->frames.history_size() == 0) (void)impl_->frames.number_frame(frame, activated);
        // Looks the number up instead of drawing a new one, so that the stage refers to a frame
        // already numbered, usually by present.
        const std::uint64_t sequence = impl_->frames.lookup_frame_number(frame, activated);
        impl_->pending.stage = NativeX11Pending::Stage{
            std::move(publication), {std::move(frame), mode_status, activated, 0, sequence}};
    }
    impl_->wakeups.wake();
    return true;
}

void NativeX11Surfaces::retire(std::uint64_t token, std::uint64_t candidate_epoch,
                               std::uint64_t toolbar_epoch, bool interrupt) {
    {
        std::lock_guard lock(impl_->mutex);
        // A later token replaces one not yet taken.
        impl_->pending.retired = token;
    }
    if (interrupt) {
        // Fires on either of the two connections named, whether or not a request is blocked there,
        // unlike update_placement. It runs after the mutex is released.
        impl_->interrupt_if([&](const NativeXcbInterrupt& current) {
            return current.id() == candidate_epoch || current.id() == toolbar_epoch;
        });
    }
    impl_->wakeups.wake();
}

void NativeX11Surfaces::present(Linux::NativeInputFrame frame, bool activated,
                                Linux::NativeModeStatus mode_status, std::uint64_t revision) {
    {
        std::lock_guard lock(impl_->mutex);
        // Numbering under the same lock as the store keeps the numbers in the order in which
        // frames replace each other. A frame that is overwritten before the X thread takes it has
        // still used up its number.
        const std::uint64_t sequence = impl_->frames.number_frame(frame, activated);
        impl_->pending.present =
            NativeX11Pending::Present{std::move(frame), mode_status, activated, revision, sequence};
    }
    // Without a display the frame waits for the turn that connects, which takes it
    // after connecting: a wake for every key would only be a turn that draws nothing.
    if (impl_->counters.connected.load()) impl_->wakeups.wake();
}

void NativeX11Surfaces::update_placement(Linux::PlacementUpdate update) {
    const NativeSurfaceRelease entry{update.generation, update.role,
                                     surface_identity(update.ticket)};
    // Only roles 0 and 1 exist here, and a zero resource names no surface to release.
    if (entry.role > 1 || entry.identity.resource == 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        auto& entries = impl_->pending.releases;
        auto& in_use = impl_->release_in_use;
        std::size_t slot = entries.size();
        // Looks for the same publication and role first, and only then for a free slot; the other
        // order could give one surface two slots. A slot equal to the size means none found yet.
        // With slots 0 and 2 in use, a repeat of slot 2 overwrites it, while a new surface goes to
        // slot 1.
        for (std::size_t i = 0; i < entries.size() && slot == entries.size(); ++i)
            if (in_use[i] && entries[i]->publication == entry.publication &&
                entries[i]->role == entry.role)
                slot = i;
        for (std::size_t i = 0; i < entries.size() && slot == entries.size(); ++i)
            if (!in_use[i]) slot = i;
        if (slot == entries.size()) return;  // four others pending: dropped
        entries[slot] = entry;
        in_use[slot] = true;
    }
    // Only a request that is blocked right now on the surface's connection is broken.
    impl_->interrupt_if([&](const NativeXcbInterrupt& current) {
        return current.id() == entry.identity.connection && current.deadline().has_value();
    });
    impl_->wakeups.wake();
}

void NativeX11Surfaces::wake() {
    impl_->wakeups.wake();
}

bool NativeX11Surfaces::start_selection_motion(Linux::NativeSelectionMotion motion) {
    if (motion.id == 0 || !motion.handle || !motion.cancel) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        // A newer motion replaces one still waiting.
        impl_->pending.motion = std::move(motion);
    }
    impl_->wakeups.wake();
    return true;
}

bool NativeX11Surfaces::show_menu(Linux::NativeMenuFrame frame) {
    // Read now because the frame is moved into the command before the count would be needed again.
    const std::size_t entries = frame.request.items.size();
    if (entries == 0 || entries > Linux::NativeMenuFrame::kMaxTopLevelItems) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        // Recorded together with the request, so the menu can be navigated as soon as this
        // returns, before the X thread has drawn it.
        impl_->shown.show_menu(frame.request.ticket, entries);
        NativeX11Pending::MenuCommand command;
        command.kind = NativeX11Pending::MenuCommand::kShow;
        command.ticket = frame.request.ticket;
        command.menu = std::move(frame);
        // Replaces whatever menu command was waiting, along with any steps gathered in it.
        impl_->pending.menu = std::move(command);
    }
    impl_->wakeups.wake();
    return true;
}

void NativeX11Surfaces::close_menu(std::uint64_t ticket) {
    {
        std::lock_guard lock(impl_->mutex);
        NativeX11Pending::MenuCommand command;
        command.kind = NativeX11Pending::MenuCommand::kClose;
        command.ticket = ticket;
        // Also replaces a show not yet taken, so that menu is never opened. The record in `shown`
        // stays, and navigate_menu refuses while it sees this close pending.
        impl_->pending.menu = std::move(command);
    }
    impl_->wakeups.wake();
}

bool NativeX11Surfaces::navigate_menu(std::uint64_t ticket, std::uint32_t navigation) {
    if (navigation > Linux::MenuNavigation::kActivate) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || !impl_->shown.navigable(ticket)) return false;
        auto& command = impl_->pending.menu;
        // Steps may join a waiting show or navigation of the same menu, but must not replace a
        // command for another menu or undo a close.
        if (command &&
            (command->ticket != ticket || command->kind == NativeX11Pending::MenuCommand::kClose))
            return false;
        if (!command) {
            command = NativeX11Pending::MenuCommand{};
            command->kind = NativeX11Pending::MenuCommand::kNavigate;
            command->ticket = ticket;
        }
        if (navigation == Linux::MenuNavigation::kActivate) {
            // Steps gathered before the activation are kept and later ones are dropped, so the
            // entry activated is the one selected at that moment.
            command->activate = true;
        } else if (!command->activate) {
            // The first step is kept apart and the rest are summed: previous, next, next gives
            // first_step -1 and further_steps 2. The plain total, 1, would lose the direction of
            // the first move.
            const std::int32_t step = navigation == Linux::MenuNavigation::kPrevious ? -1 : 1;
            if (!command->first_step)
                command->first_step = step;
            else
                command->further_steps += step;
        }
    }
    impl_->wakeups.wake();
    return true;
}

bool NativeX11Surfaces::open_settings_page(int page) {
    {
        std::lock_guard lock(impl_->mutex);
        // Refused without a helper launcher, and while an earlier page still waits.
        if (impl_->stopping.load() || !impl_->wakeups.has_helpers() || impl_->pending.settings_page)
            return false;
        impl_->pending.settings_page = page;
    }
    impl_->wakeups.wake();
    return true;
}

bool NativeX11Surfaces::start_screenshot() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || !impl_->wakeups.has_helpers() || impl_->pending.screenshot)
            return false;
        impl_->pending.screenshot = true;
    }
    impl_->wakeups.wake();
    return true;
}

bool NativeX11Surfaces::show_panel(const Linux::NativePanelFrame& frame,
                                   const Linux::FrameAnchor& anchor) {
    // Revision and generation count from 1, and the open flag must exist because later copies and
    // pastes are checked against it.
    if (frame.panel_generation == 0 || frame.panel_revision == 0 || !frame.alive ||
        frame.items.size() > kMaxPanelItems || frame.input_text.size() > frame.input_text_limit())
        return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        impl_->shown.show_panel(frame);
        // The last value is 0 for a show and the generation for a close; close_panel drops a zero
        // generation, so the two cannot be confused. The newest command wins.
        impl_->pending.panel = NativeX11Pending::PanelCommand{frame, anchor, 0};
    }
    impl_->wakeups.wake();
    return true;
}

void NativeX11Surfaces::close_panel(std::uint64_t panel_generation) {
    if (panel_generation == 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.panel = NativeX11Pending::PanelCommand{{}, {}, panel_generation};
    }
    impl_->wakeups.wake();
}

bool NativeX11Surfaces::copy_text(std::string text, std::uint64_t panel_generation,
                                  std::uint64_t panel_revision, bool copy_flag) {
    if (text.empty() || text.size() > kMaxCopyText) return false;
    // The scans of the text run before the mutex is taken, so a long text does not hold up the X
    // thread.
    if (!Storage::is_well_formed_utf8(text)) return false;
    // NUL is well-formed UTF-8, so the check above lets it through.
    if (text.find('\0') != std::string::npos) return false;
    {
        std::lock_guard lock(impl_->mutex);
        Linux::SharedFlag open = impl_->shown.open_panel(panel_generation);
        // The limit of the panel shown can be lower than the general one tested above, and is read
        // under the lock because another panel may be shown at any time.
        if (text.size() > impl_->shown.copy_limit() || impl_->stopping.load() ||
            impl_->pending.copy || !open)
            return false;
        // The request carries the open flag of the panel it was made for, which stays the right
        // one even if another panel is shown before the X thread gets here.
        impl_->pending.copy = NativeX11Pending::Copy{std::move(text), panel_generation,
                                                     panel_revision, std::move(open), copy_flag};
    }
    impl_->wakeups.wake();
    return true;
}

bool NativeX11Surfaces::request_paste(std::uint64_t panel_generation,
                                      std::uint64_t panel_revision) {
    {
        std::lock_guard lock(impl_->mutex);
        Linux::SharedFlag open = impl_->shown.open_panel(panel_generation);
        // Like a copy, a paste needs an open panel of that generation and an empty slot.
        if (impl_->stopping.load() || impl_->pending.paste || !open) return false;
        impl_->pending.paste =
            NativeX11Pending::Paste{panel_generation, panel_revision, std::move(open)};
    }
    impl_->wakeups.wake();
    return true;
}

std::optional<std::uint64_t> NativeX11Surfaces::next_deadline() {
    return impl_->watchdog->next_check();
}

void NativeX11Surfaces::expire_deadlines(std::uint64_t now) {
    (void)impl_->watchdog->expire(now);
}

NativeX11Pending NativeX11Surfaces::take_pending() {
    std::lock_guard lock(impl_->mutex);
    // Must be cleared together with the record: a slot still marked in use would make
    // update_placement read through an entry that is now empty.
    impl_->release_in_use.fill(false);
    return std::exchange(impl_->pending, NativeX11Pending{});
}

const std::shared_ptr<NativeXcbIoWatchdog>& NativeX11Surfaces::watchdog() const {
    return impl_->watchdog;
}

int NativeX11Surfaces::wake_fd() const {
    return impl_->wakeups.wake_fd();
}

}  // namespace Tesselink::X11
