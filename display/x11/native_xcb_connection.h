#pragma once

#include <sys/socket.h>
// Every user of the connection speaks XCB; its types are the interface here.
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/x11/native_xcb_errors.h"
#include "display/x11/native_xcb_interrupt.h"
#include "display/x11/xcb_event_clock.h"

namespace Tesselink::X11 {

class XcbSigpipeGuard;

// What the connection has asked of the server; read by tests and benchmarks.
struct NativeXcbCounters {
    std::uint64_t requests = 0;     // requests registered: checked ones and ones awaited
    std::uint64_t round_trips = 0;  // each wait_for_reply and each sync
    std::uint64_t flushes = 0;      // xcb_flush calls
};

// One resolved address of a display host.
struct NativeXcbAddress {
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// A display connection whose every wait has a bound: the socket is connected
// by us under a 1-second deadline, replies are awaited by polling with a
// timeout, errors of checked requests are collected by one round trip, and the
// interrupt lets another thread break any blocked call. SIGPIPE stays blocked
// on the owning thread while the connection lives. One thread makes, uses and
// destroys it; a failed connection stays failed and is replaced by its owner.
class NativeXcbConnection {
public:
    // Holds the authorisation data until libxcb has used it (defined in the .cpp).
    struct Authorization;

    // A located and opened display, handed to the constructor.
    struct Target {
        int fd = -1;  // connected stream socket, owned by the constructor; -1 for none
        int screen = 0;
        const xcb_auth_info_t* auth = nullptr;  // points into holder; null for none
        std::shared_ptr<Authorization> holder;
    };

    // Blocking name lookup; replaced in tests by one that does not answer.
    using Resolver = std::function<std::vector<NativeXcbAddress>(const std::string& host,
                                                                 const std::string& port)>;
    using InterruptCallback = std::function<void(std::shared_ptr<NativeXcbInterrupt>)>;

    // Locates the display named by DISPLAY, all socket connects and the name
    // lookup bounded by one second; a display that cannot be reached gives fd -1.
    [[nodiscard]] static Target locate(const Resolver& resolver = {});
    // The blocking lookup used when no resolver is given.
    [[nodiscard]] static std::vector<NativeXcbAddress> system_resolve(const std::string& host,
                                                                      const std::string& port);

    // Connects to DISPLAY. An unreachable or refused display does not throw:
    // is_connected() is false. `on_interrupt` gets the new interrupt before the
    // handshake can block, so the owner's watchdog can bound it. Throws
    // std::invalid_argument for a zero deadline and std::system_error when the
    // signal mask cannot be changed.
    [[nodiscard]] static std::unique_ptr<NativeXcbConnection> connect(
        std::uint64_t id, int wake_fd, InterruptCallback on_interrupt, NativeXcbIoSettings settings,
        const Resolver& resolver = {});

    NativeXcbConnection(Target target, std::uint64_t id, int wake_fd,
                        InterruptCallback on_interrupt, NativeXcbIoSettings settings);
    ~NativeXcbConnection();
    NativeXcbConnection(const NativeXcbConnection&) = delete;
    NativeXcbConnection& operator=(const NativeXcbConnection&) = delete;

    [[nodiscard]] bool is_connected() const;
    [[nodiscard]] xcb_connection_t* connection() const { return connection_; }
    [[nodiscard]] const xcb_screen_t* screen() const { return screen_; }
    [[nodiscard]] std::uint32_t root() const;
    [[nodiscard]] std::uint32_t root_visual() const;
    [[nodiscard]] std::uint8_t root_depth() const;
    [[nodiscard]] const std::shared_ptr<NativeXcbInterrupt>& interrupt() const {
        return interrupt_;
    }

    // The reply to `sequence` (free with std::free) or null when none came
    // within `timeout_ms`; a wait that runs out breaks the connection. An
    // error reply goes to *error when given (free it too), else is dropped.
    [[nodiscard]] void* wait_for_reply(std::uint32_t sequence, std::uint32_t timeout_ms,
                                       xcb_generic_error_t** error = nullptr);
    // Remembers a checked request; false when not connected or 4096 wait.
    [[nodiscard]] bool track_checked(std::uint32_t sequence);
    // Cached per connection. Throws NativeXcbResourceFailed for an empty name,
    // one above 256 bytes or a full cache, NativeXcbConnectionLost when the
    // name is not cached and the connection is down.
    [[nodiscard]] std::uint32_t intern_atom(std::string_view name);
    // One round trip, then appends the errors of every tracked request; false
    // when not connected or the round trip did not complete.
    [[nodiscard]] bool sync(std::uint32_t timeout_ms, std::vector<XcbRequestError>& errors);
    // sync() with kRoundTripTimeoutMs; throws NativeXcbConnectionLost or NativeXcbResourceFailed.
    void flush_checked();
    // Sends what was asked without waiting for the server: the checks of the
    // requests tracked since the last sync are set aside, and the next sync's round
    // trip (whoever asks for it) resolves them into deferred_errors(). Past
    // kMaxPending set aside, it syncs first. Throws NativeXcbConnectionLost.
    void flush_deferred();
    [[nodiscard]] bool has_deferred() const { return !deferred_.empty(); }
    // The errors of set-aside checks that syncs resolved, oldest first; emptied.
    [[nodiscard]] std::vector<XcbRequestError> take_deferred_errors();
    // A flag the interrupt clears; the connection keeps only a weak reference.
    [[nodiscard]] bool watch_flag(const std::shared_ptr<std::atomic<bool>>& flag);
    // The largest request the server takes, in bytes (BIG-REQUESTS counted), or the
    // lower limit a test set; 0 when not connected. The first call may wait for the
    // server's answer: call it under the armed I/O guard.
    [[nodiscard]] std::uint64_t max_request_bytes();
    // Test seam: requests above `bytes` count as too large (0: the server's limit).
    void limit_request_bytes(std::uint64_t bytes) { request_limit_ = bytes; }

    // The steady-clock times of this connection's events; a new connection, to a
    // server whose clock may have started again, calibrates afresh.
    [[nodiscard]] XcbEventClock& event_clock() { return event_clock_; }

    [[nodiscard]] const NativeXcbCounters& counters() const { return counters_; }
    [[nodiscard]] std::size_t pending_checks() const { return pending_.size(); }

    static constexpr std::size_t kMaxPending = 4096;
    // How long every round trip of the backend waits for the server's answer.
    static constexpr std::uint32_t kRoundTripTimeoutMs = 1000;
    static constexpr std::size_t kMaxAtoms = 128;
    static constexpr std::size_t kMaxAtomName = 256;

private:
    bool flush();

    std::unique_ptr<XcbSigpipeGuard> signal_guard_;
    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    int wake_fd_ = -1;
    std::shared_ptr<NativeXcbInterrupt> interrupt_;
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> deferred_;
    std::vector<XcbRequestError> deferred_errors_;
    std::map<std::string, std::uint32_t, std::less<>> atoms_;
    NativeXcbCounters counters_;
    std::uint64_t request_limit_ = 0;
    XcbEventClock event_clock_;
};

}  // namespace Tesselink::X11
