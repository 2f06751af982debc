/*
 * Produces the bytes of one request frame, or an empty string for a request that has no valid
 * frame. The members are gathered as ready-made JSON values under their names, joined into an
 * object, and checked by reading that object back. What passes gets the stream prefix, a four-byte
 * length and two bytes for each UTF-16 unit.
 */
#pragma once

// The request encoder written the plain way: each member quoted to UTF-8 by the JSON
// helpers, the object decoded back to UTF-16 and read again by the general reader.
// Tests and the frame fuzzer hold encode_stream_request, which writes the frame in
// one pass, to it.

#include <map>
#include <optional>
#include <string>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr::Testing {

inline std::string reference_encode_stream_request(const StreamRequest& request) {
    namespace Json = Tesselink::Asr::JsonValues;
    const std::string_view op_name = stream_op_name(request.op);
    if (op_name.empty()) return {};
    const auto units = [](std::string_view ascii) {
        return std::u16string(ascii.begin(), ascii.end());
    };
    const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // The map hands its entries back in byte order of the names, whatever order they were added
    // in, and the member order of the frame rests on that.
    std::map<std::string, std::string> members;
    members["op"] = Json::quote(units(op_name));
    members["session"] = Json::quote(request.session);
    members["request_id"] = Json::quote(request.request_id);
    switch (request.op) {
        case StreamOp::begin:
            // Written only when set, whereas the other flags are written as false too.
            if (request.capsule_preview) members["capsule_preview"] = "true";
            members["context_scope"] = Json::quote(request.context_scope);
            members["observe_corrections"] = flag(request.observe_corrections);
            members["remote_voice"] = flag(request.remote_voice);
            break;
        case StreamOp::voice_context:
            members["context_scope"] = Json::quote(request.context_scope);
            members["include_non_voice"] = flag(request.include_non_voice);
            break;
        case StreamOp::update:
            members["confirmed_length"] = std::to_string(request.confirmed_length);
            members["keep_active"] = flag(request.keep_active);
            members["text"] = Json::quote(request.text);
            break;
        case StreamOp::end:
            members["confirmed_length"] = std::to_string(request.confirmed_length);
            members["learning_final"] = flag(request.learning_final);
            members["learning_raw"] = Json::quote(request.learning_raw);
            members["learning_stage"] = std::to_string(request.learning_stage);
            members["text"] = Json::quote(request.text);
            break;
        default:
            break;
    }
    std::string utf8 = "{";
    for (const auto& [name, value] : members) {
        // A size above 1 means that a member already follows the opening brace.
        if (utf8.size() > 1) utf8 += ',';
        utf8 += Json::quote(units(name)) + ":" + value;
    }
    utf8 += '}';
    const std::optional<std::u16string> json = Storage::decode_utf8(utf8);
    // The limit counts UTF-16 units of the JSON without the prefix. Reading the object back
    // applies the reader's own rules, so the id limits need no second copy here.
    if (!json || json->size() > kMaxRequestJsonUnits || !decode_stream_request_generally(*json)) {
        return {};
    }
    const std::u16string text = std::u16string(kStreamPrefix) + *json;
    // Counts the bytes of prefix and JSON but not the four header bytes: 56 units give 112, sent
    // low byte first as 70 00 00 00.
    const std::uint64_t length = 2 * text.size();
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8)
        frame += static_cast<char>((length >> shift) & 0xFF);
    for (const char16_t unit : text) {
        frame += static_cast<char>(unit & 0xFF);
        frame += static_cast<char>(unit >> 8);
    }
    return frame;
}

}  // namespace Tesselink::Linux::NativeAsr::Testing
