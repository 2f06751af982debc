// ZyNativeSession: selecting candidates, partial selection and segments.

#include "common/utf8.h"
#include "engine/zy_native_session_impl.h"

namespace Tesselink::input_engine {
namespace {

// Length of the shortest prefix of `text` that normalises to `target`; 0 for none.
std::size_t shortest_matching_prefix(const std::string& text, const std::string& target) {
    if (target.empty()) return 0;
    for (std::size_t n = 1; n <= text.size(); ++n)
        if (normalise_spelling(std::string_view(text).substr(0, n)) == target) return n;
    return 0;
}

std::string utf8_range(const std::u16string& text, std::size_t start, std::size_t length) {
    if (start >= text.size()) return {};
    return Storage::encode_utf8(std::u16string_view(text).substr(start, length));
}

}  // namespace

std::string ZyNativeSession::select_candidate(int position) {
    Impl& s = *impl_;
    s.rejected = false;
    s.partial = false;

    if (s.engine_ready() && s.segments.empty()) {
        if (auto name = s.completed_site_name()) {
            s.rejected = position != 0;
            if (position != 0) return {};
            reset();
            return *name;
        }
    }
    if (s.engine_ready() && position >= 0 &&
        static_cast<std::size_t>(position) < s.host_list.size() &&
        s.host_list[static_cast<std::size_t>(position)].origin == DailyPhrase::kDailyPhraseOrigin) {
        const auto current = s.daily_phrases ? s.daily_phrases() : nullptr;
        const std::string& id = s.host_list[static_cast<std::size_t>(position)].phrase_id;
        for (const auto* phrase : s.matches) {
            if (phrase->id != id || !s.merge_index) continue;
            if (DailyPhrase::is_current_candidate(*phrase, s.merge_index, current, s.raw_input(),
                                                  s.lookup_raw_input)) {
                std::string content = phrase->content;
                reset();
                return content;
            }
            break;
        }
        s.rejected = true;
        return {};
    }

    const int d = s.engine_index(position);
    if (!s.engine_ready() || d == -1 || d >= s.engine->GetCandidateCount()) {
        s.rejected = true;
        return {};
    }
    std::string phrase = decode_candidate_text(s.engine->GetCandidatePhrase(d));
    if (phrase.empty()) phrase = s.host_list[static_cast<std::size_t>(position)].text;
    const std::string encoding = s.engine->GetCandidateEncode(d);
    int caret = 0;
    ZY_W::_ZY_COMP_RANGE range{};
    const std::u16string shown = to_utf16(s.engine->GetCandidateCompString(d, &caret, &range, 0));

    // The base is the input as typed: the engine's written forms break the input up
    // at every syllable it can, and input rebuilt from them keeps those breaks.
    if (s.segments.empty()) s.base_raw_input = s.raw_input();
    // The remaining input as a part of the base, where the segment positions count.
    std::size_t start = s.segments.empty() ? 0
                                           : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 s.segments.back().end, s.base_raw_input.size()));
    std::string remaining = s.base_raw_input.substr(start);
    if (!remaining.empty() && remaining.front() == '\'') {
        remaining.erase(0, 1);
        ++start;
    }

    std::size_t consumed = 0;
    if (s.double_pinyin_scheme() && range.after_length > 0) {
        const std::string after = utf8_range(shown, range.after_start, range.after_length);
        if (!after.empty() && after.size() < remaining.size() && remaining.ends_with(after))
            consumed = remaining.size() - after.size();
    }
    if (consumed == 0 && !encoding.empty() && remaining.starts_with(encoding))
        consumed = encoding.size();
    if (consumed == 0) consumed = shortest_matching_prefix(remaining, normalise_spelling(encoding));
    if (consumed == 0 && s.scheme_name == kLunaPinyin && range.covered_length > 0 &&
        range.after_length > 0)
        consumed = shortest_matching_prefix(
            remaining,
            normalise_spelling(utf8_range(shown, range.covered_start, range.covered_length)));
    if (consumed == 0)
        consumed =
            shortest_matching_prefix(remaining, normalise_spelling(Storage::encode_utf8(shown)));

    const std::uint32_t info = s.engine->GetCandidateInfo(d);
    const std::uint64_t counter = g_input_generation_counter.load();
    const std::string segments = s.segment_text();
    s.note_user_dictionary_change();  // a chosen word is learned
    if (!s.engine->SelectCandidate(d)) {
        if (phrase.empty()) {
            s.rejected = true;
            return {};
        }
        reset();
        return segments + phrase;
    }
    s.host_list.clear();
    std::string committed = decode_candidate_text(s.engine->GetCommitPhrase());
    if (!committed.empty()) {
        if (!segments.empty() && !committed.starts_with(segments)) committed = segments + committed;
        if (s.configuration.adjust_frequency && (info & 0x4D9) == 1 &&
            g_input_generation_counter.load() == counter)
            s.stored_input_generation = counter;
        reset();
        return committed;
    }
    const std::size_t n = remaining.size();
    if (consumed == 0) {
        const std::size_t now = s.raw_input().size();
        if (now >= n) {
            s.rejected = true;
            return {};
        }
        consumed = n - now;
    }
    if (consumed > n) {
        s.rejected = true;
        return {};
    }
    s.segments.push_back({start + consumed, phrase});
    if (start + consumed == s.base_raw_input.size()) {
        std::string text = s.segment_text();
        reset();
        return text;
    }
    s.partial = true;
    (void)s.engine->PrepareCandidates(32);
    s.refresh_name_mode();
    return {};
}

std::string ZyNativeSession::select_candidate_if_composition(int index, std::string_view expected,
                                                             std::uint64_t transaction) {
    if (expected.empty() || expected != transaction_composition(static_cast<std::uint32_t>(index),
                                                                expected, transaction))
        return {};
    return select_candidate(index);
}

bool ZyNativeSession::selection_kept_composition() {
    return impl_->rejected;
}

bool ZyNativeSession::last_selection_flag() {
    return impl_->partial;
}

bool ZyNativeSession::candidate_commit_override(int) {
    return false;
}

}  // namespace Tesselink::input_engine
