#include "speech/stream/interaction_exchange.h"

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Linux::NativeAsr {

namespace Json = Tesselink::Asr::JsonValues;
using Tesselink::Asr::InteractionRequestKind;

namespace {

std::optional<StreamOp> op_of(InteractionRequestKind kind) {
    switch (kind) {
        case InteractionRequestKind::begin:
            return StreamOp::begin;
        case InteractionRequestKind::update:
            return StreamOp::update;
        case InteractionRequestKind::end:
            return StreamOp::end;
        case InteractionRequestKind::finish:
        case InteractionRequestKind::finish_secondary:
            return StreamOp::finish;
        case InteractionRequestKind::close:
            return StreamOp::close;
        case InteractionRequestKind::cancel:
            return StreamOp::cancel;
        case InteractionRequestKind::heartbeat:
            return StreamOp::heartbeat;
        case InteractionRequestKind::voice_context:
            return StreamOp::voice_context;
        default:
            return std::nullopt;
    }
}

// Engaged when the member is there at all, holding its boolean value (false for
// another kind); empty when it is missing.
std::optional<bool> present_bool(const nlohmann::json& object, std::string_view name) {
    if (!object.contains(Json::key(name))) {
        return std::nullopt;
    }
    return Json::bool_member(object, name);
}

}  // namespace

std::optional<StreamRequest> to_stream_request(const Tesselink::Asr::InteractionRequest& request,
                                               std::u16string context_scope) {
    const std::optional<StreamOp> op = op_of(request.kind);
    if (!op) {
        return std::nullopt;
    }
    StreamRequest out;
    out.op = *op;
    out.session = request.session;
    out.text = request.text;
    out.confirmed_length = request.confirmed_length;
    out.remote_voice = request.remote_voice;
    out.observe_corrections = request.observe_corrections;
    out.keep_active = request.keep_active;
    out.include_non_voice = request.include_non_voice;
    out.learning_raw = request.learning_raw;
    out.learning_final = request.learning_final;
    out.learning_stage = request.learning_stage;
    out.capsule_preview = *op == StreamOp::begin && request.capsule_preview;
    if (*op == StreamOp::begin || *op == StreamOp::voice_context) {
        out.context_scope = std::move(context_scope);
    }
    return out;
}

Tesselink::Asr::InteractionResult make_interaction_result(const StreamReply& reply) {
    const std::optional<std::u16string> raw = Storage::decode_utf8(reply.raw_json);
    if (!raw) {
        return {};
    }
    const std::optional<nlohmann::json> object = Json::parse_object(*raw, false);
    if (!object) {
        return {};
    }
    Tesselink::Asr::InteractionResult result;
    result.ok = reply.ok;
    result.has_target = reply.has_target;
    result.end_requested = reply.end_requested;
    result.editor_delivered = reply.editor_delivered;
    result.clipboard_text = reply.clipboard_text;
    result.target_app_name = reply.target_app_name;
    result.target_app_id = reply.target_app_id;
    result.target_reason = reply.write_receipt_unknown ? "write_receipt_unknown"
                                                       : Storage::encode_utf8(reply.target_reason);
    result.defer_delivery = Json::bool_member(*object, "defer_delivery");
    result.has_input_focus = present_bool(*object, "has_input_focus");
    result.input_focus_known = present_bool(*object, "input_focus_known");
    result.correction_available = Json::bool_member(*object, "correction_available");
    result.correction_reason =
        Storage::encode_utf8(Json::string_member(*object, "correction_reason"));
    const auto scene = object->find(Json::key("scene"));
    if (scene != object->end() && scene->is_object()) {
        std::optional<nlohmann::json> plain = Json::decoded(*scene);
        if (!plain) {
            return {};
        }
        result.scene = std::move(*plain);
    }
    result.target_missing = false;
    return result;
}

Tesselink::Asr::InteractionExchange interaction_exchange(std::weak_ptr<Client> client,
                                                         ContextScopeSource scope_source) {
    return [client = std::move(client), scope_source = std::move(scope_source)](
               const Tesselink::Asr::InteractionRequest& request,
               std::function<void(const Tesselink::Asr::InteractionResult&)> callback) {
        const std::shared_ptr<Client> live = client.lock();
        if (!live) {
            callback(Tesselink::Asr::InteractionResult{});
            return;
        }
        std::u16string scope;
        if ((request.kind == InteractionRequestKind::begin ||
             request.kind == InteractionRequestKind::voice_context) &&
            scope_source) {
            scope = scope_source();
        }
        std::optional<StreamRequest> stream = to_stream_request(request, std::move(scope));
        if (!stream) {
            callback(Tesselink::Asr::InteractionResult{});
            return;
        }
        live->submit(std::move(*stream),
                     [callback = std::move(callback)](const StreamReply& reply) {
                         callback(make_interaction_result(reply));
                     });
    };
}

}  // namespace Tesselink::Linux::NativeAsr
