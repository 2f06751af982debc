#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ui/port/menu_model.h"
#include "ui/port/menu_preview.h"

// A preview function the tests control: it counts its calls and the calls running
// at once, waits at a gate until the test opens it, and throws on demand. Every
// picture it makes is `width` × `height`, filled with one ARGB colour, and carries
// the number of the call in its first pixel's blue byte.
namespace Tesselink::UI::Testing {

class PreviewSource {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;  // guarded by mutex
        int waiting = 0;   // guarded by mutex: calls blocked at the gate
        std::atomic<int> calls{0};
        std::atomic<int> running{0};
        std::atomic<int> most_running{0};
    };

    explicit PreviewSource(bool open = true) : state_(std::make_shared<State>()) {
        state_->open = open;
    }

    // A function that returns a picture (or nothing, or throws).
    enum class Outcome { kPicture, kEmpty, kThrow };
    [[nodiscard]] MenuPreviewSource source(std::int32_t width = 100, std::int32_t height = 60,
                                           std::uint32_t argb = 0xFF336699,
                                           Outcome outcome = Outcome::kPicture) const {
        return
            [state = state_, width, height, argb, outcome]() -> std::shared_ptr<const MenuPreview> {
                const int call = ++state->calls;
                const int now = ++state->running;
                int seen = state->most_running.load();
                while (now > seen && !state->most_running.compare_exchange_weak(seen, now)) {
                }
                {
                    std::unique_lock lock(state->mutex);
                    ++state->waiting;
                    state->changed.notify_all();
                    state->changed.wait(lock, [&] { return state->open; });
                    --state->waiting;
                }
                --state->running;
                if (outcome == Outcome::kThrow) throw std::runtime_error("preview failed");
                if (outcome == Outcome::kEmpty) return nullptr;
                auto picture = std::make_shared<MenuPreview>();
                picture->width = width;
                picture->height = height;
                picture->pixels.resize(std::size_t(width) * std::size_t(height) * 4);
                for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
                    for (int b = 0; b < 4; ++b) {
                        picture->pixels[i + b] = std::uint8_t(argb >> (8 * b));
                    }
                }
                if (!picture->pixels.empty()) picture->pixels[0] = std::uint8_t(call);
                return picture;
            };
    }

    void open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }

    // Waits until `n` calls are blocked at the gate; false after ten seconds.
    [[nodiscard]] bool wait_blocked(int n) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->waiting >= n; });
    }

    [[nodiscard]] int calls() const { return state_->calls.load(); }
    [[nodiscard]] int most_running() const { return state_->most_running.load(); }

private:
    std::shared_ptr<State> state_;
};

// Runs `step` until it returns true, sleeping a millisecond between tries; false
// after ten seconds, which only a failure reaches.
inline bool eventually(const std::function<bool()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The call number a picture of PreviewSource carries.
inline int call_of(const std::shared_ptr<const MenuPreview>& picture) {
    return picture && !picture->pixels.empty() ? picture->pixels[0] : 0;
}

}  // namespace Tesselink::UI::Testing
