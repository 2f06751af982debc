/*
 * Runs a web socket without a network, where the test decides what the peer does and when. Actions
 * of the test, and the automatic replies to open and send, are queued as steps; one thread runs
 * them in order and calls the round's callbacks. The line, its factory, the sockets and the queued
 * steps share one Core, so each finds it alive whichever goes first. The Core serves a single
 * socket's life: the url and the aborted, destroyed and ended marks are never reset.
 */
#include "speech/tests/support/scripted_web_socket.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/thread_signal_stack.h"
#include "common/utf8.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::Testing {

using Tesselink::Asr::SpeechWebSocket;
using Step = std::function<void()>;

// Callbacks are called with `delivering` held but `mutex` free, so they may send, abort or queue
// further steps.
struct ScriptedWebSocketLine::Core {
    explicit Core(Script chosen) : script(chosen) {}

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by mutex.
    Script script;
    View view;
    std::deque<Step> steps;
    bool stopping = false;
    bool ended = false;  // `closed` or `failed` was called: as on the native socket, once
    SpeechWebSocket::Events events;
    TimedSpeechWebSocket::TimedEvents timed;
    // Held while a step runs, so that a destroyed socket sees no step in progress.
    std::mutex delivering;

    // May be called from any thread, even inside a step; the new step runs after those already
    // queued.
    void post(Step step) {
        {
            const std::lock_guard lock(mutex);
            // Once the line is gone nothing runs a step, and a kept one would hold the
            // core that holds it (a round that outlives its line still sends).
            if (stopping) return;
            steps.push_back(std::move(step));
        }
        changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !steps.empty(); });
            // Checked before the queue, so steps still waiting when the line goes are dropped, not
            // run.
            if (stopping) return;
            Step step = std::move(steps.front());
            steps.pop_front();
            // The step locks `mutex` itself, in live and through whatever its callbacks call.
            lock.unlock();
            {
                // Always `delivering` before `mutex`, as the socket's destructor takes them.
                const std::lock_guard delivery(delivering);
                step();
            }
            lock.lock();
        }
    }

    // Copies of the callbacks, unless the socket is gone.
    bool live(SpeechWebSocket::Events& out, TimedSpeechWebSocket::TimedEvents& out_timed) {
        const std::lock_guard lock(mutex);
        if (view.aborted || view.destroyed) return false;
        // Copied out so that the caller can use them after the lock is released.
        out = events;
        out_timed = timed;
        return true;
    }

    // Completes the oldest frame not yet acknowledged: with three frames and `acked` at 1, it
    // becomes 2. The view changes before the callbacks run. An error goes to `sent` first and then
    // to `failed`, unless the socket's end was already reported.
    void complete_write(const std::string& error) {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        if (!live(e, t)) return;
        {
            const std::lock_guard lock(mutex);
            // More acks than frames are harmless: the extra ones stop here without a callback.
            if (view.acked >= view.frames.size()) return;
            ++view.acked;
        }
        changed.notify_all();
        if (t.send_started) t.send_started(Clock::now());
        if (e.sent) e.sent(error);
        if (!error.empty() && e.failed && end()) e.failed(error);
    }

    // Whether this is the socket's one end; a later one is not reported.
    bool end() {
        const std::lock_guard lock(mutex);
        // exchange returns the old value, so only the first caller gets true.
        return !std::exchange(ended, true);
    }
};

namespace {

class ScriptedWebSocket final : public TimedSpeechWebSocket {
public:
    explicit ScriptedWebSocket(std::shared_ptr<ScriptedWebSocketLine::Core> core)
        : core_(std::move(core)) {}

    // Taking `delivering` waits for a running step to finish, and later steps find the socket gone
    // through live. A callback must therefore not destroy the socket: its own thread already holds
    // that mutex.
    ~ScriptedWebSocket() override {
        const std::lock_guard delivery(core_->delivering);
        {
            const std::lock_guard lock(core_->mutex);
            core_->view.destroyed = true;
            core_->events = {};
            core_->timed = {};
        }
        core_->changed.notify_all();
    }

    void open(std::string url, Events events) override {
        bool open_now = false;
        {
            const std::lock_guard lock(core_->mutex);
            // Only the first open counts, also across sockets of the same line.
            if (core_->view.url) return;
            core_->view.url = std::move(url);
            core_->events = std::move(events);
            open_now = core_->script.open_on_open;
        }
        core_->changed.notify_all();
        if (open_now) {
            // Reported from the line's thread, not from inside this call. The step captures the
            // core and not `this`, since the socket may be gone when it runs.
            core_->post([core = core_] {
                SpeechWebSocket::Events e;
                TimedSpeechWebSocket::TimedEvents t;
                if (core->live(e, t) && e.opened) e.opened();
            });
        }
    }

    // Frames are recorded even before `opened` was reported; after an abort they are dropped.
    void send(std::string text) override {
        bool ack_now = false;
        {
            const std::lock_guard lock(core_->mutex);
            if (core_->view.aborted) return;
            core_->view.frames.push_back({std::move(text), ScriptedWebSocketLine::Clock::now()});
            ack_now = core_->script.ack_writes;
        }
        core_->changed.notify_all();
        // One step per frame, and each completes the oldest open one, so acks follow the order of
        // the frames.
        if (ack_now) core_->post([core = core_] { core->complete_write({}); });
    }

    // Does nothing by design of the script: `closed` is reported only when the test calls the
    // line's close.
    void close() override {}

    // Does not take `delivering`, so a callback may call it. A step that has already passed live
    // can still finish its callback afterwards.
    void abort() override {
        {
            const std::lock_guard lock(core_->mutex);
            core_->view.aborted = true;
        }
        core_->changed.notify_all();
    }

    // Has to come before open; once a url is set the call is ignored, and `timed_events` in the
    // view stays as it was.
    void set_timed_events(TimedEvents events) override {
        const std::lock_guard lock(core_->mutex);
        if (core_->view.url) return;
        core_->timed = std::move(events);
        core_->view.timed_events = true;
    }

private:
    std::shared_ptr<ScriptedWebSocketLine::Core> core_;
};

}  // namespace

ScriptedWebSocketLine::ScriptedWebSocketLine(Script script)
    : core_(std::make_shared<Core>(script)) {
    thread_ = start_thread("tl-test-socket", [core = core_] { core->run(); });
}

ScriptedWebSocketLine::ScriptedWebSocketLine() : ScriptedWebSocketLine(Script{}) {}

// Waits for a step in progress, so it must not run on the line's own thread, which cannot join
// itself.
ScriptedWebSocketLine::~ScriptedWebSocketLine() {
    {
        const std::lock_guard lock(core_->mutex);
        core_->stopping = true;
    }
    core_->changed.notify_all();
    thread_.join();
    // Steps left undelivered hold the core.
    std::deque<Step> left;
    {
        const std::lock_guard lock(core_->mutex);
        // Breaks the cycle of core, queue and step. The steps are destroyed with `left`, after the
        // mutex is released, and post accepts no new ones by now.
        left.swap(core_->steps);
    }
}

// Holds the core and not the line, so it can still be called after the line is gone. A refused
// socket is not counted in the view.
SpeechWebSocketFactory ScriptedWebSocketLine::factory() {
    return [core = core_]() -> std::unique_ptr<SpeechWebSocket> {
        {
            const std::lock_guard lock(core->mutex);
            if (!core->script.make_socket) return nullptr;
            ++core->view.sockets;
        }
        core->changed.notify_all();
        return std::make_unique<ScriptedWebSocket>(core);
    };
}

// Meant for scripts without open_on_open; with it, `opened` would be reported a second time.
void ScriptedWebSocketLine::open() {
    core_->post([core = core_] {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        if (core->live(e, t) && e.opened) e.opened();
    });
}

void ScriptedWebSocketLine::ack(std::string error) {
    core_->post([core = core_, error = std::move(error)] { core->complete_write(error); });
}

void ScriptedWebSocketLine::message(std::string text) {
    core_->post([core = core_, text = std::move(text)]() mutable {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        if (!core->live(e, t)) return;
        // The timed callback takes precedence, so a message is reported once. Its time is taken
        // when the step runs, not when the test queued it.
        if (t.message_received) {
            t.message_received(std::move(text), Clock::now());
        } else if (e.message) {
            e.message(std::move(text));
        }
    });
}

// Without a timed callback the message is dropped, as the plain one cannot carry the time.
void ScriptedWebSocketLine::message_at(std::string text, Clock::time_point received) {
    core_->post([core = core_, text = std::move(text), received]() mutable {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        if (core->live(e, t) && t.message_received) t.message_received(std::move(text), received);
    });
}

void ScriptedWebSocketLine::fail(std::string stage) {
    core_->post([core = core_, stage = std::move(stage)] {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        // end() is tested last, so a dead socket or an absent callback does not use up the one
        // end.
        if (core->live(e, t) && e.failed && core->end()) e.failed(stage);
    });
}

void ScriptedWebSocketLine::close(int code) {
    core_->post([core = core_, code] {
        SpeechWebSocket::Events e;
        TimedSpeechWebSocket::TimedEvents t;
        // Not reported after an earlier failure, since both draw on the same end().
        if (core->live(e, t) && e.closed && core->end())
            e.closed(SpeechWebSocket::Close{code, {}, false});
    });
}

// Runs in order with the other steps but without the live check, so also after the socket is gone.
// It runs under `delivering` and must not destroy the socket.
void ScriptedWebSocketLine::later(std::function<void()> step) {
    core_->post(std::move(step));
}

void ScriptedWebSocketLine::set_ack_writes(bool on) {
    std::size_t unacked = 0;
    {
        const std::lock_guard lock(core_->mutex);
        core_->script.ack_writes = on;
        // Counted under the same lock that sets the flag: a frame sent later queues its own ack.
        // With five frames and two acknowledged, three acks follow.
        unacked = core_->view.frames.size() - core_->view.acked;
    }
    if (on)
        for (std::size_t i = 0; i < unacked; ++i) ack();
}

ScriptedWebSocketLine::View ScriptedWebSocketLine::view() const {
    const std::lock_guard lock(core_->mutex);
    return core_->view;
}

// `done` runs with the core's mutex held, so it must use its argument and not call view().
bool ScriptedWebSocketLine::wait_for(const std::function<bool(const View&)>& done,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(core_->mutex);
    return core_->changed.wait_for(lock, Tesselink::Testing::scaled_deadline(timeout),
                                   [&] { return done(core_->view); });
}

// Accepts exactly the keys "audio" and "status", with a non-negative integer status; -1 is
// refused. Text that is not JSON gives a discarded value instead of an exception, and that fails
// the is_object test.
std::optional<DecodedFrame> decode_audio_frame(const std::string& text) {
    const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.size() != 2 || !frame.contains("audio") ||
        !frame.contains("status") || !frame["audio"].is_string() ||
        !frame["status"].is_number_unsigned())
        return std::nullopt;
    DecodedFrame decoded;
    decoded.status = frame["status"].get<int>();
    const std::string& base64 = frame["audio"].get_ref<const std::string&>();
    // An empty string is a valid frame without audio, so it skips the decoder and still returns
    // its status.
    if (!base64.empty()) {
        const std::optional<std::string> audio =
            base64_decode(Storage::decode_utf8_lossy(base64, false), base64.size());
        if (!audio) return std::nullopt;
        decoded.audio = *audio;
    }
    return decoded;
}

}  // namespace Tesselink::Linux::Asr::Testing
