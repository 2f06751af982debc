#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr {

// Keeps the recognition sessions the role starts through it and makes their end
// cheap for the owner thread: at most one is current; releasing it cancels it on
// the caller's thread, while joining and destroying it happen on a release worker
// of its own. The same worker carries the role's activity reports to the activity
// callback, so neither a join nor a socket write runs on the owner thread.
class NativeAsrResources {
public:
    using SessionFactory = std::function<std::shared_ptr<NativeRecognitionSession>()>;

    static constexpr std::size_t kMaxResources = 16;

    // Starts the release worker, which calls `activity` (may be empty) with the
    // latest reported value. Throws std::system_error when it cannot start.
    explicit NativeAsrResources(std::function<void(bool)> activity);
    // Releases the current session, then lets the worker finish every released
    // session and deliver a pending report before it joins it.
    ~NativeAsrResources();
    NativeAsrResources(const NativeAsrResources&) = delete;
    NativeAsrResources& operator=(const NativeAsrResources&) = delete;

    // Owner thread. Releases the current session, then makes a new one with the
    // factory and starts it. False, without calling the factory, when 16 sessions are
    // still winding down or the worker stops; false when the factory makes none or
    // it or the session's start throws.
    [[nodiscard]] bool start(const SessionFactory& factory);
    // Owner thread: cancels the current session, if any, and hands it to the worker.
    void release();
    // Any thread: records the activity for the worker; only the latest value waiting
    // is delivered. False once stopping.
    [[nodiscard]] bool report_active(bool active);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux::Asr
