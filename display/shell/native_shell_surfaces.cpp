/*
 * Takes requests for the shell backend on the caller's thread and leaves them for the link thread.
 * Each port operation checks its arguments, fills its place in `pending` under the mutex, then
 * writes to the eventfd after the lock is released; take_pending empties all places at once. A
 * true result therefore means recorded, not carried out. Some places refuse a second request until
 * the first is taken, some keep only the newest, and menu steps and placements queue up to a
 * limit. Once `stopping` is set it stays set, so a stopped backend cannot be started again.
 */
#include "display/shell/native_shell_surfaces.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "common/random_uuid.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/native_wayland_clipboard.h"
#include "skin/candidate_frame_composition.h"
#include "ui/port/native_helper_launcher.h"

namespace Tesselink::Linux {

bool is_session_id(const std::string& text) {
    return is_shell_hex_id(text);
}

NativeShellSurfaces::Impl::Impl(HostSkinPublicationStore& store_ref, Sink sink_in,
                                Options options_in, ShellTestSeam seam_in)
    : store(store_ref),
      sink(std::move(sink_in)),
      options(std::move(options_in)),
      seam(std::move(seam_in)) {
    // Set before the thread exists and not changed here afterwards, so session_id() reads it
    // without the lock.
    session_id = Storage::encode_utf8(random_uuid_text(kernel_random_bytes()));
    context.session_id = session_id;
    // A failure leaves -1, which start refuses. Non-blocking, so that a wake cannot hold up the
    // caller.
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Repeats what stop does, for an owner that did not call it. The descriptor is closed only after
// the join, because the thread may use it until then.
NativeShellSurfaces::Impl::~Impl() {
    stopping.exchange(true);
    wake_thread();
    if (thread.joinable()) thread.join();
    if (wake_fd >= 0) ::close(wake_fd);
}

void NativeShellSurfaces::Impl::wake_thread() const {
    if (wake_fd < 0) return;
    // An eventfd takes 8-byte writes and adds them up, so several wakes before a read merge into
    // one. The result can be ignored: a full counter already makes the descriptor readable.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
}

NativeShellSurfaces::NativeShellSurfaces(HostSkinPublicationStore& store, Sink sink,
                                         Options options)
    : impl_(std::make_unique<Impl>(store, std::move(sink), std::move(options))) {}

NativeShellSurfaces::NativeShellSurfaces(HostSkinPublicationStore& store, Sink sink,
                                         Options options, ShellTestSeam seam)
    : impl_(std::make_unique<Impl>(store, std::move(sink), std::move(options), std::move(seam))) {}

NativeShellSurfaces::~NativeShellSurfaces() = default;

bool NativeShellSurfaces::start() {
    // The joinable test keeps a second start from assigning over a running thread, which would
    // terminate the process.
    if (impl_->wake_fd < 0 || impl_->thread.joinable() || !is_session_id(impl_->session_id) ||
        impl_->stopping.load()) {
        return false;
    }
    try {
        // The thread holds a bare pointer to the Impl; this works because the Impl's destructor
        // joins it before the members go.
        impl_->thread = start_thread("tl-shell", [impl = impl_.get()] { impl->link_loop(); });
    } catch (const std::exception&) {
        // The thread member is still empty here, so start may be tried again.
        return false;
    }
    return true;
}

void NativeShellSurfaces::stop() {
    // The flag goes up before the wake; a thread woken first could still find it clear and wait
    // again.
    impl_->stopping.exchange(true);
    impl_->wake_thread();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool NativeShellSurfaces::stage(std::shared_ptr<const HostSkinPublication> publication,
                                NativeInputFrame frame, bool activated,
                                NativeModeStatus mode_status) {
    if (!publication || !publication->presentation) return false;
    {
        std::lock_guard lock(impl_->mutex);
        // A waiting stage is not replaced: the caller gets false until the link thread has taken
        // it.
        if (impl_->stopping.load() || impl_->pending.stage) return false;
        // A stage carries no revision of its own, hence the 0.
        impl_->pending.stage = ShellFrameRequest{std::move(frame), activated, mode_status, 0};
        impl_->pending.stage_publication = std::move(publication);
    }
    impl_->wake_thread();
    return true;
}

void NativeShellSurfaces::retire(std::uint64_t token, std::uint64_t /*candidate_epoch*/,
                                 std::uint64_t /*toolbar_epoch*/, bool /*interrupt*/) {
    {
        std::lock_guard lock(impl_->mutex);
        // Only the token is passed on, and a newer one replaces one not yet taken. Recorded even
        // while stopping.
        impl_->pending.retire = token;
    }
    impl_->wake_thread();
}

void NativeShellSurfaces::present(NativeInputFrame frame, bool activated,
                                  NativeModeStatus mode_status, std::uint64_t revision) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return;
        // Counted here rather than when the frame is taken, because a later frame may replace this
        // one first: a hidden frame followed at once by a shown one leaves only the shown one
        // pending, yet the count has risen by one.
        if (!activated || !frame.shown || is_screen_caret(frame.caret_anchor)) {
            impl_->dismissal_count.fetch_add(1);
        }
        // Only the newest frame matters, so it overwrites one still waiting.
        impl_->pending.present =
            ShellFrameRequest{std::move(frame), activated, mode_status, revision};
    }
    impl_->wake_thread();
}

void NativeShellSurfaces::update_placement(PlacementUpdate update) {
    {
        std::lock_guard lock(impl_->mutex);
        // Takes the first free place; with none free the update is dropped without notice to the
        // caller.
        for (auto& slot : impl_->pending.handles) {
            if (slot) continue;
            slot = update;
            break;
        }
    }
    impl_->wake_thread();
}

void NativeShellSurfaces::wake() {
    impl_->wake_thread();
}

bool NativeShellSurfaces::start_selection_motion(NativeSelectionMotion motion) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        // Replaces a motion that is still waiting.
        impl_->pending.motion = std::move(motion);
    }
    impl_->wake_thread();
    return true;
}

bool NativeShellSurfaces::show_menu(NativeMenuFrame frame) {
    // Reads only the argument, so it needs no lock; an empty or oversized menu is refused before
    // it can displace a waiting one.
    if (!frame.alive || frame.request.items.empty() ||
        frame.request.items.size() > NativeMenuFrame::kMaxTopLevelItems) {
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        impl_->pending.menu = std::move(frame);
    }
    impl_->wake_thread();
    return true;
}

void NativeShellSurfaces::close_menu(std::uint64_t ticket) {
    {
        std::lock_guard lock(impl_->mutex);
        // Kept apart from `pending.menu`, so a close and a new menu can wait together; the ticket
        // tells which menu is meant.
        impl_->pending.menu_close = ticket;
    }
    impl_->wake_thread();
}

bool NativeShellSurfaces::navigate_menu(std::uint64_t ticket, std::uint32_t navigation) {
    {
        std::lock_guard lock(impl_->mutex);
        // Steps add up, so they are queued in order instead of overwritten; at the limit the new
        // step is refused and the older ones stay.
        if (impl_->stopping.load() || impl_->pending.menu_steps.size() >= kShellMaxMenuSteps) {
            return false;
        }
        impl_->pending.menu_steps.push_back({ticket, navigation});
    }
    impl_->wake_thread();
    return true;
}

bool NativeShellSurfaces::open_settings_page(int page) {
    // The options are read-only after construction and can be read before locking.
    if (impl_->options.settings_program.empty()) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || impl_->pending.settings_page) return false;
        impl_->pending.settings_page = page;
    }
    impl_->wake_thread();
    return true;
}

bool NativeShellSurfaces::start_screenshot() {
    if (impl_->options.settings_program.empty()) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || impl_->pending.screenshot) return false;
        impl_->pending.screenshot = true;
    }
    impl_->wake_thread();
    return true;
}

bool NativeShellSurfaces::show_panel(const NativePanelFrame& frame, const FrameAnchor& anchor) {
    // Generation 0 is refused, so a recorded panel request has a nonzero one.
    if (!frame.alive || frame.panel_generation == 0) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load()) return false;
        impl_->pending.panel = ShellPanelRequest{frame, anchor};
    }
    impl_->wake_thread();
    return true;
}

void NativeShellSurfaces::close_panel(std::uint64_t panel_generation) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.panel_close = panel_generation;
    }
    impl_->wake_thread();
}

bool NativeShellSurfaces::copy_text(std::string text, std::uint64_t panel_generation,
                                    std::uint64_t panel_revision, bool copy_flag) {
    // Text over the limit is refused whole, not cut.
    if (text.size() > ShellProtocol::kMaxClipboardText) return false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || impl_->pending.copy) return false;
        // The leading 0 marks a copy, as 1 marks a paste below. Each has its own place, so one of
        // each can wait at once.
        impl_->pending.copy =
            ShellClipboardRequest{0, std::move(text), panel_generation, panel_revision, copy_flag};
    }
    impl_->wake_thread();
    return true;
}

bool NativeShellSurfaces::request_paste(std::uint64_t panel_generation,
                                        std::uint64_t panel_revision) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping.load() || impl_->pending.paste) return false;
        impl_->pending.paste =
            ShellClipboardRequest{1, {}, panel_generation, panel_revision, false};
    }
    impl_->wake_thread();
    return true;
}

const std::string& NativeShellSurfaces::session_id() const {
    return impl_->session_id;
}

std::uint64_t NativeShellSurfaces::dismissal_count() const {
    // Atomic, so it is read without the mutex.
    return impl_->dismissal_count.load();
}

ShellPending NativeShellSurfaces::take_pending() {
    std::lock_guard lock(impl_->mutex);
    // Swapping in an empty set under one lock hands over each request once and frees the places
    // that refuse while occupied. Nothing here records the order in which different places were
    // filled.
    return std::exchange(impl_->pending, ShellPending{});
}

int NativeShellSurfaces::wake_fd() const {
    return impl_->wake_fd;
}

}  // namespace Tesselink::Linux
