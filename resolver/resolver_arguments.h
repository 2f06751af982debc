#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/host_name.h"
#include "common/native_config_path.h"

namespace Tesselink::Linux::Resolver {

using Linux::valid_host_name;

// Exit codes of the program.
inline constexpr int kExitAnswered = 0;
inline constexpr int kExitNoAnswer = 2;
inline constexpr int kExitProxyFailure = 3;
inline constexpr int kExitBadArguments = 64;
inline constexpr int kExitBindingFailed = 65;

enum class Mode {
    resolve,          // "--resolve-v1": the service hosts and loopback
    resolve_display,  // "--resolve-display-v1": display servers, ports 6000 and up
    resolve_proxy,    // "--resolve-proxy-v1": the host of a proxy
    proxy,            // "--proxy-v1": the proxy for an HTTPS URL
};

// One accepted question.
struct Request {
    Mode mode = Mode::resolve;
    std::string host;       // the host entry; the URL in proxy mode
    std::string port_text;  // the port entry as given
    int port = 0;           // the port as parsed; 0 in proxy mode
    pid_t parent = 0;
    bool service_host = false;  // the host entry is one of the two service hosts
};

// The argument vector checked in the program's order; none means exit 64.
// `hosts` are the configured service hosts (an empty one matches nothing).
[[nodiscard]] std::optional<Request> check_arguments(int argc, const char* const* argv,
                                                     const SpeechServiceHosts& hosts);

// "https://" URLs the proxy question may be asked about: on the unified host
// (port 443 only), "localhost" or "127.0.0.1", without user part or fragment.
[[nodiscard]] bool acceptable_proxy_url(const std::string& url, const SpeechServiceHosts& hosts);

// Whether the resolve or proxy mode runs under the address-space and CPU limits.
[[nodiscard]] constexpr bool runs_limited(Mode mode) {
    return mode != Mode::resolve;
}

}  // namespace Tesselink::Linux::Resolver
