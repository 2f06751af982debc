// The resolver client's reply readers over arbitrary bytes. The first byte picks
// the reader and the requested port; success must come with a list that matches
// the block line for line, and failure with an empty list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "speech/resolver_client/resolver_reply.h"

namespace {

using namespace Tesselink::Linux::Asr;

void require(bool condition) {
    if (!condition) std::abort();
}

// Strips the head and the final ".\n" and splits the rest into lines: "a\nbc\n" gives "a" and
// "bc". An empty or unterminated line aborts. The views point into reply and last only as long as
// it does.
std::vector<std::string_view> body_lines(std::string_view reply, std::string_view head) {
    require(reply.starts_with(head) && reply.ends_with(".\n"));
    std::string_view body = reply.substr(head.size(), reply.size() - head.size() - 2);
    std::vector<std::string_view> lines;
    while (!body.empty()) {
        const auto end = body.find('\n');
        require(end != std::string_view::npos && end > 0);
        lines.push_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    return lines;
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    // Two digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Compares an accepted reply with its endpoints one by one, writing each address back to hex so
// that a misread byte or a changed order shows.
void check_addresses(std::string_view reply, std::uint32_t port) {
    const auto got = read_address_reply(reply, port);
    // A failure has to leave the list empty, so a caller cannot pick up endpoints from a half-read
    // block.
    if (got.error) {
        require(got.endpoints.empty());
        return;
    }
    require(reply.size() <= kMaxAddressReply);
    const auto lines = body_lines(reply, kAddressReplyHead);
    require(!lines.empty() && lines.size() <= kMaxAddressEndpoints);
    require(lines.size() == got.endpoints.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& endpoint = got.endpoints[i];
        // The port comes from the question, not from the reply, so each endpoint must carry the
        // one that was asked for.
        require(endpoint.port() == port);
        const std::string_view line = lines[i];
        // The address is whatever follows the last '|' of the line; the line's first character
        // gives the family and must match the endpoint's.
        const std::string_view address = line.substr(line.rfind('|') + 1);
        if (endpoint.address().is_v4()) {
            require(line[0] == '4');
            const auto bytes = endpoint.address().to_v4().to_bytes();
            require(address == lower_hex(bytes.data(), bytes.size()));
        } else {
            require(line[0] == '6');
            const auto bytes = endpoint.address().to_v6().to_bytes();
            require(address == lower_hex(bytes.data(), bytes.size()));
        }
    }
}

// Entries must equal the lines byte for byte and in order, so nothing may be trimmed, decoded or
// left out on the way.
void check_proxies(std::string_view reply) {
    const auto got = read_proxy_reply(reply);
    if (got.error) {
        require(got.entries.empty());
        return;
    }
    require(reply.size() <= kMaxProxyReply);
    const auto lines = body_lines(reply, kProxyReplyHead);
    require(!lines.empty() && lines.size() <= kMaxProxyEntries);
    require(lines.size() == got.entries.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        require(lines[i] == got.entries[i]);
        require(lines[i].size() <= kMaxProxyEntry);
        for (const char c : lines[i]) {
            const auto byte = static_cast<unsigned char>(c);
            require(byte > 0x20 && byte != 0x7f);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Includes both ends of the range and 0, so an edge port must come back unchanged too whenever
    // the reader accepts it.
    constexpr std::uint32_t kPorts[] = {443, 8443, 1, 65535, 0, 6000, 3128, 80};
    const std::uint8_t choice = data[0];
    // May be empty when the input is a single byte; the readers have to cope with that as well.
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    // The high bit picks the proxy reader. Otherwise the value modulo 8 picks the port: 0x0b gives
    // index 3, port 65535.
    if (choice & 0x80) {
        check_proxies(reply);
    } else {
        check_addresses(reply, kPorts[choice % 8]);
    }
    return 0;
}
