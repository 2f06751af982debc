// Arbitrary URLs and option pairs through the speech websocket's admission only.
// An admitted URL must obey every rule: the scheme, no blank or control byte the
// rules name, the host, a port of 1 to 5 digits, and in production the service
// host on "443" with the service's target prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speech/online/speech_web_socket.h"

namespace {

using namespace Tesselink::Linux::Asr;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char* const kLoopback[] = {"", "localhost", "127.0.0.1", "example"};
    static const char* const kTrust[] = {"", "/ca.pem"};
    NativeWebSocketOptions options;
    options.loopback_host = kLoopback[choice & 3];
    options.trust_store = kTrust[(choice >> 2) & 1];
    const std::string service_host = (choice & 8) ? "" : "asr.test";

    const auto admitted = admit_web_socket_url(url, options, service_host);
    if (!admitted) return 0;
    require(options.loopback_host.empty() == options.trust_store.empty());
    require(url.size() >= 6 && url.size() <= 131072 && url.starts_with("wss://"));
    require(url.find_first_of(std::string_view("\r\n\t \0", 5)) == std::string::npos);
    require(!admitted->host.empty());
    require(!admitted->port.empty() && admitted->port.size() <= 5);
    for (const char c : admitted->port) require(c >= '0' && c <= '9');
    require(admitted->target.starts_with("/"));
    const bool explicit_port =
        url.size() > 6 + admitted->host.size() && url[6 + admitted->host.size()] == ':';
    const std::string rebuilt = "wss://" + admitted->host +
                                (explicit_port ? ":" + admitted->port : std::string()) +
                                admitted->target;
    require(rebuilt == url);
    require(admitted->host.find_first_of(":/") == std::string::npos);
    if (options.loopback_host.empty()) {
        require(!service_host.empty() && admitted->host == service_host);
        require(admitted->port == "443");
        require(admitted->target.starts_with("/v1/asrsdk/ast?"));
    } else {
        require(admitted->host == options.loopback_host);
        require(admitted->host == "localhost" || admitted->host == "127.0.0.1");
    }
    return 0;
}
