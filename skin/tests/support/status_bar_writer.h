#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writer of the status-bar widget record of a skin: the 36-byte header, the
// index and the widget records, little-endian and packed.
namespace Tesselink::Skin::Fixtures {

struct StatusBarHeader {
    std::uint32_t mode = 0;
    std::uint16_t margin_top = 0;
    std::uint16_t margin_bottom = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_right = 0;
    std::int16_t width = 302;
    std::int16_t height = 32;
    std::uint32_t background = 61;
};

struct StatusBarWidgetSpec {
    std::uint16_t code = 38;
    std::uint16_t kind = 13;  // 11 MUTIL, 13 IMAGE_BUTTON, 14 IMAGE
    std::uint32_t anchor = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 20;
    std::uint16_t height = 20;
    std::array<std::uint32_t, 3> images{};
    std::u16string caption;  // UTF-16LE in a 64-byte field
    // Cut or zero-padded to this length; default the kind's own (84, 92, 16).
    std::optional<std::size_t> record_length;
    std::optional<std::uint32_t> offset;  // default: where the writer put the record
    std::optional<std::uint32_t> length;  // default: the record's length
};

// The widget record alone.
[[nodiscard]] std::string status_bar_widget_record(const StatusBarWidgetSpec& widget);

// Header, index and records; `count` overrides the number of index entries
// written into the header (the index itself always has one entry per widget).
[[nodiscard]] std::string status_bar_record(const StatusBarHeader& header,
                                            const std::vector<StatusBarWidgetSpec>& widgets,
                                            std::optional<std::uint32_t> count = std::nullopt);

// The built-in default skin's toolbar: a 302 × 32 window on background 61 with
// eleven 20 × 20 image buttons at y 6, x = 6, 33, … 276, codes 38 to 48.
[[nodiscard]] std::string default_status_bar_record();

}  // namespace Tesselink::Skin::Fixtures
