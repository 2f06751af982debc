/*
 * Puts text on the Wayland clipboard through either the ext or the wlr data-control protocol and
 * serves it to paste targets. connect() comes first: it finds the globals, binds a manager and
 * creates a device. From then on libwayland callbacks update one shared State holding the offers
 * seen, the sources owned and the writes still pending. copy() publishes a source and looks for
 * its own token in the selection announced back, while pump() must be called repeatedly so that
 * paste requests arrive and their pipes are filled. A failure recorded in State is final for the
 * object.
 */
#include "display/shell/native_wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include <wayland-client.h>

#include "common/unique_fd.h"
#include "common/utf8.h"
#include "display/shell/wayland_socket.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace Tesselink::Linux {
namespace {

using Clock = std::chrono::steady_clock;

// Applies to each roundtrip separately; connect() makes two of them.
constexpr auto kRoundtripLimit = std::chrono::seconds(1);
constexpr auto kWriteLimit = std::chrono::seconds(1);
constexpr auto kSendLimit = std::chrono::seconds(2);
// Longest single poll inside a roundtrip, so flush() rechecks its stuck-write deadline about every
// 20 ms.
constexpr int kPollSliceMs = 20;
constexpr std::size_t kMaxTextBytes = 262144;
constexpr std::size_t kMaxTextUnits = 65536;
// Exceeding the offer or MIME type caps fails the whole client, while exceeding the cap on pending
// sends refuses only that one request.
constexpr std::size_t kMaxOffers = 16;
constexpr std::size_t kMaxMimeTypes = 128;
constexpr std::size_t kMaxMimeTypeBytes = 65536;
constexpr std::size_t kMaxPendingSends = 8;

constexpr std::string_view kTextUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kText = "text/plain";
constexpr std::string_view kTokenPrefix = "application/x-tesselink-clipboard-";
constexpr std::string_view kExtManager = "ext_data_control_manager_v1";
constexpr std::string_view kWlrManager = "zwlr_data_control_manager_v1";
constexpr std::string_view kSeat = "wl_seat";

// The status words view string literals, so State can hold them without copying or owning text.
constexpr std::string_view kNotStarted = "not_started";
constexpr std::string_view kExtConnected = "ext_data_control";
constexpr std::string_view kWlrConnected = "wlr_data_control";
constexpr std::string_view kDisplayUnavailable = "display_unavailable";
constexpr std::string_view kNoDataControl = "compositor_has_no_permitted_data_control";
constexpr std::string_view kSeatUnavailable = "seat_unavailable";
constexpr std::string_view kDataControlUnavailable = "data_control_unavailable";
constexpr std::string_view kInitializationTimeout = "display_initialization_timeout";
constexpr std::string_view kWriteTimeout = "display_write_timeout";
constexpr std::string_view kWriteFailed = "display_write_failed";
constexpr std::string_view kReadFailed = "display_read_failed";
constexpr std::string_view kDispatchFailed = "display_dispatch_failed";
constexpr std::string_view kDisconnected = "display_disconnected_or_cancelled";
constexpr std::string_view kPermissionWithdrawn = "data_control_permission_withdrawn";
constexpr std::string_view kUnknownSelectionOffer = "unknown_selection_offer";
constexpr std::string_view kOfferLimit = "offer_limit";
constexpr std::string_view kOfferAllocationFailed = "offer_allocation_failed";
constexpr std::string_view kSourceAllocationFailed = "source_allocation_failed";

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, and
// no NUL, which paste targets would cut the text at.
bool is_clean_utf8(std::string_view text) {
    return text.find('\0') == std::string_view::npos && Storage::is_well_formed_utf8(text);
}

// Builds a MIME type unique to one copy: the 34-character prefix plus 32 hex digits from 16 random
// bytes, 66 characters in all.
std::optional<std::string> make_token() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues
        // from what it already has.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        have += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token(kTokenPrefix);
    for (unsigned char byte : bytes) {
        // High half first: byte 0xA7 becomes "a7".
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0xF]);
    }
    return token;
}

// A paste target that has gone away must not kill the host with SIGPIPE; the
// signal is blocked for this thread only, and only for this one write.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t before;
    // Cleared first, so a failing sigpending leaves an empty set and not indeterminate bits.
    sigemptyset(&before);
    ::sigpending(&before);
    // A SIGPIPE already pending belongs to someone else and must not be swallowed below.
    const bool was_pending = sigismember(&before, SIGPIPE) == 1;
    sigset_t old_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    ssize_t written = 0;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    // The signal calls that follow can change errno, and the caller needs the value left by
    // write().
    const int saved = errno;
    // The failed write left a SIGPIPE pending on this thread. It is consumed here with a zero
    // timeout, because restoring the old mask would otherwise deliver it.
    if (written < 0 && saved == EPIPE && !was_pending) {
        const timespec zero{};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return written;
}

}  // namespace

// What is remembered about a selection that was announced; its MIME types are counted and compared
// but not stored.
struct NativeWaylandClipboard::Offer {
    std::size_t mime_types = 0;
    bool has_token = false;  // announced the current token
};

// One selection this client offers. The text answers the two plain text types, while token and
// marker are MIME types answered with a single byte.
struct NativeWaylandClipboard::Source {
    std::shared_ptr<const std::string> payload;
    std::string token;
    std::string marker;
};

// One paste in progress. Removing the entry closes the pipe, which is how the target learns that
// the data has ended.
struct NativeWaylandClipboard::PendingSend {
    UniqueFd target;
    std::shared_ptr<const std::string> payload;  // outlives the source it came from
    // Where the next write resumes: if 65536 of 100000 bytes were taken, the next call asks for
    // the remaining 34464.
    std::size_t written = 0;
    Clock::time_point deadline;
};

namespace {

// The two protocols have the same requests and events in the same order; one
// table per protocol lets the client speak either through the same code.
struct DataControlProtocol {
    const wl_interface* manager_interface;
    // Becomes the client's status once connect() has succeeded.
    std::string_view connected_word;
    // Objects travel as wl_proxy pointers so that State needs no protocol-specific types; the
    // table entries cast them back.
    wl_proxy* (*create_source)(wl_proxy* manager);
    wl_proxy* (*get_device)(wl_proxy* manager, wl_seat* seat);
    void (*destroy_manager)(wl_proxy* manager);
    void (*set_selection)(wl_proxy* device, wl_proxy* source);
    void (*destroy_device)(wl_proxy* device);
    void (*offer_type)(wl_proxy* source, const char* mime_type);
    void (*destroy_source)(wl_proxy* source);
    void (*destroy_offer)(wl_proxy* offer);
    // The listen functions return 0 on success. Their data must point to a State, because the
    // handlers cast it back to one.
    int (*listen_device)(wl_proxy* device, void* data);
    int (*listen_source)(wl_proxy* source, void* data);
    int (*listen_offer)(wl_proxy* offer, void* data);
};

}  // namespace

// All state of one connection. Its address is registered with libwayland as listener data, so it
// must stay put until the proxies are destroyed.
struct NativeWaylandClipboard::State {
    explicit State(int cancel) : cancel_fd(cancel) {}

    // Connection
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    // Null until connect() picks a table. Offers and sources appear only after that, so their
    // handlers use it without a check.
    const DataControlProtocol* protocol = nullptr;

    // Registry names
    std::optional<std::uint32_t> seat_name;
    std::optional<std::uint32_t> ext_name;
    std::optional<std::uint32_t> wlr_name;
    std::uint32_t wlr_version = 0;
    // Global name of the manager actually bound; ext_name and wlr_name may still change when later
    // globals are announced.
    std::optional<std::uint32_t> bound_name;

    // Both maps own their proxies: an entry that is removed must have its proxy destroyed as well,
    // exactly once.
    std::map<wl_proxy*, Offer> offers;
    std::map<wl_proxy*, Source> sources;
    // Either null or a key of offers; forget_offer() resets it when that offer goes.
    wl_proxy* selection = nullptr;
    std::vector<PendingSend> pending;

    int cancel_fd = -1;
    bool failed = false;
    std::string_view status = kNotStarted;
    // MIME type token of the latest copy, empty before the first one.
    std::string token;
    // The maximum value means no flush is stuck; anything else is when a stuck flush becomes a
    // failure.
    Clock::time_point write_deadline = Clock::time_point::max();

    // The first reason is kept, since later errors are often only consequences of it.
    void fail(std::string_view word) {
        if (failed) return;
        failed = true;
        status = word;
        // Nothing pumps a failed client: a paste target left waiting would hang
        // until the owner replaces the client, so it gets its end now.
        pending.clear();
    }

    // Unknown offers are ignored, which keeps a proxy from being destroyed twice.
    void forget_offer(wl_proxy* offer) {
        if (offers.erase(offer) == 0) return;
        protocol->destroy_offer(offer);
        if (selection == offer) selection = nullptr;
    }

    bool flush();
    bool serve_connection(int timeout_ms);
    bool roundtrip();
    void serve_pending_sends();

    // Events
    void on_global(std::uint32_t name, const char* interface, std::uint32_t version);
    void on_global_remove(std::uint32_t name);
    void on_data_offer(wl_proxy* offer);
    void on_offer(wl_proxy* offer, const char* mime_type);
    void on_selection(wl_proxy* offer);
    void on_primary_selection(wl_proxy* offer);
    void on_send(wl_proxy* source, const char* mime_type, int fd);
    void on_cancelled(wl_proxy* source);
};

namespace {

using State = NativeWaylandClipboard::State;

// Listener data is the State given at registration; any other pointer here would be undefined
// behaviour.
State& state_of(void* data) {
    return *static_cast<State*>(data);
}
wl_proxy* proxy_of(void* object) {
    return static_cast<wl_proxy*>(object);
}

// Adapts the typed callbacks of one protocol to the untyped State handlers. The device, source and
// offer types differ per protocol, but the forwarding is the same.
template <class Device, class Source, class Offer, class DeviceListener, class SourceListener,
          class OfferListener>
struct ProtocolListeners {
    static void data_offer(void* data, Device*, Offer* offer) {
        state_of(data).on_data_offer(proxy_of(offer));
    }
    static void selection(void* data, Device*, Offer* offer) {
        state_of(data).on_selection(proxy_of(offer));
    }
    // The compositor sends this when the device is no longer usable, so the client ends here.
    static void finished(void* data, Device*) { state_of(data).fail(kPermissionWithdrawn); }
    static void primary_selection(void* data, Device*, Offer* offer) {
        state_of(data).on_primary_selection(proxy_of(offer));
    }
    static void send(void* data, Source* source, const char* mime_type, int32_t fd) {
        state_of(data).on_send(proxy_of(source), mime_type, fd);
    }
    static void cancelled(void* data, Source* source) {
        state_of(data).on_cancelled(proxy_of(source));
    }
    static void offer(void* data, Offer* offer, const char* mime_type) {
        state_of(data).on_offer(proxy_of(offer), mime_type);
    }
    // Initialisers follow the event order of the generated listener structs. The objects are
    // static because libwayland keeps the pointer and does not copy the struct.
    static constexpr DeviceListener device{data_offer, selection, finished, primary_selection};
    static constexpr SourceListener source{send, cancelled};
    static constexpr OfferListener offer_listener{offer};
};

using ExtListeners =
    ProtocolListeners<ext_data_control_device_v1, ext_data_control_source_v1,
                      ext_data_control_offer_v1, ext_data_control_device_v1_listener,
                      ext_data_control_source_v1_listener, ext_data_control_offer_v1_listener>;
using WlrListeners =
    ProtocolListeners<zwlr_data_control_device_v1, zwlr_data_control_source_v1,
                      zwlr_data_control_offer_v1, zwlr_data_control_device_v1_listener,
                      zwlr_data_control_source_v1_listener, zwlr_data_control_offer_v1_listener>;

// The entries are positional, so their order must match the fields of DataControlProtocol; a field
// added there needs a lambda at the same place here. The captureless lambdas convert to plain
// function pointers.
#define TESSELINK_DATA_CONTROL_TABLE(prefix, listeners, word)                                    \
    DataControlProtocol {                                                                        \
        &prefix##_manager_v1_interface, word,                                                    \
            [](wl_proxy* m) {                                                                    \
                return reinterpret_cast<wl_proxy*>(prefix##_manager_v1_create_data_source(       \
                    reinterpret_cast<prefix##_manager_v1*>(m)));                                 \
            },                                                                                   \
            [](wl_proxy* m, wl_seat* seat) {                                                     \
                return reinterpret_cast<wl_proxy*>(prefix##_manager_v1_get_data_device(          \
                    reinterpret_cast<prefix##_manager_v1*>(m), seat));                           \
            },                                                                                   \
            [](wl_proxy* m) {                                                                    \
                prefix##_manager_v1_destroy(reinterpret_cast<prefix##_manager_v1*>(m));          \
            },                                                                                   \
            [](wl_proxy* d, wl_proxy* s) {                                                       \
                prefix##_device_v1_set_selection(reinterpret_cast<prefix##_device_v1*>(d),       \
                                                 reinterpret_cast<prefix##_source_v1*>(s));      \
            },                                                                                   \
            [](wl_proxy* d) {                                                                    \
                prefix##_device_v1_destroy(reinterpret_cast<prefix##_device_v1*>(d));            \
            },                                                                                   \
            [](wl_proxy* s, const char* type) {                                                  \
                prefix##_source_v1_offer(reinterpret_cast<prefix##_source_v1*>(s), type);        \
            },                                                                                   \
            [](wl_proxy* s) {                                                                    \
                prefix##_source_v1_destroy(reinterpret_cast<prefix##_source_v1*>(s));            \
            },                                                                                   \
            [](wl_proxy* o) {                                                                    \
                prefix##_offer_v1_destroy(reinterpret_cast<prefix##_offer_v1*>(o));              \
            },                                                                                   \
            [](wl_proxy* d, void* data) {                                                        \
                return prefix##_device_v1_add_listener(reinterpret_cast<prefix##_device_v1*>(d), \
                                                       &listeners::device, data);                \
            },                                                                                   \
            [](wl_proxy* s, void* data) {                                                        \
                return prefix##_source_v1_add_listener(reinterpret_cast<prefix##_source_v1*>(s), \
                                                       &listeners::source, data);                \
            },                                                                                   \
            [](wl_proxy* o, void* data) {                                                        \
                return prefix##_offer_v1_add_listener(reinterpret_cast<prefix##_offer_v1*>(o),   \
                                                      &listeners::offer_listener, data);         \
            },                                                                                   \
    }

// Built on first use and shared by every client of the process.
const DataControlProtocol& ext_protocol() {
    static const DataControlProtocol table =
        TESSELINK_DATA_CONTROL_TABLE(ext_data_control, ExtListeners, kExtConnected);
    return table;
}
const DataControlProtocol& wlr_protocol() {
    static const DataControlProtocol table =
        TESSELINK_DATA_CONTROL_TABLE(zwlr_data_control, WlrListeners, kWlrConnected);
    return table;
}

#undef TESSELINK_DATA_CONTROL_TABLE

void registry_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    state_of(data).on_global(name, interface, version);
}
void registry_global_remove(void* data, wl_registry*, std::uint32_t name) {
    state_of(data).on_global_remove(name);
}
constexpr wl_registry_listener kRegistryListener{registry_global, registry_global_remove};

// The seat serves only as an argument for get_device, so its events are ignored.
void seat_capabilities(void*, wl_seat*, std::uint32_t) {}
void seat_name(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeatListener{seat_capabilities, seat_name};

// Sets the flag on the stack of roundtrip() that ends its loop.
void sync_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}
constexpr wl_callback_listener kSyncListener{sync_done};

// Reply for token and marker requests. It is a shared string so that it can travel through
// PendingSend just like real text.
const std::shared_ptr<const std::string>& one_byte_answer() {
    static const auto answer = std::make_shared<const std::string>("1");
    return answer;
}

}  // namespace

bool State::flush() {
    if (wl_display_flush(display) >= 0) {
        write_deadline = Clock::time_point::max();
        return true;
    }
    if (errno == EAGAIN) {
        const auto now = Clock::now();
        if (write_deadline == Clock::time_point::max()) {
            write_deadline = now + kWriteLimit;
        } else if (now >= write_deadline) {
            fail(kWriteTimeout);
            return false;
        }
        return true;
    }
    fail(kWriteFailed);
    return false;
}

// One pass over the connection: dispatch what is queued, read what arrives
// within `timeout_ms`, dispatch again. False once the client has failed.
bool State::serve_connection(int timeout_ms) {
    if (wl_display_dispatch_pending(display) < 0) {
        fail(kDispatchFailed);
        return false;
    }
    // After a successful prepare_read, libwayland requires exactly one read or cancel, so each
    // path below ends in one of the two.
    if (wl_display_prepare_read(display) != 0) {
        // Events arrived on the queue meanwhile: dispatch them instead of reading.
        if (wl_display_dispatch_pending(display) < 0) fail(kDispatchFailed);
        return !failed;
    }
    // Requests must leave before the wait, or the compositor would have nothing to answer.
    if (!flush()) {
        wl_display_cancel_read(display);
        return false;
    }
    // Bytes are still buffered, so poll should also wake when the socket accepts more; the next
    // pass then flushes them.
    const bool want_write = write_deadline != Clock::time_point::max();
    pollfd fds[2] = {
        {wl_display_get_fd(display), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
        {cancel_fd, POLLIN, 0},
    };
    int ready = 0;
    do {
        // Without a cancel descriptor only the first entry is polled, and the revents of the
        // second stay 0.
        ready = ::poll(fds, cancel_fd >= 0 ? 2 : 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    const bool cancelled =
        cancel_fd >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    // Cancellation takes precedence over readable data and ends the client just as a lost
    // connection does.
    if (ready < 0 || cancelled || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        wl_display_cancel_read(display);
        fail(kDisconnected);
        return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        if (wl_display_read_events(display) < 0) {
            fail(kReadFailed);
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    // Reading only queues the events; the State handlers run here and may themselves fail the
    // client.
    if (wl_display_dispatch_pending(display) < 0) fail(kDispatchFailed);
    return !failed;
}

// Sends a sync request and serves the connection until it is answered. The compositor handles
// requests in order, so by then the events caused by earlier requests have been dispatched too.
// Paste requests arriving meanwhile are only queued; pump() writes them.
bool State::roundtrip() {
    if (failed) return false;
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    if (callback != nullptr && wl_callback_add_listener(callback, &kSyncListener, &done) == 0) {
        const auto end = Clock::now() + kRoundtripLimit;
        while (!done && !failed) {
            const auto now = Clock::now();
            if (now >= end) break;
            // Rounded up so that 0.3 ms left becomes a 1 ms wait and not a busy loop of zero
            // timeouts; 250 ms left is cut to the 20 ms slice.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            serve_connection(static_cast<int>(std::min<long long>(left, kPollSliceMs)));
        }
    }
    // The listener points at the local done, so the callback must be gone before this function
    // returns, answered or not.
    if (callback != nullptr) wl_callback_destroy(callback);
    if (!done) {
        fail(kInitializationTimeout);
        status = kInitializationTimeout;
    }
    return !failed;
}

// Gives each waiting target one non-blocking write per call, so a slow reader cannot hold up the
// others. Entries leave when complete, broken or past their deadline.
void State::serve_pending_sends() {
    const auto now = Clock::now();
    std::erase_if(pending, [&](PendingSend& send) {
        const std::string& bytes = *send.payload;
        if (send.written < bytes.size()) {
            const ssize_t written = write_without_sigpipe(
                send.target.get(), bytes.data() + send.written, bytes.size() - send.written);
            if (written < 0) {
                // A full pipe keeps the entry for a later call; any other error means the target
                // can no longer be served.
                if (errno != EAGAIN) return true;
            } else {
                send.written += static_cast<std::size_t>(written);
            }
        }
        // Checked after the write, so even an overdue send gets one last attempt.
        return send.written >= bytes.size() || now >= send.deadline;
    });
}

// Only records names; binding waits until connect() has seen the whole list. The first seat
// announced is the one kept.
void State::on_global(std::uint32_t name, const char* interface, std::uint32_t version) {
    if (interface == nullptr) return;
    const std::string_view kind = interface;
    if (kind == kSeat) {
        if (!seat_name) seat_name = name;
    } else if (kind == kExtManager) {
        ext_name = name;
    } else if (kind == kWlrManager) {
        wlr_name = name;
        wlr_version = version;
    }
}

// Losing the seat or the bound manager makes the device useless; the removal of other globals does
// not matter.
void State::on_global_remove(std::uint32_t name) {
    if ((seat_name && *seat_name == name) || (bound_name && *bound_name == name))
        fail(kPermissionWithdrawn);
}

// An offer is announced in steps: this event creates it, on_offer() follows once per MIME type,
// and a selection event then says what it is for.
void State::on_data_offer(wl_proxy* offer) {
    if (offer == nullptr) return;
    if (offers.size() >= kMaxOffers) {
        protocol->destroy_offer(offer);
        fail(kOfferLimit);
        return;
    }
    // The handler is called from libwayland's C code, which an exception must not unwind through.
    try {
        offers.emplace(offer, Offer{});
    } catch (const std::bad_alloc&) {
        protocol->destroy_offer(offer);
        fail(kOfferAllocationFailed);
        return;
    }
    // Must be attached before returning, as the MIME type events for this offer come next.
    protocol->listen_offer(offer, this);
}

void State::on_offer(wl_proxy* offer, const char* mime_type) {
    const auto found = offers.find(offer);
    if (found == offers.end()) return;
    Offer& known = found->second;
    ++known.mime_types;
    // The 128th type is still accepted and the 129th fails the client. The null test comes before
    // strlen, which needs a real string.
    if (mime_type == nullptr || known.mime_types > kMaxMimeTypes ||
        std::strlen(mime_type) > kMaxMimeTypeBytes) {
        fail(kOfferLimit);
        return;
    }
    // Seeing the token shows that this offer describes the source published by the latest copy().
    if (!token.empty() && token == mime_type) known.has_token = true;
}

// Replaces the current selection and destroys the offer of the previous one. A null offer means
// the clipboard is empty.
void State::on_selection(wl_proxy* offer) {
    if (offer == selection) return;
    if (selection != nullptr) forget_offer(selection);
    // A selection has to name an offer announced before; accepting another would break the rule
    // that selection is a key of offers.
    if (offer != nullptr && !offers.contains(offer)) {
        fail(kUnknownSelectionOffer);
        return;
    }
    selection = offer;
}

// The primary selection is not used, so its offer is destroyed at once and stops counting towards
// kMaxOffers.
void State::on_primary_selection(wl_proxy* offer) {
    if (offer != nullptr && offer != selection) forget_offer(offer);
}

void State::on_send(wl_proxy* source, const char* mime_type, int fd) {
    // Takes ownership first, so every early return below closes the descriptor and the target sees
    // an end instead of waiting.
    UniqueFd target(fd);
    const auto found = sources.find(source);
    // The failed test matters because events of the same batch can still be dispatched after
    // fail() has emptied pending.
    if (found == sources.end() || failed || pending.size() >= kMaxPendingSends ||
        mime_type == nullptr)
        return;
    // A blocking pipe would stall the whole client on a target that does not read.
    const int flags = ::fcntl(target.get(), F_GETFL);
    if (flags < 0 || ::fcntl(target.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
    const Source& from = found->second;
    const std::string_view type = mime_type;
    std::shared_ptr<const std::string> payload;
    if (type == kTextUtf8 || type == kText) {
        // Shares the text, so a cancelled or replaced source does not cut off a paste already
        // under way.
        payload = from.payload;
    } else if (type == from.marker || type == from.token) {
        payload = one_byte_answer();
    } else {
        return;  // an image or any other type: closing tells the target there is none
    }
    try {
        pending.push_back(
            PendingSend{std::move(target), std::move(payload), 0, Clock::now() + kSendLimit});
    } catch (const std::bad_alloc&) {
        fail(kSourceAllocationFailed);
    }
}

// Another selection has replaced this source. Sends already queued from it continue, since they
// hold their own reference to the text.
void State::on_cancelled(wl_proxy* source) {
    if (sources.erase(source) != 0) protocol->destroy_source(source);
}

NativeWaylandClipboard::NativeWaylandClipboard(int cancel_fd)
    : state_(std::make_unique<State>(cancel_fd)) {}

// Proxies are destroyed before the display they belong to, and objects created from the manager
// before the manager itself.
NativeWaylandClipboard::~NativeWaylandClipboard() {
    State& s = *state_;
    s.pending.clear();
    if (s.protocol != nullptr) {
        for (const auto& [source, unused] : s.sources) s.protocol->destroy_source(source);
        for (const auto& [offer, unused] : s.offers) s.protocol->destroy_offer(offer);
        if (s.device != nullptr) s.protocol->destroy_device(s.device);
        if (s.manager != nullptr) s.protocol->destroy_manager(s.manager);
    }
    if (s.seat != nullptr) wl_seat_destroy(s.seat);
    if (s.registry != nullptr) wl_registry_destroy(s.registry);
    if (s.display != nullptr) {
        // Pushes out the destroy requests just queued; the result does not matter because the
        // connection closes next.
        wl_display_flush(s.display);
        wl_display_disconnect(s.display);
    }
}

// Runs once per object. A later call only reports whether the client is still usable, so retrying
// after a failure takes a new object.
bool NativeWaylandClipboard::connect() {
    State& s = *state_;
    if (s.display != nullptr || s.failed) return !s.failed && s.device != nullptr;

    const int socket = connect_wayland_socket(s.cancel_fd);
    if (socket < 0) {
        s.fail(kDisplayUnavailable);
        return false;
    }
    s.display = wl_display_connect_to_fd(socket);  // owns the socket, even on failure
    if (s.display == nullptr) {
        s.fail(kDisplayUnavailable);
        return false;
    }
    s.registry = wl_display_get_registry(s.display);
    if (s.registry == nullptr || wl_registry_add_listener(s.registry, &kRegistryListener, &s) != 0)
        return false;
    // The first roundtrip collects the globals, which is why the checks for a manager and a seat
    // come only after it.
    if (!s.roundtrip()) return false;
    if (!s.ext_name && !s.wlr_name) {
        s.fail(kNoDataControl);
        return false;
    }
    if (!s.seat_name) {
        s.fail(kSeatUnavailable);
        return false;
    }
    s.seat =
        static_cast<wl_seat*>(wl_registry_bind(s.registry, *s.seat_name, &wl_seat_interface, 1));
    if (s.seat == nullptr || wl_seat_add_listener(s.seat, &kSeatListener, &s) != 0) {
        s.fail(kSeatUnavailable);
        return false;
    }
    // The ext protocol wins when both are announced.
    s.protocol = s.ext_name ? &ext_protocol() : &wlr_protocol();
    const std::uint32_t name = s.ext_name ? *s.ext_name : *s.wlr_name;
    // Version 2 of the wlr manager adds the primary selection event, the newest one handled here:
    // an announced 1 binds 1, and an announced 3 binds 2.
    const std::uint32_t version = s.ext_name ? 1 : std::min<std::uint32_t>(s.wlr_version, 2);
    s.manager = static_cast<wl_proxy*>(
        wl_registry_bind(s.registry, name, s.protocol->manager_interface, version));
    if (s.manager == nullptr) {
        s.fail(kDataControlUnavailable);
        return false;
    }
    s.bound_name = name;
    s.device = s.protocol->get_device(s.manager, s.seat);
    if (s.device == nullptr) return false;
    // A device without a listener would deliver nothing. Resetting it to null makes pump() and
    // copy() refuse to work.
    if (s.protocol->listen_device(s.device, &s) != 0) {
        s.protocol->destroy_device(s.device);
        s.device = nullptr;
        return false;
    }
    // The compositor reports the current selection to a new device, and this takes it in before
    // the client counts as connected.
    if (!s.roundtrip()) return false;
    s.status = s.protocol->connected_word;
    return true;
}

// Descriptor for the caller's own poll loop, or -1 when there is nothing to wait for. libwayland
// keeps ownership, so the caller must not close it.
int NativeWaylandClipboard::fd() const {
    const State& s = *state_;
    if (s.failed || s.display == nullptr) return -1;
    return wl_display_get_fd(s.display);
}

// True while work is left that readability of fd() does not announce: unfinished pastes or unsent
// requests. The caller then has to call pump() on a timer as well.
bool NativeWaylandClipboard::busy() const {
    const State& s = *state_;
    return !s.failed && (!s.pending.empty() || s.write_deadline != Clock::time_point::max());
}

// Lets the caller tell a compositor that offers neither protocol from other failures.
bool NativeWaylandClipboard::lacks_data_control() const {
    return state_->status == kNoDataControl;
}

std::string_view NativeWaylandClipboard::status() const {
    return state_->status;
}

// Does not wait for events. They are handled first, so a paste request arriving in this call gets
// its first write in the same call.
void NativeWaylandClipboard::pump() {
    State& s = *state_;
    if (s.failed || s.device == nullptr) return;
    if (!s.serve_connection(0)) return;
    s.serve_pending_sends();
}

// Publishes the text and returns true only if the selection announced back carries this copy's
// token. A false from that last check does not withdraw the source, which can still be asked for
// its text.
bool NativeWaylandClipboard::copy(std::string text, std::string_view marker) {
    State& s = *state_;
    if (s.failed || s.device == nullptr) return false;
    // Empty text is refused, and the byte cap is tested before the costlier validation and
    // decoding.
    if (text.empty() || text.size() > kMaxTextBytes || !is_clean_utf8(text)) return false;
    // A separate cap on decoded length: 65537 ASCII letters pass the byte cap but are refused
    // here.
    if (Storage::decode_utf8_lossy(text, false).size() > kMaxTextUnits) return false;
    auto token = make_token();
    if (!token) return false;

    wl_proxy* source = s.protocol->create_source(s.manager);
    if (source == nullptr) return false;
    if (s.protocol->listen_source(source, &s) != 0) {
        s.protocol->destroy_source(source);
        return false;
    }
    const std::string marker_type(marker);
    // Types have to be offered before set_selection, after which the source may no longer change.
    for (const std::string_view type :
         {kTextUtf8, kText, std::string_view(marker_type), std::string_view(*token)}) {
        s.protocol->offer_type(source, std::string(type).c_str());
    }
    // Leaves the new source as the only one in the map, so requests are answered from the latest
    // text alone.
    for (const auto& [earlier, unused] : s.sources) s.protocol->destroy_source(earlier);
    s.sources.clear();
    s.sources.emplace(
        source, Source{std::make_shared<const std::string>(std::move(text)), *token, marker_type});
    // Offers announced under the previous token do not prove this copy.
    for (auto& [offer, known] : s.offers) known.has_token = false;
    // Set before the roundtrip, because on_offer() compares the incoming types with it.
    s.token = std::move(*token);
    s.protocol->set_selection(s.device, source);

    if (!s.roundtrip()) return false;
    // With an empty clipboard the lookup uses a null key and finds nothing. If another client took
    // the selection in the meantime, its offer lacks the token and the result is false.
    const auto current = s.offers.find(s.selection);
    return s.selection != nullptr && current != s.offers.end() && current->second.has_token;
}

// The same copy with kHistoryMarker as the extra type, which a reader of the offer can recognise
// without fetching the text.
bool NativeWaylandClipboard::copy_history(std::string text) {
    return copy(std::move(text), kHistoryMarker);
}

}  // namespace Tesselink::Linux
