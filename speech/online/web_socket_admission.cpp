/*
 * Decides whether a WebSocket URL may be used and splits an admitted one into host, port and
 * request target. After checks on size, scheme and characters, the URL is cut at its first slash
 * and colon. The parts then face one of two policies: the service host with its fixed port and
 * path prefix, or the loopback host named in the options. A refusal is nullopt, whatever the
 * reason.
 */
#include <string_view>

#include "speech/online/speech_web_socket.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kScheme = "wss://";
constexpr std::size_t kMinUrl = 6;
constexpr std::size_t kMaxUrl = 131072;
constexpr std::string_view kServicePort = "443";
constexpr std::string_view kServiceTargetPrefix = "/v1/asrsdk/ast?";
constexpr std::size_t kMaxPortDigits = 5;

}  // namespace

std::optional<WebSocketEndpoint> admit_web_socket_url(const std::string& url,
                                                      const NativeWebSocketOptions& options,
                                                      const std::string& service_host) {
    // The loopback host and the trust store come as a pair; one without the other refuses the URL.
    if (options.loopback_host.empty() != options.trust_store.empty()) return std::nullopt;
    if (url.size() < kMinUrl || url.size() > kMaxUrl || !url.starts_with(kScheme))
        return std::nullopt;
    for (const char c : url)
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ' || c == '\0') return std::nullopt;
    const std::string_view rest = std::string_view(url).substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view authority = rest.substr(0, slash);
    const auto colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    const std::string_view port =
        colon == std::string_view::npos ? kServicePort : authority.substr(colon + 1);
    if (host.empty() || port.empty() || port.size() > kMaxPortDigits) return std::nullopt;
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    const std::string_view target = rest.substr(slash);
    if (options.loopback_host.empty()) {
        if (service_host.empty() || host != service_host || port != kServicePort ||
            !target.starts_with(kServiceTargetPrefix))
            return std::nullopt;
    } else if ((host != "localhost" && host != "127.0.0.1") || host != options.loopback_host) {
        return std::nullopt;
    }
    return WebSocketEndpoint{std::string(host), std::string(port), std::string(target)};
}

}  // namespace Tesselink::Linux::Asr
