#pragma once

// The two failures of the X11 layer. They carry nothing: the owner either
// replaces the connection or gives up one resource, and the cause is visible
// in which of the two was thrown. Thrown by value, caught at the end of each
// turn of the thread that owns the connection.

#include <cstdint>
#include <functional>

namespace Tesselink::X11 {

// The connection or its request stream is unusable and must be replaced.
class NativeXcbConnectionLost {};

// The server refused a request, or a limit was hit, on a connection that is
// still usable.
class NativeXcbResourceFailed {};

// One error collected by a round trip.
struct XcbRequestError {
    std::uint8_t error_code = 0;
    std::uint32_t resource_id = 0;
    bool operator==(const XcbRequestError&) const = default;
};

// The I/O deadline settings every connection gets from its watchdog.
struct NativeXcbIoSettings {
    std::uint32_t io_deadline_ms = 1000;  // must be non-zero
    std::function<void()> notify;         // the armed deadline may have changed; may be empty
};

}  // namespace Tesselink::X11
