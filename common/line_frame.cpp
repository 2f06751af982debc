/*
 * Turns lines of UTF-16 text into length-prefixed frames and back, with separate size limits for
 * normal and priority lines. A sender goes through encode_frame, which relies on check_frame_text
 * for the verdict and the size. A receiver first passes its buffered bytes to parse_frame_header
 * and, once the whole payload has arrived, hands that to decode_frame_payload. Both directions
 * classify a line by its prefix through is_priority_line, so the header flag and the text must
 * agree.
 */
#include "common/line_frame.h"

#include <bit>
#include <cstring>

namespace Tesselink::Linux {
namespace {

// Limits in code units: 0x34400 bytes make 107008 units, 0x20000 bytes make 65536.
constexpr std::size_t kMaxFrameUnits = kMaxPriorityPayloadBytes / 2;
constexpr std::size_t kMaxNormalUnits = kMaxNormalPayloadBytes / 2;

// An odd length is refused because a UTF-16 unit takes two bytes.
bool length_acceptable(std::uint32_t length, bool priority) {
    const std::uint32_t limit = priority ? kMaxPriorityPayloadBytes : kMaxNormalPayloadBytes;
    return length != 0 && length <= limit && length % 2 == 0;
}

}  // namespace

bool is_priority_line(std::u16string_view line) {
    for (std::u16string_view prefix : kPriorityLinePrefixes) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

FrameHeader parse_frame_header(std::size_t buffered, const std::uint8_t* data, bool priority_mode) {
    if (buffered < kFrameHeaderBytes) return {};
    // Bytes 06 00 00 80 give 0x80000006: a priority frame with 6 payload bytes.
    const std::uint32_t header = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                 std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    FrameHeader result;
    result.length = header & ~kFramePriorityBit;
    result.priority = (header & kFramePriorityBit) != 0;
    const bool acceptable =
        (!result.priority || priority_mode) && length_acceptable(result.length, result.priority);
    result.status = acceptable ? FrameStatus::valid : FrameStatus::invalid;
    return result;
}

FrameCheck check_frame_text(std::u16string_view line, bool priority_mode) {
    FrameCheck check;
    check.frame_bytes = 2 * line.size() + kFrameHeaderBytes;
    // Above the larger limit neither kind can fit; the lower normal limit is tested once the
    // prefix is known.
    if (line.empty() || line.size() > kMaxFrameUnits) return check;
    if (is_priority_line(line)) {
        check.ok = priority_mode;
    } else {
        check.ok = line.size() <= kMaxNormalUnits;
    }
    return check;
}

std::optional<std::string> encode_frame(std::u16string_view line, bool priority_mode) {
    const FrameCheck check = check_frame_text(line, priority_mode);
    if (!check.ok) return std::nullopt;
    std::uint32_t header = static_cast<std::uint32_t>(2 * line.size());
    if (is_priority_line(line)) header |= kFramePriorityBit;
    std::string frame;
    frame.resize(check.frame_bytes);
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
        frame[i] = static_cast<char>((header >> (8 * i)) & 0xFF);
    }
    // The wire is little-endian UTF-16: on such a machine the units are the bytes.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(frame.data() + kFrameHeaderBytes, line.data(), 2 * line.size());
        return frame;
    }
    std::size_t at = kFrameHeaderBytes;
    for (char16_t unit : line) {
        frame[at++] = static_cast<char>(unit & 0xFF);
        frame[at++] = static_cast<char>(unit >> 8);
    }
    return frame;
}

std::optional<std::u16string> decode_frame_payload(std::uint32_t length,
                                                   const std::uint8_t* payload, bool priority) {
    if (!length_acceptable(length, priority)) return std::nullopt;
    const auto unit_at = [payload](std::size_t at, bool big_endian) {
        const char16_t low = payload[big_endian ? at + 1 : at];
        const char16_t high = payload[big_endian ? at : at + 1];
        return static_cast<char16_t>(low | high << 8);
    };
    // Read as little-endian, the bytes FE FF give 0xFFFE, the mark of a big-endian payload; FF FE
    // give 0xFEFF.
    const char16_t first = unit_at(0, false);
    const bool has_mark = first == 0xFEFF || first == 0xFFFE;
    if (priority && has_mark) return std::nullopt;
    const bool big_endian = has_mark && first == 0xFFFE;

    std::u16string line;
    // The mark is not part of the line; a normal payload of the mark alone yields an empty line.
    const std::size_t start = has_mark ? 2 : 0;
    if (std::endian::native == std::endian::little && !big_endian) {
        line.resize((length - start) / 2);
        std::memcpy(line.data(), payload + start, length - start);
    } else {
        line.reserve(length / 2);
        for (std::size_t at = start; at < length; at += 2) line.push_back(unit_at(at, big_endian));
    }
    // A priority prefix in a normal frame is refused just like a priority frame without one.
    if (is_priority_line(line) != priority) return std::nullopt;
    if (priority) {
        // Priority text is plain ASCII without NUL.
        for (char16_t unit : line) {
            if (unit < 1 || unit > 127) return std::nullopt;
        }
    }
    return line;
}

}  // namespace Tesselink::Linux
