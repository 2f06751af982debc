/*
 * Shows a panel frame in an X window: chooses its position, renders it into a viewport and manages
 * its window, focus watch and pointer grab. show() either updates the present panel or closes it
 * and builds a new one; the frame and work area are stored first, because render() reads them and
 * leaves the scroll offsets and bar rectangles behind for later calls. close() undoes the steps on
 * the server and ends in reset(), which replaces the shared state as a whole. Events are stamped
 * from the stored frame, so they have to be made before that reset.
 */
#include "display/x11/native_x11_panel_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "display/x11/native_x11_panel_window_impl.h"
#include "display/x11/xcb_event_clock.h"
#include "display/x11/xcb_reply_routines.h"
#include "ui/port/panel_renderer.h"

namespace Tesselink::X11 {
namespace {

constexpr std::string_view kPanelTitle = "Tesselink Native Panel";
constexpr std::uint16_t kGrabMask =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION;
// Flag in the first word of WM_NORMAL_HINTS saying that the user chose the position, which window
// managers usually honour instead of placing the window themselves.
constexpr std::uint32_t kUsPosition = 1;
constexpr std::uint32_t kSizeHintWords = 18;
constexpr std::int32_t kThinnestBar = 4;
constexpr std::int32_t kThickestBar = 16;
constexpr std::int32_t kShortestThumb = 18;

// The kind treated as a normal window: it may be kept above others and can give up its grab, while
// the other kinds get a menu window.
bool ordinary(const Linux::NativePanelFrame& frame) {
    return frame.kind == Linux::PanelKind::kSymbols;
}

// One axis of the placement: into [origin, origin + length - size], the origin
// winning when the image is larger than the area.
std::int64_t clamp_axis(std::int64_t value, std::int64_t origin, std::int64_t length,
                        std::int64_t size) {
    if (value < origin) return origin;
    return std::min(value, origin + length - size);
}

// A shared far edge counts as inside: a panel 200 wide at x 800 fits an area from 0 to 1000.
bool inside_area(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                 const UI::MenuRect& area) {
    return x >= area.x && y >= area.y && x + w <= std::int64_t{area.x} + area.width &&
           y + h <= std::int64_t{area.y} + area.height;
}

struct Thumb {
    std::int32_t length = 0;
    std::int32_t travel = 0;
};

// The thumb of a bar over `track` pixels for `visible` of `content` pixels.
Thumb thumb_for(std::int32_t visible, std::int32_t content, std::int32_t track) {
    // The thumb is kept long enough to hit, yet within the track. Showing 400 of 1600 pixels on a
    // track of 396 gives length 99 and travel 297; showing 100 of 10000 on a track of 96 gives 0,
    // raised to 18 with travel 78.
    std::int32_t shortest = 1;
    if (track <= 1)
        track = 1;
    else
        shortest = std::min(track, kShortestThumb);
    auto length = static_cast<std::int32_t>(std::int64_t{visible} * track / content);
    if (length < shortest) return {shortest, track - shortest};
    // Reached only when the view is larger than the content; render() asks for a bar only in the
    // opposite case.
    if (length > track) return {track, 0};
    return {length, track - length};
}

// Clips the rectangle to the image first, so an absent bar, all zero, paints nothing. The colour
// word is copied in the machine's byte order: B, G, R, A in memory on a little-endian machine.
void paint(std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height,
           const Linux::PanelRect& rect, std::uint32_t argb) {
    const std::int32_t top = std::max(0, static_cast<std::int32_t>(rect.y));
    const std::int32_t bottom = std::min(height, static_cast<std::int32_t>(rect.y + rect.height));
    const std::int32_t left = std::max(0, static_cast<std::int32_t>(rect.x));
    const std::int32_t right = std::min(width, static_cast<std::int32_t>(rect.x + rect.width));
    for (std::int32_t row = top; row < bottom; ++row)
        for (std::int32_t column = left; column < right; ++column)
            std::memcpy(pixels.data() + (std::size_t(row) * width + column) * 4, &argb, 4);
}

}  // namespace

Linux::NativePanelScreenPoint place_panel(Linux::NativePanelScreenPoint requested,
                                          std::int32_t width, std::int32_t height,
                                          UI::MenuRect area, std::optional<UI::MenuRect> avoid,
                                          std::int32_t gap, std::optional<UI::MenuRect> toolbar) {
    // Widened so that the sums with positions, sizes and the gap run in 64 bits and cannot wrap.
    const std::int64_t w = width;
    const std::int64_t h = height;
    // Edges that only touch do not overlap.
    const auto overlaps = [&](std::int64_t x, std::int64_t y, const UI::MenuRect& r) {
        return x < std::int64_t{r.x} + r.width && x + w > r.x && y < std::int64_t{r.y} + r.height &&
               y + h > r.y;
    };
    std::int64_t x = clamp_axis(requested.x, area.x, area.width, w);
    std::int64_t y = clamp_axis(requested.y, area.y, area.height, h);
    if (avoid) {
        const UI::MenuRect& r = *avoid;
        if (overlaps(x, y, r) && w <= area.width && h <= area.height) {
            // Each spot changes one coordinate and keeps the other. A 200 × 100 panel at (100,
            // 290) over a rectangle at (100, 300) of 50 × 20 with gap 4 goes below, to (100, 324).
            // In an area that ends at y 400 its bottom would be 424, so it goes above, to (100,
            // 196).
            const std::int64_t spots[4][2] = {
                {x, std::int64_t{r.y} + r.height + gap},
                {x, std::int64_t{r.y} - h - gap},
                {std::int64_t{r.x} + r.width + gap, y},
                {std::int64_t{r.x} - w - gap, y},
            };
            for (const auto& spot : spots) {
                // The toolbar is tested only for these spots; a request that already clears
                // `avoid` is returned without looking at it.
                if (inside_area(spot[0], spot[1], w, h, area) &&
                    !(toolbar && overlaps(spot[0], spot[1], *toolbar))) {
                    x = spot[0];
                    y = spot[1];
                    break;
                }
            }
        }
    }
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

NativeX11PanelWindow::NativeX11PanelWindow() : impl_(std::make_unique<Impl>()) {}

// Defaulted here because unique_ptr needs the complete Impl to delete it. close() is not called on
// this path.
NativeX11PanelWindow::~NativeX11PanelWindow() = default;

void NativeX11PanelWindow::show(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                                std::uint32_t colormap, Linux::NativePanelFrame&& frame,
                                const NativeX11Placement& anchor, UI::MenuRect work_area,
                                std::optional<UI::MenuRect> avoid, std::int32_t gap,
                                std::optional<UI::MenuRect> toolbar) {
    Impl& p = *impl_;
    // On an update the window, its position, the grab, the focus watch and the scroll offsets live
    // on; otherwise close() below wipes them.
    const bool update = p.shown() && p.frame.panel_generation == frame.panel_generation &&
                        p.frame.kind == frame.kind && p.frame.alive == frame.alive;
    if (update) {
        // A press begun on the old content is forgotten, so render() no longer draws its item as
        // pressed.
        if (frame.panel_revision != p.frame.panel_revision) {
            p.pressed_item = 0;
            p.pressed_revision = 0;
        }
    } else {
        (void)close();  // a replaced panel reports nothing
        // Tested after the close, so that a frame with generation 0 still takes down the panel on
        // screen.
        if (frame.panel_generation == 0) return;
    }
    // On the update path this leaves the shown panel as it was; on the other path it has already
    // been closed.
    if (!Linux::flag_set(frame.alive)) return;

    const auto armed = arm_io_guard(on);
    if (!update) {
        if (ordinary(frame)) {
            p.window.create_panel_window(on, visual, depth, colormap);
        } else {
            p.window.create_menu_window(on, visual, depth, colormap);
            check_request(
                on, xcb_change_property_checked(on.connection(), XCB_PROP_MODE_REPLACE,
                                                p.window.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                                8, static_cast<std::uint32_t>(kPanelTitle.size()),
                                                kPanelTitle.data())
                        .sequence);
        }
        // Paired with focus.restore() in close(), which has already run for a replaced panel.
        p.focus.start(on);
        if (ordinary(frame) && frame.stay_on_top) p.window.set_keep_above(true);
    } else if (ordinary(frame) && frame.stay_on_top != p.frame.stay_on_top) {
        p.window.set_keep_above(frame.stay_on_top);
    }
    // The old frame is needed up to here for the comparisons above. After the move only p.frame
    // may be read, not the parameter.
    p.frame = std::move(frame);
    p.frame_texts_valid = UI::panel_texts_valid(p.frame);
    p.anchor = anchor;
    p.work_area = work_area;

    const std::optional<NativePixelImage> image = render();
    // The window already exists at this point, so it has to be torn down before the exception
    // leaves.
    if (!image) {
        (void)close();
        throw NativeXcbResourceFailed{};
    }
    const std::int64_t w = image->width;
    const std::int64_t h = image->height;
    const UI::MenuRect& area = p.work_area;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // A moved panel and the clipboard stay where they are on an update and are only pulled back
    // into the work area, since the new image may be larger: at x 900 in an area from 0 to 1000, a
    // width of 150 gives x 850. Other panels are placed afresh from the frame's origin.
    if (update && (p.moved || p.frame.kind == Linux::PanelKind::kClipboard)) {
        x = clamp_axis(p.window.x, area.x, area.width, w);
        y = clamp_axis(p.window.y, area.y, area.height, h);
    } else {
        const Linux::NativePanelScreenPoint at =
            place_panel(p.frame.origin, image->width, image->height, area, avoid, gap, toolbar);
        x = at.x;
        y = at.y;
    }
    // Comes before the map request below, so a new window has its image and position when it
    // appears.
    p.window.present_image(*image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                           p.anchor);

    if (!update) {
        xcb_connection_t* c = on.connection();
        if (ordinary(p.frame)) {
            // The words not set here stay zero. The property is written before the map because
            // window managers read it when the window asks to be mapped.
            std::uint32_t hints[kSizeHintWords] = {};
            hints[0] = kUsPosition;
            hints[1] = static_cast<std::uint32_t>(x);
            hints[2] = static_cast<std::uint32_t>(y);
            check_request(
                on, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, p.window.window,
                                                XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                                                32, kSizeHintWords, hints)
                        .sequence);
        }
        // Must come before grab_pointer(): X refuses a grab on a window that is not viewable.
        check_request(on, xcb_map_window_checked(c, p.window.window).sequence);
        p.window.mapped = true;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        check_request(on, xcb_configure_window_checked(c, p.window.window,
                                                       XCB_CONFIG_WINDOW_STACK_MODE, &above)
                              .sequence);
        // The soft keyboard is typed on beside the application: it never grabs.
        if (!ordinary(p.frame) && p.frame.kind != Linux::PanelKind::kSoftKeyboard &&
            !grab_pointer()) {
            (void)close();
            throw NativeXcbResourceFailed{};
        }
    }
    // Runs on updates too, so a change of modal_layer takes effect at once. A modal panel stays up
    // even if its grab is refused, and a window or scrollbar drag in progress keeps its grab
    // through the update.
    if (ordinary(p.frame)) {
        if (p.frame.modal_layer)
            (void)grab_pointer();
        else if (!p.dragging && p.bar_axis == Impl::kNoBar)
            release_pointer();
    }
    on.flush_checked();
}

std::optional<Linux::NativePanelEvent> NativeX11PanelWindow::close() {
    Impl& p = *impl_;
    // A window can exist without a shown panel when show() fails between creating it and storing
    // the frame. It is still destroyed then, but no event is returned, as the generation is 0.
    if (!p.shown() && p.window.window == 0) return std::nullopt;
    // Made first, because reset() erases the generation and revision it carries.
    const Linux::NativePanelEvent closed = make_event(Linux::NativePanelEvent::kCloseRequest);
    NativeXcbConnection* on = p.window.connection;
    // A failing request is kept back until reset() has run, so the state is cleared either way;
    // the exception then takes the place of the close event.
    std::exception_ptr failure;
    if (on != nullptr && on->is_connected()) {
        try {
            const auto armed = arm_io_guard(*on);
            if (p.pointer_grabbed) {
                check_request(
                    *on, xcb_ungrab_pointer_checked(on->connection(), XCB_CURRENT_TIME).sequence);
                p.pointer_grabbed = false;
            }
            p.focus.restore(*on);
            p.window.hide();
            // The application window may be gone already: its BadWindow is expected.
            sync_allowing_gone_windows(*on,
                                       {p.window.window, p.focus.watched ? p.focus.window : 0});
            p.window.destroy();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    reset();
    if (failure) std::rethrow_exception(failure);
    if (closed.panel_generation == 0) return std::nullopt;
    return closed;
}

// Clears the grab flag without an ungrab request, which is why close() releases the pointer before
// calling it.
void NativeX11PanelWindow::reset() {
    *impl_ = Impl{};
}

std::optional<NativePixelImage> NativeX11PanelWindow::render() {
    Impl& p = *impl_;
    std::optional<UI::SurfaceImage> full =
        p.frame_texts_valid
            ? UI::render_checked_panel_surface(p.frame, p.hover_item, p.pressed_item)
            : std::nullopt;
    // An empty work area leaves no viewport to draw. show() and repaint() turn the empty result
    // into an exception.
    if (!full || p.work_area.width <= 0 || p.work_area.height <= 0) return std::nullopt;
    const std::int32_t wc = full->width;
    const std::int32_t hc = full->height;
    p.content_width = wc;
    p.content_height = hc;
    const std::int32_t w = std::min(wc, p.work_area.width);
    const std::int32_t h = std::min(hc, p.work_area.height);
    // Cleared before the early return below, so that a panel that now fits keeps no bars from an
    // earlier render.
    p.bars = {};
    // The content or work area may have changed since the last render. With content 900 wide in a
    // view of 600 the largest offset is 300, so 350 becomes 300; content that fits forces the
    // offset to 0.
    p.scroll_x = p.scroll_x < 0 ? 0 : std::min(p.scroll_x, wc - w);
    p.scroll_y = p.scroll_y < 0 ? 0 : std::min(p.scroll_y, hc - h);
    if (wc <= p.work_area.width && hc <= p.work_area.height) return full;

    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    const std::uint8_t* source = full->pixels->data();
    // Copied row by row because the source has its own stride, while the viewport is packed at w *
    // 4 bytes a row.
    for (std::int32_t row = 0; row < h; ++row)
        std::memcpy(
            pixels->data() + std::size_t(row) * w * 4,
            source + std::size_t(p.scroll_y + row) * full->stride + std::size_t(p.scroll_x) * 4,
            std::size_t(w) * 4);

    // Scale 1.3 gives 5.2, rounded up to 6; scale 5 gives 20, held at 16.
    const auto thickness = static_cast<std::int32_t>(
        std::clamp(std::ceil(4 * p.frame.scale), double{kThinnestBar}, double{kThickestBar}));
    const bool vertical = hc > h;
    const bool horizontal = wc > w;
    if (vertical) {
        // With both bars present each track stops short of the corner, so that they do not
        // overlap.
        const std::int32_t track = horizontal ? h - thickness : h;
        const Thumb thumb = thumb_for(h, hc, track);
        p.bars.vertical_track = {double(w - thickness), 0, double(thickness), double(track)};
        // The offset is mapped onto the thumb's travel. For 400 of 1600 pixels on a track of 400
        // the thumb is 100 long with travel 300: offset 600 of 1200 puts it at 150, and 1200 at
        // 300, flush with the track's end.
        p.bars.vertical_thumb = {double(w - thickness),
                                 std::trunc(double(p.scroll_y) * thumb.travel / double(hc - h)),
                                 double(thickness), double(thumb.length)};
    }
    if (horizontal) {
        const std::int32_t track = vertical ? w - thickness : w;
        const Thumb thumb = thumb_for(w, wc, track);
        p.bars.horizontal_track = {0, double(h - thickness), double(track), double(thickness)};
        p.bars.horizontal_thumb = {std::trunc(double(p.scroll_x) * thumb.travel / double(wc - w)),
                                   double(h - thickness), double(thumb.length), double(thickness)};
    }
    const std::uint32_t track_colour = p.frame.dark ? kDarkTrack : kTrack;
    const std::uint32_t thumb_colour = p.frame.dark ? kDarkThumb : kThumb;
    // Tracks go first, as they would otherwise cover their thumbs.
    paint(*pixels, w, h, p.bars.vertical_track, track_colour);
    paint(*pixels, w, h, p.bars.horizontal_track, track_colour);
    paint(*pixels, w, h, p.bars.vertical_thumb, thumb_colour);
    paint(*pixels, w, h, p.bars.horizontal_thumb, thumb_colour);
    return NativePixelImage{w, h, w * 4, std::move(pixels)};
}

void NativeX11PanelWindow::repaint() {
    Impl& p = *impl_;
    if (!p.shown()) return;
    const std::optional<NativePixelImage> image = render();
    if (!image) throw NativeXcbResourceFailed{};
    NativeXcbConnection* on = p.window.connection;
    if (on == nullptr) throw NativeXcbResourceFailed{};
    const auto armed = arm_io_guard(*on);
    // The position is used as it stands; pulling the panel back into the work area is left to
    // show().
    p.window.present_image(*image, p.window.x, p.window.y, p.anchor);
    on->flush_checked();
}

bool NativeX11PanelWindow::grab_pointer() {
    Impl& p = *impl_;
    // Makes repeated calls harmless, as show() asks again on each update of a modal panel.
    if (p.pointer_grabbed) return true;
    NativeXcbConnection* on = p.window.connection;
    if (p.window.window == 0 || on == nullptr) return false;
    const auto armed = arm_io_guard(*on);
    // Without owner events every press of the desktop comes here, relative to the
    // panel: that is how a press outside is seen.
    const auto cookie =
        xcb_grab_pointer(on->connection(), 0, p.window.window, kGrabMask, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    const auto reply = checked_reply<xcb_grab_pointer_reply_t>(*on, cookie.sequence);
    // A refusal, for instance because another client holds the pointer, arrives as a status and
    // not as an X error. It gives false, and the caller decides whether that is fatal.
    p.pointer_grabbed = reply->status == XCB_GRAB_STATUS_SUCCESS;
    return p.pointer_grabbed;
}

void NativeX11PanelWindow::release_pointer() {
    Impl& p = *impl_;
    // The other kinds, and a modal ordinary panel, hold their grab until close.
    const bool releases = p.frame.kind == Linux::PanelKind::kSoftKeyboard ||
                          (ordinary(p.frame) && !p.frame.modal_layer);
    NativeXcbConnection* on = p.window.connection;
    if (!p.pointer_grabbed || !releases || on == nullptr) return;
    const auto armed = arm_io_guard(*on);
    check_request(*on, xcb_ungrab_pointer_checked(on->connection(), XCB_CURRENT_TIME).sequence);
    // Cleared only after the request was checked, so a failed ungrab leaves the flag set and
    // close() tries again.
    p.pointer_grabbed = false;
    on->flush_checked();
}

std::optional<UI::MenuRect> NativeX11PanelWindow::keyboard_rect() const {
    const Impl& p = *impl_;
    // Tests mapped rather than shown(), because the frame is stored before its window is mapped.
    if (!p.window.mapped || p.frame.kind != Linux::PanelKind::kSoftKeyboard) return std::nullopt;
    return UI::MenuRect{p.window.x, p.window.y, p.window.image.width, p.window.image.height};
}

// Takes generation and revision from the frame stored now. After reset() the generation is 0,
// which close() reads as no panel.
Linux::NativePanelEvent NativeX11PanelWindow::make_event(std::uint32_t code) const {
    Linux::NativePanelEvent event;
    event.kind = code;
    event.panel_generation = impl_->frame.panel_generation;
    event.panel_revision = impl_->frame.panel_revision;
    event.value = 0;
    event.time = XcbEventClock::now_ms();
    return event;
}

bool NativeX11PanelWindow::shown() const {
    return impl_->shown();
}
// The reference points into state that is overwritten in place: show() and close() change what it
// refers to.
const Linux::NativePanelFrame& NativeX11PanelWindow::frame() const {
    return impl_->frame;
}
const NativeX11Window& NativeX11PanelWindow::window() const {
    return impl_->window;
}
const NativeX11PanelBars& NativeX11PanelWindow::bars() const {
    return impl_->bars;
}
bool NativeX11PanelWindow::pointer_grabbed() const {
    return impl_->pointer_grabbed;
}
bool NativeX11PanelWindow::moved() const {
    return impl_->moved;
}
bool NativeX11PanelWindow::dragging() const {
    return impl_->dragging;
}
std::int64_t NativeX11PanelWindow::hover_item() const {
    return impl_->hover_item;
}
std::int64_t NativeX11PanelWindow::pressed_item() const {
    return impl_->pressed_item;
}
// The stored id counts only while it is watched; close() applies the same test before it names the
// window.
std::uint32_t NativeX11PanelWindow::focus_window() const {
    return impl_->focus.watched ? impl_->focus.window : 0;
}
std::int32_t NativeX11PanelWindow::scroll_x() const {
    return impl_->scroll_x;
}
std::int32_t NativeX11PanelWindow::scroll_y() const {
    return impl_->scroll_y;
}

}  // namespace Tesselink::X11
