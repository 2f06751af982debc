#pragma once

#include <cstdint>

#include "common/hex128.h"
#include "common/native_revision.h"

namespace Tesselink::Linux {

// Where a surface was placed: the input target of the frame it shows and the
// presentation it was composed with, copied whole from both. Two anchors are equal
// when they name the same input target in the same presentation; the backends keep
// one beside each composed frame to skip a placement that would change nothing.
struct FrameAnchor {
    std::uint64_t session_counter = 0;  // the frame's first stamp word
    std::uint64_t serial = 0;           // the presentation's serial: the publication generation
    Id128 context_id;                   // the frame's input context
    Id128 host_generation;              // the frame's host generation
    NativeRevision revision;            // the frame's revision; invalid for no frame

    friend bool operator==(const FrameAnchor&, const FrameAnchor&) = default;
};

}  // namespace Tesselink::Linux
