/*
 * Passes events to a sink that may refuse them and holds the refused ones in a bounded queue until
 * drain delivers them. Newer events can overwrite queued ones they supersede, while offer bypasses
 * the queue altogether.
 */
#include "display/x11/native_event_outbox.h"

#include <utility>

#include "display/x11/native_xcb_errors.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

bool replaces_queued(const NativeSkinBackendEvent& older, const NativeSkinBackendEvent& newer) {
    if (older.kind != newer.kind) return false;
    if (newer.kind == NativeSkinBackendEvent::kDisplay) return true;
    if (newer.kind != NativeSkinBackendEvent::kApplied) return false;
    return older.generation == newer.generation && older.role == newer.role &&
           older.ticket == newer.ticket;
}

NativeEventOutbox::NativeEventOutbox(Sink sink) : sink_(std::move(sink)) {}

void NativeEventOutbox::emit(NativeSkinBackendEvent event) {
    // The sink is tried only when nothing waits, so a new event cannot overtake queued ones.
    if (queue_.empty() && sink_(event)) return;
    for (NativeSkinBackendEvent& queued : queue_) {
        if (replaces_queued(queued, event)) {
            // Overwriting in place keeps the older event's position in the queue.
            queued = std::move(event);
            return;
        }
    }
    if (queue_.size() >= kCapacity) throw NativeXcbConnectionLost{};
    queue_.push_back(std::move(event));
}

bool NativeEventOutbox::offer(NativeSkinBackendEvent event) {
    return sink_(std::move(event));
}

bool NativeEventOutbox::drain() {
    while (!queue_.empty()) {
        if (!sink_(queue_.front())) return false;
        queue_.pop_front();
    }
    return true;
}

}  // namespace Tesselink::X11
