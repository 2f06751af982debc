// The front-end line dispatcher: the handshake, capabilities, input-context lines and
// the commit acknowledgement.

#include <array>
#include <string>

#include "common/base64.h"
#include "common/fields.h"
#include "common/hex128.h"
#include "common/number_text.h"
#include "host/candidate_anchor.h"
#include "host/candidate_intent.h"
#include "host/commit_request.h"
#include "host/key_transaction.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kCapsPrefix = u"NATIVE_CAPS:";
constexpr std::u16string_view kPing = u"NATIVE_PING";
constexpr std::u16string_view kPong = u"NATIVE_PONG";
constexpr std::u16string_view kPanelTargetPrefix = u"NATIVE_PANEL_TARGET:";
constexpr std::u16string_view kPanelKeyAckPrefix = u"NATIVE_PANEL_KEY_ACK:";
constexpr std::u16string_view kInputContextPrefix = u"INPUT_CONTEXT:";
constexpr std::u16string_view kAnchor2Prefix = u"CAND_ANCHOR2:";
constexpr std::u16string_view kAnchorPrefix = u"CAND_ANCHOR:";
constexpr std::u16string_view kCandidateIntentPrefix = u"CANDIDATE_INTENT:";
constexpr std::u16string_view kResetContext = u"RESET_CONTEXT";
constexpr std::u16string_view kResetContextPrefix = u"RESET_CONTEXT:";
constexpr std::u16string_view kImeActivated0 = u"IME_ACTIVATED:0";
constexpr std::u16string_view kImeActivated1 = u"IME_ACTIVATED:1";
constexpr std::u16string_view kToggleEnglish = u"TOGGLE_ENGLISH";
constexpr std::string_view kEnglishModeOn = "ENGLISH_MODE:1";
constexpr std::string_view kEnglishModeOff = "ENGLISH_MODE:0";

// "INPUT_CONTEXT:" + the context id in 32 hexadecimal units.
constexpr std::size_t kContextIdUnits = 32;
// "NATIVE_PANEL_TARGET:" + context id + ":" + host generation + ":" + target (0, 1 or 2).
constexpr std::size_t kPanelTargetFields = 3;
constexpr std::size_t kPanelTargetContext = 0;
constexpr std::size_t kPanelTargetGeneration = 1;
constexpr std::size_t kPanelTargetKind = 2;
// "NATIVE_PANEL_KEY_ACK:" + Base64 of the panel key line + ":" + handled flag.
constexpr std::size_t kPanelKeyAckFields = 2;
constexpr std::size_t kPanelKeyAckLine = 0;
constexpr std::size_t kPanelKeyAckHandled = 1;
// "COMMIT_ACK:" + Base64 of the request + ":" + applied [+ ":" + counted];
// "COMMIT_ACK2:" always carries all three.
constexpr std::size_t kCommitAckFields = 3;
constexpr std::size_t kCommitAckRequest = 0;
constexpr std::size_t kCommitAckApplied = 1;
constexpr std::size_t kCommitAckCounted = 2;

bool is_flag(std::u16string_view field) {
    return field == u"0" || field == u"1";
}

// The anchor hold survives a new anchor only while the committing key is still down and
// the caret moved within the same kind of rectangle; the anchor it then captures is the
// one the commit left.
bool hold_captures(const AnchorHold& hold, const AnchorBody& current, const AnchorBody& next) {
    if (!hold.key_engaged || hold.captured_by_later_anchor) return false;
    if (next.valid == 0 || next.kind == 0 || next.kind == 4) return false;
    const bool point = next.left == next.right && next.top == next.bottom;
    const bool usable =
        next.bottom > next.top || (next.kind == 1 && next.variant == 3 && next.mode == 1 && point &&
                                   !(next.left == 0 && next.top == 0));
    return usable && next.kind == current.kind && next.variant == current.variant &&
           next.mode == current.mode && next.scale == current.scale;
}

}  // namespace

// The handlers of the front end's lines once the handshake is done, each given the
// line after its prefix.
struct NativeHostRuntime::LineHandlers {
    // The whole line and what follows its prefix.
    struct Line {
        std::u16string_view whole;
        std::u16string_view rest;
    };
    using Handler = bool (*)(NativeHostRuntime&, Line line, std::int64_t now_ns);
    struct Route {
        std::u16string_view prefix;
        bool whole_line;  // the line is exactly the prefix
        Handler handle;
    };

    static bool hello(NativeHostRuntime& runtime, std::u16string_view line, std::int64_t now_ns) {
        Impl& s = *runtime.impl_;
        const auto reply = s.connection.hello(line, s.host_generation, s.host_instance_id);
        if (!reply) return false;
        s.connection.set_ready(s.send(*reply));
        s.connection.saw_line(now_ns);
        if (!s.connection.ready()) return false;
        (void)s.send_ascii(s.live.flags().english ? kEnglishModeOn : kEnglishModeOff);
        (void)runtime.publish_speech_bindings();
        return true;
    }

    // "NATIVE_CAPS:" + capability + the client token; the acknowledged capabilities
    // count only once their acknowledgement went out.
    static bool capability(NativeHostRuntime& runtime, Line line, std::int64_t) {
        Impl& s = *runtime.impl_;
        const auto announced = s.connection.announcement(line.rest);
        if (!announced) return false;
        if (!announced->acknowledgement.empty() && !s.send(announced->acknowledgement))
            return false;
        s.connection.grant(announced->capability);
        return true;
    }

    static bool ping(NativeHostRuntime& runtime, Line, std::int64_t) {
        return runtime.impl_->send(kPong);
    }

    static bool panel_target(NativeHostRuntime& runtime, Line line, std::int64_t) {
        Impl& s = *runtime.impl_;
        const auto fields = split_fields(line.rest, kPanelTargetFields);
        if (!fields || fields->size() != kPanelTargetFields) return false;
        const auto context = parse_hex128((*fields)[kPanelTargetContext]);
        const auto generation = parse_hex128((*fields)[kPanelTargetGeneration]);
        const std::u16string_view target = (*fields)[kPanelTargetKind];
        if (!s.context_bound || !s.bridge.active() || !context || *context != s.bound_context() ||
            !generation || *generation != s.host_generation) {
            return false;
        }
        if (target != u"0" && target != u"1" && target != u"2") return false;
        s.panel_target_confirmed = target != u"0";
        return true;
    }

    static bool panel_key_ack(NativeHostRuntime& runtime, Line line, std::int64_t now_ns) {
        return runtime.acknowledge_panel_key(line.rest, now_ns);
    }

    static bool input_context(NativeHostRuntime& runtime, Line line, std::int64_t) {
        if (line.rest.size() != kContextIdUnits) return false;
        const auto id = parse_hex128(line.rest);
        if (!id || !runtime.bind_input_context(*id)) return false;
        return runtime.refresh();
    }

    static bool key_transaction(NativeHostRuntime& runtime, Line line, std::int64_t now_ns) {
        const auto transaction = parse_key_transaction(line.whole);
        if (!transaction) return false;
        return runtime.process_key_transaction(*transaction, line.whole, now_ns, true);
    }

    static bool anchor(NativeHostRuntime& runtime, Line line, std::int64_t) {
        Impl& s = *runtime.impl_;
        const auto parsed = parse_candidate_anchor(line.whole);
        if (!parsed || !s.context_bound || parsed->context_id != s.bound_context()) return false;
        if (anchor_equal(parsed->body, s.anchor)) return true;
        if (s.anchor_hold.active) {
            if (hold_captures(s.anchor_hold, s.anchor, parsed->body)) {
                s.anchor_hold.anchor = parsed->body;
                s.anchor_hold.captured_by_later_anchor = true;
            } else {
                s.anchor_hold.active = false;
            }
        }
        s.anchor = parsed->body;
        return runtime.refresh();
    }

    static bool legacy_anchor(NativeHostRuntime& runtime, Line line, std::int64_t) {
        Impl& s = *runtime.impl_;
        const auto body = parse_legacy_candidate_anchor(line.whole);
        if (!body) return false;
        if (anchor_equal(*body, s.anchor)) return true;
        s.anchor_hold.active = false;
        s.anchor = *body;
        return runtime.refresh();
    }

    // The line's own stamp and composition id become the intent's stamp and id, so the
    // front end's intents pass the same acceptance as the controller's.
    static bool candidate_intent(NativeHostRuntime& runtime, Line line, std::int64_t) {
        const auto intent = parse_candidate_intent(line.whole);
        if (!intent) return false;
        return runtime.submit_intent(*intent, {});
    }

    static bool commit_ack2(NativeHostRuntime& runtime, Line line, std::int64_t) {
        if (!runtime.impl_->connection.has(FrontEndConnection::Capability::typed_commit_20k))
            return false;
        return runtime.acknowledge_commit(line.rest, true);
    }

    static bool commit_ack(NativeHostRuntime& runtime, Line line, std::int64_t) {
        return runtime.acknowledge_commit(line.rest, false);
    }

    static bool reset_any(NativeHostRuntime& runtime, Line, std::int64_t) { return reset(runtime); }

    // Only the bound context's reset counts.
    static bool reset_context(NativeHostRuntime& runtime, Line line, std::int64_t) {
        const auto id = parse_hex128(line.rest);
        if (!id || *id != runtime.impl_->bound_context()) return false;
        return reset(runtime);
    }

    static bool reset(NativeHostRuntime& runtime) {
        Impl& s = *runtime.impl_;
        s.reset_context(runtime);
        s.emit_motion(SkinMotionInputEvent::kCancel);
        return runtime.refresh();
    }

    static bool activated(NativeHostRuntime& runtime, Line, std::int64_t) {
        (void)runtime.impl_->bridge.set_active(true);
        return runtime.refresh();
    }

    static bool deactivated(NativeHostRuntime& runtime, Line, std::int64_t) {
        Impl& s = *runtime.impl_;
        (void)s.bridge.set_active(false);
        s.reset_context(runtime);
        return runtime.refresh();
    }

    static bool toggle_english(NativeHostRuntime& runtime, Line, std::int64_t now_ns) {
        Impl& s = *runtime.impl_;
        if (s.commits.pending()) return false;
        if (!runtime.toggle_english_mode()) return false;
        if (s.commits.pending() && !runtime.send_pending_commit(now_ns)) return false;
        return runtime.refresh();
    }

    // No prefix is the start of another, so the order does not decide between them.
    static constexpr std::array<Route, 16> kRoutes = {{
        {kCapsPrefix, false, capability},
        {kPing, true, ping},
        {kPanelTargetPrefix, false, panel_target},
        {kPanelKeyAckPrefix, false, panel_key_ack},
        {kInputContextPrefix, false, input_context},
        {kKeyTransactionPrefix, false, key_transaction},
        {kAnchor2Prefix, false, anchor},
        {kAnchorPrefix, false, legacy_anchor},
        {kCandidateIntentPrefix, false, candidate_intent},
        {kCommitAck2Prefix, false, commit_ack2},
        {kCommitAckPrefix, false, commit_ack},
        {kResetContext, true, reset_any},
        {kResetContextPrefix, false, reset_context},
        {kImeActivated1, true, activated},
        {kImeActivated0, true, deactivated},
        {kToggleEnglish, true, toggle_english},
    }};
};

bool NativeHostRuntime::handle_line(std::u16string_view line, std::int64_t now_ns) {
    Impl& s = *impl_;
    if (!s.connection.ready()) return LineHandlers::hello(*this, line, now_ns);
    s.connection.saw_line(now_ns);
    for (const auto& route : LineHandlers::kRoutes) {
        if (route.whole_line ? line == route.prefix : line.starts_with(route.prefix)) {
            return route.handle(*this, {line, line.substr(route.prefix.size())}, now_ns);
        }
    }
    return false;
}

bool NativeHostRuntime::acknowledge_panel_key(std::u16string_view rest, std::int64_t now_ns) {
    Impl& s = *impl_;
    const auto fields = split_fields(rest, kPanelKeyAckFields);
    if (!fields || fields->size() != kPanelKeyAckFields ||
        !is_flag((*fields)[kPanelKeyAckHandled])) {
        return false;
    }
    if (!s.panel_keys.acknowledge((*fields)[kPanelKeyAckLine])) return false;
    const std::optional<DeferredTransaction> held = s.panel_keys.take_held();
    if (!held) return true;
    const DeferredTransaction& deferred = *held;
    if (!s.context_bound || !s.bridge.active() ||
        deferred.transaction.context_id != s.bound_context() ||
        deferred.transaction.host_generation != s.host_generation) {
        return false;
    }
    return process_key_transaction(deferred.transaction, deferred.line, now_ns, true);
}

bool NativeHostRuntime::acknowledge_commit(std::u16string_view rest, bool large) {
    Impl& s = *impl_;
    const auto fields = split_fields(rest, kCommitAckFields);
    if (!fields || fields->size() <= kCommitAckApplied || !s.commits.pending()) return false;
    if (s.commits.line().starts_with("COMMIT_REQUEST2:") != large) return false;
    const std::u16string_view encoded = (*fields)[kCommitAckRequest];
    const auto bytes =
        base64_decode(encoded, large ? kLargeRequestLineBytes : kPlainRequestLineBytes);
    if (!bytes || *bytes != s.commits.line()) return false;
    const std::u16string_view applied = (*fields)[kCommitAckApplied];
    if (!is_flag(applied)) return false;
    if (large && (fields->size() != kCommitAckFields || !is_flag((*fields)[kCommitAckCounted]) ||
                  widen(base64_encode(*bytes)) != encoded)) {
        return false;
    }
    if (applied == u"0") return true;

    const bool counted = fields->size() == kCommitAckFields && (*fields)[kCommitAckCounted] == u"1";
    const CommittingKey key = s.committing_key;
    const bool caret_hold = s.caret_hold;
    s.committing_key = {};
    s.caret_hold = false;
    if (caret_hold && counted) {
        s.anchor_hold = AnchorHold{true, s.anchor, key.key, key.engaged, false};
    }
    if (counted && s.options.typing_statistics) {
        if (const auto request = parse_commit_request(widen(*bytes))) {
            s.options.typing_statistics(request->text, s.engine->scheme(),
                                        format_hex128(request->context_id));
        }
    }

    std::u16string barrier;
    if (large) {
        barrier = format_commit_barrier(*bytes);
    } else {
        barrier = std::u16string(kCommitBarrierPrefix);
        barrier += encoded;
    }
    bool result = s.send(barrier);
    s.commits.clear();
    // Without its barrier the front end does not apply the commit.
    finish_panel_commit(result ? 0 : 2);
    if (s.mode_request.prepared() && result) result = refresh();
    return result;
}

}  // namespace Tesselink::Linux
