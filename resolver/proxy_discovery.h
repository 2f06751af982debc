#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Tesselink::Linux::Resolver {

// How the URL of a proxy question is to be reached.
struct ProxyDecision {
    enum class Kind {
        direct,       // no proxy
        proxy,        // through `text`, one explicit proxy
        pac,          // as the auto-configuration script at `text` says
        unavailable,  // the configuration exists but cannot be read or used
    };
    Kind kind = Kind::direct;
    std::string text;
    bool operator==(const ProxyDecision&) const = default;
};

// Reads one environment variable: null when unset. Discovery takes it so that
// tests and fuzzers can hand it a table instead of the process environment.
using Environment = std::function<const char*(const char* name)>;

// The process environment (getenv).
[[nodiscard]] Environment process_environment();

// Decides for an accepted "https://" URL: no-proxy variable, proxy variables,
// then the desktop's settings (GNOME through GIO when present, KDE's files).
[[nodiscard]] ProxyDecision discover_proxy(std::string_view url, const Environment& environment);

// "" gives direct, "pac+LOCATION" a script at LOCATION, anything else that proxy.
[[nodiscard]] ProxyDecision proxy_decision_from_text(std::string_view text);

// Whether `host` (lower case) is exempt by a "," or ";" separated no-proxy list:
// "*", the host itself, or a domain above it (with or without a leading dot;
// ports ignored). A host that is an address literal matches equal addresses and
// ranges such as "127.0.0.0/8" or "fe80::/10" instead. Lists longer than 32768
// bytes match nothing.
[[nodiscard]] bool no_proxy_matches(const char* list, std::size_t length, std::string_view host);

// Every byte outside RFC 3986's unreserved set as "%XX" (upper-case digits).
[[nodiscard]] std::string percent_encode(std::string_view text);

// The URL's host after "https://", up to ":" or "/", in lower case; an IPv6
// literal with its brackets.
[[nodiscard]] std::string url_host(std::string_view url);

// "localhost", an address in 127.0.0.0/8, or ::1 (with or without brackets).
[[nodiscard]] bool is_loopback_host(std::string_view host);

}  // namespace Tesselink::Linux::Resolver
