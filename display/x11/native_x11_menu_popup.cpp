/*
 * Shows one menu at a time in its own X window and reports how it ended. open() places, draws and
 * maps the menu; events, keys and the leave timer then change the scroll state and redraw, or end
 * in close(), which returns the ticket with the chosen entry. A detached menu grabs the pointer to
 * notice clicks elsewhere, while an attached one relies on the leave timer instead. The ticket in
 * the stored frame is the shared state: non-zero means open, and reset() clears it.
 */
#include "display/x11/native_x11_menu_popup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_focus_watch.h"
#include "display/x11/native_x11_window.h"
#include "display/x11/xcb_reply_routines.h"
#include "ui/port/menu_renderer.h"
#include "ui/port/native_menu_frame.h"

namespace Tesselink::X11 {
namespace {

constexpr std::uint8_t kSentEventBit = 0x80;
constexpr double kMinScale = 0.5;
constexpr std::uint16_t kGrabMask =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The logical height of a menu of `rows` rows.
double logical_height(std::size_t rows) {
    return static_cast<double>(UI::MenuScroll::kRowHeight) * static_cast<double>(rows) + 14.0;
}

// The low edge wins when the menu is larger than the area: with low 0 and high -100 the result is
// 0. std::clamp alone is undefined for such a range.
std::int64_t clamp_axis(std::int64_t value, std::int64_t low, std::int64_t high) {
    return std::clamp(value, low, std::max(low, high));
}

}  // namespace

// Works in 64 bits so that sums of coordinates and sizes cannot overflow before the final clamp.
// An attached menu keeps the frame's scale and may flip to the other side of the candidate window;
// a detached one is shrunk to fit and only clamped.
NativeX11MenuPlacement place_menu(std::size_t rows, double frame_scale, bool attached,
                                  std::int32_t anchor_x, std::int32_t anchor_y,
                                  std::uint64_t anchor_word, UI::MenuRect work_area) {
    double scale = frame_scale;
    if (!attached) {
        const double fit =
            std::min({frame_scale, work_area.width / double(UI::MenuScroll::kPanelWidth),
                      work_area.height / logical_height(rows)});
        // With a frame scale of 2 and room for 1.4, the menu gets 1.4; with room for 0.3 it gets
        // 0.5 and may overhang the work area.
        scale = std::max(kMinScale, fit);
    }
    const auto width = static_cast<std::int64_t>(std::ceil(UI::MenuScroll::kPanelWidth * scale));
    const auto height = static_cast<std::int64_t>(std::ceil(logical_height(rows) * scale));
    std::int64_t left = work_area.x;
    std::int64_t top = work_area.y;
    std::int64_t right = left + work_area.width;
    std::int64_t bottom = top + work_area.height;
    std::int64_t ax = anchor_x;
    std::int64_t ay = anchor_y;
    if (attached) {
        // The margin narrows the area used by both the flip test and the clamp, so an attached
        // menu keeps clear of the screen edge where it fits.
        const std::int64_t margin = std::lround(10 * scale);
        const std::int64_t gap = std::lround(4 * scale);
        left += margin;
        top += margin;
        right -= margin;
        bottom -= margin;
        // The candidate window's x (vertical layouts) or y, and whether the layout is
        // vertical, which makes the menu flip sideways.
        const auto flip_edge = static_cast<std::int32_t>(static_cast<std::uint32_t>(anchor_word));
        // Bits 32 to 39 of the anchor word carry the layout flag; the low 32 bits are read as
        // signed, so an edge at a negative coordinate survives.
        const bool sideways = ((anchor_word >> 32) & 0xffu) != 0;
        if (sideways) {
            // At scale 1, with right 1910, ax 1800, width 200 and the edge at 1500, the menu would
            // end at 2000, so it moves to 1500 - 4 - 200 = 1296.
            if (ax + width > right) ax = std::int64_t{flip_edge} - gap - width;
        } else if (ay + height > bottom) {
            ay = std::int64_t{flip_edge} - gap - height;
        }
    }
    // The clamp also runs after a flip, because the other side may lack room as well.
    const std::int64_t x = clamp_axis(ax, left, right - width);
    const std::int64_t y = clamp_axis(ay, top, bottom - height);
    return {scale,
            {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
             static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}};
}

struct NativeX11MenuPopup::Impl {
    Clock clock;
    NativeX11Window window;
    Linux::NativeMenuFrame menu;
    // Meaningful only while leave_armed is true.
    std::uint64_t leave_deadline = 0;
    bool leave_armed = false;
    bool pointer_grabbed = false;
    UI::MenuScroll scroll;
    NativeX11FocusWatch focus;

    [[nodiscard]] bool open() const { return menu.request.ticket != 0; }
    [[nodiscard]] bool attached() const { return menu.candidate_menu != 0; }
};

NativeX11MenuPopup::NativeX11MenuPopup(Clock clock) : impl_(std::make_unique<Impl>()) {
    // A supplied clock must run on the same time base as the now_ns given to expire_leave_timer(),
    // since the deadline is computed from it.
    impl_->clock = clock ? std::move(clock) : Clock(steady_ns);
}

NativeX11MenuPopup::~NativeX11MenuPopup() = default;

// A frame with the ticket already open updates that menu in place, keeping its window, grab and
// watched focus. Another ticket closes the old menu first, and a zero ticket or a cleared alive
// flag opens nothing.
void NativeX11MenuPopup::open(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                              std::uint32_t colormap, Linux::NativeMenuFrame&& frame,
                              UI::MenuRect work_area) {
    Impl& m = *impl_;
    const auto armed = arm_io_guard(on);
    const bool update = m.open() && m.menu.request.ticket == frame.request.ticket;
    if (!update) (void)close();
    if (frame.request.ticket == 0 || !Linux::flag_set(frame.alive)) return;

    const NativeX11MenuPlacement placed =
        place_menu(frame.request.items.size(), frame.scale, frame.candidate_menu != 0,
                   frame.request.x, frame.request.y, frame.anchor, work_area);
    // The stored scale must be the one the rectangle was computed with, as later redraws use this
    // frame.
    frame.scale = placed.scale;
    // Stored before the window is created, so if creation throws, close() still finds a ticket to
    // report.
    m.menu = std::move(frame);
    const bool attached = m.attached();

    if (!update) {
        m.window.create_menu_window(on, visual, depth, colormap);
        m.focus.start(on);
    }
    m.scroll.configure(work_area, placed.rect, placed.scale);
    // Drawn before mapping, so the window has its picture when it appears.
    redraw();

    if (!update) {
        xcb_connection_t* c = on.connection();
        check_request(on, xcb_map_window_checked(c, m.window.window).sequence);
        m.window.mapped = true;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        check_request(on, xcb_configure_window_checked(c, m.window.window,
                                                       XCB_CONFIG_WINDOW_STACK_MODE, &above)
                              .sequence);
        // The grab comes after the map because X refuses to grab for a window that is not
        // viewable. With owner_events 0, presses outside the menu are also reported to its window
        // and so pass the own-window tests in handle_event().
        if (!attached) {
            const auto cookie =
                xcb_grab_pointer(c, 0, m.window.window, kGrabMask, XCB_GRAB_MODE_ASYNC,
                                 XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
            const auto reply = checked_reply<xcb_grab_pointer_reply_t>(on, cookie.sequence);
            // Without the grab a detached menu would miss outside clicks and could stay up, so it
            // is closed and the open fails.
            if (reply->status != XCB_GRAB_STATUS_SUCCESS) {
                (void)close();
                throw NativeXcbResourceFailed{};
            }
            m.pointer_grabbed = true;
        }
    }
    on.flush_checked();
}

// Gives the ticket back with `chosen`, or nothing when no menu was open. The ticket is read first
// because reset() wipes it.
NativeX11MenuResult NativeX11MenuPopup::close(std::uint64_t chosen) {
    Impl& m = *impl_;
    const std::uint64_t ticket = m.menu.request.ticket;
    if (ticket == 0 && m.window.window == 0) return std::nullopt;
    const NativeX11MenuResult outcome =
        ticket != 0 ? NativeX11MenuResult{{ticket, chosen}} : std::nullopt;
    NativeXcbConnection* on = m.window.connection;
    // On a dead connection no request can be sent, so only the local records are dropped; the
    // outcome is still returned.
    if (on == nullptr || !on->is_connected()) {
        reset();
        return outcome;
    }
    const auto armed = arm_io_guard(*on);
    if (m.pointer_grabbed) {
        check_request(*on, xcb_ungrab_pointer_checked(on->connection(), XCB_CURRENT_TIME).sequence);
        m.pointer_grabbed = false;
    }
    m.focus.restore(*on);
    m.window.hide();
    // Either window may already be gone, as both DESTROY_NOTIFY branches lead here, so errors
    // about these two must not fail the close.
    sync_allowing_gone_windows(*on, {m.window.window, m.focus.watched ? m.focus.window : 0});
    m.window.destroy();
    reset();
    return outcome;
}

// Drops local state only; close() sends its requests to the server before calling this.
void NativeX11MenuPopup::reset() {
    Impl& m = *impl_;
    m.window = NativeX11Window{};
    m.menu = Linux::NativeMenuFrame{};
    m.scroll = UI::MenuScroll{};
    m.leave_deadline = 0;
    m.leave_armed = false;
    m.pointer_grabbed = false;
    m.focus.reset();
}

void NativeX11MenuPopup::redraw() {
    Impl& m = *impl_;
    if (!m.open()) return;
    NativeXcbConnection* on = m.window.connection;
    if (on == nullptr) throw NativeXcbResourceFailed{};
    const auto armed = arm_io_guard(*on);
    const std::optional<UI::SurfaceImage> image =
        UI::render_menu(m.scroll, m.menu, m.menu.shortcut_hints);
    if (!image) throw NativeXcbResourceFailed{};
    // The position comes from the scroll state, so configure() must have run before the first
    // redraw.
    m.window.present_image(*image, m.scroll.bounds.x, m.scroll.bounds.y,
                           placement_of(m.menu.intent.anchor));
    on->flush_checked();
}

void NativeX11MenuPopup::poll_preview() {
    if (!impl_->open()) return;
    if (impl_->scroll.take_preview_result()) redraw();
}

// With both a move and an activation, the selection moves first and the entry it lands on is
// chosen, without drawing the step between.
NativeX11MenuResult NativeX11MenuPopup::navigate(std::optional<std::int32_t> move,
                                                 std::int32_t extra, bool activate) {
    Impl& m = *impl_;
    if (!m.open()) return std::nullopt;
    if (!Linux::flag_set(m.menu.alive)) return close();
    if (move) {
        m.scroll.move_selection(m.menu, *move, extra);
        if (!activate) {
            redraw();
            return std::nullopt;
        }
    }
    if (activate) {
        if (const std::uint64_t entry = m.scroll.selected_entry(m.menu); entry != 0)
            return close(entry);
        // Nothing selectable was activated: the menu stays open and shows any move just made.
        redraw();
    }
    return std::nullopt;
}

NativeX11MenuResult NativeX11MenuPopup::handle_event(const xcb_generic_event_t& event) {
    Impl& m = *impl_;
    if (!m.open()) return std::nullopt;
    if (!Linux::flag_set(m.menu.alive)) return close();
    const std::uint32_t own = m.window.window;
    // Events sent by other clients carry the top bit; masking it handles them like real ones, so
    // 0x8A becomes 0x0A, a focus-out.
    switch (event.response_type & static_cast<std::uint8_t>(~kSentEventBit)) {
        case XCB_FOCUS_OUT: {
            const auto& out = reinterpret_cast<const xcb_focus_out_event_t&>(event);
            if (m.focus.watched && out.event == m.focus.window) return close();
            return std::nullopt;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto& gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (gone.window == own) {
                // The server has already destroyed the window, so the record must say unmapped
                // before close() tries to hide it.
                m.window.mapped = false;
                return close();
            }
            if (m.focus.watched && gone.window == m.focus.window) return close();
            return std::nullopt;
        }
        case XCB_EXPOSE: {
            const auto& exposed = reinterpret_cast<const xcb_expose_event_t&>(event);
            if (exposed.window != own || !m.window.image.pixels) return std::nullopt;
            const auto armed = arm_io_guard(*m.window.connection);
            // The same buffer again: only clears, and the server repaints the background.
            m.window.present_image(m.window.image, m.window.x, m.window.y, m.window.placement);
            m.window.connection->flush_checked();
            return std::nullopt;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            const auto& crossing = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
            // Enter and leave events share one layout in XCB, so a single cast serves both.
            if (crossing.event == own)
                update_leave_timer((event.response_type & ~kSentEventBit) == XCB_ENTER_NOTIFY);
            return std::nullopt;
        }
        case XCB_MOTION_NOTIFY: {
            const auto& motion = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            if (motion.event != own) return std::nullopt;
            // Movement over the menu counts as being inside, so it cancels a pending leave.
            update_leave_timer(true);
            if (m.scroll.hover(m.menu, motion.root_x, motion.root_y)) redraw();
            return std::nullopt;
        }
        case XCB_BUTTON_PRESS: {
            const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
            if (press.event != own) return std::nullopt;
            // X reports wheel steps as presses of buttons 4 (up, -1) and 5 (down, +1).
            if (press.detail == XCB_BUTTON_INDEX_4 || press.detail == XCB_BUTTON_INDEX_5) {
                const std::int32_t notches = press.detail == XCB_BUTTON_INDEX_4 ? -1 : 1;
                if (m.scroll.scroll(m.menu, notches, press.root_x, press.root_y)) redraw();
            } else if (press.detail == XCB_BUTTON_INDEX_1) {
                // A click outside the rows closes the menu; the grab reports it.
                if (!m.scroll.press(m.menu, press.root_x, press.root_y)) return close();
            }
            return std::nullopt;
        }
        case XCB_BUTTON_RELEASE: {
            const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(event);
            if (release.event != own || release.detail != XCB_BUTTON_INDEX_1) return std::nullopt;
            // An entry is chosen on release, not on press; zero means no entry was hit, and the
            // menu stays open.
            if (const std::uint64_t entry =
                    m.scroll.release(m.menu, release.root_x, release.root_y);
                entry != 0)
                return close(entry);
            redraw();
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Repeated leave events keep the first deadline, so they cannot postpone the close; entering again
// disarms it. Detached menus have no leave timer.
void NativeX11MenuPopup::update_leave_timer(bool inside) {
    Impl& m = *impl_;
    if (!m.attached()) return;
    if (inside) {
        m.leave_armed = false;
    } else if (!m.leave_armed) {
        m.leave_armed = true;
        m.leave_deadline = m.clock() + kLeaveDelayNs;
    }
}

NativeX11MenuResult NativeX11MenuPopup::expire_leave_timer(std::uint64_t now_ns) {
    // The deadline itself counts as expired: for a deadline of 1000, 999 waits and 1000 closes.
    if (!impl_->leave_armed || now_ns < impl_->leave_deadline) return std::nullopt;
    return close();
}

bool NativeX11MenuPopup::is_open() const {
    return impl_->open();
}

std::uint64_t NativeX11MenuPopup::ticket() const {
    return impl_->menu.request.ticket;
}

bool NativeX11MenuPopup::attached() const {
    return impl_->attached();
}

std::optional<std::uint64_t> NativeX11MenuPopup::leave_deadline() const {
    if (!impl_->leave_armed) return std::nullopt;
    return impl_->leave_deadline;
}

// While this is true, the loop limits its sleep to one 30 ms tick, so a finished preview is
// noticed without an X event.
bool NativeX11MenuPopup::preview_busy() const {
    return impl_->open() && impl_->scroll.preview_state.busy();
}

bool NativeX11MenuPopup::pointer_grabbed() const {
    return impl_->pointer_grabbed;
}

std::uint32_t NativeX11MenuPopup::focus_window() const {
    return impl_->focus.watched ? impl_->focus.window : 0;
}

const Linux::NativeMenuFrame& NativeX11MenuPopup::menu() const {
    return impl_->menu;
}

const NativeX11Window& NativeX11MenuPopup::window() const {
    return impl_->window;
}

const UI::MenuScroll& NativeX11MenuPopup::scroll() const {
    return impl_->scroll;
}

}  // namespace Tesselink::X11
