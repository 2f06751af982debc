// Locating the display: the socket connect, the name lookup and the cookie
// lookup are done here rather than by libxcb, so that each has a deadline.
#include <X11/Xauth.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/thread_signal_stack.h"
#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {

// info borrows the name and data of the Xauth entry instead of copying them, so they are valid
// only while this object lives. Target.holder keeps it alive for Target.auth, and copying is
// deleted because two owners would dispose of the entry twice.
struct NativeXcbConnection::Authorization {
    explicit Authorization(Xauth* entry) : entry(entry) {
        info.namelen = entry->name_length;
        info.name = entry->name;
        info.datalen = entry->data_length;
        info.data = entry->data;
    }
    ~Authorization() { XauDisposeAuth(entry); }
    Authorization(const Authorization&) = delete;
    Authorization& operator=(const Authorization&) = delete;

    Xauth* entry;
    xcb_auth_info_t info{};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUnixSocketPrefix = "/tmp/.X11-unix/X";
constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
// The port is 6000 plus the display and must fit in 16 bits: display 59535 gives port 65535, the
// last one there is.
constexpr int kLargestTcpDisplay = 65535 - 6000;
// These are the family numbers of Xauthority entries, not the AF_ constants of the socket calls;
// AF_INET, for one, is 2 on Linux.
constexpr unsigned short kXauFamilyInternet = 0;
constexpr unsigned short kXauFamilyInternet6 = 6;
constexpr unsigned short kXauFamilyLocal = 256;

// Switches the socket to non-blocking so that connect returns at once, then polls for the outcome
// until the deadline. The socket stays the caller's, who closes it on false.
bool connect_with_deadline(int fd, const sockaddr* address, socklen_t length,
                           Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    bool connected = false;
    if (::connect(fd, address, length) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS) {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Recomputed after each EINTR, so signals cannot stretch the wait beyond the deadline.
            if (left.count() < 1) break;
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for
            // success or a code such as ECONNREFUSED.
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            break;
        }
    }
    // The old flags return on success and failure alike, and a socket that cannot get them back
    // counts as not connected.
    if (::fcntl(fd, F_SETFL, flags) < 0) return false;
    return connected;
}

// Tries the abstract socket name first, then the file path, with a fresh socket for each. Both
// attempts share the one deadline.
int connect_unix(int display, Clock::time_point deadline) {
    const std::string path = std::string(kUnixSocketPrefix) + std::to_string(display);
    if (path.size() + 1 >= sizeof(sockaddr_un::sun_path)) return -1;
    for (const bool abstract : {true, false}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // For display 0 the path has 17 bytes, so the length below is 2 + 17 + 1 = 20. An abstract
        // name is measured by this length and not ended by a zero, so one byte more would name a
        // different socket.
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        // Both forms: the family, the path and one byte (the leading zero or the terminator).
        const auto length = static_cast<socklen_t>(path.size() + 3);
        if (connect_with_deadline(fd, reinterpret_cast<const sockaddr*>(&address), length,
                                  deadline)) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

std::vector<NativeXcbAddress> to_addresses(const addrinfo* list) {
    std::vector<NativeXcbAddress> addresses;
    for (const addrinfo* it = list; it != nullptr; it = it->ai_next) {
        if (it->ai_addrlen > sizeof(sockaddr_storage)) continue;
        NativeXcbAddress address;
        address.family = it->ai_family;
        address.socktype = it->ai_socktype;
        address.protocol = it->ai_protocol;
        // Copied, because the callers free the addrinfo list while the result lives on.
        std::memcpy(&address.address, it->ai_addr, it->ai_addrlen);
        address.length = it->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// AI_NUMERICHOST keeps getaddrinfo from asking a name service, so this can run on the calling
// thread. nullopt tells the caller that the text did not convert, for example because it is a host
// name, and that a real lookup is needed.
std::optional<std::vector<NativeXcbAddress>> numeric_addresses(const std::string& host,
                                                               const std::string& port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return std::nullopt;
    std::vector<NativeXcbAddress> addresses = to_addresses(list);
    ::freeaddrinfo(list);
    return addresses;
}

// A lookup that cannot be cancelled once it runs: it goes on a thread of its
// own, and the block it reports into is shared, so a lookup that misses the
// deadline finishes into a block nobody reads any more.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done_changed;
    // Tells a lookup that ended without addresses from one still running, and sees through
    // spurious wakeups. The mutex guards it together with addresses.
    bool done = false;
    std::vector<NativeXcbAddress> addresses;
};

std::vector<NativeXcbAddress> resolve_by(const NativeXcbConnection::Resolver& resolver,
                                         const std::string& host, const std::string& port,
                                         Clock::time_point deadline) {
    if (auto numeric = numeric_addresses(host, port)) return std::move(*numeric);
    auto lookup = std::make_shared<PendingLookup>();
    try {
        // Everything is captured by value, because the detached thread may outlive this call and
        // the caller's strings.
        Linux::start_thread("tl-x11-lookup", [lookup, resolver, host, port] {
            std::vector<NativeXcbAddress> found;
            // An exception leaving a thread would end the process; caught here, it still lets done
            // be set, so the waiter need not sit out the deadline.
            try {
                found = resolver(host, port);
            } catch (...) {
                // A failed lookup is an empty one.
            }
            std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->done = true;
            lookup->done_changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate is checked once more at the deadline, so a result that is in by then is still
    // used.
    if (!lookup->done_changed.wait_until(lock, deadline, [&] { return lookup->done; })) return {};
    return std::move(lookup->addresses);
}

int connect_tcp(const std::string& host_name, int display,
                const NativeXcbConnection::Resolver& resolver, Clock::time_point deadline) {
    if (display > kLargestTcpDisplay) return -1;
    std::string host = host_name;
    // Brackets set an IPv6 address apart from the display number; getaddrinfo wants it bare, so
    // [::1] becomes ::1.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = std::to_string(6000 + display);
    // Addresses are tried in the resolver's order under one deadline, so time spent on a silent
    // one is lost to those after it.
    for (const NativeXcbAddress& address : resolve_by(resolver, host, port, deadline)) {
        const int fd = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
        if (fd < 0) continue;
        if (connect_with_deadline(fd, reinterpret_cast<const sockaddr*>(&address.address),
                                  address.length, deadline)) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// Looks up the cookie by the address the socket really reached, not by the text in DISPLAY. Unix
// and loopback peers are filed under this machine's host name with the local family, others under
// their raw address bytes. Null means that no entry was found or the peer could not be identified.
std::shared_ptr<NativeXcbConnection::Authorization> find_authorization(int fd, int display) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return nullptr;
    unsigned short family = 0;
    std::string address;
    const auto local = [&]() -> bool {
        char name[256] = {};
        // One byte less than the zeroed buffer, so the name ends in a zero even if it was cut
        // short.
        if (::gethostname(name, 255) != 0) return false;
        family = kXauFamilyLocal;
        address = name;
        return true;
    };
    if (peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        const auto* bytes = reinterpret_cast<const char*>(&in.sin_addr);
        if (static_cast<unsigned char>(bytes[0]) != 127) {
            family = kXauFamilyInternet;
            address.assign(bytes, 4);
        } else if (!local()) {
            return nullptr;
        }
    } else if (peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (!IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) {
            family = kXauFamilyInternet6;
            address.assign(reinterpret_cast<const char*>(&in6.sin6_addr), 16);
        } else if (!local()) {
            return nullptr;
        }
    } else if (peer.ss_family == AF_UNIX) {
        if (!local()) return nullptr;
    } else {
        return nullptr;
    }
    const std::string number = std::to_string(display);
    char* types[] = {const_cast<char*>(kCookieName.data())};
    int type_lengths[] = {static_cast<int>(kCookieName.size())};
    Xauth* entry = ::XauGetBestAuthByAddr(
        family, static_cast<unsigned short>(address.size()), address.data(),
        static_cast<unsigned short>(number.size()), number.data(), 1, types, type_lengths);
    if (entry == nullptr) return nullptr;
    return std::make_shared<NativeXcbConnection::Authorization>(entry);
}

}  // namespace

// May block for as long as the system's resolver takes; resolve_by provides the bound by running
// it on a separate thread.
std::vector<NativeXcbAddress> NativeXcbConnection::system_resolve(const std::string& host,
                                                                  const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return {};
    std::vector<NativeXcbAddress> addresses = to_addresses(list);
    ::freeaddrinfo(list);
    return addresses;
}

NativeXcbConnection::Target NativeXcbConnection::locate(const Resolver& resolver) {
    char* host = nullptr;
    int display = -1;
    int screen = -1;
    // A null name makes xcb_parse_display read DISPLAY. The value :1.0 gives an empty host,
    // display 1 and screen 0, and so leads to connect_unix.
    const bool parsed = xcb_parse_display(nullptr, &host, &display, &screen) != 0;
    // Owned from here: xcb_parse_display hands out a malloc'd host.
    const std::unique_ptr<char, decltype(&std::free)> host_owner(host, &std::free);
    if (!parsed || host == nullptr || display < 0 || screen < 0) return {};

    // One deadline for the lookup and all connection attempts together, not one second for each.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    const std::string_view host_name = host;
    const int fd = host_name.empty() || host_name == "unix"
                       ? connect_unix(display, deadline)
                       : connect_tcp(std::string(host_name), display,
                                     resolver ? resolver : Resolver(&system_resolve), deadline);
    if (fd < 0) return {};
    Target target;
    target.fd = fd;
    target.screen = screen;
    // Has to follow the connect, since the lookup starts from the peer's address. Without a cookie
    // auth stays null and the handshake is tried with no authorisation.
    target.holder = find_authorization(fd, display);
    if (target.holder) target.auth = &target.holder->info;
    return target;
}

}  // namespace Tesselink::X11
