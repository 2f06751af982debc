#pragma once

// The three desktop settings the X11 backend follows (text scale from the DPI,
// drag threshold, animations), read from the XSETTINGS manager's property and
// from the resource database on the root window. The parsers take outside
// bytes and never throw; the refresh runs on the X thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace Tesselink::X11 {

class NativeXcbConnection;

// One setting looked up in an XSETTINGS property. The text views the property.
struct XSettingValue {
    enum class Type : std::uint8_t { Integer, String };
    bool found = false;
    Type type = Type::Integer;
    std::int32_t integer = 0;
    std::string_view text;
};

// The setting named `name`, the later of two records counting; not found for a
// property that is malformed anywhere before the end of its announced records.
[[nodiscard]] XSettingValue find_xsetting(std::span<const std::uint8_t> property,
                                          std::string_view name);
// "Xft/DPI" in dots per inch when it is a positive integer.
[[nodiscard]] std::optional<double> xsettings_dpi(std::span<const std::uint8_t> property);
// "Xft.dpi" from resource text when it is a finite positive number. Directive
// lines ("#include" and the like) are ignored: no file is ever opened for them.
[[nodiscard]] std::optional<double> xrm_dpi(std::string_view resources);
// XSETTINGS first, then the resource database, then 96.
[[nodiscard]] double desktop_dpi(std::span<const std::uint8_t> property,
                                 std::string_view resources);
// "Net/DndDragThreshold", else 10 up to 100 DPI and DPI / 10 above.
[[nodiscard]] std::int32_t drag_threshold(std::span<const std::uint8_t> property,
                                          std::string_view resources);
// Off for "Gtk/EnableAnimations" 0 and the two high-contrast themes.
[[nodiscard]] bool xsettings_animations_enabled(std::span<const std::uint8_t> property);
// XInitThreads and XrmInitialize, once per process; any thread.
void initialize_xrm();
// DPI / 96 clamped to 0.5 .. 4.
[[nodiscard]] double desktop_scale(double dpi);

// What one refresh read; all four replaced together.
struct NativeDesktopSettings {
    std::uint32_t xsettings_owner = 0;  // owner of _XSETTINGS_S<screen>, 0 for none
    double scale = 1.0;
    std::int32_t drag_threshold = 10;
    bool animations_wanted = true;
    friend bool operator==(const NativeDesktopSettings&, const NativeDesktopSettings&) = default;
};

// Reads the XSETTINGS owner, its property and RESOURCE_MANAGER under one server
// grab, and selects property and structure events on the owner. X thread.
// Throws NativeXcbConnectionLost or NativeXcbResourceFailed (owner query);
// the server is ungrabbed first while the connection is usable.
[[nodiscard]] NativeDesktopSettings refresh_desktop_settings(NativeXcbConnection& connection);

}  // namespace Tesselink::X11
