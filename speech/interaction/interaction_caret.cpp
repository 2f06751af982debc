/*
 * Moves the caret through the round's text, deletes before it, and keeps those local edits when
 * new text arrives. The two methods share caret, text and pre_edit_text: move_caret saves the text
 * as it was before the first deletion, and merge_incoming compares that copy with the incoming
 * text to find what was added. The merge has to run before the incoming text is stored.
 */
#include <algorithm>

#include "speech/interaction/interaction_state.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Asr {
namespace {

// The last boundary at or before `target`.
std::size_t boundary_at_or_before(const std::vector<std::size_t>& boundaries, std::size_t target) {
    const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), target);
    return after == boundaries.begin() ? 0 : *(after - 1);
}

std::size_t line_start(const std::u16string& text, std::size_t at) {
    // The search starts before `at`, so a line feed at `at` still belongs to the line it ends. In
    // "ab\ncd", offset 2 gives 0 and offset 4 gives 3. Offset 0 is handled apart because at - 1
    // would wrap.
    const auto newline = at == 0 ? std::u16string::npos : text.rfind(u'\n', at - 1);
    return newline == std::u16string::npos ? 0 : newline + 1;
}

}  // namespace

bool InteractionCore::State::move_caret(int kind) {
    // An unset delivery_mode also differs from 0 and is refused. Empty text is accepted once a
    // pre-edit copy exists, that is, after everything was deleted.
    if (closed || !active || !had_target || target_lost || deferred || finishing ||
        end_acknowledged || !editable || delivery_mode != 0 || (text.empty() && !pre_edit_text))
        return false;
    if (kind < 0 || kind > 4) return false;
    const auto boundaries = grapheme_boundaries(text);
    const std::size_t position = caret ? static_cast<std::size_t>(std::clamp<std::int64_t>(
                                             *caret, 0, static_cast<std::int64_t>(text.size())))
                                       : text.size();
    // The boundaries start with 0 and position is at least 0, so next is past the first one and
    // next - 1 is valid.
    const auto next = std::upper_bound(boundaries.begin(), boundaries.end(), position);
    const auto at = next - 1;  // the boundary at or before the position
    const std::size_t c = *at;
    const bool first = at == boundaries.begin();
    std::size_t target = c;
    switch (kind) {
        case 4:
            if (first) {
                caret = 0;
                break;
            }
            // Only the first deletion saves the copy; later ones must not replace it with text
            // already edited.
            if (!pre_edit_text) pre_edit_text = text;
            text.erase(*(at - 1), c - *(at - 1));
            caret = static_cast<std::int64_t>(*(at - 1));
            break;
        case 0:
            caret = static_cast<std::int64_t>(first ? c : *(at - 1));
            break;
        case 1:
            caret = static_cast<std::int64_t>(next == boundaries.end() ? c : *next);
            break;
        case 2: {
            const std::size_t start = line_start(text, c);
            if (start == 0) {
                target = 0;
            } else {
                const std::size_t previous_end = start - 1;  // its line feed
                const std::size_t previous_start = line_start(text, previous_end);
                // The column is counted in UTF-16 units and cut to the shorter line. In "ab\nwxyz"
                // with the caret at 7, column 4 becomes min(0 + 4, 2) = 2.
                target = std::min(previous_start + (c - start), previous_end);
            }
            caret = static_cast<std::int64_t>(boundary_at_or_before(boundaries, target));
            break;
        }
        case 3: {
            const std::size_t column = c - line_start(text, c);
            const auto newline = text.find(u'\n', c);
            if (newline == std::u16string::npos) {
                target = text.size();
            } else {
                const std::size_t next_start = newline + 1;
                auto next_end = text.find(u'\n', next_start);
                if (next_end == std::u16string::npos) next_end = text.size();
                target = std::min({next_start + column, next_end, text.size()});
            }
            caret = static_cast<std::int64_t>(boundary_at_or_before(boundaries, target));
            break;
        }
    }
    update_pending = true;
    if (emit(InteractionEvent::changed)) pump();
    return true;
}

void InteractionCore::State::merge_incoming(std::u16string& incoming) {
    if (!caret) return;
    if (pre_edit_text) {
        const std::u16string& before = *pre_edit_text;
        // With "hello" before the edit, "hell" now and "hello you" incoming, the added " you" is
        // kept and the result is "hell you". The copy becomes "hello you", ready for the next
        // update.
        if (incoming.size() >= before.size() && incoming.compare(0, before.size(), before) == 0) {
            std::u16string merged = text + incoming.substr(before.size());
            pre_edit_text = incoming;
            incoming = std::move(merged);
        } else {
            incoming = text;  // the local edits win over a rewrite
        }
    }
    // The new text may be shorter or cluster differently, so the caret falls back to the nearest
    // boundary at or before it.
    const auto boundaries = grapheme_boundaries(incoming);
    caret = static_cast<std::int64_t>(boundary_at_or_before(
        boundaries, static_cast<std::size_t>(std::max<std::int64_t>(*caret, 0))));
}

}  // namespace Tesselink::Asr
