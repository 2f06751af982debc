#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// Puts text on the Wayland clipboard directly with the compositor, through the
// ext-data-control-v1 or wlr-data-control-unstable-v1 protocol, and serves every
// paste of it until the compositor cancels the source.
//
// Not thread-safe: one thread creates, connects, copies, pumps and destroys it.
// Failures are final; the owner drops a failed client and makes a new one.
class NativeWaylandClipboard {
public:
    // Marker type of copies made by `copy_history`.
    static constexpr std::string_view kHistoryMarker = "application/x-tesselink-history-clipboard";

    // `cancel_fd` (-1 for none, borrowed): once it is readable every wait of the
    // client ends with a failure. Connects nothing yet.
    explicit NativeWaylandClipboard(int cancel_fd = -1);
    ~NativeWaylandClipboard();
    NativeWaylandClipboard(const NativeWaylandClipboard&) = delete;
    NativeWaylandClipboard& operator=(const NativeWaylandClipboard&) = delete;

    // Opens the display, binds a seat and a data-control manager and makes the
    // data device. Blocks for at most one second for the socket and one second
    // for each of its two roundtrips. Called again, only reports whether the
    // client is still usable.
    [[nodiscard]] bool connect();
    // The display descriptor to poll for reading; -1 when failed or not connected.
    [[nodiscard]] int fd() const;
    // A paste target is still being served or a flush is waiting: call `pump`
    // again within 10 ms.
    [[nodiscard]] bool busy() const;
    // The compositor announced no data-control manager at all.
    [[nodiscard]] bool lacks_data_control() const;
    // "not_started", "ext_data_control", "wlr_data_control" or a failure word.
    [[nodiscard]] std::string_view status() const;

    // Serves the connection and the pending paste targets without blocking.
    void pump();
    // Makes `text` (strict UTF-8 without NUL, 1 to 262144 bytes, at most 65536
    // UTF-16 units) the selection, offered as text and as `marker`. True once the
    // compositor's selection is proven to be this copy; blocks for at most one
    // roundtrip (one second).
    [[nodiscard]] bool copy(std::string text, std::string_view marker);
    [[nodiscard]] bool copy_history(std::string text);

    struct Offer;
    struct Source;
    struct PendingSend;
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace Tesselink::Linux
