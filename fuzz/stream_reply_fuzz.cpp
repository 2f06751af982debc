// Speech stream reply lines: any bytes go to decode_stream_reply, which must give what
// the general reader gives. An accepted reply written again by the serving side's
// encoder must decode to the same fields, and its record alone must be written the
// same with and without raw members to carry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "speech/stream/stream_codec.h"

using Tesselink::Linux::NativeAsr::decode_stream_reply;
using Tesselink::Linux::NativeAsr::decode_stream_reply_generally;
using Tesselink::Linux::NativeAsr::encode_stream_reply;
using Tesselink::Linux::NativeAsr::StreamReply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<StreamReply> reply = decode_stream_reply(line);
    // Plain replies are read a quicker way, which must agree with the general reader.
    if (!(reply == decode_stream_reply_generally(line))) {
        std::abort();
    }
    if (!reply) {
        return 0;
    }
    const std::string encoded = encode_stream_reply(*reply);
    if (encoded.empty()) {
        // Only a line that grew past the limit may be refused.
        if (reply->raw_json.size() < 0x80000) {
            std::abort();
        }
        return 0;
    }
    // The record alone is written without parsing its line again; through the raw
    // members, with "{ }", it must be the same line.
    StreamReply alone = *reply;
    alone.raw_json = "{}";
    StreamReply spaced = *reply;
    spaced.raw_json = "{ }";
    if (encode_stream_reply(alone) != encode_stream_reply(spaced)) {
        std::abort();
    }
    std::optional<StreamReply> again = decode_stream_reply(encoded);
    if (!again) {
        std::abort();
    }
    again->raw_json = reply->raw_json;
    if (!(*again == *reply)) {
        std::abort();
    }
    return 0;
}
