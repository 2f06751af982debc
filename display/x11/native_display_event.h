#pragma once

// The display state as the skin controller receives it: a kind-0 backend event
// whose two targets say where the candidate window and the toolbar live.

#include "display/x11/native_display_publisher.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11 {

class NativeEventOutbox;

// Monitor identity as key, scale, window serial as revision, connection number as
// epoch, screen depth as depth.
[[nodiscard]] Linux::NativeSurfaceTarget surface_target(const NativeDisplayPart& part);
[[nodiscard]] Linux::NativeSkinBackendEvent make_display_event(const NativeDisplayState& state);

// The publisher's emit port: each new state goes out through the outbox.
[[nodiscard]] std::function<void(const NativeDisplayState&)> display_event_emitter(
    NativeEventOutbox& outbox);

}  // namespace Tesselink::X11
