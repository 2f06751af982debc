#pragma once

// The three shapes in which the X11 code talks to the server, and the wake-up
// pair of its thread. Includes the XCB header: for .cpp files of the X11 code.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, FreeDeleter>;

// An armed guard over a copy of the connection's interrupt.
[[nodiscard]] inline NativeXcbInterrupt::Guard arm_io_guard(const NativeXcbConnection& connection) {
    return NativeXcbInterrupt::Guard(connection.interrupt());
}

// Registers a checked request; throws NativeXcbConnectionLost when it cannot be.
void check_request(NativeXcbConnection& connection, std::uint32_t sequence);

// Waits 1000 ms for the reply. Throws NativeXcbResourceFailed for an error
// reply on a live connection, NativeXcbConnectionLost otherwise.
void* checked_reply_bytes(NativeXcbConnection& connection, std::uint32_t sequence);

// One instance per reply type: checked_reply<xcb_get_property_reply_t>(c, cookie.sequence).
template <typename Reply>
[[nodiscard]] XcbReply<Reply> checked_reply(NativeXcbConnection& connection,
                                            std::uint32_t sequence) {
    return XcbReply<Reply>(static_cast<Reply*>(checked_reply_bytes(connection, sequence)));
}

// The value of a GetProperty reply of `length` bytes when it is whole (nothing
// after it), of format 8 and of type `type`; empty otherwise. The value length
// the server states is checked against the reply's own length.
[[nodiscard]] std::string text_property_value(std::span<const std::uint8_t> reply, xcb_atom_t type);

// The text of a property (at most 1 MiB), or empty.
[[nodiscard]] std::string read_text_property(NativeXcbConnection& connection, xcb_window_t window,
                                             xcb_atom_t property, xcb_atom_t type);

// Any thread: adds one to `eventfd`, retrying a write a signal interrupted.
void wake_thread(int eventfd);

// Sleeps until `eventfd` or `signal_fd` (-1 for none) is readable or
// `timeout_ms` (-1: no limit) passes, and empties the eventfd. True when the
// signal descriptor is readable; its owner reads it. A failed poll throws
// NativeXcbConnectionLost.
bool wait_for_wake(int eventfd, int signal_fd, int timeout_ms);

}  // namespace Tesselink::X11
