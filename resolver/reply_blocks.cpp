/*
 * Builds the text blocks of a reply: a header line, one line for each address or proxy entry, and
 * a line with a single dot. address_block walks a getaddrinfo list and takes what usable can read
 * from it, while proxy_block checks and joins ready-made strings. Both count the closing line in
 * advance, so a block that would pass its byte limit is given up as a whole.
 */
#include "resolver/reply_blocks.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::string_view kAddressHeader = "PIR1\n";
constexpr std::string_view kProxyHeader = "PIP1\n";
constexpr std::string_view kBlockEnd = ".\n";
constexpr char kHexDigits[] = "0123456789abcdef";

// bytes points into the addrinfo list and does not own it, so the list must not be freed while
// this is in use.
struct UsableAddress {
    unsigned family_digit;
    unsigned scope;
    const unsigned char* bytes;
    std::size_t length;
};

std::optional<UsableAddress> usable(const addrinfo& entry) {
    if (entry.ai_addr == nullptr) return std::nullopt;
    // Family and length are both checked before the cast, so the fields read lie inside the
    // address the entry holds.
    if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        return UsableAddress{4, 0, reinterpret_cast<const unsigned char*>(&in->sin_addr), 4};
    }
    if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        // The scope tells which interface a link-local IPv6 address belongs to; IPv4 has none and
        // uses 0.
        return UsableAddress{6, in6->sin6_scope_id,
                             reinterpret_cast<const unsigned char*>(&in6->sin6_addr), 16};
    }
    return std::nullopt;
}

// A newline inside an entry would start a new line of the block, so blanks and control characters
// are refused. Bytes from 0x80 up pass.
bool entry_bytes_allowed(std::string_view entry) {
    for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> address_block(const addrinfo* results, int port) {
    std::array<char, kMaxAddressBlock> buffer{};
    std::size_t used = kAddressHeader.size();
    std::memcpy(buffer.data(), kAddressHeader.data(), used);
    std::size_t lines = 0;
    // Entries that are skipped as unusable do not count towards the line limit.
    for (const addrinfo* entry = results; entry != nullptr && lines < kMaxAddressLines;
         entry = entry->ai_next) {
        const auto address = usable(*entry);
        if (!address) continue;
        const std::size_t room = buffer.size() - used;
        const int prefix =
            std::snprintf(buffer.data() + used, room, "%u|%ld|%u|", address->family_digit,
                          static_cast<long>(port), address->scope);
        if (prefix < 0 || static_cast<std::size_t>(prefix) + 2 * address->length + 3 > room) {
            return std::nullopt;
        }
        used += static_cast<std::size_t>(prefix);
        for (std::size_t i = 0; i < address->length; ++i) {
            buffer[used++] = kHexDigits[address->bytes[i] >> 4];
            buffer[used++] = kHexDigits[address->bytes[i] & 0x0f];
        }
        buffer[used++] = '\n';
        ++lines;
    }
    if (lines == 0) return std::nullopt;
    std::string block(buffer.data(), used);
    block += kBlockEnd;
    return block;
}

std::optional<std::string> proxy_block(const std::vector<std::string>& entries) {
    std::string block(kProxyHeader);
    for (const auto& entry : entries) {
        if (entry.empty() || entry.size() > kMaxProxyEntry) return std::nullopt;
        // The 3 again reserves the newline and the end marker, so the finished block stays within
        // the limit.
        if (block.size() + entry.size() + 3 > kMaxProxyBlock) return std::nullopt;
        if (!entry_bytes_allowed(entry)) return std::nullopt;
        block += entry;
        block += '\n';
    }
    // An empty list is no failure: it gives a block of just the header and the end marker.
    block += kBlockEnd;
    return block;
}

}  // namespace Tesselink::Linux::Resolver
