/*
 * Builds the record as packed little-endian bytes: the header, one 12-byte index entry per widget,
 * then the widget records. Index offsets count from the first widget record, not from the start of
 * the header. Overridden counts, offsets and lengths change only the number written, never where
 * the bytes go.
 */
#include "skin/tests/support/status_bar_writer.h"

#include "skin/tests/support/candidate_record_writer.h"

namespace Tesselink::Skin::Fixtures {

namespace {

// Each kind starts with 12 bytes of anchor, position and size. One image makes 16; kind 11 adds a
// further four bytes and the 64-byte caption for 84; kind 13 has three images, a count and the
// caption: 12 + 12 + 4 + 64 = 92.
std::size_t natural_length(std::uint16_t kind) {
    switch (kind) {
        case 11:
            return 84;
        case 13:
            return 92;
        default:
            return 16;
    }
}

}  // namespace

std::string status_bar_widget_record(const StatusBarWidgetSpec& widget) {
    std::string out = le32(widget.anchor) + le16(static_cast<std::uint16_t>(widget.x)) +
                      le16(static_cast<std::uint16_t>(widget.y)) + le16(widget.width) +
                      le16(widget.height);
    if (widget.kind == 13) {
        out += le32(widget.images[0]) + le32(widget.images[1]) + le32(widget.images[2]);
        out += le32(3);
        out += utf16_field(widget.caption);
    } else if (widget.kind == 11) {
        out += le32(widget.images[0]) + le32(0) + utf16_field(widget.caption);
    } else {
        out += le32(widget.images[0]);
    }
    // Shortening may cut through a field: a length of 14 leaves half of the image number of a
    // 16-byte record.
    out.resize(widget.record_length.value_or(natural_length(widget.kind)), '\0');
    return out;
}

std::string status_bar_record(const StatusBarHeader& header,
                              const std::vector<StatusBarWidgetSpec>& widgets,
                              std::optional<std::uint32_t> count) {
    std::string out = le32(header.mode) + le16(header.margin_top) + le16(header.margin_bottom) +
                      le16(header.margin_left) + le16(header.margin_right);
    out += std::string(12, '\0');
    out += le16(static_cast<std::uint16_t>(header.width)) +
           le16(static_cast<std::uint16_t>(header.height));
    out += le32(header.background);
    out += le32(count.value_or(static_cast<std::uint32_t>(widgets.size())));
    std::string data;
    for (const auto& widget : widgets) {
        const std::string record = status_bar_widget_record(widget);
        out += le16(widget.code) + le16(widget.kind);
        // Must be read before the record is appended, when the size of the data is still this
        // record's start: two 92-byte records get offsets 0 and 92.
        out += le32(widget.offset.value_or(static_cast<std::uint32_t>(data.size())));
        out += le32(widget.length.value_or(static_cast<std::uint32_t>(record.size())));
        data += record;
    }
    // Records were collected apart from the index so that its entries stay contiguous.
    return out + data;
}

std::string default_status_bar_record() {
    std::vector<StatusBarWidgetSpec> widgets;
    for (std::uint16_t i = 0; i < 11; ++i) {
        StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(38 + i);
        // A step of 27 is a 20-pixel button and a gap of 7. The last button ends at 276 + 20 =
        // 296, leaving the same 6 pixels at the right as at the left.
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + i, 0, 0};
        widgets.push_back(widget);
    }
    return status_bar_record(StatusBarHeader{}, widgets);
}

}  // namespace Tesselink::Skin::Fixtures
