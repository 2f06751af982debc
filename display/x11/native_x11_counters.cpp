/*
 * Copies the X thread's atomic counters into a plain struct that a caller on any thread can keep.
 */
#include "display/x11/native_x11_counters.h"

namespace Tesselink::X11 {

NativeX11Surfaces::Counters NativeX11Counters::load() const {
    // Filled by position, so this order must match the fields of Counters.
    return {connect_attempts.load(),  setups.load(),
            settings_reads.load(),    monitor_reads.load(),
            connection_number.load(), connected.load(),
            server_grabs.load(),      swap_round_trips.load(),
            swap_requests.load(),     round_trips.load(),
            requests.load(),          animating.load(),
            animation_steps.load()};
}

}  // namespace Tesselink::X11
