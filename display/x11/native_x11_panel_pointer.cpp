// What the shown panel does with the X events that concern it: scrolling with the
// wheel and the scrollbars, dragging the window, hover and press highlighting,
// clicks and pointer-area strokes reported to the controller, and closing when the
// user presses outside or the application window goes away.

#include <algorithm>
#include <cmath>

#include "display/x11/native_x11_panel_window_impl.h"
#include "display/x11/xcb_event_clock.h"
#include "display/x11/xcb_reply_routines.h"
#include "ui/port/panel_renderer.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativePanelEvent;
using Result = std::optional<NativePanelEvent>;

// The server sets this bit in the type of events that a client sent with SendEvent.
constexpr std::uint8_t kSentEventBit = 0x80;
constexpr std::uint16_t kShiftMask = 1;
constexpr double kWheelStep = 48;
constexpr double kDragStrip = 38;  // logical units from the top
// The X notify modes of focus events that come from a keyboard grab starting or ending.
constexpr std::uint8_t kFocusGrab = 1;
constexpr std::uint8_t kFocusUngrab = 2;

// Right and bottom edges are exclusive, so two touching rectangles do not both claim the shared
// edge, and an empty one holds nothing.
bool holds(const Linux::PanelRect& rect, double x, double y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// The pointer fields every press, release and motion carries.
struct Pointer {
    std::uint8_t type = 0;
    // Has a meaning for a press or release alone: a motion's detail is not a button, so the
    // handlers test for motion before they read it.
    std::uint8_t button = 0;
    std::int32_t root_x = 0;
    std::int32_t root_y = 0;
    std::int32_t x = 0;  // relative to the panel window
    std::int32_t y = 0;
    std::uint16_t state = 0;
    std::uint64_t time = 0;  // steady ms

    [[nodiscard]] bool press() const { return type == XCB_BUTTON_PRESS; }
    [[nodiscard]] bool release() const { return type == XCB_BUTTON_RELEASE; }
    [[nodiscard]] bool motion() const { return type == XCB_MOTION_NOTIFY; }
};

// When a press, release or motion happened, steady ms. Motions taken from the queue
// in one go share the moment they are handled: a stroke's pace is in the times the
// server gave them. Another client's event carries whatever time it wrote, so it is
// taken as it comes.
std::uint64_t steady_time(const xcb_generic_event_t& event, NativeXcbConnection* on) {
    // Press, release and motion events have their time at the same offset, so one cast serves the
    // three types.
    const auto& pointer = reinterpret_cast<const xcb_button_press_event_t&>(event);
    if ((event.response_type & kSentEventBit) != 0 || on == nullptr) return XcbEventClock::now_ms();
    return on->event_clock().steady_ms(pointer.time);
}

}  // namespace

// One pointer event on the shown panel; a class so that the handler reads as the
// rules it follows.
class NativeX11PanelPointer {
public:
    // Turns the window pixel into a content point by adding the scroll offset and dividing by the
    // scale: x 150 scrolled by 50 at scale 2 is content x 100. The raw pixel is still needed for
    // the scrollbars and the window bounds. While the pointer is grabbed it may lie outside the
    // window, even at negative coordinates, hence inside_.
    NativeX11PanelPointer(NativeX11PanelWindow& panel, NativeX11PanelWindow::Impl& p,
                          const Pointer& e)
        : panel_(panel), p_(p), e_(e) {
        const double scale = p.frame.scale;
        inside_ = e.x >= 0 && e.y >= 0 && e.x < p.window.image.width && e.y < p.window.image.height;
        cx_ = (e.x + p.scroll_x) / scale;
        cy_ = (e.y + p.scroll_y) / scale;
    }

    // The order decides who owns the event. A thumb drag takes everything until it ends, then come
    // window drag motions, presses outside, the wheel, the scrollbar tracks, the pointer area and
    // last the items.
    Result run() {
        if (p_.bar_axis != NativeX11PanelWindow::Impl::kNoBar) return bar_drag();
        if (e_.motion() && p_.dragging) return drag_window();
        if (e_.press()) {
            // A further press outside during a stroke or a window drag does not dismiss the panel.
            if (!inside_ && !p_.area_pressed && !p_.dragging) return dismiss();
            // When the content fits the window there is nothing to scroll here, and the wheel goes
            // on towards the items, which report it to the controller.
            if (is_wheel() && larger_than_window()) return wheel_scroll();
        }
        // Tracks are compared with window pixels, not the content point, because the bars stay put
        // while the content scrolls.
        if (inside_ && (holds(p_.bars.vertical_track, e_.x, e_.y) ||
                        holds(p_.bars.horizontal_track, e_.x, e_.y))) {
            // A stroke that strays over a track goes on as a stroke.
            if (!p_.area_pressed) return take_bar();
        }
        // The outer optional says whether the pointer area consumed the event, the inner one
        // whether there is something to report.
        if (const std::optional<Result> stroke = pointer_area()) return *stroke;
        return items();
    }

private:
    [[nodiscard]] bool is_wheel() const {
        return e_.button == XCB_BUTTON_INDEX_4 || e_.button == XCB_BUTTON_INDEX_5;
    }
    [[nodiscard]] std::int32_t window_width() const { return p_.window.image.width; }
    [[nodiscard]] std::int32_t window_height() const { return p_.window.image.height; }
    [[nodiscard]] bool larger_than_window() const {
        return p_.content_width > window_width() || p_.content_height > window_height();
    }

    // What this pointer event reports, at the time it happened.
    [[nodiscard]] NativePanelEvent report(std::uint32_t code) const {
        NativePanelEvent event = panel_.make_event(code);
        event.time = e_.time;
        return event;
    }

    // A frame that handles closing gets a request and the panel is not closed here; otherwise it
    // closes at once. Both a press outside and a click on item -1 end here.
    Result dismiss() {
        if (p_.frame.handles_close) return report(NativePanelEvent::kCloseRequest);
        return panel_.close();
    }

    // Swallows each event while a thumb is held and reports none of them; the release of button 1
    // ends the drag and gives up the grab from take_bar.
    Result bar_drag() {
        if (e_.motion()) {
            const bool horizontal = p_.bar_axis == NativeX11PanelWindow::Impl::kHorizontal;
            const std::int32_t coordinate = horizontal ? e_.root_x : e_.root_y;
            const std::int32_t range = horizontal ? p_.content_width - window_width()
                                                  : p_.content_height - window_height();
            const double span =
                horizontal ? p_.bars.horizontal_track.width - p_.bars.horizontal_thumb.width
                           : p_.bars.vertical_track.height - p_.bars.vertical_thumb.height;
            std::int64_t offset = std::min(range, 0);
            // A thumb that fills its track has no room to travel, and the division below would be
            // by zero.
            if (span > 0) {
                // Measured from the press and not from the previous motion, so rounding does not
                // add up. With content 1000, window 400, track 400 and thumb 160, the range is 600
                // and the span 240: moving 40 pixels scrolls by 100.
                offset = std::lround(p_.bar_press_offset +
                                     (coordinate - p_.bar_press_position) * double(range) / span);
                offset = std::clamp<std::int64_t>(offset, 0, std::max(range, 0));
            }
            (horizontal ? p_.scroll_x : p_.scroll_y) = static_cast<std::int32_t>(offset);
            panel_.repaint();
        } else if (e_.release() && e_.button == XCB_BUTTON_INDEX_1) {
            p_.bar_axis = NativeX11PanelWindow::Impl::kNoBar;
            panel_.release_pointer();
        }
        return std::nullopt;
    }

    // Subtracting the press offset keeps the grabbed point under the pointer. The position is
    // limited to the work area: a panel 400 wide in an area from 0 to 1920 stops at x 1520. One
    // wider than the area is pinned to its left edge, since the upper limit cannot fall below
    // area.x.
    Result drag_window() {
        const UI::MenuRect& area = p_.work_area;
        const std::int64_t right =
            std::max<std::int64_t>(area.x, std::int64_t{area.x} + area.width - window_width());
        const std::int64_t bottom =
            std::max<std::int64_t>(area.y, std::int64_t{area.y} + area.height - window_height());
        const std::int64_t x = std::min(
            std::max<std::int64_t>(std::int64_t{e_.root_x} - p_.drag_offset_x, area.x), right);
        const std::int64_t y = std::min(
            std::max<std::int64_t>(std::int64_t{e_.root_y} - p_.drag_offset_y, area.y), bottom);
        p_.window.move(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        p_.moved = true;
        return std::nullopt;
    }

    Result wheel_scroll() {
        // The wheel is swallowed during a stroke or a window drag, so the content does not shift
        // under it.
        if (p_.area_pressed || p_.dragging || !inside_) return std::nullopt;
        // Shift selects the horizontal axis, and so does content with no height left to scroll.
        const bool horizontal =
            (e_.state & kShiftMask) != 0 || p_.content_height <= window_height();
        // Rounded up to whole pixels: 48 at scale 1.1 is 52.8, so one notch moves 53.
        const auto step = static_cast<std::int64_t>(std::ceil(kWheelStep * p_.frame.scale));
        const std::int64_t delta = e_.button == XCB_BUTTON_INDEX_4 ? -step : step;
        if (horizontal) {
            p_.scroll_x = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                p_.scroll_x + delta, 0, std::max(0, p_.content_width - window_width())));
        } else {
            p_.scroll_y = static_cast<std::int32_t>(std::clamp<std::int64_t>(
                p_.scroll_y + delta, 0, std::max(0, p_.content_height - window_height())));
        }
        // The content has moved under a pointer that stood still, so the earlier press no longer
        // matches what lies there.
        p_.clear_press();
        panel_.repaint();
        return std::nullopt;
    }

    // A press on a scrollbar track takes its thumb, jumping there first when the
    // press is beside the thumb; nothing else happens on a track.
    Result take_bar() {
        if (!e_.press() || e_.button != XCB_BUTTON_INDEX_1) return std::nullopt;
        // The grab keeps motions coming once the pointer leaves the window; if it is refused, no
        // drag starts and the offset stays as it was.
        if (!p_.pointer_grabbed && !panel_.grab_pointer()) return std::nullopt;
        // Centres the thumb on the press: with range 600, track 400 and thumb 160, a press at 200
        // gives 600 * (200 - 80) / 240 = 300. A press on the thumb itself leaves the offset alone,
        // so the content does not jump when the thumb is picked up.
        const auto jump = [](double at, double thumb_at, double thumb_length, double track_length,
                             std::int32_t range, std::int32_t& offset) {
            const double span = track_length - thumb_length;
            if ((at < thumb_at || at >= thumb_at + thumb_length) && span > 0) {
                const std::int64_t to = std::lround(range * (at - thumb_length * 0.5) / span);
                offset =
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(to, 0, std::max(range, 0)));
            }
        };
        const NativeX11PanelBars& bars = p_.bars;
        if (holds(bars.horizontal_track, e_.x, e_.y)) {
            jump(e_.x, bars.horizontal_thumb.x, bars.horizontal_thumb.width,
                 bars.horizontal_track.width, p_.content_width - window_width(), p_.scroll_x);
            p_.bar_axis = NativeX11PanelWindow::Impl::kHorizontal;
            // Root position and the offset after the jump are the origin that bar_drag measures
            // from, so they must be stored after it.
            p_.bar_press_position = e_.root_x;
            p_.bar_press_offset = p_.scroll_x;
        } else {
            jump(e_.y, bars.vertical_thumb.y, bars.vertical_thumb.height,
                 bars.vertical_track.height, p_.content_height - window_height(), p_.scroll_y);
            p_.bar_axis = NativeX11PanelWindow::Impl::kVertical;
            p_.bar_press_position = e_.root_y;
            p_.bar_press_offset = p_.scroll_y;
        }
        p_.clear_press();
        panel_.repaint();
        return std::nullopt;
    }

    // Needs a drawing area, which pointer_area checks first. The point is held to the area's
    // edges, so a stroke that runs outside continues along the border.
    [[nodiscard]] NativePanelEvent stroke(std::uint32_t code) const {
        const Linux::PanelRect& area = *p_.frame.drawing_area;
        NativePanelEvent event = report(code);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow.
        event.x = std::clamp(cx_, area.x, std::max(area.x, area.x + area.width));
        event.y = std::clamp(cy_, area.y, std::max(area.y, area.y + area.height));
        return event;
    }

    // Strokes in the frame's pointer area; none when the event goes on to the items.
    std::optional<Result> pointer_area() {
        if (p_.area_pressed) {
            // The frame may have lost its area since the press; the stroke then ends with a leave
            // in place of a release.
            if (!p_.frame.drawing_area) {
                p_.area_pressed = false;
                return Result{report(NativePanelEvent::kPointerLeave)};
            }
            if (e_.motion()) return Result{stroke(NativePanelEvent::kPointerMotion)};
            // Other buttons during a stroke are consumed without a report: this returns a filled
            // outer optional holding an empty result.
            if (e_.button != XCB_BUTTON_INDEX_1) return Result{};
            p_.area_pressed = e_.press();
            return Result{stroke(e_.press() ? NativePanelEvent::kPointerPress
                                            : NativePanelEvent::kPointerRelease)};
        }
        // A stroke starts with button 1 inside the area; hover motions and other buttons there
        // fall through to the items.
        if (p_.frame.drawing_area && holds(*p_.frame.drawing_area, cx_, cy_) && e_.press() &&
            e_.button == XCB_BUTTON_INDEX_1) {
            p_.area_pressed = true;
            return Result{stroke(NativePanelEvent::kPointerPress)};
        }
        return std::nullopt;
    }

    // A custom layout can be dragged by its own rectangle alone, and not at all without one.
    // Otherwise it is the top strip of the content, which scrolls away with it: at scale 1
    // scrolled by 50, the window's top row is already content y 50, below the strip.
    [[nodiscard]] bool in_drag_zone() const {
        if (p_.frame.custom_layout)
            return p_.frame.drag_rect && holds(*p_.frame.drag_rect, cx_, cy_);
        return cy_ < kDragStrip;
    }

    // Unlike stroke, this leaves the content point unclamped.
    [[nodiscard]] NativePanelEvent at_point(std::uint32_t code) const {
        NativePanelEvent event = report(code);
        event.x = cx_;
        event.y = cy_;
        return event;
    }

    Result items() {
        // As used below, 0 means no item and -1 the item that dismisses the panel.
        const std::int64_t hit = UI::panel_item_at(p_.frame, cx_, cy_);
        if (e_.motion()) {
            // A point outside the window can still map to content that is scrolled out of view, so
            // it must not highlight an item.
            const std::int64_t hovered = inside_ ? hit : 0;
            if (hovered != p_.hover_item) {
                p_.hover_item = hovered;
                panel_.repaint();
            }
            return std::nullopt;
        }
        if (e_.press()) return item_press(hit);
        return item_release(hit);
    }

    Result item_press(std::int64_t hit) {
        switch (e_.button) {
            case XCB_BUTTON_INDEX_4:
            case XCB_BUTTON_INDEX_5: {
                // Reached when the content fits the window; the controller gets the direction as
                // -1 for up and 1 for down.
                NativePanelEvent event = at_point(NativePanelEvent::kScroll);
                event.delta = e_.button == XCB_BUTTON_INDEX_4 ? -1 : 1;
                return event;
            }
            case XCB_BUTTON_INDEX_3: {
                if (!p_.frame.custom_layout) return std::nullopt;
                NativePanelEvent event = at_point(NativePanelEvent::kSecondaryPress);
                event.value = static_cast<std::uint64_t>(hit);
                event.button = 3;
                return event;
            }
            case XCB_BUTTON_INDEX_1:
                // The item is stored with the frame's revision so that item_release can tell
                // whether the panel changed in between.
                p_.pressed_item = hit;
                p_.pressed_revision = p_.frame.panel_revision;
                // The grab is asked for last, once the other conditions hold. If it is refused the
                // press still counts, but the window does not move.
                if (!p_.frame.modal_layer && in_drag_zone() && hit == 0 &&
                    (p_.pointer_grabbed || panel_.grab_pointer())) {
                    p_.dragging = true;
                    // Window pixels, unscaled, because drag_window subtracts them from root
                    // pixels.
                    p_.drag_offset_x = e_.x;
                    p_.drag_offset_y = e_.y;
                }
                panel_.repaint();
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    Result item_release(std::int64_t hit) {
        if (e_.button != XCB_BUTTON_INDEX_1) return std::nullopt;
        // The grab, the press and the drag are cleared before the outcome is decided, so no return
        // below leaves them behind; the pressed values are copied first for the comparison.
        panel_.release_pointer();
        const std::int64_t pressed = p_.pressed_item;
        const std::uint64_t revision = p_.pressed_revision;
        p_.pressed_item = 0;
        p_.pressed_revision = 0;
        p_.dragging = false;
        if (hit == 0) {
            panel_.repaint();
            // A click on the background of a panel that draws its own chrome.
            if (inside_ && p_.frame.custom_layout)
                return at_point(NativePanelEvent::kItemActivated);
            return std::nullopt;
        }
        // A click needs press and release on the same item of the same revision. If item 5 is
        // pressed at revision 7 and the frame moves to 8 before the release, the panel is just
        // repainted.
        if (inside_ && hit == pressed && revision == p_.frame.panel_revision) {
            // Tested before the repaint, since dismissing may close the panel.
            if (hit == -1) return dismiss();
            panel_.repaint();
            NativePanelEvent event = at_point(NativePanelEvent::kItemActivated);
            event.value = static_cast<std::uint64_t>(hit);
            event.screen_point = Linux::NativePanelScreenPoint{e_.root_x, e_.root_y};
            return event;
        }
        panel_.repaint();
        return std::nullopt;
    }

    NativeX11PanelWindow& panel_;
    NativeX11PanelWindow::Impl& p_;
    // Refers to the local in handle_event, so this object must not outlive that call.
    const Pointer& e_;
    bool inside_ = false;
    double cx_ = 0;  // the content point, logical units
    double cy_ = 0;
};

// A panel that is not shown ignores events, and one whose alive flag is no longer set closes on
// the next event, whatever it is. Pointer events are copied into a Pointer and decided by
// NativeX11PanelPointer; the others are settled here.
Result NativeX11PanelWindow::handle_event(const xcb_generic_event_t& event) {
    Impl& p = *impl_;
    if (!p.shown()) return std::nullopt;
    if (!Linux::flag_set(p.frame.alive)) return close();
    const std::uint32_t own = p.window.window;
    // Masked so that an event sent by another client reaches the same case as the server's own.
    const std::uint8_t type = event.response_type & static_cast<std::uint8_t>(~kSentEventBit);
    switch (type) {
        case XCB_FOCUS_OUT: {
            const auto& out = reinterpret_cast<const xcb_focus_out_event_t&>(event);
            // A grab taken or released elsewhere moves no focus between windows.
            if (p.focus.watched && out.event == p.focus.window && out.mode != kFocusGrab &&
                out.mode != kFocusUngrab)
                return close();
            return std::nullopt;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (gone.window == own) {
                // The server has already destroyed the window, so it is marked unmapped before
                // close() runs.
                p.window.mapped = false;
                return close();
            }
            if (p.focus.watched && gone.window == p.focus.window) return close();
            return std::nullopt;
        }
        case XCB_EXPOSE: {
            const auto& exposed = reinterpret_cast<const xcb_expose_event_t&>(event);
            if (exposed.window != own || !p.window.image.pixels) return std::nullopt;
            const auto armed = arm_io_guard(*p.window.connection);
            // Presents the image already drawn, at its current place, without rendering the frame
            // again.
            p.window.present_image(p.window.image, p.window.x, p.window.y, p.window.placement);
            p.window.connection->flush_checked();
            return std::nullopt;
        }
        // A leave during a window drag, a stroke or a thumb drag is ignored, as the pointer may
        // well cross the edge then.
        case XCB_LEAVE_NOTIFY: {
            const auto& leave = reinterpret_cast<const xcb_leave_notify_event_t&>(event);
            // The soft keyboard forgets the key it showed under the pointer.
            if (leave.event == own && p.frame.kind == Linux::PanelKind::kSoftKeyboard &&
                !p.dragging && !p.area_pressed && p.bar_axis == Impl::kNoBar) {
                p.clear_press();
                repaint();
            }
            return std::nullopt;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY: {
            // Press, release and motion share one layout.
            const auto& pointer = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (pointer.event != own) return std::nullopt;
            Pointer e{type,           pointer.detail,  pointer.root_x,
                      pointer.root_y, pointer.event_x, pointer.event_y,
                      pointer.state};
            e.time = steady_time(event, p.window.connection);
            return NativeX11PanelPointer(*this, p, e).run();
        }
        default:
            return std::nullopt;
    }
}

}  // namespace Tesselink::X11
