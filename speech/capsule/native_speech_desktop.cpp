/*
 * Runs the capsule on one display thread: callers store requests in a mutex-guarded state and wake
 * the thread through an eventfd, and loop() turns them into clipboard and X work. present(),
 * dismiss() and request_refresh() return once the wake-up is written, while copy() blocks until it
 * is answered or its deadline passes. A pass takes the requests under the lock, does the X work
 * without it, publishes diagnostics and sleeps in poll(). The closed flag is one-way: once it is
 * set the thread leaves loop(), and finish() fails the copies still queued.
 */
#include "speech/capsule/native_speech_desktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/monotonic_clock.h"
#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "speech/capsule/capsule_wait_rule.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kEventfdFailure = "native ASR display eventfd";
constexpr std::string_view kThreadFailure = "speech capsule: display thread failed";

}  // namespace

// The cast fixes the unit at nanoseconds whatever the clock's own tick. copy() relies on that when
// it turns a deadline back into a steady_clock time point.
std::int64_t capsule_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Both callbacks capture this, so a State must stay at one address; the public class holds it
// through a unique_ptr. They test their port first, because calling an empty std::function throws.
NativeSpeechDesktop::State::State(std::filesystem::path config, std::filesystem::path program,
                                  Ports with_ports)
    : config_path(std::move(config)),
      program_dir(std::move(program)),
      ports(std::move(with_ports)),
      io_watchdog(kCapsuleIoDeadlineMs,
                  [this] {
                      if (ports.changed) ports.changed();
                  }),
      gesture([this](const CapsuleGestureAction& action) {
          if (ports.action)
              ports.action({action.stamp[0], action.stamp[1], action.cancel, action.copy});
      }) {}

// The request methods call this with the state mutex held. A false return also means that the
// display is now closed.
bool NativeSpeechDesktop::State::wake() {
    const std::uint64_t one = 1;
    while (true) {
        const ssize_t written = ::write(wake_fd, &one, sizeof one);
        if (written == static_cast<ssize_t>(sizeof one)) return true;
        if (written < 0 && errno == EINTR) continue;
        // The counter is already signalled.
        if (written < 0 && errno == EAGAIN) return true;
        break;
    }
    close_and_interrupt();
    return false;
}

void NativeSpeechDesktop::State::close_and_interrupt() {
    // closed is set before the interrupt, so a display thread thrown out of a blocked X request
    // already finds it true at its next test.
    closed.store(true);
    if (const auto current = io_watchdog.current()) current->interrupt();
}

NativeSpeechDesktop::NativeSpeechDesktop(std::filesystem::path config_path,
                                         std::filesystem::path program_dir, Ports ports)
    : state_(std::make_unique<State>(std::move(config_path), std::move(program_dir),
                                     std::move(ports))) {
    state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake_fd < 0) {
        throw std::system_error(errno, std::generic_category(), std::string(kEventfdFailure));
    }
    // A constructor that throws does not run the class's destructor, so a failed thread start has
    // to close the descriptor here.
    try {
        // The thread starts last, when wake_fd is already valid. Its plain pointer holds because
        // the destructor joins before state_ is freed.
        state_->thread = start_thread("tl-asr-capsule", [state = state_.get()] { state->run(); });
    } catch (...) {
        ::close(state_->wake_fd);
        state_->wake_fd = -1;
        throw;
    }
}

NativeSpeechDesktop::~NativeSpeechDesktop() {
    state_->close_and_interrupt();
    const std::uint64_t one = 1;
    // Only EINTR needs another try. EAGAIN means the counter is already non-zero, so poll() in the
    // display thread returns anyway.
    while (::write(state_->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The join comes before close(), since the display thread polls and reads this descriptor.
    if (state_->thread.joinable()) state_->thread.join();
    ::close(state_->wake_fd);
    state_->wake_fd = -1;
}

bool NativeSpeechDesktop::present(Presentation presentation) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed.load()) return false;
    // A presentation not yet taken is overwritten. Clearing hide_requested here mirrors dismiss()
    // clearing pending, so loop() does not find both set.
    state_->pending = std::move(presentation);
    state_->hide_requested = false;
    return state_->wake();
}

bool NativeSpeechDesktop::dismiss() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed.load()) return false;
    state_->pending.reset();
    state_->hide_requested = true;
    return state_->wake();
}

bool NativeSpeechDesktop::request_refresh() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed.load()) return false;
    // This is a flag and not a count, so several requests made before the next pass become one
    // refresh.
    state_->refresh_requested = true;
    return state_->wake();
}

bool NativeSpeechDesktop::copy(const std::u16string& text) {
    // Shared ownership keeps the request alive for whichever side finishes last: the caller may
    // time out while the display thread still works on it.
    auto request = std::make_shared<State::Copy>();
    request->deadline = capsule_now_ns() + kCapsuleCopyBudgetNs;
    request->text = Storage::encode_utf8(text);
    {
        std::lock_guard lock(state_->mutex);
        // Copies whose callers have timed out still count towards the limit until the display
        // thread takes them from the queue.
        if (state_->closed.load() || state_->copies.size() >= kCapsuleMaxCopies) return false;
        state_->copies.push_back(request);
        if (!state_->wake()) {
            // The mutex has been held since push_back, so the last entry is still this request.
            state_->copies.pop_back();
            return false;
        }
    }
    const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(request->deadline)};
    std::unique_lock lock(request->mutex);
    // The loop covers wake-ups without cause. If the answer arrives just as the wait times out,
    // done is already true and the answer counts.
    while (!request->done) {
        if (request->cv.wait_until(lock, until) == std::cv_status::timeout && !request->done) {
            request->abandoned = true;
            request->done = true;
            request->succeeded = false;
            // The display thread must not go on blocking for a caller that has left.
            if (request->interrupt) request->interrupt->interrupt();
            return false;
        }
    }
    return request->succeeded;
}

bool NativeSpeechDesktop::holds_clipboard() {
    return state_->owns_clipboard.load();
}

std::optional<std::int64_t> NativeSpeechDesktop::io_deadline() {
    const auto deadline = state_->io_watchdog.next_deadline();
    if (!deadline) return std::nullopt;
    return static_cast<std::int64_t>(*deadline);
}

void NativeSpeechDesktop::expire_io(std::int64_t now_ms) {
    // Cast to unsigned, -1 would become the largest 64-bit value and seem to be past any deadline.
    if (now_ms < 0) return;
    (void)state_->io_watchdog.expire(static_cast<std::uint64_t>(now_ms));
}

CapsuleDiagnostics NativeSpeechDesktop::diagnostics() const {
    std::lock_guard lock(state_->mutex);
    CapsuleDiagnostics out = state_->published;
    // The queue is counted at the time of the call, so waiting copies show up even while the
    // display thread is blocked and publishes nothing.
    out.queued_copies = state_->copies.size();
    return out;
}

void NativeSpeechDesktop::State::run() {
    try {
        loop();
    } catch (...) {
        // A failed lock, or memory running out: the display ends, its callers see closed.
        closed.store(true);
        write_stderr_line(kThreadFailure);
    }
    finish();
}

std::int64_t NativeSpeechDesktop::State::timeline_now() const {
    return ports.timeline_clock ? ports.timeline_clock() : capsule_now_ns();
}

// last_frame_at is left alone, so the pacing of repaints after an Expose carries over into the new
// timeline.
void NativeSpeechDesktop::State::restart_timeline(std::int64_t now) {
    intro_started_at = now;
    listening_started_at = 0;
    timer_frozen_at = 0;
    last_paint_at = 0;
    level_fast = 0;
    level_slow = 0;
}

int NativeSpeechDesktop::State::take_exposure() {
    if (!exposed) return -1;
    // A hidden capsule has nothing to repaint, so the waiting Expose is dropped.
    if (!shown) {
        exposed = false;
        return -1;
    }
    const std::int64_t since = capsule_now_ns() - last_frame_at;
    if (last_frame_at == 0 || since > kCapsuleFrameNs) {
        exposed = false;
        needs_render = true;
        return -1;
    }
    // The division cuts to whole milliseconds and the 1 keeps poll() from waking too early: 5.4 ms
    // left gives 6, and a wait of exactly one frame time gives 1.
    return static_cast<int>((kCapsuleFrameNs - since) / 1'000'000 + 1);
}

void NativeSpeechDesktop::State::on_colour_scheme(std::optional<bool> prefers_dark) {
    // A desktop that states no preference counts as light.
    const bool dark = prefers_dark.value_or(false);
    if (dark == desktop_dark) return;
    desktop_dark = dark;
    needs_render = true;
    needs_skin = true;
}

void NativeSpeechDesktop::State::loop() {
    while (!closed.load()) {
        ++counts.passes;
        if (watcher) watcher->connect(monotonic_ms());
        std::deque<std::shared_ptr<Copy>> taken_copies;
        std::optional<Presentation> taken;
        bool hide = false;
        bool refresh = false;
        {
            // Everything is taken in one short critical section. The X work below can block, and
            // callers must not wait for the mutex meanwhile.
            std::lock_guard lock(mutex);
            taken_copies.swap(copies);
            taken.swap(pending);
            hide = std::exchange(hide_requested, false);
            refresh = std::exchange(refresh_requested, false);
        }
        if (hide) {
            shown = false;
            gesture.disarm();
        } else if (taken) {
            // Another presentation of the shown round keeps its timeline: round 7 after round 7
            // goes on, while round 8, or round 7 after a dismiss taken here, starts again.
            if (!shown || taken->stamp.round != presentation.stamp.round)
                restart_timeline(timeline_now());
            presentation = std::move(*taken);
            shown = true;
            needs_render = true;
        }
        if (refresh) {
            ++counts.refreshes;
            needs_render = true;
            needs_skin = true;
        }
        // Copies go before painting, so a caller blocked against its 1.1 s deadline does not also
        // wait for a frame.
        for (const auto& request : taken_copies) take_clipboard(*request);
        if (closed.load()) break;
        x_pass();
        (void)take_exposure();
        publish_diagnostics();
        {
            std::lock_guard lock(mutex);
            if (closed.load()) break;
            // A wake-up written during the X pass may have been drained by a reply wait.
            const bool more = !copies.empty() || pending || hide_requested || refresh_requested ||
                              (shown && needs_render);
            if (more) continue;
        }
        wait_for_work();
    }
}

void NativeSpeechDesktop::State::x_pass() {
    // An exception in here costs the connection, not the thread, which goes on to its next pass.
    try {
        if (connection) pump_events();
        (void)take_exposure();
        if (shown && needs_render) {
            render_frame();
            if (connection) {
                if (!shown) hide_window();
                // XCB may read events into its own queue while it waits for replies. poll() on the
                // socket would not report those, so they are handled before the thread sleeps.
                pump_events();
            }
        } else if (shown) {
            if (connection) pump_events();
        } else if (connection) {
            if (window.mapped) hide_window();
            pump_events();
        }
    } catch (...) {
        drop_connection();
    }
}

void NativeSpeechDesktop::State::wait_for_work() {
    const std::int64_t now = timeline_now();
    const bool glass = shown && skin.builtin_glass;
    const bool animating =
        glass && capsule_animating(connection != nullptr,
                                   static_cast<std::int32_t>(presentation.snapshot.phase), now,
                                   intro_started_at);
    // Only the shown glass look follows the desktop's colour scheme.
    std::optional<std::int64_t> watcher_left_ms;
    // poll() skips entries with a negative descriptor, so the X and appearance slots stay inactive
    // until they are filled in below.
    pollfd fds[3] = {{wake_fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, 0, 0}};
    if (!glass) {
        watcher.reset();
    } else {
        if (!watcher) {
            watcher = NativeAppearancePortal::create(
                [this](std::optional<bool> prefers_dark) { on_colour_scheme(prefers_dark); });
            watcher->connect(monotonic_ms());
            // If the callback has already asked for a render, another pass comes before any sleep.
            if (needs_render) return;
        }
        const NativeAppearancePortal::PollRequest request = watcher->poll_request();
        fds[2] = {request.fd, request.events, 0};
        if (request.has_deadline) {
            // Both sides are made signed before the subtraction: a deadline of 5000 at time 5020
            // gives -20 and not a huge unsigned number.
            watcher_left_ms = static_cast<std::int64_t>(request.deadline_ms) -
                              static_cast<std::int64_t>(monotonic_ms());
        }
    }
    const int exposure = take_exposure();
    if (shown && needs_render) return;  // an Expose fell due since the pass ended
    counts.watching_desktop = watcher != nullptr;
    counts.idle = exposure < 0;  // a repaint still waits for its pace otherwise
    publish_diagnostics();
    // Only the published copy keeps idle set, so it reads true from here until the next
    // publication.
    counts.idle = false;
    int timeout = capsule_poll_timeout({shown, glass, animating, watcher_left_ms});
    // A negative timeout means no limit, so a plain minimum would lose the exposure: -1 with 6
    // must give 6, while 4 with 6 gives 4.
    if (exposure >= 0) timeout = timeout < 0 ? exposure : std::min(timeout, exposure);
    if (connection && connection->is_connected())
        fds[1].fd = xcb_get_file_descriptor(connection->connection());
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
        if (errno == EINTR) return;
        closed.store(true);
        drop_connection();
        return;
    }
    // The second test keeps the animation moving when events cut the sleep short again and again,
    // so that poll() does not reach its timeout.
    if (animating && (ready == 0 || timeline_now() - last_paint_at > kCapsuleFrameNs))
        needs_render = true;
    (void)take_exposure();
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        closed.store(true);
        drop_connection();
        return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        // One read sets the counter back to zero, however many wake-ups it holds. Nothing is lost,
        // because the requests themselves are in the shared state.
        std::uint64_t value = 0;
        while (::read(wake_fd, &value, sizeof value) < 0 && errno == EINTR) {
        }
    }
    // Losing the X socket drops the connection but leaves the display open, unlike a failure of
    // the eventfd above.
    if (fds[1].fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) drop_connection();
}

void NativeSpeechDesktop::State::finish() {
    if (connection) {
        try {
            release_resources();
        } catch (...) {
            // The server is going or gone; the connection is freed below either way.
        }
    }
    drop_connection();
    if (io_watchdog.current()) io_watchdog.watch(nullptr);
    std::deque<std::shared_ptr<Copy>> left;
    {
        std::lock_guard lock(mutex);
        // closed is true by now and copy() tests it under this mutex before it queues, so nothing
        // can be added after the swap.
        left.swap(copies);
    }
    for (const auto& request : left) {
        {
            std::lock_guard lock(request->mutex);
            // A request whose caller timed out is already done and keeps its result.
            if (!request->done) {
                request->done = true;
                request->succeeded = false;
            }
        }
        request->cv.notify_all();
    }
    watcher.reset();
    counts.watching_desktop = false;
    publish_diagnostics();
}

void NativeSpeechDesktop::State::publish_diagnostics() {
    counts.window = window.window;
    counts.visual = visual;
    counts.colormap = colormap;
    counts.argb = argb;
    // A presentation that has been accepted but whose window is not mapped counts as not shown.
    counts.shown = shown && window.mapped;
    counts.timeline_started_at = intro_started_at;
    counts.glass = skin.builtin_glass;
    counts.dark = skin.dark;
    std::lock_guard lock(mutex);
    published = counts;
}

std::shared_ptr<IRoleCapsule> make_native_speech_capsule(const std::filesystem::path& config_path,
                                                         const std::filesystem::path& program_dir,
                                                         CapsulePorts ports) {
    NativeSpeechDesktop::Ports own;
    own.action =
        [action = std::move(ports.action)](const Tesselink::Asr::SpeechPresentationAction& made) {
            // The wrapping lambda makes own.action non-empty even when the given port is empty, so
            // the test in State cannot catch that case and it is made here.
            if (action) action(made);
        };
    own.changed = std::move(ports.watch);
    return std::make_shared<NativeSpeechDesktop>(config_path, program_dir, std::move(own));
}

}  // namespace Tesselink::Linux::Asr
