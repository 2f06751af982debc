#pragma once

#include <cstdint>

#include "common/frame_anchor.h"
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
