/*
 * Moves actions from a submitting thread to the owner thread by two routes. submit first tries the
 * bounded queue; if post refuses, the action is kept in a slot and one unbounded task runs drain,
 * which empties the slots. Both routes go through deliver_if_current, which compares the
 * generation noted earlier with the present one, so raising that number in close or on overflow
 * voids what is under way.
 */
#include "speech/native_role_action_handoff.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Tesselink::Linux::Asr {

struct NativeRoleActionHandoff::State {
    explicit State(Ports ports_in) : ports(std::move(ports_in)) {}

    const Ports ports;
    mutable std::mutex mutex;
    // Guarded by mutex; no port is called while it is held.
    bool open = true;
    bool drain_scheduled = false;
    bool overflowed = false;
    std::uint64_t generation = 0;  // voids older direct tasks and slots
    std::array<std::optional<Action>, kSlots> pending;

    bool current(std::uint64_t g) const { return open && !overflowed && generation == g; }

    // Owner thread.
    void deliver_if_current(const Action& action, std::uint64_t g) {
        {
            const std::lock_guard lock(mutex);
            if (!current(g)) return;
        }
        // Called without the lock, so deliver may itself call submit or close.
        ports.deliver(action);
    }

    // Owner thread.
    void drain() {
        std::vector<Action> taken;
        bool lost = false;
        std::uint64_t g = 0;
        {
            const std::lock_guard lock(mutex);
            if (!open) return;
            for (auto& slot : pending) {
                if (slot) taken.push_back(*slot);
                slot.reset();
            }
            lost = overflowed;
            g = generation;
            // Cleared in the same locked step that empties the slots: an action stored afterwards
            // schedules a drain of its own.
            drain_scheduled = false;
            overflowed = false;
        }
        if (lost) {
            ports.unavailable();
            return;
        }
        // Checked again for each action, so a close made from inside one delivery stops the rest.
        for (const auto& action : taken) deliver_if_current(action, g);
    }
};

namespace {

// Cancel wins over copy; copy wins over a plain end.
void merge(NativeRoleActionHandoff::Action& slot, const NativeRoleActionHandoff::Action& action) {
    // A waiting copy joined by a cancel becomes a cancel without copy; a waiting plain end joined
    // by a copy becomes a copy.
    if (slot.cancel) {
        slot.copy = false;
    } else if (action.cancel) {
        slot.cancel = true;
        slot.copy = false;
    } else {
        slot.copy = slot.copy || action.copy;
    }
}

}  // namespace

NativeRoleActionHandoff::NativeRoleActionHandoff(Ports ports) {
    if (!ports.post || !ports.deliver || !ports.post_unbounded || !ports.unavailable)
        throw std::invalid_argument("native ASR action handoff ports");
    state_ = std::make_shared<State>(std::move(ports));
}

NativeRoleActionHandoff::~NativeRoleActionHandoff() {
    close();
}

void NativeRoleActionHandoff::submit(const Action& action) {
    std::uint64_t g = 0;
    {
        const std::lock_guard lock(state_->mutex);
        if (!state_->open || state_->overflowed) return;
        g = state_->generation;
    }
    // Tasks hold the state weakly, so one that runs after the state is gone does nothing.
    const std::weak_ptr<State> weak = state_;
    if (state_->ports.post([weak, action, g] {
            if (const auto state = weak.lock()) state->deliver_if_current(action, g);
        }))
        return;

    {
        const std::lock_guard lock(state_->mutex);
        // The lock was free during post, so a close or an overflow may have come in between; the
        // action then belongs to an older generation and is dropped.
        if (!state_->current(g)) return;
        std::optional<Action>* same = nullptr;
        std::optional<Action>* empty = nullptr;
        for (auto& slot : state_->pending) {
            if (slot && slot->generation == action.generation && slot->round == action.round) {
                same = &slot;
                break;
            }
            if (!slot && !empty) empty = &slot;
        }
        if (same) {
            merge(**same, action);
        } else if (empty) {
            *empty = action;
        } else {
            state_->overflowed = true;
            // Raising the generation also voids direct tasks the queue accepted earlier but hasn't
            // run, not just the slots.
            ++state_->generation;
            for (auto& slot : state_->pending) slot.reset();
        }
        if (state_->drain_scheduled) return;
        state_->drain_scheduled = true;
    }
    state_->ports.post_unbounded([weak] {
        if (const auto state = weak.lock()) state->drain();
    });
}

void NativeRoleActionHandoff::close() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->open = false;
    for (auto& slot : state_->pending) slot.reset();
}

std::array<std::optional<NativeRoleActionHandoff::Action>, NativeRoleActionHandoff::kSlots>
NativeRoleActionHandoff::pending() const {
    const std::lock_guard lock(state_->mutex);
    return state_->pending;
}

}  // namespace Tesselink::Linux::Asr
