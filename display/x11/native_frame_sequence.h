#pragma once

// Gives each distinct frame content a sequence number, so that the X thread can
// tell a frame seen again from a new one cheaply. Number and lookup run under the
// backend's mutex; the current sequence may be read from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "common/native_input_frame.h"

namespace Tesselink::X11 {

class NativeFrameSequence {
public:
    static constexpr std::size_t kHistory = 64;

    // `stopping` is the backend's stop flag, set once the counter is exhausted.
    // `counter` is the last number given (0 for a new backend).
    explicit NativeFrameSequence(std::atomic<bool>& stopping, std::uint64_t counter = 0);

    // The frame's number: a new one when its content differs from the last numbered
    // frame, the same one when it does not; 0 for a frame without shown content (the
    // counter still advances for a new one) and after the counter ran out.
    std::uint64_t number_frame(const Linux::NativeInputFrame& frame, bool wanted);
    // The number already given to an equal frame, or 0. Never numbers.
    [[nodiscard]] std::uint64_t lookup_frame_number(const Linux::NativeInputFrame& frame,
                                                    bool wanted) const;

    // The number given last; any thread.
    [[nodiscard]] std::uint64_t current() const { return current_.load(); }
    [[nodiscard]] std::size_t history_size() const { return history_.size(); }

    struct Key {
        std::uint64_t words[5] = {};
        std::uint64_t revision = 0;
        bool content = false;
        bool text = false;
        friend bool operator==(const Key&, const Key&) = default;
    };

private:
    struct Entry {
        Key key;
        std::uint64_t number = 0;
    };

    std::atomic<bool>& stopping_;
    std::uint64_t counter_ = 0;
    std::optional<Entry> last_;
    std::deque<Entry> history_;
    std::atomic<std::uint64_t> current_{0};
};

}  // namespace Tesselink::X11
