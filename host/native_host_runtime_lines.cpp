// The front-end line dispatcher: the handshake, capabilities, input-context lines and
// the commit acknowledgement.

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

constexpr std::u16string_view kHelloPrefix = u"NATIVE_HELLO:1:";
constexpr std::u16string_view kReadyPrefix = u"NATIVE_READY:1:";
constexpr std::u16string_view kCapsPrefix = u"NATIVE_CAPS:";
constexpr std::u16string_view kCapsAckPrefix = u"NATIVE_CAPS_ACK:";
constexpr std::u16string_view kTypedCommit20k = u"TYPED_COMMIT_20K:";
constexpr std::u16string_view kPanelKeyOrdered = u"PANEL_KEY_ORDERED_1:";
constexpr std::u16string_view kCandidateMode = u"CANDIDATE_MODE_1:";
constexpr std::u16string_view kCandidateLetters = u"CANDIDATE_LETTERS_1:";
constexpr std::u16string_view kCandidateCorrection = u"CANDIDATE_CORRECTION_1:";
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

constexpr std::size_t kHelloUnits = 47;
constexpr std::size_t kTokenUnits = 32;
constexpr std::size_t kPanelKeyLineBytes = 1024;

std::u16string widen(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

bool is_flag(std::u16string_view field) {
    return field == u"0" || field == u"1";
}

// "NATIVE_CAPS:" + capability + token, the whole line.
bool is_capability(std::u16string_view line, std::u16string_view capability,
                   std::u16string_view token) {
    if (!line.starts_with(kCapsPrefix)) return false;
    line.remove_prefix(kCapsPrefix.size());
    if (!line.starts_with(capability)) return false;
    line.remove_prefix(capability.size());
    return line == token;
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

bool NativeHostRuntime::handle_line(std::u16string_view line, std::int64_t now_ns) {
    Impl& s = *impl_;
    if (!s.ready) {
        if (line.size() != kHelloUnits || !line.starts_with(kHelloPrefix)) return false;
        const auto high = parse_unsigned_utf16(line.substr(15, 16), 16);
        const auto low = parse_unsigned_utf16(line.substr(31, 16), 16);
        if (!high || !low || (*high == 0 && *low == 0)) return false;
        s.client_token = std::u16string(line.substr(15, kTokenUnits));
        std::u16string reply(kReadyPrefix);
        reply += widen(format_hex128(s.host_generation));
        reply += u':';
        reply += widen(format_hex128(s.host_instance_id));
        reply += u':';
        reply += s.client_token;
        s.ready = s.send(reply);
        s.last_line_ns = now_ns;
        if (!s.ready) return false;
        (void)s.send_ascii(s.english ? kEnglishModeOn : kEnglishModeOff);
        (void)publish_speech_bindings();
        return true;
    }

    s.last_line_ns = now_ns;
    const std::u16string_view token = s.client_token;
    const auto acknowledge_capability = [&](std::u16string_view capability, bool& flag) {
        std::u16string reply(kCapsAckPrefix);
        reply += capability;
        reply += token;
        if (!s.send(reply)) return false;
        flag = true;
        return true;
    };
    if (is_capability(line, kTypedCommit20k, token)) {
        return acknowledge_capability(kTypedCommit20k, s.typed_commit_20k);
    }
    if (is_capability(line, kPanelKeyOrdered, token)) {
        return acknowledge_capability(kPanelKeyOrdered, s.ordered_panel_keys);
    }
    if (is_capability(line, kCandidateMode, token)) return s.candidate_mode = true;
    if (is_capability(line, kCandidateLetters, token)) return s.candidate_letters = true;
    if (is_capability(line, kCandidateCorrection, token)) return s.candidate_correction = true;
    if (line == kPing) return s.send(kPong);

    if (line.starts_with(kPanelTargetPrefix)) {
        const auto fields = split_fields(line.substr(kPanelTargetPrefix.size()), 3);
        if (!fields || fields->size() != 3) return false;
        const auto context = parse_hex128((*fields)[0]);
        const auto generation = parse_hex128((*fields)[1]);
        const std::u16string_view target = (*fields)[2];
        if (!s.context_bound || !s.bridge.active() || !context || *context != s.bound_context() ||
            !generation || *generation != s.host_generation) {
            return false;
        }
        if (target != u"0" && target != u"1" && target != u"2") return false;
        s.panel_target_confirmed = target != u"0";
        return true;
    }
    if (line.starts_with(kPanelKeyAckPrefix)) {
        return acknowledge_panel_key(line.substr(kPanelKeyAckPrefix.size()), now_ns);
    }
    if (line.starts_with(kInputContextPrefix)) {
        const std::u16string_view id_text = line.substr(kInputContextPrefix.size());
        if (id_text.size() != kTokenUnits) return false;
        const auto id = parse_hex128(id_text);
        if (!id || !bind_input_context(*id)) return false;
        return refresh();
    }
    if (line.starts_with(kKeyTransactionPrefix)) {
        const auto transaction = parse_key_transaction(line);
        if (!transaction) return false;
        return process_key_transaction(*transaction, line, now_ns, true);
    }
    if (line.starts_with(kAnchor2Prefix)) {
        const auto anchor = parse_candidate_anchor(line);
        if (!anchor || !s.context_bound || anchor->context_id != s.bound_context()) return false;
        if (anchor_equal(anchor->body, s.anchor)) return true;
        if (s.anchor_hold.active) {
            if (hold_captures(s.anchor_hold, s.anchor, anchor->body)) {
                s.anchor_hold.anchor = anchor->body;
                s.anchor_hold.captured_by_later_anchor = true;
            } else {
                s.anchor_hold.active = false;
            }
        }
        s.anchor = anchor->body;
        return refresh();
    }
    if (line.starts_with(kAnchorPrefix)) {
        const auto body = parse_legacy_candidate_anchor(line);
        if (!body) return false;
        if (anchor_equal(*body, s.anchor)) return true;
        s.anchor_hold.active = false;
        s.anchor = *body;
        return refresh();
    }
    if (line.starts_with(kCandidateIntentPrefix)) {
        const auto intent = parse_candidate_intent(line);
        if (!intent) return false;
        return submit_intent(*intent, {});
    }
    if (line.starts_with(kCommitAck2Prefix)) {
        if (!s.typed_commit_20k) return false;
        return acknowledge_commit(line.substr(kCommitAck2Prefix.size()), true);
    }
    if (line.starts_with(kCommitAckPrefix)) {
        return acknowledge_commit(line.substr(kCommitAckPrefix.size()), false);
    }

    bool reset = line == kResetContext;
    if (!reset && line.starts_with(kResetContextPrefix)) {
        const auto id = parse_hex128(line.substr(kResetContextPrefix.size()));
        reset = id && *id == s.bound_context();
    }
    if (reset) {
        s.panel_key_pending = false;
        s.deferred.reset();
        s.panel_target_confirmed = false;
        finish_panel_commit(2);
        s.pending_commit.clear();
        s.quote_pairing = {};
        s.digit_presses = 0;
        clear_input();
        s.emit_motion(SkinMotionInputEvent::kCancel);
        return refresh();
    }
    if (line == kImeActivated0 || line == kImeActivated1) {
        const bool active = line.back() == u'1';
        (void)s.bridge.set_active(active);
        if (!active) {
            s.digit_presses = 0;
            s.panel_key_pending = false;
            s.deferred.reset();
            s.panel_target_confirmed = false;
            finish_panel_commit(2);
            s.quote_pairing = {};
            s.pending_commit.clear();
            clear_input();
        }
        return refresh();
    }
    if (line == kToggleEnglish) {
        if (!s.pending_commit.empty()) return false;
        if (!toggle_english_mode()) return false;
        if (!s.pending_commit.empty() && !send_pending_commit(now_ns)) return false;
        return refresh();
    }
    return false;
}

bool NativeHostRuntime::acknowledge_panel_key(std::u16string_view rest, std::int64_t now_ns) {
    Impl& s = *impl_;
    const auto fields = split_fields(rest, 2);
    if (!fields || fields->size() != 2 || !s.panel_key_pending || !is_flag((*fields)[1])) {
        return false;
    }
    const auto bytes = base64_decode((*fields)[0], kPanelKeyLineBytes);
    if (!bytes || *bytes != format_panel_key(s.panel_key)) return false;
    if (widen(base64_encode(*bytes)) != (*fields)[0]) return false;

    s.panel_key_pending = false;
    if (!s.deferred) return true;
    const DeferredTransaction deferred = std::move(*s.deferred);
    s.deferred.reset();
    if (!s.context_bound || !s.bridge.active() ||
        deferred.transaction.context_id != s.bound_context() ||
        deferred.transaction.host_generation != s.host_generation) {
        return false;
    }
    return process_key_transaction(deferred.transaction, deferred.line, now_ns, true);
}

bool NativeHostRuntime::acknowledge_commit(std::u16string_view rest, bool large) {
    Impl& s = *impl_;
    const auto fields = split_fields(rest, 3);
    if (!fields || fields->size() < 2 || s.pending_commit.empty()) return false;
    if (s.pending_commit.starts_with("COMMIT_REQUEST2:") != large) return false;
    const std::u16string_view encoded = (*fields)[0];
    const auto bytes =
        base64_decode(encoded, large ? kLargeRequestLineBytes : kPlainRequestLineBytes);
    if (!bytes || *bytes != s.pending_commit) return false;
    const std::u16string_view applied = (*fields)[1];
    if (!is_flag(applied)) return false;
    if (large && (fields->size() != 3 || !is_flag((*fields)[2]) ||
                  widen(base64_encode(*bytes)) != encoded)) {
        return false;
    }
    if (applied == u"0") return true;

    const bool counted = fields->size() == 3 && (*fields)[2] == u"1";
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
    s.pending_commit.clear();
    // Without its barrier the front end does not apply the commit.
    finish_panel_commit(result ? 0 : 2);
    if (s.prepared && result) result = refresh();
    return result;
}

}  // namespace Tesselink::Linux
