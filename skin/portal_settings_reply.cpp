/*
 * Reads the desktop portal's colour scheme out of a nested D-Bus reply, and works out which
 * session bus address may be used to ask for it. The reader enters and leaves containers strictly
 * in message order, and each sd-bus result passes through need, so a failure at whatever depth
 * lands in one catch that yields an empty reading. The address side only builds and checks text;
 * it opens no connection.
 */
#include "skin/portal_settings_reply.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kUnixTransport = "unix:";

// Any failed step of the reader; caught at the end of read_colour_scheme_reply.
struct Malformed {};

void need(bool condition) {
    if (!condition) throw Malformed{};
}

// sd-bus reports "no more entries" as 0 and failures as negative numbers.
bool entered(int r) {
    need(r >= 0);
    return r > 0;
}

bool kept_in_address(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/';
}

// One foreign transport rejects the whole list: "unix:path=/a;tcp:host=b" fails at its second
// entry, "unix:path=/a;" passes, and ";" fails on its empty first entry.
bool unix_entries_only(std::string_view address) {
    if (address.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = address.find(';', start);
        const std::string_view entry = address.substr(start, end - start);
        // A trailing separator ends the list; it names no further transport.
        if (end == std::string_view::npos && entry.empty() && start > 0) return true;
        if (!entry.starts_with(kUnixTransport)) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

std::optional<bool> colour_scheme_report(std::uint32_t value) {
    if (value == 1) return true;
    if (value == 2) return false;
    return std::nullopt;
}

ColourSchemeReading read_colour_scheme_reply(sd_bus_message* reply) {
    ColourSchemeReading reading;
    try {
        need(reply != nullptr);
        need(entered(sd_bus_message_enter_container(reply, 'a', "{sa{sv}}")));
        std::uint32_t namespaces = 0;
        while (entered(sd_bus_message_enter_container(reply, 'e', "sa{sv}"))) {
            // Counting before the test admits 63 entries and fails on the 64th.
            need(++namespaces <= kMostPortalEntries);
            const char* space = nullptr;
            need(sd_bus_message_read(reply, "s", &space) > 0);
            const bool appearance = std::strcmp(space, kAppearanceNamespace) == 0;
            need(entered(sd_bus_message_enter_container(reply, 'a', "{sv}")));
            std::uint32_t keys = 0;
            while (entered(sd_bus_message_enter_container(reply, 'e', "sv"))) {
                need(++keys <= kMostPortalEntries);
                const char* key = nullptr;
                need(sd_bus_message_read(reply, "s", &key) > 0);
                if (appearance && std::strcmp(key, kColourSchemeKey) == 0) {
                    // The reading outlives both loops, so a repeat in a second appearance entry
                    // fails too.
                    need(!reading.found);
                    need(entered(sd_bus_message_enter_container(reply, 'v', "u")));
                    std::uint32_t value = 0;
                    need(sd_bus_message_read(reply, "u", &value) > 0);
                    need(sd_bus_message_exit_container(reply) >= 0);
                    // A value of 0 ends as found with dark empty: the key was there but states no
                    // preference.
                    reading.found = true;
                    reading.dark = colour_scheme_report(value);
                } else {
                    // sd-bus will not leave a container with unread contents, so an unwanted value
                    // must be skipped before the exit below.
                    need(sd_bus_message_skip(reply, "v") >= 0);
                }
                need(sd_bus_message_exit_container(reply) >= 0);
            }
            need(sd_bus_message_exit_container(reply) >= 0);
            need(sd_bus_message_exit_container(reply) >= 0);
        }
        need(sd_bus_message_exit_container(reply) >= 0);
    } catch (const Malformed&) {
        // A fresh reading, because found may already be set when a later step fails.
        return {};
    }
    return reading;
}

std::optional<std::string> portal_bus_address(const char* session_address,
                                              const char* runtime_dir) {
    std::string address;
    // A set but empty address does not fall back to the directory; unix_entries_only then rejects
    // it.
    if (session_address != nullptr) {
        address = session_address;
    } else if (runtime_dir != nullptr && runtime_dir[0] == '/') {
        static constexpr char kHex[] = "0123456789abcdef";
        address = "unix:path=";
        for (const char* at = runtime_dir; *at != '\0'; ++at) {
            // Unsigned, so that bytes from 0x80 up give a valid index into kHex; a space, 0x20,
            // becomes "%20".
            const auto c = static_cast<unsigned char>(*at);
            if (kept_in_address(c)) {
                address.push_back(static_cast<char>(c));
            } else {
                address.push_back('%');
                address.push_back(kHex[c >> 4]);
                address.push_back(kHex[c & 0xf]);
            }
        }
        address += "/bus";
    }
    if (!unix_entries_only(address)) return std::nullopt;
    return address;
}

}  // namespace Tesselink::Linux
