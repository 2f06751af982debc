// Menu and panel surfaces over frames drawn from the input: a panel frame (sizes,
// scales, raw-byte texts, items, commands, strokes) through render_panel_surface and
// panel_item_at, and a menu frame through a sequence of MenuScroll operations and
// render_menu. Nothing may crash, and no image may pass what a surface can carry.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "skin/tests/support/pinned_fonts.h"
#include "ui/port/menu_renderer.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/panel_renderer.h"

namespace {

using namespace Tesselink;

// Initialised before the first input runs; a failure to pin is reported on entry to the fuzz
// target.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ui surface: %s\n", what);
    std::abort();
}

// Reads the input front to back; past its end every value is 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // At the end of the input the position stays put, so reads may go on without limit and every
    // count drawn from them is 0.
    std::uint32_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u16() { return u8() | u8() << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
    bool flag() { return (u8() & 1) != 0; }

    // Mostly a value in lo..lo + span, sometimes one that breaks every rule.
    double number(double lo, double span) {
        // The four highest picks return an extreme value and read nothing more. Otherwise two more
        // bytes set the place in the span and the low two bits of the pick add up to 0.75, so the
        // upper bound can be passed: number(0, 40) with pick 2 and 65535 gives 40.5.
        const std::uint32_t pick = u8();
        if (pick == 0xFF) return std::nan("");
        if (pick == 0xFE) return std::numeric_limits<double>::infinity();
        if (pick == 0xFD) return -1e300;
        if (pick == 0xFC) return 1e300;
        return lo + span * double(u16()) / 65535.0 + (pick & 3) * 0.25;
    }

    std::int32_t coordinate() {
        // A first byte of 0xFF lets through the full 32-bit range; otherwise the result lies in
        // -2000..9999, for example 5000 gives 3000 and an exhausted input gives -2000.
        if (u8() == 0xFF) return std::int32_t(u32());
        return std::int32_t(u16() % 12000) - 2000;
    }

    std::string bytes(std::size_t most) {
        std::string out;
        const std::size_t n = u8() % (most + 1);
        // Stopping at the end of the input keeps a long requested length from padding the text
        // with zero bytes.
        for (std::size_t i = 0; i < n && at_ < size_; ++i) out.push_back(char(u8()));
        return out;
    }

    Linux::PanelRect rect() {
        // Braces evaluate the four reads from left to right. The sizes start at -2, so slightly
        // negative rectangles occur as well as empty ones.
        return {number(-20, 400), number(-20, 400), number(-2, 300), number(-2, 300)};
    }
    std::optional<Linux::PanelRect> maybe_rect() {
        if (!flag()) return std::nullopt;
        return rect();
    }
    Linux::PanelColour maybe_colour() {
        if (!flag()) return std::nullopt;
        return u32();
    }

    double scale() {
        // Picks 0 to 10 choose from the table, which includes 0 and -1 on purpose for the refusal
        // paths; larger picks fall through to number, which can also give NaN or infinity. An
        // exhausted input gets scale 1.
        static const double kScales[] = {1, 1.5, 2, 0.5, 4, 1.25, 3, 0.4, 4.5, 0, -1};
        const std::uint32_t pick = u8();
        if (pick < sizeof kScales / sizeof kScales[0]) return kScales[pick];
        return number(0, 5);
    }

    std::string icon() {
        static const char* const kIcons[] = {
            "", "check_on", "radio_off", "toolbar_settings", "symbol_search", "missing"};
        // Values 0 to 5 take a listed name and 6 takes up to 12 raw bytes, so both known and
        // arbitrary names reach the renderer.
        const std::uint32_t pick = u8() % 7;
        if (pick < 6) return kIcons[pick];
        return bytes(12);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Shared by the panel and the menu. No image counts as a refusal and passes; an image that is
// returned must be non-empty, tightly packed at four bytes a pixel and within the byte limit.
void check_image(const std::optional<UI::SurfaceImage>& image) {
    if (!image) return;
    if (image->width < 1 || image->height < 1 || image->stride != image->width * 4) {
        fail("image geometry");
    }
    if (!image->pixels ||
        image->pixels->size() != std::size_t(image->stride) * std::size_t(image->height)) {
        fail("pixel buffer size");
    }
    // Widened before multiplying, so that a huge image cannot wrap around and look small.
    if (std::uint64_t(image->stride) * std::uint64_t(image->height) > UI::kMaxSurfaceBytes) {
        fail("image past 16 MiB");
    }
}

Linux::PanelItem read_item(Reader& in) {
    Linux::PanelItem item;
    // Ids stay in 0..5 and may repeat between items; the hit test check in fuzz_panel relies on
    // this range.
    item.id = std::int64_t(in.u8() % 6);
    item.text = in.bytes(24);
    item.tooltip = in.bytes(24);
    item.rect = in.rect();
    // The second flag is read only when the first is set, so an item is disabled only by a set
    // flag followed by a clear one.
    item.enabled = !in.flag() || in.flag();
    item.selected = in.flag();
    item.font_size = in.number(0, 40);
    item.colour = in.maybe_colour();
    // The signed remainder keeps the sign of the byte, giving kinds from -13 to 13: 0xFF becomes
    // -1 and 0x80, which is -128, becomes -2.
    item.kind = std::int32_t(std::int8_t(in.u8())) % 14;
    item.icon = in.icon();
    item.detail = in.bytes(16);
    item.alignment = std::int32_t(in.u8() % 4);
    item.multiline = in.flag();
    item.bold = in.flag();
    item.text_colour = in.maybe_colour();
    item.fill = in.maybe_colour();
    item.selected_fill = in.maybe_colour();
    item.clip = in.maybe_rect();
    item.top_layer = in.flag();
    item.text_rect = in.maybe_rect();
    item.detail_rect = in.maybe_rect();
    item.hover_fill = in.maybe_colour();
    item.pressed_fill = in.maybe_colour();
    item.border = in.maybe_colour();
    item.radius = in.number(-2, 40);
    item.opacity = in.number(-0.1, 1.2);
    return item;
}

Linux::PanelDrawCommand read_command(Reader& in) {
    Linux::PanelDrawCommand command;
    command.kind = std::int32_t(in.u8() % 4);
    command.rect = in.rect();
    command.text = in.bytes(24);
    command.colour = in.u32();
    command.radius = in.number(-5, 50);
    command.font_size = in.number(0, 80);
    command.icon = in.icon();
    command.alignment = std::int32_t(in.u8() % 4);
    command.bold = in.flag();
    command.stroke_colour = in.maybe_colour();
    command.stroke_width = in.number(-1, 40);
    command.overlay = in.flag();
    return command;
}

// Fields are drawn in a fixed order from one byte stream, so moving or adding a read changes what
// every saved input means from that point on.
void fuzz_panel(Reader& in) {
    Linux::NativePanelFrame f;
    f.kind = in.u8() % 6;
    f.custom_layout = in.flag();
    f.width = in.number(60, 700);
    f.height = in.number(30, 500);
    f.scale = in.scale();
    f.dark = in.flag();
    f.title = in.bytes(32);
    f.footer = in.bytes(32);
    f.input_text = in.bytes(48);
    f.input_placeholder = in.bytes(16);
    f.input_field = in.flag();
    f.input_multiline = in.flag();
    f.show_input_box = in.flag();
    f.tooltips = in.flag();
    f.modal_layer = in.flag();
    f.footer_multiline = in.flag();
    f.input_icon = in.icon();
    f.input_text_inset = in.number(-10, 600);
    f.input_font_size = in.number(0, 70);
    f.footer_font_size = in.number(0, 70);
    f.footer_alignment = std::int32_t(in.u8() % 4);
    f.input_fill = in.maybe_colour();
    f.input_text_colour = in.maybe_colour();
    f.input_border = in.maybe_colour();
    f.drawing_background = in.maybe_colour();
    f.stroke_colour = in.maybe_colour();
    f.footer_colour = in.maybe_colour();
    f.drawing_area = in.maybe_rect();
    f.input_rect = in.maybe_rect();
    f.close_rect = in.maybe_rect();
    f.footer_rect = in.maybe_rect();
    f.viewport = in.maybe_rect();
    const std::size_t items = in.u8() % 12;
    for (std::size_t i = 0; i < items; ++i) f.items.push_back(read_item(in));
    const std::size_t commands = in.u8() % 8;
    for (std::size_t i = 0; i < commands; ++i) f.commands.push_back(read_command(in));
    const std::size_t strokes = in.u8() % 6;
    for (std::size_t i = 0; i < strokes; ++i) {
        Linux::PanelStroke stroke;
        // Strokes of no points or a single point are kept, since the renderer has to cope with
        // them too.
        const std::size_t points = in.u8() % 20;
        for (std::size_t k = 0; k < points; ++k) {
            stroke.push_back({in.number(-20, 400), in.number(-20, 400)});
        }
        f.strokes.push_back(std::move(stroke));
    }
    // Drawn from the same range as the item ids, so they may name an item that is absent or one
    // that is repeated.
    const std::int64_t hovered = std::int64_t(in.u8() % 6);
    const std::int64_t pressed = std::int64_t(in.u8() % 6);
    const auto image = UI::render_panel_surface(f, hovered, pressed);
    check_image(image);
    // Sizes round up: 300.5 wide at scale 1.5 is 450.75 and must give 451 pixels. The conversion
    // to integers runs only when there is an image, so refused NaN or infinite sizes are never
    // converted.
    if (image && (image->width != std::int32_t(std::ceil(f.width * f.scale)) ||
                  image->height != std::int32_t(std::ceil(f.height * f.scale)))) {
        fail("panel image size");
    }
    for (int i = 0; i < 4; ++i) {
        const std::int64_t hit = UI::panel_item_at(f, in.number(-10, 720), in.number(-10, 520));
        // Besides the ids 0 to 5, -1 is the one other answer allowed.
        if (hit < -1 || hit > 5) fail("hit outside the item ids");
    }
}

UI::MenuItem read_entry(Reader& in, std::uint64_t& command) {
    UI::MenuItem entry;
    const std::size_t length = in.u8() % 140;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t pick = in.u8();
        // Picks below 0xF0 give 0x20 to 0x10F. The others draw from below 0x120000, which takes in
        // surrogates and values past the last code point, 0x10FFFF.
        entry.label.push_back(pick < 0xF0 ? wchar_t(0x20 + pick) : wchar_t(in.u32() % 0x120000));
    }
    // The counter is shared by entries and children, so non-zero commands are unique and run from
    // 1 up to its final value; 0 is given to the rest.
    entry.command = in.flag() ? 0 : ++command;
    return entry;
}

void fuzz_menu(Reader& in) {
    Linux::NativeMenuFrame f;
    f.request.dark = in.flag();
    std::uint64_t command = 0;
    const std::size_t entries = in.u8() % 18;
    auto picture = std::make_shared<UI::MenuPreview>();
    // Width falls in -2..697 and height in -2..497. When either is not positive, the pixels stay
    // empty.
    picture->width = std::int32_t(in.u16() % 700) - 2;
    picture->height = std::int32_t(in.u16() % 500) - 2;
    if (picture->width > 0 && picture->height > 0) {
        const std::size_t bytes = std::size_t(picture->width) * std::size_t(picture->height) * 4;
        // The half-length buffer makes a picture whose pixels do not match its stated size.
        picture->pixels.assign(in.flag() ? bytes : bytes / 2, std::uint8_t(in.u8()));
    }
    const std::shared_ptr<const UI::MenuPreview> shared = picture;
    const bool previews = in.flag();
    for (std::size_t i = 0; i < entries; ++i) {
        UI::MenuItem entry = read_entry(in, command);
        // The second byte is read only when the first divides by 3, and then gives at most 29
        // children. On an exhausted input both are 0, so there are none.
        const std::size_t children = in.u8() % 3 == 0 ? in.u8() % 30 : 0;
        for (std::size_t k = 0; k < children; ++k) {
            UI::MenuItem child = read_entry(in, command);
            // The callback holds its own reference to the picture, so the pixels outlive this
            // function if a preview job is still using them.
            if (previews) child.preview = [shared] { return shared; };
            entry.children.push_back(std::move(child));
        }
        f.request.items.push_back(std::move(entry));
        // One hint is added for each entry, which keeps the two lists the same length.
        f.shortcut_hints.push_back(std::u16string(in.u8() % 6, char16_t(in.u16())));
    }

    UI::MenuScroll m;
    const double scale = in.scale();
    // The work area's size in 64 bits: a raw 32-bit coordinate plus the margin overflows.
    const auto work_extent = [&in] {
        // Ordinary coordinates shift from -2000..9999 to 0..11999. A raw 2147483000 would reach
        // 2147485000 and is clamped to 2147483647.
        return std::int32_t(
            std::clamp<std::int64_t>(std::int64_t(in.coordinate()) + 2000, INT32_MIN, INT32_MAX));
    };
    const std::int32_t work_x = in.coordinate();
    const std::int32_t work_y = in.coordinate();
    const std::int32_t work_width = work_extent();
    const UI::MenuRect work{work_x, work_y, work_width, work_extent()};
    UI::MenuRect menu{in.coordinate(), in.coordinate(), 0, 0};
    // This branch sizes the menu to its entries: 3 entries at scale 1.5 give 303 by 165. The tests
    // on scale come first because NaN, infinite or huge products cannot be converted to a 32-bit
    // integer.
    if (in.flag() && std::isfinite(scale) && scale > 0 && scale < 8) {
        menu.width = std::int32_t(std::ceil(202 * scale));
        menu.height = std::int32_t(std::ceil((double(entries) * 32 + 14) * scale));
    } else {
        // Here the size is unrelated to the entries and may be negative or enormous.
        menu.width = in.coordinate();
        menu.height = in.coordinate();
    }
    // Has to come before the steps below, which work on the placed menu and compare images with
    // its bounds.
    m.configure(work, menu, scale);
    // A preview that is already there, so that placement runs without a job.
    if (in.flag()) {
        // The + 1 keeps the divisor above zero when no entry got a command, and lets the wanted
        // command be 0 or any number handed out.
        m.preview_state.wanted = in.u8() % (command + 1);
        m.preview_state.result = shared;
    }

    const std::size_t steps = in.u8() % 24;
    for (std::size_t i = 0; i < steps; ++i) {
        // Points are taken relative to the menu's current position, so they fall inside it as well
        // as well outside, wherever it was placed.
        const double x = menu.x + in.number(-300, 1200);
        const double y = menu.y + in.number(-300, 1200);
        switch (in.u8() % 9) {
            case 0:
                (void)m.hover(f, x, y);
                break;
            case 1:
                (void)m.press(f, x, y);
                break;
            case 2:
                (void)m.release(f, x, y);
                break;
            case 3:
                (void)m.scroll(f, std::int32_t(std::int8_t(in.u8())), x, y);
                break;
            case 4:
                m.move_selection(f, in.flag() ? 1 : -1, std::int32_t(in.u32()));
                break;
            case 5:
                (void)m.selected_entry(f);
                break;
            case 6:
                (void)m.take_preview_result();
                break;
            // Values 7 and 8 both land here, so drawing is twice as likely as any other step and
            // sees the state that earlier steps left.
            default: {
                const auto image = UI::render_menu(m, f, f.shortcut_hints);
                check_image(image);
                if (image) {
                    if (image->width != m.bounds.width || image->height != m.bounds.height) {
                        fail("menu image and bounds differ");
                    }
                    // The side limit is separate from the byte limit in check_image: 5000 by 100
                    // pixels is only 2000000 bytes but is still too wide.
                    if (image->width > UI::kMaxMenuImageSide ||
                        image->height > UI::kMaxMenuImageSide) {
                        fail("menu image past 4096 pixels a side");
                    }
                }
                break;
            }
        }
        // Checked after every kind of step, even for a menu without entries.
        if (m.visible_rows() < 1 || m.visible_rows() > 10) fail("visible rows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kFontsPinned) fail("fonts not pinned");
    Reader in(data, size);
    // The low bit of the first byte picks the surface; an empty input goes to the menu.
    if (in.flag()) {
        fuzz_panel(in);
    } else {
        fuzz_menu(in);
    }
    // Preview jobs of this input end before the next one starts.
    if (!UI::wait_for_menu_preview_jobs(std::chrono::seconds(5))) fail("a preview job hangs");
    return 0;
}
