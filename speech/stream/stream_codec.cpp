#include "speech/stream/stream_codec.h"

#include <array>
#include <map>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Linux::NativeAsr {

namespace Json = Tesselink::Asr::JsonValues;

namespace {

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

constexpr std::array<std::string_view, 8> kOpNames = {
    "begin", "voice_context", "update", "end", "heartbeat", "finish", "cancel", "close",
};

std::u16string ascii_units(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string bool_text(bool value) {
    return value ? "true" : "false";
}

// The request in `text`, which holds no unpaired surrogate. With fill false only
// whether it is one is found out, and the request's fields stay empty.
std::optional<StreamRequest> read_stream_request(std::u16string_view text, bool fill = true);

// A request or a reply may start with a byte order mark.
std::u16string_view after_bom(std::u16string_view body) {
    if (!body.empty() && body.front() == 0xFEFF) body.remove_prefix(1);
    return body;
}

}  // namespace

std::string_view stream_op_name(StreamOp op) {
    const auto index = static_cast<std::int64_t>(op);
    if (index < 0 || index >= static_cast<std::int64_t>(kOpNames.size())) {
        return {};
    }
    return kOpNames[static_cast<std::size_t>(index)];
}

std::string encode_stream_request(const StreamRequest& request) {
    const std::string_view op_name = stream_op_name(request.op);
    if (op_name.empty()) {
        return {};
    }
    // Names are ASCII, so byte order of std::string is the wire's member order.
    std::map<std::string, std::string> members;
    members["op"] = Json::quote(ascii_units(op_name));
    members["session"] = Json::quote(request.session);
    members["request_id"] = Json::quote(request.request_id);
    switch (request.op) {
        case StreamOp::begin:
            if (request.capsule_preview) {
                members["capsule_preview"] = "true";
            }
            members["context_scope"] = Json::quote(request.context_scope);
            members["observe_corrections"] = bool_text(request.observe_corrections);
            members["remote_voice"] = bool_text(request.remote_voice);
            break;
        case StreamOp::voice_context:
            members["context_scope"] = Json::quote(request.context_scope);
            members["include_non_voice"] = bool_text(request.include_non_voice);
            break;
        case StreamOp::update:
            members["confirmed_length"] = std::to_string(request.confirmed_length);
            members["keep_active"] = bool_text(request.keep_active);
            members["text"] = Json::quote(request.text);
            break;
        case StreamOp::end:
            members["confirmed_length"] = std::to_string(request.confirmed_length);
            members["learning_final"] = bool_text(request.learning_final);
            members["learning_raw"] = Json::quote(request.learning_raw);
            members["learning_stage"] = std::to_string(request.learning_stage);
            members["text"] = Json::quote(request.text);
            break;
        default:
            break;
    }

    std::size_t size = 2;
    for (const auto& [name, value] : members) {
        size += name.size() + value.size() + 4;  // quotes, colon and comma
    }
    std::string utf8;
    utf8.reserve(size);
    utf8 += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) {
            utf8 += ',';
        }
        first = false;
        utf8 += Json::quote(ascii_units(name));
        utf8 += ':';
        utf8 += value;
    }
    utf8 += '}';

    // Decoded UTF-8 holds no unpaired surrogate: the check reads it as it is.
    const std::optional<std::u16string> json = Storage::decode_utf8(utf8);
    if (!json || json->size() > kMaxRequestJsonUnits || !read_stream_request(*json, false)) {
        return {};
    }

    const std::uint64_t length = 2 * (kStreamPrefix.size() + json->size());
    std::string frame(4 + length, '\0');
    char* at = frame.data();
    for (int shift = 0; shift < 32; shift += 8) {
        *at++ = static_cast<char>((length >> shift) & 0xFF);
    }
    const auto put_units = [&at](std::u16string_view units) {
        for (const char16_t unit : units) {
            at[0] = static_cast<char>(unit & 0xFF);
            at[1] = static_cast<char>((unit >> 8) & 0xFF);
            at += 2;
        }
    };
    put_units(kStreamPrefix);
    put_units(*json);
    return frame;
}

std::optional<StreamRequest> decode_stream_request(std::u16string_view json) {
    // Round-tripping through UTF-8 drops unpaired surrogates and keeps everything else,
    // so text without one is read as it is.
    if (Storage::is_well_formed_utf16(json)) {
        return read_stream_request(json);
    }
    std::optional<std::u16string> text = Storage::decode_utf8(Storage::encode_utf8(json));
    if (!text) {
        return std::nullopt;
    }
    return read_stream_request(*text);
}

namespace {

std::optional<StreamRequest> read_stream_request(std::u16string_view text, bool fill) {
    const std::u16string_view body = after_bom(text);
    const std::optional<nlohmann::json> parsed = Json::parse_object(body, true);
    if (!parsed) {
        return std::nullopt;
    }
    const nlohmann::json& value = *parsed;
    if (!Json::check_string_member(value, "op", true, kNoLimit) ||
        !Json::check_string_member(value, "session", true, kMaxIdUnits) ||
        !Json::check_string_member(value, "request_id", true, kMaxIdUnits)) {
        return std::nullopt;
    }
    for (const std::string_view name : {"remote_voice", "observe_corrections", "include_non_voice",
                                        "keep_active", "learning_final", "capsule_preview"}) {
        if (!Json::check_bool_member(value, name)) {
            return std::nullopt;
        }
    }
    if (!Json::check_string_member(value, "context_scope", false, kMaxIdUnits) ||
        !Json::check_string_member(value, "text", false, kNoLimit) ||
        !Json::check_string_member(value, "learning_raw", false, kNoLimit) ||
        !Json::check_int32_member(value, "confirmed_length") ||
        !Json::check_int32_member(value, "learning_stage")) {
        return std::nullopt;
    }

    const std::u16string op_text = Json::string_member(value, "op");
    std::optional<StreamOp> op;
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        if (op_text == ascii_units(kOpNames[i])) {
            op = static_cast<StreamOp>(i);
        }
    }
    if (!op) {
        return std::nullopt;
    }

    StreamRequest request;
    request.op = *op;
    if (!fill) {
        return request;  // filling cannot fail
    }
    request.session = Json::string_member(value, "session");
    request.request_id = Json::string_member(value, "request_id");
    request.remote_voice = Json::bool_member(value, "remote_voice");
    request.observe_corrections = Json::bool_member(value, "observe_corrections");
    request.include_non_voice = Json::bool_member(value, "include_non_voice");
    request.capsule_preview = *op == StreamOp::begin && Json::bool_member(value, "capsule_preview");
    request.context_scope = Json::string_member(value, "context_scope");
    request.text = Json::string_member(value, "text");
    request.confirmed_length = Json::int_member(value, "confirmed_length");
    request.keep_active = Json::bool_member(value, "keep_active");
    request.learning_raw = Json::string_member(value, "learning_raw");
    request.learning_final = Json::bool_member(value, "learning_final");
    request.learning_stage = Json::int_member(value, "learning_stage");
    return request;
}

}  // namespace

std::optional<StreamRequest> decode_stream_frame(std::string_view frame) {
    if (frame.size() <= 4) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= std::uint64_t{static_cast<unsigned char>(frame[static_cast<std::size_t>(i)])}
                  << (8 * i);
    }
    if (length > kMaxFrameTextBytes || length % 2 != 0 || length != frame.size() - 4) {
        return std::nullopt;
    }
    std::u16string text(length / 2, u'\0');
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto low = static_cast<unsigned char>(frame[4 + 2 * k]);
        const auto high = static_cast<unsigned char>(frame[5 + 2 * k]);
        text[k] = static_cast<char16_t>(low | (high << 8));
    }
    if (!std::u16string_view(text).starts_with(kStreamPrefix)) {
        return std::nullopt;
    }
    return decode_stream_request(std::u16string_view(text).substr(kStreamPrefix.size()));
}

bool validate_stream_reply(const nlohmann::json& value) {
    if (!value.is_object()) {
        return false;
    }
    const auto ok = value.find(Json::key("ok"));
    if (ok == value.end() || !ok->is_boolean()) {
        return false;
    }
    if (!Json::check_string_member(value, "request_id", true, kMaxIdUnits)) {
        return false;
    }
    for (const std::string_view name : {"has_target", "editor_delivered", "end_requested"}) {
        if (!Json::check_bool_member(value, name)) {
            return false;
        }
    }
    for (const std::string_view name :
         {"target_app_id", "target_app_name", "target_reason", "clipboard_text"}) {
        if (!Json::check_string_member(value, name, false, kNoLimit)) {
            return false;
        }
    }
    return true;
}

std::optional<StreamReply> decode_stream_reply(std::string_view line) {
    if (line.size() < 2 || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        line.size() - 1 > kMaxReplyBytes) {
        return std::nullopt;
    }
    std::optional<std::u16string> text = Storage::decode_utf8(line.substr(0, line.size() - 1));
    if (!text) {
        return std::nullopt;
    }
    const std::u16string_view body = after_bom(*text);
    const std::optional<nlohmann::json> parsed = Json::parse_object(body, true);
    if (!parsed || !validate_stream_reply(*parsed)) {
        return std::nullopt;
    }
    const nlohmann::json& value = *parsed;
    StreamReply reply;
    reply.ok = Json::bool_member(value, "ok");
    reply.request_id = Json::string_member(value, "request_id");
    // The well-formed bytes the body was decoded from, without their byte-order mark.
    const std::size_t bom_bytes = body.size() < text->size() ? 3 : 0;
    reply.raw_json = std::string(line.substr(bom_bytes, line.size() - 1 - bom_bytes));
    reply.error = Json::string_member(value, "error");
    reply.has_target = Json::bool_member(value, "has_target");
    reply.target_app_id = Json::string_member(value, "target_app_id");
    reply.target_app_name = Json::string_member(value, "target_app_name");
    reply.target_reason = Json::string_member(value, "target_reason");
    reply.editor_delivered = Json::bool_member(value, "editor_delivered");
    reply.clipboard_text = Json::string_member(value, "clipboard_text");
    reply.end_requested = Json::bool_member(value, "end_requested");
    reply.write_receipt_unknown = false;
    return reply;
}

}  // namespace Tesselink::Linux::NativeAsr
