#pragma once

// The X11 backend's events on their way to the skin controller. The controller may
// refuse an event for now; refused events wait in order, and the display and
// presented-state updates keep only their newest content. X thread only.

#include <cstddef>
#include <deque>
#include <functional>

#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11 {

// Whether `newer` replaces the queued `older`: display events always do, presented
// events when they name the same publication, role and surface.
[[nodiscard]] bool replaces_queued(const Linux::NativeSkinBackendEvent& older,
                                   const Linux::NativeSkinBackendEvent& newer);

class NativeEventOutbox {
public:
    static constexpr std::size_t kCapacity = 16;
    using Sink = std::function<bool(Linux::NativeSkinBackendEvent)>;

    explicit NativeEventOutbox(Sink sink);

    // Delivers the event, or queues it behind those the sink refused. Throws
    // NativeXcbConnectionLost when it can be neither delivered, merged nor queued:
    // a controller that stopped taking events costs the connection, never the host.
    // An empty sink throws std::bad_function_call.
    void emit(Linux::NativeSkinBackendEvent event);
    // Hands the event to the sink at once, past any queued ones, and never queues it:
    // clicks and item notifications that the controller cannot take now are lost.
    // The sink's answer.
    bool offer(Linux::NativeSkinBackendEvent event);
    // Hands the queued events to the sink in order; true when the queue is empty, false
    // when the sink refused the front one (wait for the next wake).
    bool drain();

    [[nodiscard]] std::size_t size() const { return queue_.size(); }
    [[nodiscard]] const std::deque<Linux::NativeSkinBackendEvent>& queued() const { return queue_; }

private:
    Sink sink_;
    std::deque<Linux::NativeSkinBackendEvent> queue_;
};

}  // namespace Tesselink::X11
