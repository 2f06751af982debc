/*
 * Runs one XCB connection from a connected socket to its disconnect. The constructor does the
 * handshake under an armed interrupt, which lets another thread break a blocked call by shutting
 * the socket down. Checked requests collect in pending_; flush_deferred sets them aside in
 * deferred_, and sync resolves both lists after one round trip. Atom lookups and syncs wait in
 * wait_for_reply, where running out of time fires the interrupt and ends the use of the
 * connection.
 */
#include "display/x11/native_xcb_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "display/x11/xcb_sigpipe_guard.h"

namespace Tesselink::X11 {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReservedPending = 512;
constexpr int kSendBufferBytes = 2 << 20;

// The loop ends when a read fails, so the descriptor must be non-blocking; a blocking one would
// hang here once the counter is back at zero.
void drain_eventfd(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) > 0) {
    }
}

}  // namespace

std::unique_ptr<NativeXcbConnection> NativeXcbConnection::connect(std::uint64_t id, int wake_fd,
                                                                  InterruptCallback on_interrupt,
                                                                  NativeXcbIoSettings settings,
                                                                  const Resolver& resolver) {
    if (settings.io_deadline_ms == 0) {
        throw std::invalid_argument("nonzero XCB I/O deadline required");
    }
    return std::make_unique<NativeXcbConnection>(locate(resolver), id, wake_fd,
                                                 std::move(on_interrupt), std::move(settings));
}

NativeXcbConnection::NativeXcbConnection(Target target, std::uint64_t id, int wake_fd,
                                         InterruptCallback on_interrupt,
                                         NativeXcbIoSettings settings)
    : wake_fd_(wake_fd) {
    const auto close_target = [&] {
        if (target.fd >= 0) ::close(target.fd);
        target.fd = -1;
    };
    if (settings.io_deadline_ms == 0) {
        close_target();
        throw std::invalid_argument("nonzero XCB I/O deadline required");
    }
    // interrupt() shuts the socket down, and a write after that raises SIGPIPE, which by default
    // ends the process. The guard therefore comes before libxcb's first write.
    try {
        signal_guard_ = std::make_unique<XcbSigpipeGuard>();
    } catch (...) {
        close_target();
        throw;
    }
    if (target.fd < 0) return;
    // A duplicate shares the socket, so a shutdown on it also breaks libxcb's descriptor. Its
    // number stays valid for holders of the interrupt after xcb_disconnect has closed the
    // original. The minimum of 3 keeps clear of the standard streams.
    const int duplicate = ::fcntl(target.fd, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0) {
        close_target();
        return;
    }
    interrupt_ = std::make_shared<NativeXcbInterrupt>(duplicate, id, settings.io_deadline_ms,
                                                      std::move(settings.notify));
    // Room for a few frames of an animated window's pictures, so that drawing one
    // does not wait for the server to have read the last; the system may allow less.
    const int send_buffer = kSendBufferBytes;
    (void)::setsockopt(target.fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    // The handshake below may block on a server that accepts and never answers.
    NativeXcbInterrupt::Guard armed(interrupt_);
    if (on_interrupt) on_interrupt(interrupt_);
    // From here libxcb owns target.fd and closes it, also when the handshake fails, so
    // close_target must not follow.
    connection_ = xcb_connect_to_fd(target.fd, const_cast<xcb_auth_info_t*>(target.auth));
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // With two screens, target.screen 1 takes one step and stops at the second. A target.screen of
    // 2 takes two steps, rem falls to 0 and screen_ stays null, which is_connected() reports as
    // false.
    for (int skip = target.screen; skip > 0 && it.rem > 0; --skip) xcb_screen_next(&it);
    if (it.rem <= 0) return;
    screen_ = it.data;
    try {
        if (pending_.capacity() < kReservedPending) pending_.reserve(kReservedPending);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is released
        // by hand.
        xcb_disconnect(connection_);
        connection_ = nullptr;
        screen_ = nullptr;
        throw;
    }
}

NativeXcbConnection::~NativeXcbConnection() {
    // Fires first, so that watched flags are cleared before the connection goes. The signal guard
    // is released last, which keeps SIGPIPE blocked through the disconnect.
    if (interrupt_) interrupt_->interrupt();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    screen_ = nullptr;
    atoms_.clear();
    pending_.clear();
    deferred_.clear();
    interrupt_.reset();
    signal_guard_.reset();
}

bool NativeXcbConnection::is_connected() const {
    return connection_ != nullptr && screen_ != nullptr && interrupt_ &&
           xcb_connection_has_error(connection_) == 0;
}

std::uint32_t NativeXcbConnection::root() const {
    return screen_ ? screen_->root : 0;
}
std::uint32_t NativeXcbConnection::root_visual() const {
    return screen_ ? screen_->root_visual : 0;
}
std::uint8_t NativeXcbConnection::root_depth() const {
    return screen_ ? screen_->root_depth : 0;
}

bool NativeXcbConnection::flush() {
    ++counters_.flushes;
    return xcb_flush(connection_) > 0;
}

void* NativeXcbConnection::wait_for_reply(std::uint32_t sequence, std::uint32_t timeout_ms,
                                          xcb_generic_error_t** error) {
    if (error != nullptr) *error = nullptr;
    // libxcb gives sequence 0 to a request made on a failed connection, so there is nothing to
    // wait for.
    if (!is_connected() || sequence == 0 || timeout_ms == 0) return nullptr;
    ++counters_.requests;
    ++counters_.round_trips;
    NativeXcbInterrupt::Guard armed(interrupt_);
    if (!flush()) return nullptr;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        void* reply = nullptr;
        xcb_generic_error_t* received = nullptr;
        // Asked before each poll, because libxcb may already have read the reply along with other
        // data; polling first would then sleep on a socket with nothing left to read.
        if (xcb_poll_for_reply(connection_, sequence, &reply, &received) != 0) {
            if (error != nullptr) {
                *error = received;
            } else {
                std::free(received);
            }
            return reply;
        }
        if (!is_connected()) return nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast truncates, so 0.6 ms left counts as 0 and ends the wait; polling with 0 would
        // make the loop spin.
        if (left.count() < 1) {
            interrupt_->interrupt();
            return nullptr;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            interrupt_->interrupt();
            return nullptr;
        }
        // An undrained wake would make each further poll return at once. The wake is used up here,
        // so after a wait the owner cannot count on wake_fd_ still being readable.
        if (wake_fd_ >= 0 && (fds[1].revents & POLLIN) != 0) drain_eventfd(wake_fd_);
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            interrupt_->interrupt();
            return nullptr;
        }
    }
}

bool NativeXcbConnection::track_checked(std::uint32_t sequence) {
    if (!is_connected() || sequence == 0 || pending_.size() >= kMaxPending) return false;
    pending_.push_back(sequence);
    ++counters_.requests;
    return true;
}

std::uint32_t NativeXcbConnection::intern_atom(std::string_view name) {
    if (name.empty() || name.size() > kMaxAtomName) throw NativeXcbResourceFailed{};
    if (const auto found = atoms_.find(name); found != atoms_.end()) return found->second;
    if (atoms_.size() >= kMaxAtoms) throw NativeXcbResourceFailed{};
    if (!is_connected()) throw NativeXcbConnectionLost{};
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<xcb_intern_atom_reply_t*>(
        wait_for_reply(cookie.sequence, kRoundTripTimeoutMs, &error));
    // An error on a working connection means the server refused the name; no reply and no error
    // means the wait ran out or the connection broke.
    if (error != nullptr) {
        std::free(error);
        std::free(reply);
        if (is_connected()) throw NativeXcbResourceFailed{};
        throw NativeXcbConnectionLost{};
    }
    if (reply == nullptr) throw NativeXcbConnectionLost{};
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    atoms_.emplace(std::string(name), atom);
    return atom;
}

bool NativeXcbConnection::sync(std::uint32_t timeout_ms, std::vector<XcbRequestError>& errors) {
    if (!is_connected()) return false;
    // The server handles requests in order, so the reply to this small query shows that every
    // request sent before it has been handled and its error, if any, has arrived.
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
    xcb_generic_error_t* error = nullptr;
    void* reply = wait_for_reply(cookie.sequence, timeout_ms, &error);
    if (error != nullptr) {
        errors.push_back({error->error_code, error->resource_id});
        std::free(error);
    }
    // Both lists stay untouched on this path, since checking them without a completed round trip
    // could block.
    if (reply == nullptr) return false;
    std::free(reply);
    // The round trip has completed, so none of these checks can block.
    const auto resolve = [this](std::vector<std::uint32_t>& checks,
                                std::vector<XcbRequestError>& into) {
        for (const std::uint32_t sequence : checks) {
            if (xcb_generic_error_t* failed = xcb_request_check(connection_, {sequence})) {
                into.push_back({failed->error_code, failed->resource_id});
                std::free(failed);
            }
        }
        checks.clear();
    };
    // Errors of set-aside requests go to their own list, so a caller of sync or flush_checked is
    // not blamed for an earlier batch.
    resolve(deferred_, deferred_errors_);
    resolve(pending_, errors);
    return is_connected();
}

void NativeXcbConnection::flush_deferred() {
    if (!is_connected()) throw NativeXcbConnectionLost{};
    // With 4000 set aside, 96 pending ones make 4096 and are moved; 97 make 4097 and force a sync,
    // which empties both lists.
    if (deferred_.size() + pending_.size() > kMaxPending) {
        std::vector<XcbRequestError> errors;
        if (!sync(kRoundTripTimeoutMs, errors)) throw NativeXcbConnectionLost{};
        // sync has already stored the errors of the older, set-aside requests, so appending keeps
        // the oldest first.
        deferred_errors_.insert(deferred_errors_.end(), errors.begin(), errors.end());
    } else {
        deferred_.insert(deferred_.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    if (!flush()) throw NativeXcbConnectionLost{};
}

std::vector<XcbRequestError> NativeXcbConnection::take_deferred_errors() {
    return std::exchange(deferred_errors_, {});
}

void NativeXcbConnection::flush_checked() {
    std::vector<XcbRequestError> errors;
    if (!sync(kRoundTripTimeoutMs, errors)) throw NativeXcbConnectionLost{};
    // Only requests still in pending_ count here, besides the round trip itself; errors of
    // set-aside ones wait for take_deferred_errors.
    if (!errors.empty()) throw NativeXcbResourceFailed{};
}

std::uint64_t NativeXcbConnection::max_request_bytes() {
    if (!is_connected()) return 0;
    // In 4-byte units; libxcb asks for BIG-REQUESTS once and keeps the answer.
    const std::uint64_t server = std::uint64_t{xcb_get_maximum_request_length(connection_)} * 4;
    // A length of 65535 units gives 262140 bytes; a limit of 100000 lowers that, while one above
    // 262140 changes nothing.
    return request_limit_ != 0 ? std::min(server, request_limit_) : server;
}

bool NativeXcbConnection::watch_flag(const std::shared_ptr<std::atomic<bool>>& flag) {
    return interrupt_ && interrupt_->watch_flag(flag);
}

}  // namespace Tesselink::X11
