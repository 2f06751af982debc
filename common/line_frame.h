#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frame every line travels in between the fcitx5 add-on and the host: a
// little-endian 32-bit header (bits 0-30 payload length in bytes, bit 31 the
// priority flag) followed by the line as UTF-16 code units. All functions are
// pure and may be called from any thread.
namespace Tesselink::Linux {

inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::uint32_t kMaxNormalPayloadBytes = 0x20000;
inline constexpr std::uint32_t kMaxPriorityPayloadBytes = 0x34400;
inline constexpr std::size_t kMaxNormalFrameBytes = kFrameHeaderBytes + kMaxNormalPayloadBytes;
inline constexpr std::size_t kMaxPriorityFrameBytes = kFrameHeaderBytes + kMaxPriorityPayloadBytes;
inline constexpr std::uint32_t kFramePriorityBit = 0x80000000u;

// Lines starting with one of these prefixes travel only in priority frames.
inline constexpr std::u16string_view kPriorityLinePrefixes[] = {
    u"COMMIT_REQUEST2:",
    u"KEY_RESULT2:",
    u"COMMIT_ACK2:",
    u"COMMIT_BARRIER2:",
};

enum class FrameStatus {
    need_more,  // fewer than 4 bytes buffered
    invalid,    // the header breaks a rule: the connection must be dropped
    valid,      // acceptable; the frame is complete once 4 + length bytes are buffered
};

struct FrameHeader {
    FrameStatus status = FrameStatus::need_more;
    std::uint32_t length = 0;  // payload bytes (31-bit value)
    bool priority = false;
};

struct FrameCheck {
    std::size_t frame_bytes = 0;  // 2 * units + 4, also for refused lines
    bool ok = false;
};

[[nodiscard]] bool is_priority_line(std::u16string_view line);

// Reads the header at the start of `data`. A priority header is refused while
// `priority_mode` is off.
[[nodiscard]] FrameHeader parse_frame_header(std::size_t buffered, const std::uint8_t* data,
                                             bool priority_mode);

// Whether `line` may be framed by the host with priority mode as given.
[[nodiscard]] FrameCheck check_frame_text(std::u16string_view line, bool priority_mode);

// The whole frame (header and little-endian payload, no byte-order mark), or
// nothing when check_frame_text refuses the line.
[[nodiscard]] std::optional<std::string> encode_frame(std::u16string_view line, bool priority_mode);

// The line carried by a payload of `length` bytes, or nothing when the payload
// breaks a rule of its frame kind.
[[nodiscard]] std::optional<std::u16string> decode_frame_payload(std::uint32_t length,
                                                                 const std::uint8_t* payload,
                                                                 bool priority);

}  // namespace Tesselink::Linux
