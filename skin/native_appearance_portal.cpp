/*
 * Follows the desktop's dark or light preference over the session bus without blocking. The caller
 * drives it: each connect() runs one step with the current time, and poll_request() tells which
 * descriptor and deadline to wait for before the next. A step waits for the bus socket if it is
 * missing, connects, handles queued messages, subscribes to the signals, then asks who owns the
 * portal service and reads its settings. Replies and change signals arrive in static handlers
 * during the step and share its state. Failures close the connection and retry with a growing
 * delay.
 */
#include "skin/native_appearance_portal.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/monotonic_clock.h"
#include "skin/portal_settings_reply.h"

namespace Tesselink::Linux {
namespace {

constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr char kBusInterface[] = "org.freedesktop.DBus";
constexpr char kGetNameOwner[] = "GetNameOwner";
constexpr char kOwnerChangedRule[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.portal.Desktop'";
constexpr char kSettingChangedRule[] =
    "type='signal',sender='org.freedesktop.portal.Desktop',path='/org/freedesktop/portal/desktop',"
    "interface='org.freedesktop.portal.Settings',member='SettingChanged'";

constexpr std::uint64_t kCallTimeoutUsec = 250 * 1000;
constexpr std::uint64_t kReadyWithinMs = 500;
constexpr std::uint64_t kRefreshMs = 30000;
constexpr std::uint64_t kNoAddressRetryMs = 30000;
constexpr std::uint64_t kFirstRetryMs = 1000;
constexpr std::uint64_t kLongestRetryMs = 30000;
// Bounds one step, so a burst of signals cannot hold the caller; `busy` records that more may be
// queued.
constexpr int kMostMessagesPerStep = 32;

// The socket file of a plain "unix:path=" address, unescaped; nothing for any
// other address.
std::optional<std::string> unix_socket_path(const std::string& address) {
    constexpr std::string_view kPrefix = "unix:path=";
    // An address with further keys or alternatives is not taken apart, so its socket is never
    // waited for and open_bus connects directly.
    if (!address.starts_with(kPrefix) || address.find_first_of(",;") != std::string::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t at = kPrefix.size(); at < address.size(); ++at) {
        if (address[at] != '%') {
            path.push_back(address[at]);
            continue;
        }
        // An escape needs two characters after the '%': "unix:path=/a%2" ends too early and is
        // refused, while "%2F" gives '/'.
        if (at + 2 >= address.size()) return std::nullopt;
        const std::string hex = address.substr(at + 1, 2);
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 2) return std::nullopt;
        path.push_back(static_cast<char>(value));
        at += 2;
    }
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

bool path_exists(const std::string& path) {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

struct NativeAppearancePortal::Impl {
    // The context of one call in flight. sd-bus holds a bare pointer to it, so it must live as
    // long as the call's slot; the generation and owner show whether the reply still applies.
    struct PendingCall {
        Impl* portal = nullptr;
        std::uint64_t generation = 0;
        std::string owner;  // empty for GetNameOwner
    };

    explicit Impl(Callback callback) : on_change(std::move(callback)) {}
    // reset() leaves the socket watch alone, so the descriptor is closed separately.
    ~Impl() {
        reset();
        stop_awaiting();
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Callback on_change;
    sd_bus* bus = nullptr;
    sd_bus_slot* read_slot = nullptr;
    sd_bus_slot* setting_match = nullptr;
    sd_bus_slot* owner_match = nullptr;
    sd_bus_slot* owner_slot = nullptr;
    std::unique_ptr<PendingCall> read_call;
    std::unique_ptr<PendingCall> owner_call;
    std::string owner;  // the unique name owning the portal service; empty while unknown
    std::optional<bool> value;
    // An empty `value` is itself an answer, no preference, so this flag tells whether a reading
    // was ever received.
    bool have_value = false;
    std::uint64_t generation = 0;  // replies issued under an older one are ignored
    bool owner_requested = false;
    bool read_needed = false;
    std::uint64_t next_connect_ms = 0;
    std::uint64_t ready_deadline_ms = 0;
    std::uint64_t owner_retry_ms = 0;  // also the time of the next refresh
    std::uint64_t retry_delay_ms = kFirstRetryMs;
    // Set when a step used up its whole message allowance; poll_request() then asks for another
    // step at once.
    bool busy = false;
    std::uint64_t now_ms = 0;  // the time of the step in progress, for the handlers
    // While the bus socket does not exist: an inotify descriptor on its directory
    // (or the nearest existing parent), so that no timer asks again and again.
    int socket_watch = -1;
    std::string awaited_socket;

    void stop_awaiting() {
        if (socket_watch >= 0) ::close(socket_watch);
        socket_watch = -1;
        awaited_socket.clear();
    }

    // Watches for `socket` to appear; false, watching nothing, when it exists
    // already or cannot be watched.
    bool await_socket(const std::string& socket) {
        stop_awaiting();
        socket_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (socket_watch < 0) return false;
        std::filesystem::path directory = std::filesystem::path(socket).parent_path();
        std::error_code error;
        // Climbs to the nearest existing directory: for /run/user/1000/bus with /run/user/1000
        // missing it watches /run/user. It stops at the root, which has no relative part.
        while (!std::filesystem::is_directory(directory, error) && directory.has_relative_path())
            directory = directory.parent_path();
        constexpr std::uint32_t kEvents =
            IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        // The socket is looked for again once the watch is in place. Had it appeared between the
        // caller's check and the watch, no event would ever report it.
        if (::inotify_add_watch(socket_watch, directory.c_str(), kEvents) < 0 ||
            path_exists(socket)) {
            stop_awaiting();
            return false;
        }
        awaited_socket = socket;
        return true;
    }

    // True while the awaited socket is still missing (watched anew, as a parent
    // on the way may have appeared).
    bool still_awaiting() {
        if (socket_watch < 0) return false;
        char buffer[4096];
        // The events' contents do not matter; any of them just leads to a fresh look at the path.
        while (::read(socket_watch, buffer, sizeof buffer) > 0) {
        }
        // A copy is needed because await_socket takes a reference and begins by clearing
        // `awaited_socket`.
        const std::string socket = awaited_socket;
        return await_socket(socket);
    }

    void drop_read_call() {
        // The slot goes first: releasing it cancels the call, so sd-bus can no longer hand the
        // freed PendingCall to a handler.
        read_slot = sd_bus_slot_unref(read_slot);
        read_call.reset();
    }
    void drop_owner_call() {
        owner_slot = sd_bus_slot_unref(owner_slot);
        owner_call.reset();
    }

    // Drops all that belongs to the connection, slots before the bus. The last reading and the
    // retry delay survive, so a reconnect can still report the one and lengthen the other.
    void reset() {
        drop_read_call();
        drop_owner_call();
        setting_match = sd_bus_slot_unref(setting_match);
        owner_match = sd_bus_slot_unref(owner_match);
        if (bus != nullptr) {
            sd_bus_close(bus);
            bus = sd_bus_unref(bus);
        }
        owner.clear();
        ++generation;
        owner_requested = false;
        read_needed = false;
        busy = false;
    }

    void schedule_retry() {
        next_connect_ms = now_ms + retry_delay_ms;
        // Successive failures wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as the doubled
        // 32000 is capped.
        retry_delay_ms = std::min(retry_delay_ms * 2, kLongestRetryMs);
    }

    void notify(std::optional<bool> dark) {
        if (!on_change) return;
        // Some notifications are made from inside sd-bus handlers, and an exception must not
        // unwind through that C library.
        try {
            on_change(dark);
        } catch (...) {
            // The caller's trouble; the portal carries on.
        }
    }

    // After a failure: the last reading, or no preference.
    void report() { notify(have_value ? value : std::nullopt); }

    void fail() {
        reset();
        schedule_retry();
        report();
    }

    void received(std::optional<bool> dark) {
        // Only a real reading shortens the delay again, so a bus that accepts connections but then
        // fails is still retried ever more slowly.
        retry_delay_ms = kFirstRetryMs;
        value = dark;
        have_value = true;
        notify(dark);
    }

    void change_owner(const std::string& next) {
        if (next == owner) return;
        // Makes a reply issued for the former owner stale.
        ++generation;
        drop_read_call();
        owner = next;
        // Without an owner the next query waits 30 seconds, though an owner signal can come
        // sooner. With one, the read is sent as soon as no call is in flight.
        owner_retry_ms = owner.empty() ? now_ms + kRefreshMs : 0;
        read_needed = !owner.empty();
    }

    void open_bus() {
        const auto address = portal_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                std::getenv("XDG_RUNTIME_DIR"));
        if (!address) {
            next_connect_ms = now_ms + kNoAddressRetryMs;
            report();
            return;
        }
        // Waiting applies just to a missing plain socket. If the watch cannot be set up, or the
        // socket has appeared meanwhile, control falls through to a normal connect.
        if (const auto socket = unix_socket_path(*address);
            socket && !path_exists(*socket) && await_socket(*socket)) {
            report();
            return;
        }
        // sd_bus_start only begins the handshake; later sd_bus_process calls finish it, hence the
        // ready deadline below. fail() releases a half-built bus.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address->c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
            fail();
            return;
        }
        owner_retry_ms = 0;
        ready_deadline_ms = now_ms + kReadyWithinMs;
    }

    // A method call without auto-start; its reply goes to `handler` with `call`.
    // False, with nothing left behind, when it could not be sent.
    template <typename Append>
    bool send(const char* destination, const char* path, const char* interface, const char* member,
              sd_bus_message_handler_t handler, sd_bus_slot** slot,
              std::unique_ptr<PendingCall>& held, std::unique_ptr<PendingCall> call,
              Append append) {
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_method_call(bus, &message, destination, path, interface, member);
        if (r >= 0) r = sd_bus_message_set_auto_start(message, 0);
        if (r >= 0) r = append(message);
        if (r >= 0)
            r = sd_bus_call_async(bus, slot, message, handler, call.get(), kCallTimeoutUsec);
        // sd-bus keeps its own reference to a queued message, so ours is dropped on success and
        // failure alike; null is accepted too.
        sd_bus_message_unref(message);
        if (r < 0) {
            *slot = sd_bus_slot_unref(*slot);
            return false;
        }
        // Moving the unique_ptr does not move the object, so the pointer already given to sd-bus
        // stays valid.
        held = std::move(call);
        return true;
    }

    void send_read_all() {
        // The call goes to the owner's unique name, not the service name, so another process that
        // takes over the service cannot answer it.
        auto call = std::make_unique<PendingCall>(PendingCall{this, generation, owner});
        const bool sent = send(owner.c_str(), kPortalPath, kPortalSettingsInterface, kPortalReadAll,
                               &Impl::on_read_all_reply, &read_slot, read_call, std::move(call),
                               [](sd_bus_message* m) {
                                   return sd_bus_message_append(m, "as", 1, kAppearanceNamespace);
                               });
        // Set even when sending failed, so the next attempt waits 30 seconds instead of repeating
        // in every step.
        owner_retry_ms = now_ms + kRefreshMs;
        if (!sent) report();
    }

    void send_get_name_owner() {
        owner_requested = true;
        auto call = std::make_unique<PendingCall>(PendingCall{this, generation, {}});
        const bool sent =
            send(kBusService, kBusPath, kBusInterface, kGetNameOwner, &Impl::on_owner_reply,
                 &owner_slot, owner_call, std::move(call),
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kPortalService); });
        owner_retry_ms = now_ms + kRefreshMs;
        if (!sent) report();
    }

    // Advances the connection as far as it can go without waiting. Each early return marks a state
    // that needs time or a message before the next call can continue.
    void step() {
        if (bus == nullptr) {
            if (socket_watch >= 0) {
                if (still_awaiting()) return;
                // The wait is over, so an older retry time must not delay the connect.
                next_connect_ms = now_ms;
            }
            if (now_ms < next_connect_ms) return;
            open_bus();
            // Still null when there is no address, when the socket is now awaited, or when
            // starting failed.
            if (bus == nullptr) return;
        }
        for (int i = 0; i < kMostMessagesPerStep; ++i) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                fail();
                return;
            }
            if (r == 0) {
                busy = false;
                break;
            }
            if (i == kMostMessagesPerStep - 1) busy = true;
        }
        const int ready = sd_bus_is_ready(bus);
        // A handshake still running is left alone until its deadline, 500 ms after the start.
        if (ready < 0 || (ready == 0 && now_ms >= ready_deadline_ms)) {
            fail();
            return;
        }
        if (ready == 0) return;
        // Subscribing comes before the first query, so a change that happens after the answer is
        // still signalled.
        if (owner_match == nullptr || setting_match == nullptr) {
            if (sd_bus_add_match_async(bus, &owner_match, kOwnerChangedRule,
                                       &Impl::on_owner_changed, nullptr, this) < 0 ||
                sd_bus_add_match_async(bus, &setting_match, kSettingChangedRule,
                                       &Impl::on_setting_changed, nullptr, this) < 0) {
                fail();
                return;
            }
        }
        // One call at a time: a read depends on the owner that the lookup settles.
        if (owner_slot != nullptr || read_slot != nullptr) return;
        if (read_needed && !owner.empty()) {
            read_needed = false;
            send_read_all();
            return;
        }
        // A refresh begins with a new owner lookup; its reply asks for the read, so both are
        // renewed.
        if (owner_requested && now_ms < owner_retry_ms) return;
        send_get_name_owner();
    }

    static int on_owner_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
        Impl& s = *static_cast<Impl*>(userdata);
        try {
            if (sd_bus_message_has_signature(message, "sss") <= 0) return 0;
            const char* name = nullptr;
            const char* old_owner = nullptr;
            const char* new_owner = nullptr;
            if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) <= 0) return 0;
            if (std::strcmp(name, kPortalService) != 0) return 0;
            // Accepts an empty name, meaning the service has gone, or a unique name, which begins
            // with ':'.
            if (new_owner[0] != '\0' && new_owner[0] != ':') return 0;
            // The signal already tells the owner, so the pending lookup is cancelled and marked as
            // made.
            s.drop_owner_call();
            s.owner_requested = true;
            s.change_owner(new_owner);
            return 1;
        } catch (...) {
            return 0;
        }
    }

    static int on_setting_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
        Impl& s = *static_cast<Impl*>(userdata);
        try {
            if (sd_bus_message_has_signature(message, "ssv") <= 0) return 0;
            const char* space = nullptr;
            const char* key = nullptr;
            if (sd_bus_message_read(message, "ss", &space, &key) <= 0) return 0;
            if (std::strcmp(space, kAppearanceNamespace) != 0 ||
                std::strcmp(key, kColourSchemeKey) != 0) {
                return 0;
            }
            std::uint32_t number = 0;
            // The variant must hold exactly one unsigned 32-bit number with nothing after it;
            // other shapes are ignored.
            if (sd_bus_message_enter_container(message, 'v', "u") <= 0 ||
                sd_bus_message_read(message, "u", &number) <= 0 ||
                sd_bus_message_exit_container(message) < 0 ||
                sd_bus_message_at_end(message, 1) <= 0) {
                return 0;
            }
            const char* sender = sd_bus_message_get_sender(message);
            // Messages carry the sender's unique name, so it is compared with the known owner.
            // While that is unknown the signal is ignored, and the read that follows the lookup
            // supplies the value.
            if (sender == nullptr || s.owner.empty() || s.owner != sender) return 0;
            // The signal carries the reading itself, so pending calls and a queued read are
            // dropped and the next refresh moves 30 seconds on.
            s.drop_read_call();
            s.drop_owner_call();
            s.read_needed = false;
            s.owner_retry_ms = s.now_ms + kRefreshMs;
            s.received(colour_scheme_report(number));
            return 1;
        } catch (...) {
            return 0;
        }
    }

    static int on_read_all_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* issued = static_cast<PendingCall*>(userdata);
        Impl& s = *issued->portal;
        if (s.read_call.get() != issued) return 0;
        // Ownership moves to a local, so the call stays alive for the checks below while the
        // portal no longer counts it as in flight, even on an early return.
        const std::unique_ptr<PendingCall> call = std::move(s.read_call);
        s.read_slot = sd_bus_slot_unref(s.read_slot);
        try {
            if (call->generation != s.generation || call->owner != s.owner) return 0;
            const bool error = sd_bus_message_is_method_error(reply, nullptr) > 0;
            if (!error) {
                const char* sender = sd_bus_message_get_sender(reply);
                // Only a good reply is held to the owner's name: an error can come from the bus,
                // or from sd-bus itself on a timeout.
                if (sender == nullptr || call->owner != sender) return 0;
            }
            s.owner_retry_ms = s.now_ms + kRefreshMs;
            const ColourSchemeReading reading =
                error ? ColourSchemeReading{} : read_colour_scheme_reply(reply);
            if (!reading.found) {
                s.report();
                return 0;
            }
            s.received(reading.dark);
            return 1;
        } catch (...) {
            return 0;
        }
    }

    static int on_owner_reply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* issued = static_cast<PendingCall*>(userdata);
        Impl& s = *issued->portal;
        if (s.owner_call.get() != issued) return 0;
        const std::unique_ptr<PendingCall> call = std::move(s.owner_call);
        s.owner_slot = sd_bus_slot_unref(s.owner_slot);
        try {
            if (call->generation != s.generation) return 0;
            const char* name = nullptr;
            // An error here usually means that nobody owns the service. The last reading is
            // reported and the lookup repeated after 30 seconds.
            if (sd_bus_message_is_method_error(reply, nullptr) > 0 ||
                sd_bus_message_read(reply, "s", &name) <= 0 || name[0] != ':') {
                s.owner_retry_ms = s.now_ms + kRefreshMs;
                s.report();
                return 0;
            }
            const char* sender = sd_bus_message_get_sender(reply);
            if (sender == nullptr || std::strcmp(sender, kBusService) != 0) return 0;
            s.owner_requested = true;
            s.change_owner(name);
            // change_owner does nothing when the owner is the same, so the read is requested here
            // as well; without this a periodic refresh would stop at the lookup.
            s.read_needed = true;
            s.owner_retry_ms = 0;
            return 1;
        } catch (...) {
            return 0;
        }
    }
};

NativeAppearancePortal::NativeAppearancePortal(Callback on_change)
    : impl_(std::make_unique<Impl>(std::move(on_change))) {}

NativeAppearancePortal::~NativeAppearancePortal() = default;

std::unique_ptr<NativeAppearancePortal> NativeAppearancePortal::create(Callback on_change) {
    return std::unique_ptr<NativeAppearancePortal>(
        new NativeAppearancePortal(std::move(on_change)));
}

void NativeAppearancePortal::connect(std::uint64_t now_ms) {
    Impl& s = *impl_;
    // Handlers run inside the step and take their time from here.
    s.now_ms = now_ms;
    try {
        s.step();
    } catch (...) {
        // Only allocation can throw here; the connection starts over.
        s.fail();
    }
}

// While the socket is awaited there is no deadline; between attempts there is just a deadline;
// once a bus exists there are its descriptor, its events and the nearest deadline.
NativeAppearancePortal::PollRequest NativeAppearancePortal::poll_request() const {
    const Impl& s = *impl_;
    PollRequest request;
    if (s.bus == nullptr) {
        if (s.socket_watch >= 0) {
            request.fd = s.socket_watch;
            request.events = POLLIN;
            return request;
        }
        request.deadline_ms = s.next_connect_ms;
        request.has_deadline = true;
        return request;
    }
    request.fd = sd_bus_get_fd(s.bus);
    const int events = sd_bus_get_events(s.bus);
    request.events = static_cast<std::int16_t>(events >= 0 ? events : 0);
    std::uint64_t usec = 0;
    const bool bus_deadline =
        sd_bus_get_timeout(s.bus, &usec) >= 0 && usec != std::numeric_limits<std::uint64_t>::max();
    // sd-bus gives microseconds, rounded up here: 1500500 becomes 1501 ms. Rounding down would
    // wake the caller before the timeout is due, with nothing to do.
    const std::uint64_t bus_ms = usec / 1000 + (usec % 1000 != 0 ? 1 : 0);
    const auto earliest = [&](std::uint64_t own) {
        request.deadline_ms = bus_deadline ? std::min(own, bus_ms) : own;
        request.has_deadline = true;
    };
    if (sd_bus_is_ready(s.bus) <= 0) {
        // Wakes the step that gives up on an unfinished handshake.
        earliest(s.ready_deadline_ms);
    } else if (s.owner_slot == nullptr && s.read_slot == nullptr) {
        // With no call in flight the next query sets the time; 0 asks for a step at once.
        earliest(s.owner_retry_ms);
    } else if (bus_deadline) {
        request.deadline_ms = bus_ms;
        request.has_deadline = true;
    }
    // Messages already read into sd-bus's queue do not make the descriptor readable again, so the
    // deadline is pulled to now.
    if (s.busy) {
        const std::uint64_t now = monotonic_ms();
        if (!request.has_deadline || request.deadline_ms > now) {
            request.deadline_ms = now;
            request.has_deadline = true;
        }
    }
    return request;
}

}  // namespace Tesselink::Linux
