#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the desktop portal's settings say about the colour scheme, and where the
// session bus that carries them is. No state; any thread.
struct sd_bus_message;

namespace Tesselink::Linux {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kPortalSettingsInterface[] = "org.freedesktop.portal.Settings";
inline constexpr char kPortalReadAll[] = "ReadAll";
inline constexpr char kPortalSettingChanged[] = "SettingChanged";
inline constexpr char kAppearanceNamespace[] = "org.freedesktop.appearance";
inline constexpr char kColourSchemeKey[] = "color-scheme";
// Entries of a ReadAll reply read at most, namespaces and keys of each alike;
// one more fails the reading.
inline constexpr std::uint32_t kMostPortalEntries = 63;

// "color-scheme" as reported: 1 prefers dark (true), 2 prefers light (false),
// anything else states no preference.
[[nodiscard]] std::optional<bool> colour_scheme_report(std::uint32_t value);

// A ReadAll reply ("a{sa{sv}}") read for the one key that matters.
struct ColourSchemeReading {
    bool found = false;        // exactly one "color-scheme", holding a `u`
    std::optional<bool> dark;  // its report, when found
};
// Reads `reply` from its current position. Not found when the reply is not
// an array of namespace entries, holds more than kMostPortalEntries
// namespaces or keys in one namespace, holds the key twice or with another
// type, or lacks it.
[[nodiscard]] ColourSchemeReading read_colour_scheme_reply(sd_bus_message* reply);

// The session bus address the portal connects to: `session_address`
// ($DBUS_SESSION_BUS_ADDRESS) when set, else "unix:path=" and the escaped
// "`runtime_dir`/bus" when that directory is absolute. None when neither
// gives one, or when any entry of the address is not a "unix:" one.
[[nodiscard]] std::optional<std::string> portal_bus_address(const char* session_address,
                                                            const char* runtime_dir);

}  // namespace Tesselink::Linux
