#pragma once

#include <netdb.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Resolver {

inline constexpr std::size_t kMaxAddressBlock = 4096;
inline constexpr std::size_t kMaxAddressLines = 64;
inline constexpr std::size_t kMaxProxyBlock = 16384;
inline constexpr std::size_t kMaxProxyEntry = 2048;

inline constexpr std::string_view kDirectEntry = "direct://";
inline constexpr std::string_view kConfigurationUnavailableBlock =
    "PIE1\nconfiguration_unavailable\n.\n";
inline constexpr std::string_view kPacUnavailableBlock = "PIE1\npac_unavailable\n.\n";

// The "PIR1" block of the IPv4 and IPv6 results in getaddrinfo's order, at
// most 64 lines; none when no result is usable or the block would not fit
// 4096 bytes (it is never cut short).
[[nodiscard]] std::optional<std::string> address_block(const addrinfo* results, int port);

// The "PIP1" block of the entries in order; none when an entry is empty, longer
// than 2048 bytes, holds a byte at or below 0x20 or 0x7f, or the block would
// pass 16384 bytes.
[[nodiscard]] std::optional<std::string> proxy_block(const std::vector<std::string>& entries);

}  // namespace Tesselink::Linux::Resolver
