#pragma once

// The display state the skin controller picks its skin scale from: on which
// monitor and at which scale the candidate window and the toolbar live. Keeps
// the state last published and the pointer position cached per frame
// sequence, and hands on a new state only when it differs. X thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/anchor_body.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_monitors.h"

namespace Tesselink::X11 {

// One role's part of the display state.
struct NativeDisplayPart {
    std::string monitor_identity;
    double scale = 1.0;
    std::uint64_t window_serial = 0;
    std::uint64_t connection_number = 0;
    std::int32_t screen_depth = 0;
    friend bool operator==(const NativeDisplayPart&, const NativeDisplayPart&) = default;
};

struct NativeDisplayState {
    NativeDisplayPart candidate;
    NativeDisplayPart toolbar;
    friend bool operator==(const NativeDisplayState&, const NativeDisplayState&) = default;
};

// What one publication reads of the backend; borrowed for the call.
struct NativeDisplayInputs {
    std::span<const NativeMonitor> monitors;
    double desktop_scale = 1.0;
    LogicalMapping mapping;
    const Linux::AnchorBody* presented_caret = nullptr;  // null: no presented frame
    std::uint64_t presented_sequence = 0;                // the presented frame's sequence
    std::uint64_t current_sequence = 0;                  // the sequence given last
    // The toolbar window's position when a presented pair shows it.
    std::optional<PointerPosition> toolbar_position;
    std::uint64_t candidate_serial = 0;
    std::uint64_t toolbar_serial = 0;
    std::uint64_t connection_number = 0;
    std::int32_t screen_depth = 0;
};

class NativeDisplayPublisher {
public:
    struct Ports {
        // X thread; may throw. None: the pointer is on another screen.
        std::function<std::optional<PointerPosition>()> query_pointer;
        std::function<void(const NativeDisplayState&)> emit;  // X thread; a kind-0 event
    };

    explicit NativeDisplayPublisher(Ports ports);
    ~NativeDisplayPublisher();
    NativeDisplayPublisher(const NativeDisplayPublisher&) = delete;
    NativeDisplayPublisher& operator=(const NativeDisplayPublisher&) = delete;

    // Computes the state and emits it when it differs from the last one; true
    // when it emitted. Nothing happens without monitors. A frame without a caret
    // while the pointer is on another screen is placed as one without a sequence:
    // at the root's origin. Exceptions of query_pointer pass through with the
    // published state unchanged.
    bool publish(const NativeDisplayInputs& inputs);
    // Back to the initial state (empty identities, scales 1), so the next
    // publication emits; at teardown and at each connection.
    void reset();
    // After every monitor refresh and at teardown.
    void invalidate_pointer_cache();
    // The pointer for a frame of `frame_sequence` without a usable caret: asked once
    // per sequence while that sequence is the current one, else asked every time;
    // none while it is on another screen. Exceptions of query_pointer pass through.
    [[nodiscard]] std::optional<PointerPosition> pointer_for(std::uint64_t current_sequence,
                                                             std::uint64_t frame_sequence);
    [[nodiscard]] const NativeDisplayState& published() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::X11
