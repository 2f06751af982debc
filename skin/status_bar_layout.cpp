/*
 * Turns a little-endian status-bar record into widgets with absolute window positions. The parser
 * checks the header and the index, then follows index entries into the data area behind them,
 * skipping entries it cannot use. The steps after that depend on each other: the loop counts item
 * widgets, that count can widen the window, anchoring needs the final width, and sorting needs the
 * anchored positions.
 */
#include "skin/status_bar_layout.h"
#include "skin/byte_order.h"

#include <algorithm>
#include <string_view>

namespace Tesselink::Skin {

namespace {

// The widget count at offset 32 is the header's last field, so the index begins at byte 36. With
// two 12-byte entries the data area starts at 36 + 24 = 60.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kIndexEntrySize = 12;
constexpr std::size_t kCaptionSize = 64;
constexpr int kFirstItemCode = 38;
constexpr int kLastItemCode = 48;

// Smallest record that read_widget can read for a kind. Captioned kinds need the caption offset
// plus 64 bytes: 20 + 64 = 84 and 28 + 64 = 92. An image ends after its single resource number, at
// 12 + 4 = 16. A new field in read_widget must be matched here.
std::uint64_t minimum_length(std::uint16_t kind) {
    switch (kind) {
        case kStatusBarWidgetMulti:
            return 84;
        case kStatusBarWidgetImageButton:
            return 92;
        case kStatusBarWidgetImage:
            return 16;
        default:
            return 0;  // not a widget kind
    }
}

// The reset matters most for the late refusal, when the geometry has already been filled in.
bool fail(StatusBarLayout& layout, std::string* error, const char* message) {
    layout = StatusBarLayout{};
    if (error) *error = message;
    return false;
}

// Does no bounds checks: the caller must have compared the record's length with
// minimum_length(kind). The coordinates stay relative to the anchor until place() runs.
StatusBarWidget read_widget(std::uint16_t code, std::uint16_t kind, const char* record,
                            const Linux::SkinTextDecoders& decoders) {
    StatusBarWidget widget;
    widget.code = code;
    widget.anchor = load_le32(record);
    widget.x = load_le16_signed(record + 4);
    widget.y = load_le16_signed(record + 6);
    widget.width = load_le16(record + 8);
    widget.height = load_le16(record + 10);
    std::size_t caption = 0;
    if (kind == kStatusBarWidgetImageButton) {
        widget.images = {load_le32(record + 12), load_le32(record + 16), load_le32(record + 20)};
        caption = 28;
    } else {
        widget.images[0] = load_le32(record + 12);
        caption = kind == kStatusBarWidgetMulti ? 20 : 0;
    }
    widget.multi = kind == kStatusBarWidgetMulti;
    widget.image_only = kind == kStatusBarWidgetImage;
    // Zero can stand for "no caption" because offset 0 holds the anchor.
    if (caption != 0 && decoders.wide_field) {
        widget.text = decoders.wide_field(std::string_view(record + caption, kCaptionSize));
    }
    return widget;
}

// Anchors 0 to 8 number a 3 × 3 grid row by row. Right and bottom offsets run inward from the
// edge: anchor 5 (column 2, row 1) with x = 30, y = 4 in a 200 × 40 window gives x = 170, y = 24.
// Larger anchors keep the stored coordinates, as anchor 0 does.
void place(StatusBarWidget& widget, std::int32_t width, std::int32_t height) {
    if (widget.anchor > 8) return;
    const std::int32_t column = static_cast<std::int32_t>(widget.anchor % 3);
    const std::int32_t row = static_cast<std::int32_t>(widget.anchor / 3);
    if (column == 1) widget.x += width / 2;
    if (column == 2) widget.x = width - widget.x;
    if (row == 1) widget.y += height / 2;
    if (row == 2) widget.y = height - widget.y;
}

}  // namespace

bool parse_status_bar_widgets(std::size_t size, const char* bytes, StatusBarLayout* layout,
                              std::string* error, const Linux::SkinTextDecoders& decoders) {
    if (!layout) return false;
    *layout = StatusBarLayout{};
    if (size < kHeaderSize || !bytes) return fail(*layout, error, kStatusBarTooShort);
    const std::uint32_t count = load_le32(bytes + 32);
    if (count > kStatusBarWidgetLimit) return fail(*layout, error, kStatusBarBadCount);
    // 64 bits throughout: an offset or length near 2^32 must not wrap back into
    // the header or the index.
    const std::uint64_t data_start = kHeaderSize + std::uint64_t{kIndexEntrySize} * count;
    if (data_start > size) return fail(*layout, error, kStatusBarIndexOutOfBounds);

    layout->mode = load_le32(bytes);
    layout->margin_top = load_le16(bytes + 4);
    layout->margin_bottom = load_le16(bytes + 6);
    layout->margin_left = load_le16(bytes + 8);
    layout->margin_right = load_le16(bytes + 10);
    layout->width = layout->design_width = load_le16_signed(bytes + 24);
    layout->height = layout->design_height = load_le16_signed(bytes + 26);
    layout->background_resource = static_cast<std::int32_t>(load_le32(bytes + 28));

    std::int32_t item_widgets = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* entry = bytes + kHeaderSize + std::size_t{kIndexEntrySize} * i;
        const std::uint16_t code = load_le16(entry);
        const std::uint16_t kind = load_le16(entry + 2);
        const std::uint64_t start = data_start + load_le32(entry + 4);
        const std::uint64_t length = load_le32(entry + 8);
        const std::uint64_t minimum = minimum_length(kind);
        // The start is tested first so that size - start cannot wrap below zero. A bad entry drops
        // only its own widget.
        if (minimum == 0 || start > size || length > size - start || length < minimum) continue;
        layout->widgets.push_back(read_widget(code, kind, bytes + start, decoders));
        if (kind != kStatusBarWidgetImage && code >= kFirstItemCode && code <= kLastItemCode) {
            ++item_widgets;
        }
    }
    if (layout->widgets.empty()) return fail(*layout, error, kStatusBarNoWidgets);

    // With a stored width of 60 and side margins of 10, a cell is 40, and five items give 5 * 40 +
    // 20 = 220. Without items, or with margins that use up the cell, the stored width stands.
    if (layout->mode == 1) {
        const std::int32_t cell = layout->design_width - layout->margin_left - layout->margin_right;
        if (item_widgets > 0 && cell > 0) {
            layout->width = cell * item_widgets + layout->margin_left + layout->margin_right;
        }
    }
    for (auto& widget : layout->widgets) place(widget, layout->width, layout->height);
    // Stable, so that equal positions keep file order and toolbar item indices
    // stay the same from run to run.
    std::stable_sort(layout->widgets.begin(), layout->widgets.end(),
                     [](const StatusBarWidget& a, const StatusBarWidget& b) {
                         return a.y != b.y ? a.y < b.y : a.x < b.x;
                     });
    return true;
}

std::string default_toolbar_item_name(int code) {
    switch (code) {
        case 38:
            return "inputMode";
        case 39:
            return "halfFull";
        case 40:
            return "punctuation";
        case 41:
            return "softKeyboard";
        case 42:
            return "account";
        case 43:
            return "skinManager";
        case 44:
            return "symbol";
        case 45:
            return "search";
        case 46:
            return "doublePinyin";
        case 47:
            return "simplifiedTraditional";
        case 48:
            return "toolbox";
        case kStatusBarEditButtonCode:
            return "editStatusBar";
        default:
            return {};
    }
}

bool is_status_icon_resource(int number) {
    return number >= 62 && number <= 80;
}

}  // namespace Tesselink::Skin
