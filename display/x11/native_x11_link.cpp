/*
 * Keeps at most one display connection and tells the loop when another may be opened. A null
 * connection_ is what lets due() turn true; open() and then set_up_screen() fill the link, the
 * loop reports succeeded() or failed() to move the backoff, and take() or drop() empties it again.
 */
#include "display/x11/native_x11_link.h"

#include <utility>

#include "display/x11/native_xcb_errors.h"
#include "display/x11/native_xcb_interrupt.h"
#include "display/x11/native_xcb_io_watchdog.h"

namespace Tesselink::X11 {

NativeX11Link::NativeX11Link(Connector connector, bool display_named,
                             const std::shared_ptr<NativeXcbIoWatchdog>& watchdog,
                             const std::atomic<bool>& stopping)
    : connector_(std::move(connector)),
      display_named_(display_named),
      watchdog_(watchdog),
      stopping_(stopping) {}

NativeX11Link::~NativeX11Link() = default;

void NativeX11Link::set_extension_filter(std::function<bool(std::string_view)> filter) {
    extension_filter_ = std::move(filter);
}

bool NativeX11Link::configured() const {
    return static_cast<bool>(connector_) || display_named_;
}

bool NativeX11Link::due(std::uint64_t now_ns) const {
    return !connection_ && configured() && reconnect_.due(now_ns);
}

// Hidden while a connection is held, so an old backoff time cannot wake a connected thread.
std::optional<std::uint64_t> NativeX11Link::next_attempt_ns() const {
    return !connection_ && configured() ? reconnect_.next_attempt_ns() : std::nullopt;
}

void NativeX11Link::open(std::uint64_t id) {
    auto notifier = [this](std::shared_ptr<NativeXcbInterrupt> token) {
        // stop() sets the flag before it reads the current token, so one of the two
        // sides always sees the other.
        watchdog_->watch(token);
        if (stopping_.load() && token) token->interrupt();
    };
    // A connector wins even when DISPLAY names a display too.
    if (connector_) {
        connection_ = std::make_unique<NativeXcbConnection>(connector_(), id, -1, notifier,
                                                            watchdog_->settings());
    } else {
        connection_ = NativeXcbConnection::connect(id, -1, notifier, watchdog_->settings());
    }
    // The unusable connection stays in connection_ when this throws, so due() remains false until
    // take() or drop() clears it.
    if (!connection_->is_connected()) throw NativeXcbConnectionLost{};
}

void NativeX11Link::set_up_screen() {
    screen_.set_up(*connection_, extension_filter_);
}

void NativeX11Link::succeeded() {
    reconnect_.succeeded();
}

void NativeX11Link::failed(std::uint64_t now_ns) {
    reconnect_.failed(now_ns);
}

std::unique_ptr<NativeXcbConnection> NativeX11Link::take() {
    // The colormap id means nothing on the next connection, so it is cleared with the hand-over;
    // the move leaves connection_ null.
    screen_.colormap = 0;
    return std::move(connection_);
}

void NativeX11Link::drop() {
    connection_.reset();
}

}  // namespace Tesselink::X11
