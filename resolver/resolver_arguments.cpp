/*
 * Checks the program's command line and turns it into a Request, or gives none at the first
 * argument that does not fit. check_arguments settles the mode first, because the mode decides
 * which hosts and ports are allowed; in proxy mode the host argument is a URL and goes to
 * acceptable_proxy_url. Numbers pass through parse_decimal, and service names are compared with
 * the configured SpeechServiceHosts.
 */
#include "resolver/resolver_arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Tesselink::Linux::Resolver {
namespace {

constexpr const char* kResolveMode = "--resolve-v1";
constexpr const char* kResolveDisplayMode = "--resolve-display-v1";
constexpr const char* kResolveProxyMode = "--resolve-proxy-v1";
constexpr const char* kProxyMode = "--proxy-v1";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr const char* kLocalhost = "localhost";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kIpv6Loopback = "[::1]";
constexpr std::size_t kMaxUrl = 4096;
constexpr long kServicePort = 443;
constexpr long kFirstDisplayPort = 6000;
constexpr long kMaxPort = 65535;

std::optional<Mode> mode_of(const char* text) {
    if (std::strcmp(text, kResolveMode) == 0) return Mode::resolve;
    if (std::strcmp(text, kResolveDisplayMode) == 0) return Mode::resolve_display;
    if (std::strcmp(text, kResolveProxyMode) == 0) return Mode::resolve_proxy;
    if (std::strcmp(text, kProxyMode) == 0) return Mode::proxy;
    return std::nullopt;
}

// Decimal digits only (no sign, no blank), within [low, high].
std::optional<long> parse_decimal(const char* text, long low, long high) {
    if (*text == '\0') return std::nullopt;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so an older error would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// An empty setting means that no host is configured; without this test an empty argument would
// equal it.
bool is_configured(const std::string& host, const std::string& configured) {
    return !configured.empty() && host == configured;
}

bool is_loopback_name(std::string_view host) {
    return host == kLocalhost || host == kLoopback;
}

bool is_loopback_url_host(std::string_view host) {
    return is_loopback_name(host) || host == kIpv6Loopback;
}

}  // namespace

bool acceptable_proxy_url(const std::string& url, const SpeechServiceHosts& hosts) {
    if (url.size() > kMaxUrl || !url.starts_with(kHttpsPrefix)) return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    const std::string_view rest = std::string_view(url).substr(kHttpsPrefix.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos) return false;
    if (rest.find('#') != std::string_view::npos) return false;
    // An IPv6 literal's colons sit inside its brackets.
    const std::size_t colon =
        authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
    // Without a colon this is the whole authority. "[::1]:8443" splits into "[::1]" and "8443", as
    // the search for the colon starts at the closing bracket.
    const std::string host(authority.substr(0, colon));
    const bool unified = is_configured(host, hosts.unified);
    if (!unified && !is_loopback_url_host(host)) return false;
    // No port means the HTTPS default, which is the service port.
    if (colon == std::string_view::npos) return true;
    const std::string port(authority.substr(colon + 1));
    const auto value = parse_decimal(port.c_str(), 1, kMaxPort);
    // The configured host is accepted on port 443 alone, a loopback host on each port from 1 to
    // 65535.
    return value && (!unified || *value == kServicePort);
}

std::optional<Request> check_arguments(int argc, const char* const* argv,
                                       const SpeechServiceHosts& hosts) {
    // The program name, then mode, host or URL, port, and the parent's process number.
    if (argc != 5 || argv == nullptr) return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) return std::nullopt;
    }
    const auto mode = mode_of(argv[1]);
    if (!mode) return std::nullopt;
    Request request;
    request.mode = *mode;
    request.host = argv[2];
    request.port_text = argv[3];
    request.service_host =
        is_configured(request.host, hosts.online) || is_configured(request.host, hosts.unified);
    // Plain resolving is limited to the configured services and the two loopback names; other
    // hosts need one of the modes below.
    if (*mode == Mode::resolve && !request.service_host && !is_loopback_name(request.host)) {
        return std::nullopt;
    }
    if ((*mode == Mode::resolve_display || *mode == Mode::resolve_proxy) &&
        !valid_host_name(argv[2])) {
        return std::nullopt;
    }
    if (*mode == Mode::proxy) {
        // request.host holds the complete URL here. The port belongs to that URL, so its own
        // argument must be exactly "0" and request.port is not set.
        if (!acceptable_proxy_url(request.host, hosts)) return std::nullopt;
        if (std::strcmp(argv[3], "0") != 0) return std::nullopt;
    } else {
        const auto port = parse_decimal(argv[3], 1, kMaxPort);
        if (!port) return std::nullopt;
        if (*mode == Mode::resolve && request.service_host && *port != kServicePort) {
            return std::nullopt;
        }
        // X display n listens on TCP port 6000 + n, so a lower port belongs to no display.
        if (*mode == Mode::resolve_display && *port < kFirstDisplayPort) return std::nullopt;
        request.port = static_cast<int>(*port);
    }
    // The upper bound keeps the number within an int, so the cast to pid_t loses nothing, and 0 is
    // not accepted as a process.
    const auto parent = parse_decimal(argv[4], 1, INT_MAX);
    if (!parent) return std::nullopt;
    request.parent = static_cast<pid_t>(*parent);
    return request;
}

}  // namespace Tesselink::Linux::Resolver
