#pragma once

// How the speech program finds a running instance of itself.

#include <string>
#include <string_view>

namespace Tesselink::Linux::Asr {

// The activation endpoint's name; runtime_endpoint_path turns it into the socket path.
inline constexpr std::string_view kActivationEndpointName = "Tesselink_ASR_Activate_v1";
inline constexpr std::string_view kActivationPing = "PING\n";
inline constexpr std::string_view kActivationReady = "READY\n";

// True when the socket at `endpoint_path` is served by this same executable file,
// run by this user, and answers "PING\n" with exactly "READY\n" in one piece: at
// most 250 ms to connect and 500 ms for the answer. Every failure gives false;
// nothing is written anywhere but the socket. Blocking; any thread.
[[nodiscard]] bool check_activation_peer(const std::string& endpoint_path);

}  // namespace Tesselink::Linux::Asr
