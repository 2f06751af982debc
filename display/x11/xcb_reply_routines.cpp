/*
 * Turns the outcomes of XCB requests into values or one of two exceptions, and wakes and parks a
 * thread through an eventfd. read_text_property shows the whole path: it sends the request,
 * checked_reply_bytes waits and sorts out failures, and text_property_value checks the bytes
 * before copying the text.
 */
#include "display/x11/xcb_reply_routines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tesselink::X11 {
namespace {

constexpr std::uint32_t kReplyTimeoutMs = 1000;
// A longer property leaves bytes_after above zero and so reads as empty, never as a cut text.
constexpr std::uint32_t kLongestTextProperty = 0x40000;  // 32-bit units: 1 MiB

}  // namespace

void check_request(NativeXcbConnection& connection, std::uint32_t sequence) {
    if (!connection.track_checked(sequence)) throw NativeXcbConnectionLost{};
}

void* checked_reply_bytes(NativeXcbConnection& connection, std::uint32_t sequence) {
    xcb_generic_error_t* error = nullptr;
    void* reply = connection.wait_for_reply(sequence, kReplyTimeoutMs, &error);
    if (error != nullptr) {
        std::free(error);
        std::free(reply);
        // Asked only once an error is in hand, to tell a refused request from a connection that
        // went down meanwhile.
        if (connection.is_connected()) throw NativeXcbResourceFailed{};
        throw NativeXcbConnectionLost{};
    }
    // No reply and no error, as when the wait runs out, counts as a lost connection.
    if (reply == nullptr) throw NativeXcbConnectionLost{};
    return reply;
}

std::string text_property_value(std::span<const std::uint8_t> reply, xcb_atom_t type) {
    // Copied out because the span's bytes need not be aligned for the struct.
    xcb_get_property_reply_t header;
    if (reply.size() < sizeof header) return {};
    std::memcpy(&header, reply.data(), sizeof header);
    // libxcb sizes the value from value_len; a reply shorter than that claim
    // must not be read past its end.
    const std::uint64_t body = reply.size() - sizeof header;
    // Widened before multiplying: a length of 0x40000000 would wrap to 0 in 32 bits.
    const std::uint64_t stated = std::uint64_t{header.length} * 4;
    if (header.format != 8 || header.type != type || header.bytes_after != 0) return {};
    if (header.value_len > stated || header.value_len > body) return {};
    return std::string(reinterpret_cast<const char*>(reply.data() + sizeof header),
                       header.value_len);
}

std::string read_text_property(NativeXcbConnection& connection, xcb_window_t window,
                               xcb_atom_t property, xcb_atom_t type) {
    if (!connection.is_connected()) throw NativeXcbConnectionLost{};
    const auto cookie = xcb_get_property(connection.connection(), 0, window, property, type, 0,
                                         kLongestTextProperty);
    const auto reply = checked_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
    const std::uint64_t size = sizeof(xcb_get_property_reply_t) + std::uint64_t{reply->length} * 4;
    return text_property_value(std::span(reinterpret_cast<const std::uint8_t*>(reply.get()), size),
                               type);
}

void wake_thread(int eventfd) {
    if (eventfd < 0) return;
    const std::uint64_t one = 1;
    // Only an interrupted write is repeated. A full counter also fails the write, but it is
    // already readable and wakes the sleeper anyway.
    while (::write(eventfd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool wait_for_wake(int eventfd, int signal_fd, int timeout_ms) {
    // poll skips a negative descriptor and leaves its revents at 0, so -1 needs no special case.
    pollfd fds[2] = {{eventfd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
        // A signal handler can end the wait early, so callers cannot take false to mean that the
        // timeout passed.
        if (errno == EINTR) return false;
        throw NativeXcbConnectionLost{};
    }
    if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        // Reads until nothing is left, so the eventfd has to be non-blocking or the second read
        // would hang.
        while (::read(eventfd, &value, sizeof value) > 0) {
        }
    }
    return signal_fd >= 0 && (fds[1].revents & POLLIN) != 0;
}

}  // namespace Tesselink::X11
