#pragma once

// A reference model of the action hand-off, and a driver that runs the real one on
// a queue of its own, for the model test and the fuzzer. Single-threaded: the test
// thread plays both the display thread and the owner thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "speech/native_role_action_handoff.h"

namespace Tesselink::Linux::Asr::Testing {

using Action = Tesselink::Asr::SpeechPresentationAction;

// What the hand-off must do, said plainly: accepted actions are delivered as they
// come; refused ones wait, one entry per presentation in the order of first arrival,
// merged (cancel over copy over plain); a ninth presentation loses everything waiting,
// and the next drain reports that once; close drops everything for good.
class HandoffModel {
public:
    struct Queued {
        bool drain = false;
        Action action;            // of a direct task
        std::uint64_t epoch = 0;  // of a direct task
    };

    void submit(const Action& action, bool accepted) {
        if (closed_ || lost_) return;
        if (accepted) {
            queue_.push_back({false, action, epoch_});
            return;
        }
        bool merged = false;
        for (auto& entry : waiting_) {
            if (entry.generation != action.generation || entry.round != action.round) continue;
            const bool cancel = entry.cancel || action.cancel;
            entry.copy = !cancel && (entry.copy || action.copy);
            entry.cancel = cancel;
            merged = true;
        }
        if (!merged) {
            if (waiting_.size() == NativeRoleActionHandoff::kSlots) {
                lost_ = true;
                ++epoch_;
                waiting_.clear();
            } else {
                waiting_.push_back(action);
            }
        }
        if (!drain_queued_) {
            drain_queued_ = true;
            queue_.push_back({true, {}, 0});
        }
    }

    // Runs the oldest queued task.
    void run_next() {
        if (queue_.empty()) return;
        const Queued task = queue_.front();
        queue_.pop_front();
        if (!task.drain) {
            if (!closed_ && !lost_ && task.epoch == epoch_) delivered.push_back(task.action);
            return;
        }
        if (closed_) return;
        drain_queued_ = false;
        const auto taken = std::move(waiting_);
        waiting_.clear();
        if (lost_) {
            lost_ = false;
            ++unavailable;
            return;
        }
        for (const auto& action : taken) delivered.push_back(action);
    }

    void close() {
        closed_ = true;
        ++epoch_;
        waiting_.clear();
    }

    [[nodiscard]] const std::vector<Action>& waiting() const { return waiting_; }
    [[nodiscard]] std::size_t queued() const { return queue_.size(); }

    std::vector<Action> delivered;
    int unavailable = 0;

private:
    bool closed_ = false;
    bool lost_ = false;
    bool drain_queued_ = false;
    std::uint64_t epoch_ = 0;
    std::vector<Action> waiting_;
    std::deque<Queued> queue_;
};

// The real hand-off over a task queue of its own whose bounded post accepts or
// refuses as told.
class HandoffDriver {
public:
    HandoffDriver()
        : handoff_({[this](std::function<void()> task) {
                        if (!accept_) return false;
                        queue_.push_back(std::move(task));
                        return true;
                    },
                    [this](const Action& action) { delivered.push_back(action); },
                    [this](std::function<void()> task) {
                        ++drains_posted;
                        queue_.push_back(std::move(task));
                    },
                    [this] { ++unavailable; }}) {}

    void submit(const Action& action, bool accepted) {
        accept_ = accepted;
        handoff_.submit(action);
    }
    void run_next() {
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
    void close() { handoff_.close(); }
    [[nodiscard]] std::vector<Action> waiting() const {
        std::vector<Action> slots;
        for (const auto& slot : handoff_.pending())
            if (slot) slots.push_back(*slot);
        return slots;
    }
    [[nodiscard]] std::size_t queued() const { return queue_.size(); }

    std::vector<Action> delivered;
    int unavailable = 0;
    int drains_posted = 0;

private:
    bool accept_ = true;
    std::deque<std::function<void()>> queue_;
    NativeRoleActionHandoff handoff_;
};

}  // namespace Tesselink::Linux::Asr::Testing
