/*
 * Decides whether a URL is reached directly, through a proxy or as a script says. discover_proxy
 * extracts the host and asks three sources in turn: the no-proxy list, the proxy variables and the
 * desktop's settings; the first that gives an answer ends the search. Variables are read through
 * the Environment function passed in. Names are compared byte by byte, so both the host and the
 * list items are lowered first, while address literals are compared in their binary form.
 */
#include "resolver/proxy_discovery.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "resolver/gnome_proxy.h"
#include "resolver/kde_proxy.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::size_t kMaxNoProxyList = 32768;
constexpr std::size_t kMaxProxyVariable = 4096;
constexpr std::size_t kHttpsPrefixLength = 8;  // "https://"
constexpr std::string_view kPacPrefix = "pac+";
// Searched from left to right: the HTTPS variables come before the general ones, and the
// lower-case spelling before the upper-case one.
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",   "http_proxy",  "HTTP_PROXY"};

// Changes A to Z alone, whatever the locale; other bytes, such as those of UTF-8 text, stay as
// they are.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// An IPv4 address fills the first 4 bytes and leaves the other 12 zero, so the defaulted
// comparison over all 16 bytes holds for both families.
struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    bool operator==(const Address&) const = default;
};

// An IPv4 literal, or an IPv6 literal with or without its brackets.
std::optional<Address> parse_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    Address address;
    for (const int family : {AF_INET, AF_INET6}) {
        if (::inet_pton(family, copy.c_str(), address.bytes.data()) == 1) {
            address.family = family;
            return address;
        }
    }
    return std::nullopt;
}

// "address/bits" (GNOME writes "127.0.0.0/8", "fe80::/10") against an address host.
bool range_matches(std::string_view item, const std::optional<Address>& host) {
    // item_matches calls this only for an item that contains a slash, so the position is valid.
    const std::size_t slash = item.find('/');
    const std::string_view bits_text = item.substr(slash + 1);
    // Three digits at most keep the number at or below 999, so stoi below can neither overflow nor
    // throw.
    if (!host || bits_text.empty() || bits_text.size() > 3 ||
        !std::all_of(bits_text.begin(), bits_text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto range = parse_address(item.substr(0, slash));
    // An IPv4 range does not hold an IPv6 host, nor the other way round.
    if (!range || range->family != host->family) return false;
    const unsigned bits = static_cast<unsigned>(std::stoi(std::string(bits_text)));
    if (bits > (range->family == AF_INET ? 32U : 128U)) return false;
    // Compares the leading bits from the highest down. For "fe80::/10" that is all of byte 0 and
    // the bits 0x80 and 0x40 of byte 1, so febf::1 is inside and fec0::1 is not. With 0 bits the
    // loop does not run and each address of the family matches.
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned mask = 0x80U >> (i % 8);
        if ((range->bytes[i / 8] & mask) != (host->bytes[i / 8] & mask)) return false;
    }
    return true;
}

// The item without its port: "[v6]:port" keeps "[v6]", a bare IPv6 literal (two
// colons or more) has no port, anything else ends at its first ":".
std::string_view without_port(std::string_view item) {
    if (item.starts_with('[')) {
        const std::size_t close = item.find(']');
        if (close == std::string_view::npos) return item;
        const std::string_view rest = item.substr(close + 1);
        // A range keeps its bit count: "[fe80::]/10:443" gives "[fe80::]/10".
        if (rest.starts_with('/')) return item.substr(0, item.find(':', close));
        return item.substr(0, close + 1);
    }
    if (std::count(item.begin(), item.end(), ':') >= 2) return item;
    return item.substr(0, item.find(':'));
}

// `host_address` is the host as an address, when it is one: an address host matches
// only equal addresses and ranges that hold it, never by its name's last labels.
bool item_matches(std::string_view raw, std::string_view host,
                  const std::optional<Address>& host_address) {
    // item below is a view into this string, so the string must live until the last comparison.
    std::string lowered = lower(trim_blanks(raw));
    if (lowered == "*") return true;
    std::string_view item = lowered;
    // ".example.com" and "example.com" thus mean the same, and both match the host example.com
    // itself.
    if (!item.empty() && item.front() == '.') item.remove_prefix(1);
    item = without_port(item);
    // Covers the gaps in ",," as well as items like "." or ":80"; an empty item would otherwise
    // equal an empty host.
    if (item.empty()) return false;
    if (item.find('/') != std::string_view::npos) return range_matches(item, host_address);
    // An item that is no address gives an empty optional, which differs from the host's filled
    // one.
    if (host_address) return parse_address(item) == host_address;
    if (item == host) return true;
    // The byte before the suffix must be a dot. For "example.com" (11 bytes), "a.example.com" has
    // a dot at index 13 - 11 - 1 = 1 and matches; "badexample.com" has "d" at index 2 and does
    // not.
    return item.size() < host.size() && host.ends_with(item) &&
           host[host.size() - item.size() - 1] == '.';
}

// The variable can hold a list such as "ubuntu:GNOME", hence the search for a part of it. No
// desktop name at all means direct, whereas a named desktop whose settings are not supported gives
// unavailable, so that a proxy set there is not silently passed over.
ProxyDecision desktop_decision(std::string_view host, const Environment& environment) {
    const char* desktop_value = environment("XDG_CURRENT_DESKTOP");
    const std::string desktop = lower(desktop_value != nullptr ? desktop_value : "");
    if (desktop.find("gnome") != std::string::npos || desktop.find("unity") != std::string::npos) {
        return read_gnome_proxy_settings(host);
    }
    // The mere presence of KDE_FULL_SESSION counts, whatever its value.
    if (desktop.find("kde") != std::string::npos || environment("KDE_FULL_SESSION") != nullptr) {
        return read_kde_proxy_settings(host, environment);
    }
    if (desktop.empty()) return {};
    return {ProxyDecision::Kind::unavailable, {}};
}

}  // namespace

Environment process_environment() {
    return [](const char* name) -> const char* { return std::getenv(name); };
}

ProxyDecision proxy_decision_from_text(std::string_view text) {
    if (text.empty()) return {};
    if (text.starts_with(kPacPrefix)) {
        return {ProxyDecision::Kind::pac, std::string(text.substr(kPacPrefix.size()))};
    }
    return {ProxyDecision::Kind::proxy, std::string(text)};
}

bool no_proxy_matches(const char* list, std::size_t length, std::string_view host) {
    if (list == nullptr || length == 0 || length > kMaxNoProxyList) return false;
    const std::string_view text(list, length);
    // Parsed once here, as the result is the same for each item of the list.
    const std::optional<Address> host_address = parse_address(host);
    std::size_t start = 0;
    // start may equal the size after a trailing separator; the last item is then empty and matches
    // nothing.
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(",;", start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (item_matches(text.substr(start, stop - start), host, host_address)) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, and shifting it would give an index outside kHex. Byte
        // 0xE9 becomes "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

std::string url_host(std::string_view url) {
    if (url.size() < kHttpsPrefixLength) return {};
    const std::string_view rest = url.substr(kHttpsPrefixLength);
    // An IPv6 literal keeps its brackets, inside which ":" is no port.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos) return lower(rest.substr(0, close + 1));
    }
    return lower(rest.substr(0, rest.find_first_of(":/")));
}

bool is_loopback_host(std::string_view host) {
    // Compared as it stands, so the host has to be in lower case, as url_host returns it.
    if (host == "localhost") return true;
    const auto address = parse_address(host);
    if (!address) return false;
    if (address->family == AF_INET) return address->bytes[0] == 127;
    Address ipv6_loopback{AF_INET6, {}};
    ipv6_loopback.bytes[15] = 1;
    return *address == ipv6_loopback;
}

ProxyDecision discover_proxy(std::string_view url, const Environment& environment) {
    const std::string host = url_host(url);
    const char* no_proxy = environment("no_proxy");
    // The upper-case name is asked only when the lower-case one is unset; an empty no_proxy still
    // hides NO_PROXY.
    if (no_proxy == nullptr) no_proxy = environment("NO_PROXY");
    // Counting one byte past the limit makes an overlong list arrive as 32769, which
    // no_proxy_matches refuses whole instead of matching a shortened list.
    if (no_proxy != nullptr &&
        no_proxy_matches(no_proxy, ::strnlen(no_proxy, kMaxNoProxyList + 1), host))
        return {};
    for (const char* name : kProxyVariables) {
        const char* value = environment(name);
        // An empty variable counts as unset and the next name is tried.
        if (value == nullptr || value[0] == '\0') continue;
        // A value of more than 4096 bytes ends the search as unavailable; it is neither cut nor
        // skipped in favour of a later variable.
        if (::strnlen(value, kMaxProxyVariable + 1) > kMaxProxyVariable)
            return {ProxyDecision::Kind::unavailable, {}};
        return proxy_decision_from_text(value);
    }
    return desktop_decision(host, environment);
}

}  // namespace Tesselink::Linux::Resolver
