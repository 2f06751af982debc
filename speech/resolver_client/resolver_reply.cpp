/*
 * Turns a resolver's text blocks into a list of TCP endpoints or proxy entries. Both readers strip
 * the head line and the end marker through block_body, then cut the body at its LFs and check it
 * line by line; address lines go on to parse_reply_number and parse_hex. The first bad line drops
 * whatever was gathered before it, because the refused result is built apart with an empty list.
 * Nothing is kept between calls, and the views point into the caller's reply until values are
 * copied out.
 */
#include "speech/resolver_client/resolver_reply.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <array>
#include <cerrno>
#include <optional>

namespace Tesselink::Linux::Asr {
namespace {

// Upper-case letters give -1 like any other character, so "7F" is refused where "7f" passes.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hexadecimal, two digits a byte, exactly filling `bytes`.
template <std::size_t N>
bool parse_hex(std::string_view text, std::array<unsigned char, N>& bytes) {
    // The exact length keeps the index 2 * i + 1 in range below: a 4-byte address needs 8 digits,
    // a 16-byte one 32.
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "7f" gives 7 * 16 + 15 = 127.
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// One address line without its LF: family "|" port "|" scope "|" address.
std::optional<boost::asio::ip::tcp::endpoint> read_address_line(std::string_view line,
                                                                std::uint32_t port) {
    // For "4|80|0|7f000001" the family is '4', the port field "80", the scope "0" and the address
    // 127.0.0.1. A family longer than one character fails here.
    if (line.size() < 2 || line[1] != '|') return std::nullopt;
    const char family = line[0];
    std::string_view rest = line.substr(2);
    const auto port_end = rest.find('|');
    if (port_end == std::string_view::npos) return std::nullopt;
    const std::string_view port_field = rest.substr(0, port_end);
    rest.remove_prefix(port_end + 1);
    const auto scope_end = rest.find('|');
    if (scope_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope_field = rest.substr(0, scope_end);
    // A further '|' stays in this field and is refused as a hex digit or by the length.
    const std::string_view address_field = rest.substr(scope_end + 1);

    std::uint32_t line_port = 0;
    std::uint32_t scope = 0;
    if (!parse_reply_number(port_field, line_port) || line_port != port) return std::nullopt;
    if (!parse_reply_number(scope_field, scope)) return std::nullopt;
    const auto endpoint_port = static_cast<unsigned short>(port);
    if (family == '4') {
        boost::asio::ip::address_v4::bytes_type bytes{};
        // Only IPv6 addresses carry a scope, so an IPv4 line has to say 0.
        if (scope != 0 || !parse_hex(address_field, bytes)) return std::nullopt;
        return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4(bytes), endpoint_port);
    }
    if (family == '6') {
        boost::asio::ip::address_v6::bytes_type bytes{};
        if (!parse_hex(address_field, bytes)) return std::nullopt;
        return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v6(bytes, scope),
                                              endpoint_port);
    }
    return std::nullopt;
}

// The body between the head line and the final "." line; none when the block
// does not begin with `head`, end with ".\n" or fit `limit`.
std::optional<std::string_view> block_body(std::string_view reply, std::string_view head,
                                           std::size_t limit) {
    // The minimum size keeps head and end marker from overlapping and the subtraction below from
    // wrapping. "PIR1\n.\n" just fits and yields an empty body, which the readers refuse.
    if (reply.size() < head.size() + kReplyEnd.size() || reply.size() > limit) return std::nullopt;
    if (!reply.starts_with(head) || !reply.ends_with(kReplyEnd)) return std::nullopt;
    return reply.substr(head.size(), reply.size() - head.size() - kReplyEnd.size());
}

}  // namespace

bool parse_reply_number(std::string_view text, std::uint32_t& value) {
    if (text.empty()) return false;
    // Before each multiplication the number is at most 4294967295, so ten times that plus 9 fits
    // 64 bits. "4294967296" fails at its last digit, and `value` is written only on success.
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > UINT32_MAX) return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

AddressReply read_address_reply(std::string_view reply, std::uint32_t port) {
    const AddressReply refused{boost::asio::error::host_not_found, {}};
    const auto body = block_body(reply, kAddressReplyHead, kMaxAddressReply);
    if (!body) return refused;
    AddressReply result;
    std::string_view rest = *body;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // Refuses an empty line, and a last line that has no LF before the end marker.
        if (end == std::string_view::npos || end == 0) return refused;
        const auto endpoint = read_address_line(rest.substr(0, end), port);
        if (!endpoint) return refused;
        result.endpoints.push_back(*endpoint);
        if (result.endpoints.size() > kMaxAddressEndpoints) return refused;
        rest.remove_prefix(end + 1);
    }
    if (result.endpoints.empty()) return refused;
    return result;
}

ProxyReply read_proxy_reply(std::string_view reply) {
    // Compared whole and first: their head differs from the proxy head, so block_body would turn
    // them into host-not-found.
    if (reply == kPacUnavailableReply || reply == kConfigurationUnavailableReply)
        return {boost::system::error_code(EOPNOTSUPP, boost::system::system_category()), {}};
    const ProxyReply refused{boost::asio::error::host_not_found, {}};
    const auto body = block_body(reply, kProxyReplyHead, kMaxProxyReply);
    if (!body) return refused;
    ProxyReply result;
    std::string_view rest = *body;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos || end == 0 || end > kMaxProxyEntry) return refused;
        const std::string_view entry = rest.substr(0, end);
        for (const char c : entry) {
            const auto byte = static_cast<unsigned char>(c);
            // The unsigned cast keeps bytes from 0x80 up out of the control range where char is
            // signed; blanks, controls and DEL are refused.
            if (byte <= 0x20 || byte == 0x7f) return refused;
        }
        if (result.entries.size() == kMaxProxyEntries) return refused;
        result.entries.emplace_back(entry);
        rest.remove_prefix(end + 1);
    }
    if (result.entries.empty()) return refused;
    return result;
}

}  // namespace Tesselink::Linux::Asr
