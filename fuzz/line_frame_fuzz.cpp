#include "common/line_frame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

// The input is a stream of frames as the line server receives it; its first
// byte chooses priority mode. Every frame the decoder accepts must encode back
// to a frame that decodes to the same line, and a frame without a byte-order
// mark must encode back to its very bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    if (size == 0) return 0;
    const bool priority_mode = (data[0] & 1) != 0;
    ++data;
    --size;
    while (size > 0) {
        const FrameHeader header = parse_frame_header(size, data, priority_mode);
        if (header.status != FrameStatus::valid) return 0;
        if (header.priority && !priority_mode) std::abort();
        const std::size_t frame_size = kFrameHeaderBytes + header.length;
        if (size < frame_size) return 0;
        const std::optional<std::u16string> line =
            decode_frame_payload(header.length, data + kFrameHeaderBytes, header.priority);
        if (!line) return 0;
        if (is_priority_line(*line) != header.priority) std::abort();

        // A line whose first unit reads as a byte-order mark cannot travel in a
        // frame without one, which is all the encoder writes.
        const bool starts_like_mark =
            !line->empty() && ((*line)[0] == 0xFEFF || (*line)[0] == 0xFFFE);
        if (!line->empty() && !starts_like_mark) {
            const std::optional<std::string> again = encode_frame(*line, true);
            if (!again) std::abort();
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(again->data());
            const FrameHeader reread = parse_frame_header(again->size(), bytes, true);
            if (reread.status != FrameStatus::valid || reread.priority != header.priority) {
                std::abort();
            }
            if (decode_frame_payload(reread.length, bytes + kFrameHeaderBytes, reread.priority) !=
                line) {
                std::abort();
            }
            const bool marked =
                data[4] + (data[5] << 8) == 0xFEFF || data[4] + (data[5] << 8) == 0xFFFE;
            if (!marked &&
                std::string_view(reinterpret_cast<const char*>(data), frame_size) != *again) {
                std::abort();
            }
        }
        data += frame_size;
        size -= frame_size;
    }
    return 0;
}
