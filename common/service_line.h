#pragma once

#include <string_view>

namespace Tesselink::Linux {

// The endpoint of the maker's service program in the runtime directory; the host's
// speech actions and the speech program's messages both go there.
inline constexpr std::string_view kServiceEndpoint = "tesselink_service";

// Sends `message` over a connection of its own to kServiceEndpoint and shuts the
// write side down, so the service sees the message end with the stream. The
// connection must be made within `connect_budget_ms` of the start of the attempt,
// and the whole message written within `send_budget_ms` of the connection. True
// when every byte went out. Reads nothing back; never raises SIGPIPE; prints
// nothing. Any thread; every call uses its own socket.
[[nodiscard]] bool send_service_line(std::string_view message, int connect_budget_ms,
                                     int send_budget_ms);

}  // namespace Tesselink::Linux
