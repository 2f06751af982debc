#pragma once

// What a test may put in place of the shell backend's own parts. The host leaves it
// empty; every member is then the backend's own behaviour.

#include <cstdint>
#include <functional>

#include "display/shell/shell_requests.h"

namespace Tesselink::Linux {

struct ShellTestSeam {
    // Draws candidate and toolbar surfaces in place of the compositions of the
    // publication's presentation.
    ShellComposer composer;
    // Called on the link thread at the start of each turn and before each Event
    // payload is handled; whatever it throws is the turn's or the handler's.
    std::function<void()> turn_hook;
    std::function<void()> event_hook;
    // The steady clock in nanoseconds, read on the link thread; empty: the real one.
    std::function<std::uint64_t()> clock;
    // Called on the link thread when a flood past the rate stops Event signals, with
    // the moment they stop (the clock above, in nanoseconds).
    std::function<void(std::uint64_t)> events_paused;
};

}  // namespace Tesselink::Linux
