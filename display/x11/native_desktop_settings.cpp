/*
 * Reads desktop settings from the X server and turns them into a scale, a drag threshold and an
 * animation switch. refresh_desktop_settings copies the XSETTINGS property and the root window's
 * resource text under a server grab, releases the grab, and only then parses the copies. The
 * parsers work on plain bytes and need no connection: find_xsetting walks the records, and the
 * functions above it choose defaults when a setting is missing or has the wrong type. XSETTINGS
 * takes precedence over the resource text for the DPI.
 */
#include "display/x11/native_desktop_settings.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr std::uint64_t kShortestProperty = 12;
constexpr std::uint64_t kLongestProperty = 1u << 20;
constexpr std::uint64_t kMostSettings = 4096;
constexpr std::uint64_t kLongestResources = 1u << 20;
// 0x40000 units of four bytes are 1 MiB, the same as the two byte limits above.
constexpr std::uint32_t kLongestRead = 0x40000;   // 32-bit units
constexpr std::uint32_t kOwnerEvents = 0x420000;  // PropertyChange | StructureNotify
constexpr double kDefaultDpi = 96.0;

constexpr std::string_view kDpiSetting = "Xft/DPI";
constexpr std::string_view kDragSetting = "Net/DndDragThreshold";
constexpr std::string_view kAnimationsSetting = "Gtk/EnableAnimations";
constexpr std::string_view kThemeSetting = "Net/ThemeName";
constexpr std::string_view kHighContrast = "HighContrast";
constexpr std::string_view kHighContrastInverse = "HighContrastInverse";
constexpr const char* kDpiResource = "Xft.dpi";
constexpr const char* kDpiClass = "Xft.Dpi";
constexpr std::string_view kSettingsProperty = "_XSETTINGS_SETTINGS";
constexpr std::string_view kSelectionPrefix = "_XSETTINGS_S";
constexpr std::string_view kResourceManager = "RESOURCE_MANAGER";

// Reads numbers of one byte order; every offset is 64-bit and checked.
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, bool big_endian)
        : bytes_(bytes), big_endian_(big_endian) {}
    [[nodiscard]] bool has(std::uint64_t offset, std::uint64_t size) const {
        // Comparing with the space left, rather than adding offset and size, means a huge size
        // cannot wrap around and pass.
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    // Neither this nor text() checks bounds, so has() must have accepted the range first. Bytes
    // are taken from the most significant down: 01 00 00 00 reads as 16777216 in big-endian order
    // and as 1 in little-endian.
    [[nodiscard]] std::uint32_t number(std::uint64_t offset, int size) const {
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint8_t byte = bytes_[offset + (big_endian_ ? i : size - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
    [[nodiscard]] std::string_view text(std::uint64_t offset, std::uint64_t size) const {
        // The view borrows the property's bytes, and so does the text of a string setting returned
        // by find_xsetting.
        return {reinterpret_cast<const char*>(bytes_.data() + offset), size};
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool big_endian_;
};

// Rounds up to a multiple of four: 7 becomes 8, and 8 stays 8. In 64 bits a length of 0xFFFFFFFF
// rounds up to 0x100000000 instead of wrapping to 0.
constexpr std::uint64_t padded(std::uint64_t size) {
    return (size + 3) & ~std::uint64_t{3};
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The text without its directive lines. libX11 follows "#include" with this
// process's rights, so any client that can set a root property could make the
// host open, block on or read a file of its choice; no directive is needed here.
std::string without_directives(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    };
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // The length includes the line break, so each pass consumes at least one byte; a last line
        // without a break takes all that is left.
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(0, length);
        std::size_t first = 0;
        while (first < line.size() && blank(line[first])) ++first;
        // The line break stays: a line continued into a directive ends where it did.
        if (first < line.size() && line[first] == '#') {
            if (end != std::string_view::npos) kept += '\n';
        } else {
            kept += line;
        }
        text.remove_prefix(length);
    }
    return kept;
}

// Used ahead of requests so that a dead connection surfaces as an exception and not as a request
// sent into nothing.
xcb_connection_t* live(NativeXcbConnection& connection) {
    if (!connection.is_connected()) throw NativeXcbConnectionLost{};
    return connection.connection();
}

// The position of the connection's root among the server's screens, which becomes the number at
// the end of the selection name, such as _XSETTINGS_S0. If no root matches, screen 0 is assumed.
std::uint32_t screen_index(const NativeXcbConnection& connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection.connection());
    std::uint32_t index = 0;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem > 0; xcb_screen_next(&it), ++index) {
        if (it.data->root == connection.root()) return index;
    }
    return 0;
}

// The bytes of a whole format-8 reply of `type`; empty otherwise.
std::string property_bytes(NativeXcbConnection& connection, xcb_window_t window,
                           xcb_atom_t property, xcb_atom_t type) {
    const auto cookie =
        xcb_get_property(live(connection), 0, window, property, type, 0, kLongestRead);
    const auto reply = checked_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
    // The reply's length counts four-byte units beyond the fixed 32-byte part, so a length of 3
    // makes a span of 32 + 12 = 44 bytes.
    const std::uint64_t size = sizeof(xcb_get_property_reply_t) + std::uint64_t{reply->length} * 4;
    return text_property_value(std::span(reinterpret_cast<const std::uint8_t*>(reply.get()), size),
                               type);
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void ungrab(NativeXcbConnection& connection) {
    // The ungrab is checked and flushed at once, because other clients stay blocked until the
    // server has processed it.
    check_request(connection, xcb_ungrab_server_checked(live(connection)).sequence);
    connection.flush_checked();
}

}  // namespace

// The walk does not stop at a match. That is what lets a later record of the same name win, and
// what lets damage in a later record reject the whole property.
XSettingValue find_xsetting(std::span<const std::uint8_t> property, std::string_view name) {
    if (property.size() < kShortestProperty || property.size() > kLongestProperty) return {};
    // The first byte gives the byte order, 0 for little-endian and 1 for big-endian; other values
    // are refused before any number is read.
    if (property[0] > 1) return {};
    const Reader reader(property, property[0] == 1);
    const std::uint64_t count = reader.number(8, 4);
    // The announced count is capped, which bounds the loop whatever the property claims.
    if (count == 0 || count > kMostSettings) return {};
    XSettingValue found;
    std::uint64_t offset = 12;
    for (std::uint64_t i = 0; i < count; ++i) {
        // These four bytes cover the type, one skipped byte and the two-byte name length, so the
        // reads below stay inside the property.
        if (!reader.has(offset, 4)) return {};
        const std::uint8_t type = property[offset];
        const std::uint64_t name_length = reader.number(offset + 2, 2);
        const std::uint64_t name_at = offset + 4;
        if (!reader.has(name_at, name_length)) return {};
        const std::string_view record_name = reader.text(name_at, name_length);
        // For "Xft/DPI" in the first record, the name starts at 16, its 7 bytes are padded to 8
        // and the serial takes 4, so the value is at 28 and an integer record ends at 32.
        std::uint64_t value_at = name_at + padded(name_length) + 4;  // after the serial
        if (!reader.has(name_at, padded(name_length) + 4)) return {};
        const bool wanted = record_name == name;
        switch (type) {
            case 0:
                if (!reader.has(value_at, 4)) return {};
                if (wanted) {
                    found = {true,
                             XSettingValue::Type::Integer,
                             static_cast<std::int32_t>(reader.number(value_at, 4)),
                             {}};
                }
                offset = value_at + 4;
                break;
            case 1: {
                if (!reader.has(value_at, 4)) return {};
                const std::uint64_t length = reader.number(value_at, 4);
                // The padding must be present too, since the next record starts after it. A string
                // of 5 bytes needs 8, but the returned text covers only the 5.
                if (!reader.has(value_at + 4, padded(length))) return {};
                if (wanted) {
                    found = {true, XSettingValue::Type::String, 0,
                             reader.text(value_at + 4, length)};
                }
                offset = value_at + 4 + padded(length);
                break;
            }
            // This type is stepped over but not reported: a record of it under the wanted name
            // leaves an earlier match in place.
            case 2:
                if (!reader.has(value_at, 8)) return {};
                offset = value_at + 8;
                break;
            // The size of an unknown type is not known, so the records after it could not be
            // found.
            default:
                return {};
        }
    }
    return found;
}

std::optional<double> xsettings_dpi(std::span<const std::uint8_t> property) {
    const XSettingValue value = find_xsetting(property, kDpiSetting);
    // Zero and negative values count as absent, which lets desktop_dpi go on to the resource text.
    if (!value.found || value.type != XSettingValue::Type::Integer || value.integer <= 0) {
        return std::nullopt;
    }
    // The setting is in 1024ths of a dot per inch: 98304 gives 96.
    return value.integer / 1024.0;
}

void initialize_xrm() {
    static std::once_flag once;
    // A second thread arriving here waits until the first has finished, so no caller goes on with
    // Xrm half set up.
    std::call_once(once, [] {
        // Xrm keeps process-wide quark tables; with threads initialised first,
        // libX11 locks them for any other thread that uses Xlib.
        (void)XInitThreads();
        XrmInitialize();
    });
}

std::optional<double> xrm_dpi(std::string_view resources) {
    if (resources.size() > kLongestResources) return std::nullopt;
    // The text is passed on as a C string, so an embedded NUL would silently cut it short.
    if (resources.find('\0') != std::string_view::npos) return std::nullopt;
    initialize_xrm();
    const std::string text = without_directives(resources);
    XrmDatabase database = XrmGetStringDatabase(text.c_str());
    if (database == nullptr) return std::nullopt;
    std::optional<double> dpi;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, kDpiResource, kDpiClass, &type, &value) != 0 &&
        value.addr != nullptr && value.size != 0) {
        // The value points into the database, so it has to be parsed before XrmDestroyDatabase.
        // Its size may include a closing NUL, which is dropped; the size test above makes back()
        // valid.
        std::string_view found(value.addr, value.size);
        if (found.back() == '\0') found.remove_suffix(1);
        found = trimmed(found);
        double number = 0;
        // from_chars ignores the locale, so the decimal point is always a dot. It must use up the
        // whole text: "120" and "120.5" pass, "120dpi" does not.
        const auto [end, error] = std::from_chars(found.data(), found.data() + found.size(), number,
                                                  std::chars_format::general);
        if (!found.empty() && error == std::errc{} && end == found.data() + found.size() &&
            std::isfinite(number) && number > 0) {
            dpi = number;
        }
    }
    XrmDestroyDatabase(database);
    return dpi;
}

double desktop_dpi(std::span<const std::uint8_t> property, std::string_view resources) {
    if (const auto dpi = xsettings_dpi(property)) return *dpi;
    if (const auto dpi = xrm_dpi(resources)) return *dpi;
    return kDefaultDpi;
}

std::int32_t drag_threshold(std::span<const std::uint8_t> property, std::string_view resources) {
    const XSettingValue value = find_xsetting(property, kDragSetting);
    // An integer setting is returned as it is and the DPI is not consulted. A string under this
    // name is ignored.
    if (value.found && value.type == XSettingValue::Type::Integer) return value.integer;
    const double dpi = desktop_dpi(property, resources);
    if (dpi <= 100) return 10;
    // At 144 DPI this is 14.4, which rounds to 14.
    const double pixels = dpi * 10 / 100;
    // The resource text can give a finite but enormous DPI, such as 1e300, so the cap must come
    // before the conversion to 32 bits.
    if (pixels >= 2147483647.0) return 2147483647;
    return static_cast<std::int32_t>(std::lround(pixels));
}

bool xsettings_animations_enabled(std::span<const std::uint8_t> property) {
    const XSettingValue animations = find_xsetting(property, kAnimationsSetting);
    // Only an integer 0 switches animations off here. Any other value, or none, still leaves the
    // theme check below to decide.
    if (animations.found && animations.type == XSettingValue::Type::Integer &&
        animations.integer == 0) {
        return false;
    }
    const XSettingValue theme = find_xsetting(property, kThemeSetting);
    // The theme name must match exactly, including case.
    if (theme.found && theme.type == XSettingValue::Type::String &&
        (theme.text == kHighContrast || theme.text == kHighContrastInverse)) {
        return false;
    }
    return true;
}

double desktop_scale(double dpi) {
    // 144 DPI gives 1.5, 24 DPI is raised from 0.25 to 0.5, and 480 DPI is lowered from 5 to 4.
    return std::clamp(dpi / 96.0, 0.5, 4.0);
}

NativeDesktopSettings refresh_desktop_settings(NativeXcbConnection& connection) {
    const auto guard = arm_io_guard(connection);
    xcb_connection_t* c = live(connection);
    // The atoms are interned before the grab, so these round trips do not lengthen the time other
    // clients are held up.
    const xcb_atom_t selection = connection.intern_atom(std::string(kSelectionPrefix) +
                                                        std::to_string(screen_index(connection)));
    const xcb_atom_t settings_atom = connection.intern_atom(kSettingsProperty);
    const xcb_atom_t resource_atom = connection.intern_atom(kResourceManager);

    NativeDesktopSettings result;
    std::string settings;
    std::string resources;
    // With the server grabbed, no other client can change the owner or either property between the
    // requests below, so the values belong together.
    check_request(connection, xcb_grab_server_checked(c).sequence);
    try {
        const auto owner = checked_reply<xcb_get_selection_owner_reply_t>(
            connection, xcb_get_selection_owner(c, selection).sequence);
        result.xsettings_owner = owner->owner;
        if (result.xsettings_owner != 0) {
            try {
                // Selecting events before the grab ends means that a change made right after this
                // refresh is reported and not missed. The mask replaces whatever this connection
                // had selected on that window before.
                const std::uint32_t mask = kOwnerEvents;
                check_request(connection, xcb_change_window_attributes_checked(
                                              c, result.xsettings_owner, XCB_CW_EVENT_MASK, &mask)
                                              .sequence);
                // A manager that vanished fails here rather than in the ungrab.
                connection.flush_checked();
                settings = property_bytes(connection, result.xsettings_owner, settings_atom,
                                          settings_atom);
            } catch (const NativeXcbResourceFailed&) {
                // The manager went away between the owner query and the read.
                result.xsettings_owner = 0;
                // With no bytes left, find_xsetting finds nothing, so the DPI comes from the
                // resource text or the default. The refresh itself goes on.
                settings.clear();
            }
        }
        resources = property_bytes(connection, connection.root(), resource_atom, XCB_ATOM_STRING);
        ungrab(connection);
    } catch (...) {
        // A grab left behind would freeze the other clients, so it is released before the
        // exception travels on. On a lost connection nothing can be sent, and the server drops the
        // grab when the connection closes.
        if (connection.is_connected()) ungrab(connection);
        throw;
    }
    // Parsing waits until the server is released. This span views the settings string, which
    // therefore has to stay alive and unchanged through the three calls below.
    const auto property = as_bytes(settings);
    result.scale = desktop_scale(desktop_dpi(property, resources));
    result.drag_threshold = drag_threshold(property, resources);
    result.animations_wanted = xsettings_animations_enabled(property);
    return result;
}

}  // namespace Tesselink::X11
