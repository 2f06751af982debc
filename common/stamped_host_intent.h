#pragma once

#include <cstdint>
#include <string>

#include "common/hex128.h"
#include "common/native_revision.h"

namespace Tesselink::Input {

// What the user asked for on a candidate or a panel.
struct HostIntent {
    std::int32_t kind = 0;
    std::int32_t value = 0;
    std::u16string text;

    friend bool operator==(const HostIntent&, const HostIntent&) = default;
};

}  // namespace Tesselink::Input

namespace Tesselink::Linux {

// The snapshot an intent was made from, as published by NativeBridgeState, and the
// composition id the runtime announced with it.
struct IntentStamp {
    std::uint64_t session_counter = 0;
    Id128 context_id;
    Id128 host_generation;
    NativeRevision revision;
    Id128 composition_id;

    friend bool operator==(const IntentStamp&, const IntentStamp&) = default;
};

struct StampedHostIntent {
    Input::HostIntent intent;
    IntentStamp stamp;

    friend bool operator==(const StampedHostIntent&, const StampedHostIntent&) = default;
};

}  // namespace Tesselink::Linux
