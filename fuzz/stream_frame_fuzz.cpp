// Speech stream request frames: any bytes go to decode_stream_frame, which must give
// what the general reader gives. An accepted request encoded again must be the
// reference encoder's frame and decode to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "speech/stream/stream_codec.h"
#include "speech/tests/stream_codec_reference.h"

using Tesselink::Linux::NativeAsr::decode_stream_frame;
using Tesselink::Linux::NativeAsr::decode_stream_request_generally;
using Tesselink::Linux::NativeAsr::encode_stream_request;
using Tesselink::Linux::NativeAsr::kStreamPrefix;
using Tesselink::Linux::NativeAsr::StreamOp;
using Tesselink::Linux::NativeAsr::StreamRequest;
using Tesselink::Linux::NativeAsr::Testing::reference_encode_stream_request;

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
    // The general reader of the same text; the quick reader of plain requests must
    // agree with it.
    std::u16string text(size >= 4 ? (size - 4) / 2 : 0, u'\0');
    for (std::size_t k = 0; k < text.size(); ++k) {
        text[k] = static_cast<char16_t>(data[4 + 2 * k] | (data[5 + 2 * k] << 8));
    }
    if (request && !(decode_stream_request_generally(
                         std::u16string_view(text).substr(kStreamPrefix.size())) == request)) {
        std::abort();
    }
    if (!request) {
        return 0;
    }
    const std::string encoded = encode_stream_request(*request);
    if (encoded != reference_encode_stream_request(*request)) {
        std::abort();
    }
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
