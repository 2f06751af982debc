#include "common/native_wake_line.h"

#include <atomic>

namespace Tesselink::Linux {

struct NativeWakeLine::State {
    std::u16string line;
    Post post;
    std::atomic<bool> owed{false};

    void notify() {
        // Marked before posting: the loop may drain a full queue and check the
        // mark at any moment after a refusal, and must then find it set.
        owed.store(true, std::memory_order_seq_cst);
        try {
            if (post) (void)post(line);
        } catch (...) {
            // The mark carries the notification.
        }
    }
};

NativeWakeLine::NativeWakeLine(std::u16string_view line, Post post)
    : state_(std::make_shared<State>()) {
    state_->line = std::u16string(line);
    state_->post = std::move(post);
}

NativeWakeLine::~NativeWakeLine() = default;

void NativeWakeLine::notify() const {
    state_->notify();
}

std::function<void()> NativeWakeLine::notifier() const {
    return [state = state_] { state->notify(); };
}

bool NativeWakeLine::take_owed() {
    return state_->owed.exchange(false, std::memory_order_seq_cst);
}

std::u16string_view NativeWakeLine::line() const {
    return state_->line;
}

}  // namespace Tesselink::Linux
