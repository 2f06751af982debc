/*
 * Tracks picture requests that went out with their checks set aside, and when their errors must be
 * collected. A defer starts a 100 ms wait; settle makes a round trip only if that wait ends with
 * checks still open, and finish then clears the window record.
 */
#include "display/x11/native_x11_deferred_checks.h"

#include <vector>

#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_errors.h"
#include "display/x11/native_xcb_interrupt.h"

namespace Tesselink::X11 {

void NativeX11DeferredChecks::defer(NativeXcbConnection& on, std::uint32_t role,
                                    std::uint32_t window, std::uint64_t now_ns) {
    on.flush_deferred();
    windows_[role] = window;
    // Each defer restarts the wait: a second one 60 ms after the first makes settling due 160 ms
    // after the first.
    deadline_ns_ = now_ns + kSettleDelayNs;
}

bool NativeX11DeferredChecks::settle(NativeXcbConnection& on, std::uint64_t now_ns) {
    if (on.has_deferred() && deadline_ns_ && now_ns >= *deadline_ns_) {
        NativeXcbInterrupt::Guard guard(on.interrupt());
        std::vector<XcbRequestError> unrelated;
        if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, unrelated))
            throw NativeXcbConnectionLost{};
    }
    if (!on.has_deferred()) deadline_ns_.reset();
    // Reached without a round trip here too, so errors that another round trip resolved are still
    // reported.
    return !on.take_deferred_errors().empty();
}

void NativeX11DeferredChecks::finish(NativeXcbConnection& on, bool failed) {
    // What the destroying round trips resolved belongs to the windows just failed.
    if (failed) (void)on.take_deferred_errors();
    if (!on.has_deferred()) windows_ = {};
}

std::optional<std::uint64_t> NativeX11DeferredChecks::deadline(
    const NativeXcbConnection& on) const {
    if (on.has_deferred() && deadline_ns_) return deadline_ns_;
    return std::nullopt;
}

}  // namespace Tesselink::X11
