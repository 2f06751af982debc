#include "resolver/proxy_discovery.h"

#include <cstdlib>
#include <cstring>

#include "resolver/gnome_proxy.h"
#include "resolver/kde_proxy.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::size_t kMaxNoProxyList = 32768;
constexpr std::size_t kMaxProxyVariable = 4096;
constexpr std::size_t kHttpsPrefixLength = 8;  // "https://"
constexpr std::string_view kPacPrefix = "pac+";
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",   "http_proxy",  "HTTP_PROXY"};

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

bool item_matches(std::string_view raw, std::string_view host) {
    std::string item = lower(trim_blanks(raw));
    if (item == "*") return true;
    if (!item.empty() && item.front() == '.') item.erase(0, 1);
    if (const auto colon = item.find(':'); colon != std::string::npos) item.resize(colon);
    if (item.empty()) return false;
    if (item == host) return true;
    return item.size() < host.size() && host.ends_with(item) &&
           host[host.size() - item.size() - 1] == '.';
}

ProxyDecision desktop_decision(std::string_view host, const Environment& environment) {
    const char* desktop_value = environment("XDG_CURRENT_DESKTOP");
    const std::string desktop = lower(desktop_value != nullptr ? desktop_value : "");
    if (desktop.find("gnome") != std::string::npos || desktop.find("unity") != std::string::npos) {
        return read_gnome_proxy_settings(host);
    }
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
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(",;", start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (item_matches(text.substr(start, stop - start), host)) return true;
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
    return lower(rest.substr(0, rest.find_first_of(":/")));
}

ProxyDecision discover_proxy(std::string_view url, const Environment& environment) {
    const std::string host = url_host(url);
    const char* no_proxy = environment("no_proxy");
    if (no_proxy == nullptr) no_proxy = environment("NO_PROXY");
    if (no_proxy != nullptr &&
        no_proxy_matches(no_proxy, ::strnlen(no_proxy, kMaxNoProxyList + 1), host))
        return {};
    for (const char* name : kProxyVariables) {
        const char* value = environment(name);
        if (value == nullptr || value[0] == '\0') continue;
        if (::strnlen(value, kMaxProxyVariable + 1) > kMaxProxyVariable)
            return {ProxyDecision::Kind::unavailable, {}};
        return proxy_decision_from_text(value);
    }
    return desktop_decision(host, environment);
}

}  // namespace Tesselink::Linux::Resolver
