#pragma once

#include <array>
#include <cstdint>

#include "common/host_intent.h"

namespace Tesselink::Linux {

// A display backend's identity of one staged surface; an id of 0 is no ticket. The
// second and third fields are the display generation and the epoch of the surface
// target it was staged for; the last is the backend's own.
struct RoleTicket {
    std::uint64_t id = 0;
    std::uint64_t display_generation = 0;
    std::uint64_t epoch = 0;
    std::uint8_t tag = 0;

    friend bool operator==(const RoleTicket&, const RoleTicket&) = default;
};

// Where a surface was placed: word 0 the frame's first stamp word, word 1 the
// publication generation, words 2-5 the frame's input context and host generation,
// word 6 the frame revision (0: invalid).
struct FrameAnchor {
    std::array<std::uint64_t, 7> words{};

    friend bool operator==(const FrameAnchor&, const FrameAnchor&) = default;
};

// One intent made on a shown surface, as a display backend reports it.
struct StampedHostIntent {
    static constexpr std::uint32_t kCandidateWindow = 0;
    static constexpr std::uint32_t kToolbar = 1;

    std::uint32_t role = kCandidateWindow;
    RoleTicket ticket;
    FrameAnchor anchor;
    Input::HostIntent intent;

    friend bool operator==(const StampedHostIntent&, const StampedHostIntent&) = default;
};

}  // namespace Tesselink::Linux
