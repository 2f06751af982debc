// ZyNativeSession: keys, composition, preedit and caret.

#include <algorithm>

#include "common/address_text.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/engine_options.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/zy_native_session_impl.h"

namespace Tesselink::input_engine {
namespace {

constexpr std::uint32_t kBackspace = 8;
constexpr std::uint32_t kEnter = 13;
constexpr std::uint32_t kEscape = 27;
constexpr std::uint32_t kApostrophe = 39;
constexpr std::uint32_t kDelete = Keys::kEngineDelete;
constexpr std::uint32_t kHome = Keys::kEngineHome;
constexpr std::uint32_t kEnd = Keys::kEngineEnd;
constexpr std::uint32_t kKeypadFirst = 0x1032;  // keypad 2 .. 9 of nine-key input
constexpr std::uint32_t kKeypadLast = 0x1039;
// Taking this off a keypad key leaves the ASCII digit: 0x1032 becomes 0x32, which is '2', and
// 0x1039 becomes '9'.
constexpr std::uint32_t kKeypadOffset = 0x1000;

bool is_letter(std::uint32_t key) {
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

// Drops the last UTF-8 character: its lead byte and continuation bytes.
std::string drop_last_character(std::string text) {
    // Continuation bytes have the form 10xxxxxx, so they go first and the lead byte after them.
    // For "é", bytes C3 A9, A9 is dropped in the loop and C3 below. An empty text stays empty.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty()) text.pop_back();
    return text;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The caret in the preedit, in UTF-16 units, from the engine's caret in its raw
// input: `Char` is char for text all ASCII, char16_t otherwise.
template <typename Char>
int caret_walk(std::basic_string_view<Char> segments, std::basic_string_view<Char> preedit,
               std::basic_string_view<Char> remaining, std::basic_string_view<Char> raw,
               int engine_caret) {
    // Works in two walks: the engine's caret is first turned into a position c in the remaining
    // input, then c into a position in the preedit. With raw and remaining "nihao" and preedit "ni
    // hao", engine caret 2 gives 2, in front of the space, and 3 gives 4, after the "h".
    const int result = static_cast<int>(segments.size());
    if (preedit.starts_with(segments)) preedit.remove_prefix(segments.size());
    const int length = static_cast<int>(preedit.size());
    // The engine caret counts its own raw input; the remaining input may carry the
    // separators of the written form kept after a partial selection.
    std::size_t c = 0;
    // A caret at or past the end maps straight to the end, even where the two spellings differ.
    if (engine_caret >= static_cast<int>(raw.size())) {
        c = remaining.size();
    } else {
        // Apostrophes found only in the remaining input are stepped over. With raw "xian",
        // remaining "xi'an" and engine caret 3, c becomes 4; with caret 2 it stays 2, before the
        // apostrophe. A negative caret counts as 0, and any other difference ends the walk at the
        // last match.
        for (std::size_t i = 0;
             i < static_cast<std::size_t>(std::max(engine_caret, 0)) && c < remaining.size();) {
            if (remaining[c] == raw[i]) {
                ++i;
                ++c;
            } else if (remaining[c] == Char('\'')) {
                ++c;
            } else {
                break;
            }
        }
    }
    // At the start the caret sits right after the chosen text. With no input remaining, it goes
    // behind whatever the preedit still shows.
    if (c == 0) return result + (remaining.empty() ? length : 0);
    std::size_t walked = 0, consumed = 0;
    for (;;) {
        // When all the input is consumed the caret goes to the very end, past any trailing
        // characters the engine added for display.
        if (consumed == c)
            return result + (c == remaining.size() ? length : static_cast<int>(walked));
        if (walked == preedit.size()) return result + length;
        const Char p = preedit[walked];
        if (p == remaining[consumed]) {
            ++walked;
            // Separators and digits that only the preedit has move the caret along without using
            // up input.
            ++consumed;
        } else if (is_separator_or_digit(static_cast<char16_t>(p))) {
            ++walked;
        } else {
            // Here the preedit is not a spelling of the input, so the caret falls back to counting
            // c units, capped at the preedit's length.
            return result + std::min(static_cast<int>(c), length);
        }
    }
}

}  // namespace

std::string ZyNativeSession::Impl::raw_input() const {
    return engine ? engine->GetInputString() : std::string();
}

// Once parts are chosen, the rest is cut from the base input and not read from the engine, so it
// stays right while the engine's own input is cleared and typed again.
std::string ZyNativeSession::Impl::remaining_raw_input() const {
    if (segments.empty()) return raw_input();
    // The clamp keeps substr from throwing when a segment ends beyond the base input; the rest is
    // then empty.
    const std::size_t from = static_cast<std::size_t>(
        std::min<std::uint64_t>(segments.back().end, base_raw_input.size()));
    std::string rest = base_raw_input.substr(from);
    // The separator after the chosen part belongs to neither side: from "ni'hao" with the last end
    // at 2, "'hao" is left and becomes "hao".
    if (!rest.empty() && rest.front() == '\'') rest.erase(0, 1);
    return rest;
}

std::string ZyNativeSession::Impl::segment_text() const {
    std::string text;
    for (const auto& segment : segments) text += segment.text;
    return text;
}

// Segment ends are positions in the base input, so the two must be emptied together.
void ZyNativeSession::Impl::clear_segments() {
    base_raw_input.clear();
    segments.clear();
    separator = false;
}

// The trigger key is derived again only on the step from composing to empty, while a pending name
// switch is cancelled on every call that finds no composition.
void ZyNativeSession::Impl::track_composing() {
    const bool now = !self.composition_text().empty();
    if (now != composing) {
        composing = now;
        if (!now) derive_trigger_key();
    }
    if (!now) cancel_name_switch();
}

// Without chosen parts the last typed character goes. With them the last choice is taken back and
// its input becomes open again, so no typed letter is lost.
void ZyNativeSession::Impl::backspace() {
    const std::string raw = raw_input();
    if (segments.empty()) {
        if (raw.empty()) return;
        // The apostrophe is known only to the session, so taking it back leaves the engine's
        // single character in place.
        if (separator && raw.size() == 1) {
            separator = false;
            return;
        }
        engine->ClearInput();
        (void)engine->InputKeys(to_wide(drop_last_character(raw)));
        return;
    }
    if (double_pinyin_scheme()) {
        const std::string origin = engine->GetCandidateOrigin(0xFFFF);
        int caret = 0;
        ZY_W::_ZY_COMP_RANGE range{};
        const std::u16string whole =
            to_utf16(engine->GetCandidateCompString(0xFFFF, &caret, &range, 0));
        // A range that does not fit the string gives an empty text, which cannot match the chosen
        // text below, so the retyping path is taken.
        const std::u16string fixed = range.fixed_start + range.fixed_length <= whole.size()
                                         ? whole.substr(range.fixed_start, range.fixed_length)
                                         : std::u16string();
        if (!origin.empty() && fixed == to_utf16(segment_text())) {
            // The caret is put where the unchosen input starts: raw "nihk" with origin "hk" gives
            // 4 - 2 = 2. A backspace there should take back the choice and not a letter, which is
            // why the raw input must read the same afterwards. If it does not, the input is typed
            // again below.
            const int at = static_cast<int>(to_utf16(raw).size() - to_utf16(origin).size());
            if (engine->SetCaretPos(at) && engine->InputKey(static_cast<wchar_t>(kBackspace), 0) &&
                raw_input() == raw) {
                segments.pop_back();
                if (segments.empty()) clear_segments();
                return;
            }
        }
    }
    segments.pop_back();
    engine->ClearInput();
    // With no segment left, remaining_raw_input would read the engine's input, which was just
    // cleared. The base input is therefore used directly, and wiped only after it has been typed.
    if (segments.empty()) {
        (void)engine->InputKeys(to_wide(base_raw_input));
        clear_segments();
    } else {
        (void)engine->InputKeys(to_wide(remaining_raw_input()));
    }
    engine->ClearCandidates();
}

// Returns whether the key was taken. Keypad keys may borrow the nine-key scheme, a letter gives it
// back, a few keys are settled by the session itself, and the rest go to the engine. Keys with
// modifiers or the top bit set are refused before anything changes.
bool ZyNativeSession::process_key(std::uint32_t key, std::uint32_t modifiers) {
    Impl& s = *impl_;
    if (!s.engine_ready() || modifiers != 0 || (key & 0x80000000u) != 0) return false;

    if (key >= kKeypadFirst && key <= kKeypadLast) {
        // Only the first keypad key borrows the scheme. The name is copied before set_scheme
        // replaces it; if nine-key was already active, the configured scheme is remembered, so
        // that a later letter has one to return to.
        if (s.saved_scheme_name.empty()) {
            const std::string taken = s.scheme_name == kNineKeyPinyin
                                          ? scheme_name_for_kind(s.configuration.scheme_kind)
                                          : s.scheme_name;
            if (!set_scheme(kNineKeyPinyin)) return false;
            reset();
            s.saved_scheme_name = taken;
        }
        s.invalidate_candidates();
        return s.engine->InputKey(static_cast<wchar_t>(key - kKeypadOffset), 0);
    }
    // The composition made with keypad digits is dropped with the scheme, and the letter then goes
    // on as the first key of the restored one.
    if (is_letter(key) && !s.saved_scheme_name.empty()) {
        if (!set_scheme(s.saved_scheme_name)) return false;
        reset();
    }
    const std::string raw = s.raw_input();
    // Home, End and Delete are handled here only while no part is chosen and there is input;
    // otherwise they reach the engine as ordinary keys.
    const bool caret_key =
        s.segments.empty() && !raw.empty() && (key == kHome || key == kEnd || key == kDelete);
    // Applies to one typed character with the caret behind it: "x" and then an apostrophe shows
    // "x'". The engine is not told, so its input stays "x".
    const bool separator_key = key == kApostrophe && !s.separator && composition_state() == 2 &&
                               raw.size() == 1 && s.engine->GetCaretPos() == 1;
    // These keys do not depend on the engine accepting them as ordinary input, so the candidates
    // are outdated up front. For the others that waits until the engine has taken the key.
    const bool session_key = key == kEnter || key == kEscape || separator_key || caret_key ||
                             (key == kBackspace && !s.engine->IsAuxCodeActive());
    if (session_key) s.invalidate_candidates();
    // Enter is reported as taken but commits nothing here; the composition is still there for
    // commit_composition.
    if (key == kEnter) return true;
    if (key == kEscape) {
        reset();
        return true;
    }
    if (separator_key) {
        s.separator = true;
        return true;
    }
    if (caret_key) {
        const int caret = s.engine->GetCaretPos();
        // Caret positions are UTF-16 units, so the byte length of the raw input would be wrong for
        // text beyond ASCII.
        const int end = static_cast<int>(to_utf16(raw).size());
        if (key == kHome) return caret == 0 || s.engine->SetCaretPos(0);
        if (key == kEnd) return caret == end || s.engine->SetCaretPos(end);
        // Delete at the end has nothing to remove but still counts as taken; elsewhere it goes to
        // the engine as code 127.
        return caret >= end || s.engine->InputKey(static_cast<wchar_t>(127), 0);
    }
    if (key == kBackspace && !s.engine->IsAuxCodeActive()) {
        s.backspace();
        return true;
    }
    // A key the engine refuses changes nothing, so the candidates shown stay
    // selectable and the input generation stays valid.
    const bool consumed = s.engine->InputKey(static_cast<wchar_t>(key), 0);
    if (consumed) {
        s.invalidate_candidates();
        // The chosen parts are folded into one segment ending at 0, and the base is taken anew
        // from the engine. If its input now reads "haon", the base is "haon" and all of it
        // remains. Old segment ends would point into the former base.
        if (!s.segments.empty()) {
            const std::string text = s.segment_text();
            s.base_raw_input = s.raw_input();
            s.segments.clear();
            if (!text.empty()) s.segments.push_back({0, text});
        }
    }
    s.track_composing();
    return consumed;
}

bool ZyNativeSession::process_key_event(std::uint32_t key, std::uint32_t modifiers, std::uint32_t,
                                        bool) {
    return process_key(key, modifiers);
}

std::string ZyNativeSession::transaction_composition(std::uint32_t, std::string_view,
                                                     std::uint64_t) {
    return {};
}

bool ZyNativeSession::process_key_if_composition(std::uint32_t key, std::uint32_t modifiers,
                                                 std::string_view expected,
                                                 std::uint64_t transaction) {
    if (expected.empty() || expected != transaction_composition(key, expected, transaction))
        return false;
    return process_key(key, modifiers);
}

// Gives 1 while composing, 2 for the second state alone and 0 for neither; composing wins when
// both bits are set. Input that looks like an address also gives 0, so it is not shown as such a
// composition.
int ZyNativeSession::composition_state() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return 0;
    const std::uint32_t state = s.engine->GetEngineState();
    if ((state & (ZY_W::ZY_STATE_COMPOSING | ZY_W::ZY_STATE_SECOND)) == 0) return 0;
    const std::string raw = s.raw_input();
    if (raw.empty() || Linux::looks_like_address(raw)) return 0;
    return (state & ZY_W::ZY_STATE_COMPOSING) ? 1 : 2;
}

std::string ZyNativeSession::composition_text() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return {};
    std::string text = s.segment_text() + s.remaining_raw_input();
    // The mark goes behind the first character, matching the single typed character that
    // process_key asks for: "x" becomes "x'".
    if (s.separator && composition_state() == 2 && !text.empty()) text.insert(1, "'");
    return text;
}

ZyNativeSession::Impl::AuxPreedit ZyNativeSession::Impl::aux_preedit() {
    Impl& s = *this;
    int caret = 0;
    ZY_W::_ZY_COMP_RANGE range{};
    AuxPreedit out;
    out.text = to_utf16(s.engine->GetCandidateCompString(0, &caret, &range, 1));
    const std::u16string segments = to_utf16(s.segment_text());
    // Without a string from the engine the preedit is put together here, with the auxiliary code
    // after a space and the caret at the end.
    if (out.text.empty()) {
        out.text = segments + to_utf16(s.remaining_raw_input()) + u" " +
                   to_utf16(s.engine->GetAuxCodeString());
        out.caret = static_cast<int>(out.text.size());
        return out;
    }
    out.caret = caret;
    const std::size_t fixed_start = range.fixed_start, fixed_length = range.fixed_length;
    // The engine's own fixed part is cut out and the session's chosen text put in front, but only
    // when the range lies inside the string.
    if (!s.segments.empty() && fixed_start + fixed_length <= out.text.size()) {
        out.text.erase(fixed_start, fixed_length);
        out.text.insert(0, segments);
        // Counts how much of the removed part lay before the caret. With a fixed part of 2 units
        // at 0, chosen text of 1 unit and caret 5, taken is 2 and the caret becomes 5 + 1 - 2 = 4.
        const int taken = std::max(
            0, std::min(static_cast<int>(fixed_length), caret - static_cast<int>(fixed_start)));
        out.caret = caret + static_cast<int>(segments.size()) - taken;
    }
    out.caret = std::clamp(out.caret, 0, static_cast<int>(out.text.size()));
    return out;
}

// Auxiliary code comes first, then a composition, and only then the engine's display form, so each
// later case can rely on the earlier ones not holding.
std::string ZyNativeSession::preedit_text() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return {};
    const bool aux_active = s.engine->IsAuxCodeActive();
    if (s.aux_code_entered && aux_active) return Storage::encode_utf8(s.aux_preedit().text);
    if (aux_active) return s.engine->GetAuxCodeString();
    if (composition_state() != 0) return composition_text();
    // The display string is asked for candidate 0, so candidates are prepared first when there are
    // none.
    if (s.engine->GetCandidateCount() == 0) (void)s.engine->PrepareCandidates(8);
    std::string shown = s.engine->GetCandidateCompString(0, nullptr, nullptr, 1);
    std::string remaining = s.remaining_raw_input();
    // The engine's form is shown only if it spells the same input: "ni hao" passes for "nihao",
    // while anything else gives way to the typed text.
    if (!same_spelling(shown, remaining)) shown = std::move(remaining);
    return s.segment_text() + shown;
}

int ZyNativeSession::caret_position() {
    return caret_in(nullptr);
}

IInputEngine::PreeditCaret ZyNativeSession::preedit_and_caret() {
    PreeditCaret out;
    // Built once and handed on, so the caret is measured against the very text returned with it.
    out.preedit = preedit_text();
    out.caret = caret_in(&out.preedit);
    return out;
}

// Returns -1 when the engine is not ready. A null argument makes it build the preedit itself.
int ZyNativeSession::caret_in(const std::string* known_preedit) {
    Impl& s = *impl_;
    if (!s.engine_ready()) return -1;
    if (s.aux_code_entered && s.engine->IsAuxCodeActive()) return s.aux_preedit().caret;
    const int engine_caret = s.engine->GetCaretPos();
    // The engine does not count the session's apostrophe, so a caret at 1 is shown at 2 and a
    // caret at 0 stays.
    if (s.separator && composition_state() == 2) return engine_caret + (engine_caret >= 1 ? 1 : 0);

    const std::string segments = s.segment_text();
    std::string made;
    // The string made on demand lives in a local declared outside, which keeps the reference valid
    // for the rest of the method.
    const std::string& preedit = known_preedit ? *known_preedit : (made = preedit_text());
    const std::string remaining = s.remaining_raw_input();
    const std::string raw = s.raw_input();
    // Typed pinyin is ASCII, where bytes and UTF-16 units are one and the same.
    if (is_ascii(segments) && is_ascii(preedit) && is_ascii(remaining) && is_ascii(raw))
        return caret_walk<char>(segments, preedit, remaining, raw, engine_caret);
    return caret_walk<char16_t>(to_utf16(segments), to_utf16(preedit), to_utf16(remaining),
                                to_utf16(raw), engine_caret);
}

int ZyNativeSession::composition_letter_count() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return 0;
    // Separators and digits do not count, nor do parts already chosen: "ni'hao" gives 5.
    return static_cast<int>(to_utf16(normalise_spelling(s.remaining_raw_input())).size());
}

std::string ZyNativeSession::commit_composition() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return {};
    // Read before the commit and the reset, which clear what it is made from.
    std::string text = composition_text();
    (void)s.engine->CommitCompose(0);
    reset();
    return text;
}

// The counter is shared by all sessions, so a change in another session also makes the stored
// number outdated. The answer is then 0, which rollback_input refuses.
std::uint64_t ZyNativeSession::input_generation() {
    const std::uint64_t stored = impl_->stored_input_generation;
    return stored == g_input_generation_counter.load() ? stored : 0;
}

bool ZyNativeSession::rollback_input(std::uint64_t generation) {
    Impl& s = *impl_;
    // Input can be taken back only while nothing has changed since that generation and no new
    // composition has begun.
    if (generation == 0 || generation != input_generation() || !s.engine_ready() ||
        !composition_text().empty())
        return false;
    s.invalidate_candidates();
    // Rolling back may undo words the engine learned from that input, so earlier user dictionary
    // snapshots must stop matching.
    s.note_user_dictionary_change();
    (void)s.engine->RollbackInput();
    s.engine->ClearCandidates();
    return true;
}

bool ZyNativeSession::set_context_before_caret(const CaretContext& context) {
    Impl& s = *impl_;
    if (!s.engine_ready()) return false;
    // An invalid context counts as handled and leaves the engine's context and the candidates
    // alone.
    if (!context.valid) return true;
    s.invalidate_candidates();
    if (context.has_text) {
        // When the engine does not take the text, it is told the context is unknown, so it does
        // not keep working from an earlier one.
        if (s.engine->UpdatePreCursorString(context.text_before_caret)) return true;
        return s.engine->UpdatePreCursorUnknown(false);
    }
    return s.engine->UpdatePreCursorUnknown(context.unknown_flag);
}

bool ZyNativeSession::locate_caret(char16_t character) {
    Impl& s = *impl_;
    // The list is emptied before the engine is checked, so it goes even when the call returns
    // false.
    s.host_list.clear();
    return s.engine_ready() && s.engine->LocateCaret(static_cast<wchar_t>(character));
}

int ZyNativeSession::caret_segment(int, int* out) {
    if (out) *out = -1;
    return 0;
}

bool ZyNativeSession::shuangpin_uses_semicolon() {
    Impl& s = *impl_;
    ShuangpinScheme parsed =
        parse_shuangpin_scheme(builtin_shuangpin_text(s.configuration.shuangpin_scheme_id));
    // The built-in text is parsed first, so if it cannot be read the answer is true even when
    // custom entries exist. Custom entries otherwise replace the built-in ones as a whole.
    if (!parsed.ok) return true;
    const auto& entries = s.resources.custom_scheme_entries.empty()
                              ? parsed.entries
                              : s.resources.custom_scheme_entries;
    return std::any_of(entries.begin(), entries.end(), [](const ShuangpinEntry& e) {
        return e.code.find(';') != std::string::npos;
    });
}

}  // namespace Tesselink::input_engine
