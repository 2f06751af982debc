/*
 * Takes one frame at a time off the front of the buffered bytes: the header tells how much is
 * needed, then the payload is decoded into UTF-16.
 */
#include "tests/peers/frame_reader.h"

#include <cstdint>

#include "common/line_frame.h"

namespace Tesselink::Peers {

FrameReader::Status FrameReader::next(std::u16string& line) {
    using namespace Tesselink::Linux;
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    const FrameHeader header = parse_frame_header(buffer_.size(), data, true);
    if (header.status == FrameStatus::invalid) return Status::broken;
    if (header.status == FrameStatus::need_more ||
        buffer_.size() < kFrameHeaderBytes + header.length) {
        return Status::need_more;
    }
    std::optional<std::u16string> decoded =
        decode_frame_payload(header.length, data + kFrameHeaderBytes, header.priority);
    if (!decoded) return Status::broken;
    // Done only after decoding, since `data` points into the buffer; bytes of a following frame
    // stay for the next call.
    buffer_.erase(0, kFrameHeaderBytes + header.length);
    line = std::move(*decoded);
    return Status::line;
}

}  // namespace Tesselink::Peers
