// Speech stream request frames: any bytes go to decode_stream_frame. An accepted
// request encoded again must decode to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "speech/stream/stream_codec.h"

using Tesselink::Linux::NativeAsr::decode_stream_frame;
using Tesselink::Linux::NativeAsr::encode_stream_request;
using Tesselink::Linux::NativeAsr::StreamOp;
using Tesselink::Linux::NativeAsr::StreamRequest;

namespace {

// The record as the encoder sees it: only the members its operation writes.
StreamRequest written_part(const StreamRequest& request) {
    StreamRequest out;
    out.op = request.op;
    out.session = request.session;
    out.request_id = request.request_id;
    switch (request.op) {
        case StreamOp::begin:
            out.capsule_preview = request.capsule_preview;
            out.context_scope = request.context_scope;
            out.observe_corrections = request.observe_corrections;
            out.remote_voice = request.remote_voice;
            break;
        case StreamOp::voice_context:
            out.context_scope = request.context_scope;
            out.include_non_voice = request.include_non_voice;
            break;
        case StreamOp::update:
            out.confirmed_length = request.confirmed_length;
            out.keep_active = request.keep_active;
            out.text = request.text;
            break;
        case StreamOp::end:
            out.confirmed_length = request.confirmed_length;
            out.learning_final = request.learning_final;
            out.learning_raw = request.learning_raw;
            out.learning_stage = request.learning_stage;
            out.text = request.text;
            break;
        default:
            break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const std::optional<StreamRequest> request = decode_stream_frame(frame);
    if (!request) {
        return 0;
    }
    const std::string encoded = encode_stream_request(*request);
    if (encoded.empty()) {
        // Members the frame left out are written with their defaults, so only a frame
        // close to the limit may grow past it.
        if (frame.size() < 0x40000 - 1024) {
            std::abort();
        }
        return 0;
    }
    const std::optional<StreamRequest> again = decode_stream_frame(encoded);
    if (!again || !(*again == written_part(*request))) {
        std::abort();
    }
    const std::string twice = encode_stream_request(*again);
    if (twice != encoded) {
        std::abort();
    }
    return 0;
}
