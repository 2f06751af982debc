/*
 * Carries candidate-update notices from the engine to the host through a shared state: the
 * callback sets a bit and wakes the host, which later collects the bits with take_pending.
 */
#include "engine/zy_native_models.h"

#include <utility>

#include "platform/zyengine/zy_engine.h"

namespace Tesselink::input_engine {

void ZyNativeModels::attach_updates(ZY_W::ZYEngineMgr& engine) {
    // Attaches at most once, and only with a wake function and a loaded model.
    if (updates || !wake || (!nnlm_loaded && !e2e_loaded)) return;
    auto state = std::make_shared<Updates>();
    state->wake = wake;
    updates = state;
    engine.SetCandidateUpdateCallback([state](ZY_W::_ZY_CAND_UPDATE_TYPE type) {
        if (type != ZY_W::ZY_CAND_UPDATE_NNLM && type != ZY_W::ZY_CAND_UPDATE_E2E) return;
        std::lock_guard lock(state->mutex);
        if (!state->wake) return;
        state->pending |= 1u << static_cast<unsigned>(type);
        // Under the mutex, so that a detach cannot slip between the bit and the wake.
        state->wake();
    });
}

void ZyNativeModels::detach_updates(ZY_W::ZYEngineMgr& engine) {
    auto state = std::move(updates);
    if (!state) return;
    engine.SetCandidateUpdateCallback({});
    std::lock_guard lock(state->mutex);
    // A callback still holding the state finds no wake and returns.
    state->wake = nullptr;
}

std::uint32_t ZyNativeModels::take_pending() {
    if (!updates) return 0;
    std::lock_guard lock(updates->mutex);
    // Reads and clears in one step, so repeated updates of one type merge.
    return std::exchange(updates->pending, 0);
}

}  // namespace Tesselink::input_engine
