#pragma once

// The X thread's connection to the display: opened when a display is configured and
// the backoff after failed turns allows it, with what setup chose for its windows,
// and taken out again when a turn fails. X thread only, but for the extension
// filter, which is set before the thread starts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "display/x11/native_x11_reconnect.h"
#include "display/x11/native_x11_screen.h"
#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {

class NativeXcbIoWatchdog;

class NativeX11Link {
public:
    // Makes the display's socket; empty: DISPLAY, when it names one.
    using Connector = std::function<NativeXcbConnection::Target()>;

    // `watchdog` bounds every blocking call of each connection; `stopping` breaks
    // one being opened. Both are owned by the backend, outliving this.
    NativeX11Link(Connector connector, bool display_named,
                  const std::shared_ptr<NativeXcbIoWatchdog>& watchdog,
                  const std::atomic<bool>& stopping);
    ~NativeX11Link();
    NativeX11Link(const NativeX11Link&) = delete;
    NativeX11Link& operator=(const NativeX11Link&) = delete;

    // Before the thread starts: an extension the filter refuses counts as absent.
    void set_extension_filter(std::function<bool(std::string_view)> filter);

    // Null between a failed turn and the next connection.
    [[nodiscard]] const std::unique_ptr<NativeXcbConnection>& connection() const {
        return connection_;
    }
    [[nodiscard]] const NativeX11Screen& screen() const { return screen_; }
    // A display can be reached at all: a connector, or DISPLAY at construction.
    [[nodiscard]] bool configured() const;
    // No connection, a display to connect to, and the backoff has passed at `now_ns`.
    [[nodiscard]] bool due(std::uint64_t now_ns) const;
    // When the next attempt may be made while there is no connection; none: no
    // attempt waits for time.
    [[nodiscard]] std::optional<std::uint64_t> next_attempt_ns() const;

    // Opens connection `id`. Throws NativeXcbConnectionLost when the display cannot
    // be reached or refuses it.
    void open(std::uint64_t id);
    // Chooses the visual and colormap on the open connection (NativeX11Screen::set_up).
    void set_up_screen();
    // The connection got as far as its first display state: the backoff starts afresh.
    void succeeded();
    // A turn failed at `now_ns`: the next attempt waits one more step.
    void failed(std::uint64_t now_ns);
    // Takes the connection out for the teardown to close; its colormap went with it.
    [[nodiscard]] std::unique_ptr<NativeXcbConnection> take();
    // Closes the connection without a teardown.
    void drop();

private:
    Connector connector_;
    bool display_named_ = false;
    const std::shared_ptr<NativeXcbIoWatchdog>& watchdog_;
    const std::atomic<bool>& stopping_;
    std::function<bool(std::string_view)> extension_filter_;
    std::unique_ptr<NativeXcbConnection> connection_;
    NativeX11Screen screen_;
    NativeX11Reconnect reconnect_;
};

}  // namespace Tesselink::X11
