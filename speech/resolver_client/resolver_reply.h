#pragma once

// The strict readers of TesselinkASRResolver's reply blocks. A reply is taken
// whole or not at all: any fault gives an error and an empty list.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Asr {

inline constexpr std::size_t kMaxAddressReply = 4096;
inline constexpr std::size_t kMaxAddressEndpoints = 64;
inline constexpr std::size_t kMaxProxyReply = 16384;
inline constexpr std::size_t kMaxProxyEntries = 16;
inline constexpr std::size_t kMaxProxyEntry = 2048;

inline constexpr std::string_view kAddressReplyHead = "PIR1\n";
inline constexpr std::string_view kProxyReplyHead = "PIP1\n";
inline constexpr std::string_view kReplyEnd = ".\n";
inline constexpr std::string_view kPacUnavailableReply = "PIE1\npac_unavailable\n.\n";
inline constexpr std::string_view kConfigurationUnavailableReply =
    "PIE1\nconfiguration_unavailable\n.\n";

struct AddressReply {
    boost::system::error_code error;  // clear exactly when endpoints is not empty
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};

struct ProxyReply {
    boost::system::error_code error;  // clear exactly when entries is not empty
    std::vector<std::string> entries;
};

// A "PIR1" block answering a request for `port`: its endpoints in line order,
// or host-not-found.
[[nodiscard]] AddressReply read_address_reply(std::string_view reply, std::uint32_t port);

// A "PIP1" block: 1..16 entries; EOPNOTSUPP (system category) for the two
// "PIE1" blocks; host-not-found for anything else.
[[nodiscard]] ProxyReply read_proxy_reply(std::string_view reply);

// Ports and scopes: one or more ASCII digits and nothing else, within 32 bits.
[[nodiscard]] bool parse_reply_number(std::string_view text, std::uint32_t& value);

}  // namespace Tesselink::Linux::Asr
