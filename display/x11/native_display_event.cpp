/*
 * Translates a display state into a backend event by copying the candidate and toolbar parts into
 * one target each, and wraps that translation in a callback that sends every state it receives
 * through the outbox.
 */
#include "display/x11/native_display_event.h"

#include <algorithm>

#include "display/x11/native_event_outbox.h"

namespace Tesselink::X11 {

Linux::NativeSurfaceTarget surface_target(const NativeDisplayPart& part) {
    Linux::NativeSurfaceTarget target;
    target.key = part.monitor_identity;
    target.scale = part.scale;
    target.revision = part.window_serial;
    target.epoch = part.connection_number;
    // A depth is never negative; a bad one reads as none rather than as 4 billion.
    target.depth = static_cast<std::uint32_t>(std::max(part.screen_depth, 0));
    return target;
}

Linux::NativeSkinBackendEvent make_display_event(const NativeDisplayState& state) {
    Linux::NativeSkinBackendEvent event;
    event.kind = Linux::NativeSkinBackendEvent::kDisplay;
    event.candidate_target = surface_target(state.candidate);
    event.toolbar_target = surface_target(state.toolbar);
    return event;
}

std::function<void(const NativeDisplayState&)> display_event_emitter(NativeEventOutbox& outbox) {
    // The outbox is captured by reference, so it must outlive the returned function and the
    // publisher holding it.
    return [&outbox](const NativeDisplayState& state) { outbox.emit(make_display_event(state)); };
}

}  // namespace Tesselink::X11
