#pragma once

// The controller's side of the shell backend in tests: the event sink records every
// event, and a test waits for the events it expects.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "display/shell/native_shell_surfaces.h"

namespace Tesselink::Linux {

// The controller's side: records every event; refuses while told to.
class EventRecorder {
public:
    NativeShellSurfaces::Sink sink() {
        return [this](NativeSkinBackendEvent event) {
            std::lock_guard lock(mutex_);
            if (refusing_) return false;
            events_.push_back(std::move(event));
            changed_.notify_all();
            return true;
        };
    }
    void refuse(bool on) {
        std::lock_guard lock(mutex_);
        refusing_ = on;
    }
    // Waits for the first event of `kind` after position `from`; its position.
    std::optional<std::size_t> wait_for(
        std::uint32_t kind, std::size_t from = 0,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (events_[i].kind == kind) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for the first event after position `from` that `match` accepts; its
    // position.
    template <typename Match>
    std::optional<std::size_t> wait_match(
        Match match, std::size_t from = 0,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (match(events_[i])) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool wait_count(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }
    std::vector<NativeSkinBackendEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count_of(std::uint32_t kind) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            events_.begin(), events_.end(), [&](const auto& e) { return e.kind == kind; }));
    }
    // Waits until `count` events of `kind` have come.
    bool wait_count_of(std::uint32_t kind, std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(
                       std::count_if(events_.begin(), events_.end(),
                                     [&](const auto& e) { return e.kind == kind; })) >= count;
        });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool refusing_ = false;
    std::vector<NativeSkinBackendEvent> events_;
};

}  // namespace Tesselink::Linux
