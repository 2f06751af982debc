#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ZY_W {
class ZYEngineMgr;
}

namespace Tesselink::input_engine {

// The neural models a session loaded into the engine, and the hand-over of their
// asynchronous results from the engine's callback thread to the main thread.
// Private to engine/: only the session's sources and its tests include it.
struct ZyNativeModels {
    // Shared between the session and the callback registered with the engine.
    struct Updates {
        std::mutex mutex;
        std::uint32_t pending = 0;   // bit n: a result of update type n is waiting
        std::function<void()> wake;  // cleared when the session detaches
    };

    bool nnlm_loaded = false;
    bool e2e_loaded = false;
    std::function<void()> wake;  // the resources' model_results_wake
    std::shared_ptr<Updates> updates;

    // Registers the update callback once a model is loaded and a wake is set;
    // does nothing when already attached. Main thread.
    void attach_updates(ZY_W::ZYEngineMgr& engine);
    // Registers an empty callback and makes the shared record inert, so that a
    // callback still running or still held by the engine does nothing more.
    void detach_updates(ZY_W::ZYEngineMgr& engine);
    // The waiting result types, cleared. Main thread.
    [[nodiscard]] std::uint32_t take_pending();
};

}  // namespace Tesselink::input_engine
