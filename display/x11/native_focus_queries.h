#pragma once

// What the X thread asks about the desktop before it shows, moves or hides a
// surface: the pointer, the focused application window, and whether the
// settings application has the focus. Every reply is awaited at most 1000 ms
// under the connection's I/O guard. X thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace Tesselink::X11 {

class NativeXcbConnection;

// Root-window coordinates as the server reports them.
struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PointerPosition&, const PointerPosition&) = default;
};

// The root-window rectangle of the focused application window.
struct FocusRect {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool valid = false;
    friend bool operator==(const FocusRect&, const FocusRect&) = default;
};

// Where the pointer is on this screen's root; none while it is on another screen
// of the display, which is no position to place anything by. Throws
// NativeXcbResourceFailed when the server refuses, NativeXcbConnectionLost when
// the connection is gone.
[[nodiscard]] std::optional<PointerPosition> query_pointer(NativeXcbConnection& connection);

// Walks from the focus window up to 7 ancestors past windows below 2 x 2
// pixels. Invalid for odd trees, a vanished window or a focus that moved
// during the walk; `after_geometry`, when given, runs between the geometry and
// the second focus read (tests move the focus there). Throws
// NativeXcbConnectionLost, or NativeXcbResourceFailed for a refused first
// focus read.
[[nodiscard]] FocusRect focused_window_rect(NativeXcbConnection& connection,
                                            const std::function<void()>& after_geometry = {});

// Whether the focus window or one of its 7 nearest ancestors carries the
// settings marker (CARDINAL/32 value 1). Selects structure and focus events on
// a newly found marked window once and remembers it in `watched_window`.
// Throws NativeXcbConnectionLost.
[[nodiscard]] bool settings_window_focused(NativeXcbConnection& connection,
                                           std::uint32_t& watched_window);

// What the toolbar decision needs of the presented pair and its presentation.
struct ToolbarVisibility {
    bool applies_as_wanted = false;    // status_type_applies(presentation, toolbar_wanted)
    bool toolbar_mapped = false;       // a presented pair exists and its toolbar is mapped
    bool applies_when_wanted = false;  // status_type_applies(presentation, true)
};

// True when the frame asks for the toolbar, or when a shown toolbar would
// apply and the settings application has the focus (asked only then).
[[nodiscard]] bool toolbar_stays_visible(const ToolbarVisibility& state,
                                         const std::function<bool()>& settings_focused);

// The presented frame as a panel anchor is compared with it.
struct PresentedFrameKey {
    std::uint64_t publication_id = 0;         // the presented pair's publication
    std::array<std::uint64_t, 5> identity{};  // the presented frame's identity words
    bool toolbar_wanted = false;
};

// Whether a panel's seven-word frame anchor still matches the presented pair
// and frame (none when either is missing); the revision word is not compared.
[[nodiscard]] bool panel_anchor_current(const std::array<std::uint64_t, 7>& anchor,
                                        const std::optional<PresentedFrameKey>& presented);

}  // namespace Tesselink::X11
