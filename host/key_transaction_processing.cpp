// One key transaction: the entry checks and the reply cache, the caret held by the last
// selection, the decision chain's verdict and the one answer line with its motion.

#include <limits>
#include <string>
#include <utility>

#include "common/base64.h"
#include "common/keysyms.h"
#include "host/candidate_anchor.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kLargeRequestPrefix = "COMMIT_REQUEST2:";

using namespace Keys;

constexpr std::int32_t kCommandModifiers = 0x4c;  // Control, Mod1, Mod4

bool is_lower(std::int32_t key) {
    return key >= 'a' && key <= 'z';
}

// Shifted and plain forms of a key share a name where listed, as do the keypad, control-character
// and engine forms of the editing keys. An empty result means the key causes no motion.
std::optional<std::u32string> motion_key_name(std::int32_t key) {
    switch (key) {
        case kUp:
        case kEngineUp:
            return U"up";
        case kRight:
        case kEngineRight:
            return U"right";
        case kDown:
        case kEngineDown:
            return U"down";
        case kLeft:
        case kEngineLeft:
            return U"left";
        case kReturn:
        case kKeypadEnter:
        case 13:
        case kEngineReturn:
        case kEngineEnter:
            return U"enter";
        case kDelete:
        case 127:
        case kEngineDelete:
            return U"delete";
        case kBackSpace:
        case 8:
        case kEngineBackSpace:
            return U"backspace";
        case ' ':
            return U"space";
        case '"':
        case '\'':
            return U"quote";
        case '+':
        case '=':
            return U"equal";
        case ',':
        case '<':
            return U"comma";
        case '-':
        case '_':
            return U"minus";
        case '.':
        case '>':
            return U"period";
        case '/':
        case '?':
            return U"slash";
        case ':':
        case ';':
            return U"semicolon";
        case '[':
        case '{':
            return U"bracketleft";
        case ']':
        case '}':
            return U"bracketright";
        case '`':
        case '~':
            return U"backquote";
        default:
            break;
    }
    // 'A' is 65, so 65 - 65 + 97 gives 97, the same name as 'a'.
    if (key >= 'A' && key <= 'Z') return std::u32string(1, static_cast<char32_t>(key - 'A' + 'a'));
    if (is_lower(key) || (key >= '0' && key <= '9')) {
        return std::u32string(1, static_cast<char32_t>(key));
    }
    // Reached only by printable ASCII not named above, such as '!' or '@'; Space has already
    // returned.
    if (key >= 0x21 && key <= 0x7e) return U"other";
    return std::nullopt;
}

bool is_motion_cancel(std::int32_t key) {
    return key == kEscape || key == 27 || key == kEngineEscape;
}

}  // namespace

// Returns false without deciding the key when it belongs to another host generation, its context
// cannot be bound, or its sequence is stale or reused for a different line. Otherwise the result
// is that of sending the answer.
bool NativeHostRuntime::process_key_transaction(const KeyTransaction& t, std::u16string_view line,
                                                std::int64_t now_ns, bool from_front_end) {
    Impl& s = *impl_;
    if (t.host_generation != s.host_generation) return false;
    if (!bind_input_context(t.context_id)) return false;
    // A repeated line gets the stored answer again and never reaches the decision chain, so a
    // resend cannot type the key twice.
    if (t.sequence == s.last_sequence) {
        if (line != s.last_line) return false;
        return s.send(s.last_reply);
    }
    if (t.sequence < s.last_sequence) return false;
    // A held key leaves the last sequence, line and reply untouched, so the same transaction still
    // passes the sequence checks when it is processed later.
    if (s.panel_keys.pending()) {
        if (!s.panel_keys.hold(t, line)) return false;
        return s.send(format_key_result(t, false) +
                      std::u16string(key_result_status_field(KeyResultStatus::panel_key_pending)));
    }
    // Stops at the maximum instead of wrapping to 0.
    if (s.key_counter != std::numeric_limits<std::uint64_t>::max()) ++s.key_counter;

    bool caret_kept = false;
    // Caps Lock shows on the toolbar, which is drawn again below when it changed.
    const bool caps_changed = from_front_end && s.live.note_key_state(t.keysym, t.state, t.pressed);
    if (from_front_end) {
        // Cleared before the decision, so that the test after it sees only a hold set while this
        // key was decided.
        s.caret_hold = false;
        s.committing_key.engaged = false;
        if (!t.pressed) {
            // Releasing the key that made the selection only ends its engagement; the hold itself
            // stays active for the next press.
            if (s.anchor_hold.active && s.anchor_hold.key_engaged &&
                s.anchor_hold.key == t.keysym) {
                s.anchor_hold.key_engaged = false;
            }
        } else if (s.anchor_hold.active) {
            // A hold serves one press: it is copied and switched off before the chain runs. The
            // caret counts as kept when the anchor is unchanged and, if a later anchor was
            // captured into the hold, the selecting key has been released since.
            const AnchorHold hold = s.anchor_hold;
            s.anchor_hold.active = false;
            caret_kept = anchor_equal(hold.anchor, s.anchor) &&
                         (!hold.captured_by_later_anchor || !hold.key_engaged);
        }
    }
    // Read before the decision, because the chain may stage a commit itself. Only this earlier
    // value tells an old commit, which gives status 2, from one this key has just staged.
    const bool commit_was_pending = s.commits.pending();
    const KeyDecisionChain::Decision decision =
        s.keys->decide(t, now_ns, from_front_end, caret_kept);
    const bool taken = decision.taken;
    const bool hooked = decision.hooked;

    // The answer and what follows it.
    const bool large = !hooked && s.commits.line().starts_with(kLargeRequestPrefix);
    std::u16string reply = format_key_result(t, large);
    // A commit that was already pending outranks the verdict, so the status is 2 even if the chain
    // reports the key as taken.
    reply += key_result_status_field(commit_was_pending ? KeyResultStatus::commit_pending
                                     : taken            ? KeyResultStatus::taken
                                                        : KeyResultStatus::passed);
    if (!hooked) {
        const std::string payload = base64_encode(s.commits.line());
        reply.append(payload.begin(), payload.end());
    }
    // Stored together with the sequence and line below; the three must describe the same key for a
    // resend to be answered correctly.
    s.last_reply = reply;
    const bool commit_staged = !commit_was_pending && s.commits.pending();
    if (commit_staged && from_front_end && t.pressed && s.caret_hold) {
        s.committing_key = {t.keysym, true};
    }
    // A key the host's own hook consumed (an open menu's navigation, say) leaves the
    // input as it was, and most releases change nothing either: a new revision of the
    // same state would make whatever was shown for the current one stale.
    if (!hooked || caps_changed) {
        (void)refresh_state(true);
    } else if (!s.bridge.holds_same(build_input_frame())) {
        (void)refresh();
    }
    // Motion follows only a press that was taken and leaves no commit pending. Shift is not in the
    // mask, so Shift+A still moves as "a", while Control, state 4, gives 4 & 0x4c = 4 and stops
    // it.
    if (taken && t.pressed && !s.commits.pending() && (t.state & kCommandModifiers) == 0 &&
        !decision.refused_daily_phrase) {
        if (is_motion_cancel(t.keysym)) {
            s.emit_motion(SkinMotionInputEvent::kCancel);
        } else if (auto name = motion_key_name(t.keysym)) {
            s.emit_motion(SkinMotionInputEvent::kKey, std::move(*name));
        }
    }
    // Recorded even when the send below fails, so the same line sent again is answered from the
    // stored reply.
    s.last_sequence = t.sequence;
    s.last_line.assign(line);
    // The front end can acknowledge the commit only once this answer reaches it.
    if (commit_staged) s.commits.delivered(s.send_time(now_ns));
    return s.send(reply);
}

}  // namespace Tesselink::Linux
