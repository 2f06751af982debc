#pragma once

// The menu the skin controller shows through the backend port, as a popup window
// of its own: its rows are laid out, hit and drawn by MenuScroll and render_menu,
// and this class adds what X needs: the window, a pointer grab (so a click outside
// closes the menu), a watch on the application window that had the focus, and the
// leave timer of a menu attached to a hovered candidate. Each menu ends in exactly
// one outcome: closed with the activated entry or without one. X thread only;
// failures are the two exceptions of the XCB layer.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/port/menu_scroll.h"

namespace Tesselink::Linux {
struct NativeMenuFrame;
}

namespace Tesselink::X11 {

class NativeXcbConnection;
struct NativeX11Window;

// How a shown menu ended. `chosen` is the activated entry's command, 0 when the
// menu closed without a choice.
struct NativeX11MenuOutcome {
    std::uint64_t ticket = 0;
    std::uint64_t chosen = 0;
    friend bool operator==(const NativeX11MenuOutcome&, const NativeX11MenuOutcome&) = default;
};
using NativeX11MenuResult = std::optional<NativeX11MenuOutcome>;

// Where a menu of `rows` rows opens at the anchor (ax, ay) in `work_area`: its scale
// (fitted to the area unless the menu is attached to a hovered candidate) and its
// rectangle in root pixels. An attached menu keeps a margin from the area's edges
// and flips to the other side of the candidate window (the anchor word's low half,
// sideways when its flag byte is set) when it does not fit.
struct NativeX11MenuPlacement {
    double scale = 1;
    UI::MenuRect rect;
    friend bool operator==(const NativeX11MenuPlacement&, const NativeX11MenuPlacement&) = default;
};
[[nodiscard]] NativeX11MenuPlacement place_menu(std::size_t rows, double frame_scale, bool attached,
                                                std::int32_t ax, std::int32_t ay,
                                                std::uint64_t anchor_word, UI::MenuRect work_area);

class NativeX11MenuPopup {
public:
    // Steady-clock nanoseconds; the leave timer reads it.
    using Clock = std::function<std::uint64_t()>;
    static constexpr std::uint64_t kLeaveDelayNs = 220'000'000;

    explicit NativeX11MenuPopup(Clock clock = {});
    ~NativeX11MenuPopup();
    NativeX11MenuPopup(const NativeX11MenuPopup&) = delete;
    NativeX11MenuPopup& operator=(const NativeX11MenuPopup&) = delete;

    // Opens the frame's menu in `work_area` (the monitor's usable part around the
    // anchor), or updates the open one in place when the tickets match. A frame
    // whose alive flag is missing or false shows nothing. Throws
    // NativeXcbResourceFailed when the menu cannot be drawn or the pointer grab is
    // refused (the menu is then closed), NativeXcbConnectionLost for a broken
    // connection; the caller closes and reports.
    void open(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
              std::uint32_t colormap, Linux::NativeMenuFrame&& frame, UI::MenuRect work_area);
    // Ungrabs, restores the focus window's selection and destroys the window; only
    // resets when the connection is gone. Empty when no menu was open.
    NativeX11MenuResult close(std::uint64_t chosen = 0);
    // Forgets everything without a request (the connection is gone with the window).
    void reset();
    void redraw();
    // Redraws when the background preview has finished.
    void poll_preview();
    // Keyboard navigation: `move` steps with `extra` further coalesced steps, then
    // the activation of the selected entry.
    NativeX11MenuResult navigate(std::optional<std::int32_t> move, std::int32_t extra,
                                 bool activate);
    NativeX11MenuResult handle_event(const xcb_generic_event_t& event);
    void update_leave_timer(bool inside);
    // Closes without a choice once the armed leave deadline has passed at `now_ns`.
    NativeX11MenuResult expire_leave_timer(std::uint64_t now_ns);

    [[nodiscard]] bool is_open() const;
    [[nodiscard]] std::uint64_t ticket() const;
    [[nodiscard]] bool attached() const;
    // Armed leave deadline, steady nanoseconds.
    [[nodiscard]] std::optional<std::uint64_t> leave_deadline() const;
    // A preview job runs or waits: the loop wakes at least every preview tick.
    [[nodiscard]] bool preview_busy() const;
    [[nodiscard]] bool pointer_grabbed() const;
    [[nodiscard]] std::uint32_t focus_window() const;  // 0 when none is watched
    [[nodiscard]] const Linux::NativeMenuFrame& menu() const;
    [[nodiscard]] const NativeX11Window& window() const;
    [[nodiscard]] const UI::MenuScroll& scroll() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::X11
