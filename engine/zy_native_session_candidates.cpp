// ZyNativeSession: the host candidate list, daily phrases, cloud phrases and
// auxiliary code.

#include <algorithm>
#include <cstring>

#include "common/known_domains.h"
#include "common/utf8.h"
#include "engine/engine_options.h"
#include "engine/zy_native_session_impl.h"

namespace Tesselink::input_engine {
namespace {

// Upper limit on page_size * (page + 1) in candidates(), which also keeps that product far from
// overflow.
constexpr int kMaxCandidates = 4096;
// A larger batch is refused as a whole, not cut short.
constexpr std::size_t kMaxCloudPhrases = 128;
// Bits of the engine's GetCandidateInfo. A candidate with the cloud bit may be a slot that has no
// text yet; candidates() leaves such a slot out.
constexpr std::uint32_t kInfoCloud = 1u << 2;
constexpr std::uint32_t kInfoPinned = 1u << 5;
// Says the candidate covers the whole input; candidates() still checks the composition range
// before it sets match.
constexpr std::uint32_t kInfoWhole = 1u << 8;
constexpr std::uint32_t kInfoCloudMarked = 1u << 27;

// "ni'hao" gives "ni" and "hao". The result has at least one part: an empty encoding gives a
// single empty one.
std::vector<std::string> split_encoding(const std::string& encoding) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = encoding.find('\'', from);
        parts.push_back(
            encoding.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// The input equals non-empty prefixes of the first k parts, joined, for some k.
bool matches_encoding_prefixes(const std::string& input, const std::vector<std::string>& parts) {
    // reachable[i]: input[0, i) is covered by prefixes of the parts taken so far.
    std::vector<char> reachable(input.size() + 1, 0);
    // All reachable ends are kept because the longest prefix is not always the right one: for
    // "nan" against "na" and "an", taking "na" leaves "n", which does not start "an", while taking
    // "n" leaves "an".
    reachable[0] = 1;
    for (const auto& part : parts) {
        std::vector<char> next(input.size() + 1, 0);
        bool any = false;
        for (std::size_t at = 0; at < input.size(); ++at) {
            if (!reachable[at]) continue;
            for (std::size_t n = 1; n <= part.size() && at + n <= input.size(); ++n) {
                // Once a letter differs, every longer prefix of this part differs too.
                if (input[at + n - 1] != part[n - 1]) break;
                next[at + n] = 1;
                any = true;
            }
        }
        // Later parts need not be typed: "n" already matches "ni'hao".
        if (next[input.size()]) return true;
        // Each part must give at least one letter, so with no end reached the later parts cannot
        // help. This also ends the search for an empty input or an empty part.
        if (!any) return false;
        reachable = std::move(next);
    }
    return false;
}

// Copies into a fixed array and always ends it with a zero: a capacity of 8 keeps at most 7 units.
// length does not count the zero. The capacity must be at least 1, or the subtraction wraps.
void copy_units(char16_t* out, std::size_t capacity, const std::u16string& text,
                std::uint16_t& length) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    length = static_cast<std::uint16_t>(n);
}

}  // namespace

// Completes a typed site name, but only before any segment is chosen and once a dot is typed. The
// first known domain that starts with the input and is longer wins, so a fully typed name is no
// longer completed.
std::optional<std::string> ZyNativeSession::Impl::completed_site_name() const {
    if (!segments.empty()) return std::nullopt;
    const std::string raw = raw_input();
    if (raw.find('.') == std::string::npos) return std::nullopt;
    for (std::string_view name : Linux::known_domains())
        if (name.size() > raw.size() && name.starts_with(raw)) return std::string(name);
    return std::nullopt;
}

// Turns a host position into the engine's. The two differ once an empty cloud slot was left out or
// daily phrases were merged in.
int ZyNativeSession::Impl::engine_index(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= host_list.size()) return -1;
    return host_list[static_cast<std::size_t>(position)].engine_index;
}

CandidateList ZyNativeSession::first_candidates() {
    return candidates(0, 32);
}

// Builds the host list anew: a completed site name stands alone; otherwise the engine's candidates
// are copied with their details, then daily phrases are merged in where the input allows it. The
// list is also kept in host_list for later calls that name a position.
CandidateList ZyNativeSession::candidates(int page, int page_size) {
    Impl& s = *impl_;
    // The division tests the limit without multiplying: page 1 with a page size of 2048 passes,
    // since 4096 / 2 is 2048, and 2049 is refused. Limiting page first keeps page + 1 from
    // overflowing.
    if (!s.engine_ready() || page_size <= 0 || page < 0 || page >= kMaxCandidates ||
        kMaxCandidates / (page + 1) < page_size)
        return {};
    const int total = page_size * (page + 1);
    const std::string raw = s.raw_input();
    if (auto name = s.completed_site_name()) {
        // No daily phrases belong to this list, so what the last merge left behind must go;
        // candidate_count would otherwise go by the old matches.
        s.merge_index.reset();
        s.matches.clear();
        NativeCandidate site;
        site.text = *name;
        site.score = 100;
        site.input = raw;
        // The same bit as kInfoWhole.
        site.info = 0x100;
        s.host_list = {site};
        return s.host_list;
    }

    // With cloud on, one more is asked for, so that leaving out an empty cloud slot still fills
    // the page.
    const int wanted = total + (s.configuration.cloud ? 1 : 0);
    (void)s.engine->PrepareCandidates(wanted);
    const int n = std::min(s.engine->GetCandidateCount(), wanted);
    const bool double_pinyin = s.double_pinyin_scheme();
    const std::string normalised_raw = normalise_spelling(raw);
    s.host_list.clear();
    // One beyond the page is asked of the engine in case a cloud slot is empty; once
    // the page is full it is not built.
    for (int v = 0; v < n && s.host_list.size() < static_cast<std::size_t>(total); ++v) {
        const std::uint32_t info = s.engine->GetCandidateInfo(v);
        const std::string display = decode_candidate_text(s.engine->GetCandidateDisplay(v));
        const std::string encoding = s.engine->GetCandidateEncode(v);
        if ((info & kInfoCloud) && display.empty() && encoding.empty() &&
            decode_candidate_text(s.engine->GetCandidatePhrase(v)).empty())
            continue;
        // The composition string is the text only where the engine gives no display
        // form, and its range matters only to a whole-input match; it is the dearest
        // part of a candidate, so it is asked for only then.
        ZY_W::_ZY_COMP_RANGE range{};
        const bool whole = (info & kInfoWhole) != 0;
        NativeCandidate c;
        if (display.empty() || whole) {
            std::string shown = s.engine->GetCandidateCompString(v, nullptr, &range, 0);
            c.text = display.empty() ? std::move(shown) : display;
        } else {
            c.text = display;
        }
        c.comment = encoding;
        // Falls by one with each engine position and may go below zero: position 0 has 100,
        // position 150 has -50.
        c.score = 100 - v;
        c.input = raw;
        // The engine's own number, not the place in host_list, which is lower once a slot was
        // skipped.
        c.engine_index = v;
        c.info = info;
        c.flag = static_cast<std::uint8_t>((info >> 30) & 1);
        c.kind = (info & kInfoCloud) ? 2 : 0;
        c.match = 0;
        // A match needs the whole-input bit and nothing left after the range.
        if (whole && range.after_length == 0) {
            // Double-pinyin keys are not the letters of the spelling, so the encoding cannot be
            // compared with them; the info bits decide instead. 0x25 includes the cloud and pinned
            // bits.
            if (double_pinyin)
                c.match = s.segments.empty() && range.fixed_length == 0 && (info & 0x25) &&
                          !(info & 0x20018058);
            else
                c.match = encoding.empty() ||
                          matches_encoding_prefixes(normalised_raw, split_encoding(encoding));
        }
        s.host_list.push_back(std::move(c));
    }

    s.merge_index.reset();
    s.matches.clear();
    // Remembered even when nothing is merged, because poll_async_candidates compares against it.
    s.seen_index = s.daily_phrases ? s.daily_phrases() : nullptr;

    const bool assist_shown =
        s.configuration.assist_code && (s.engine->GetEngineState() & ZY_W::ZY_STATE_ASSIST_CODE);
    // Capital letters and bytes outside ASCII rule out a daily phrase lookup. The test for empty
    // input matters too: raw.front() below relies on it.
    const bool plain_input = !raw.empty() && std::none_of(raw.begin(), raw.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80;
    });
    if (s.daily_phrases && s.pinyin_scheme() && s.segments.empty() &&
        !s.engine->IsAuxCodeActive() && !assist_shown && plain_input &&
        !(s.scheme_name == kLunaPinyin && (raw.front() == 'u' || raw.front() == 'v'))) {
        s.merge_index = s.seen_index;
        s.lookup_raw_input = raw;
        if (s.merge_index && s.merge_index->hints_enabled) {
            std::vector<std::string> codes;
            // Daily phrases are looked up by spelling, so double-pinyin keys are decoded first.
            // The keys themselves are added as a code only when full pinyin is allowed alongside.
            if (double_pinyin) {
                codes.emplace_back();
                if (s.phrase_scheme)
                    for (auto& spelling : decode_shuangpin_keys(*s.phrase_scheme, raw))
                        codes.push_back(std::move(spelling));
                if (s.configuration.shuangpin_use_quanpin) codes.push_back(raw);
            } else {
                codes.push_back(raw);
            }
            s.matches = s.merge_index->find_candidates(
                raw, codes, s.host_list, static_cast<std::int32_t>(s.host_list.size()) + total,
                s.large_commits);
            if (!s.matches.empty()) {
                // The first candidate and every pinned one are marked for the merge. This has to
                // be worked out before the next step moves host_list away.
                std::vector<bool> fixed(s.host_list.size(), false);
                for (std::size_t i = 0; i < fixed.size(); ++i)
                    fixed[i] = i == 0 || (s.host_list[i].info & kInfoPinned);
                const CandidateList engine_list = std::move(s.host_list);
                s.host_list = DailyPhrase::merge_candidates(engine_list, s.matches, *s.merge_index,
                                                            raw, total, fixed);
            }
        }
    }
    s.refresh_name_mode();
    return s.host_list;
}

int ZyNativeSession::candidate_count() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return 0;
    if (s.completed_site_name()) return 1;
    // The merged list holds entries the engine does not know, so its own count would be wrong
    // here.
    if (!s.matches.empty()) return static_cast<int>(s.host_list.size());
    return s.engine->GetCandidateCount();
}

void ZyNativeSession::set_large_commits(bool taken) {
    impl_->large_commits = taken;
}

bool ZyNativeSession::poll_async_candidates() {
    Impl& s = *impl_;
    if (!s.daily_phrases) return false;
    // Compares the shared pointers, not their contents: a newly built index counts as a change
    // even if its phrases are the same.
    return s.daily_phrases() != s.seen_index;
}

bool ZyNativeSession::pin_candidate(int index) {
    Impl& s = *impl_;
    // The position is resolved before invalidate_candidates empties the list it refers to. The
    // unpin and delete operations keep the same order.
    const int d = s.engine_index(index);
    if (!s.engine_ready() || d == -1) return false;
    s.invalidate_candidates();
    // Noted before the engine answers, so a refused pin also counts as a change; a snapshot then
    // looks outdated too often rather than too seldom.
    s.note_user_dictionary_change();
    return s.engine->SetFixTopItem(d) == 0;
}

bool ZyNativeSession::unpin_candidate(int index) {
    Impl& s = *impl_;
    const int d = s.engine_index(index);
    if (!s.engine_ready() || d == -1) return false;
    s.invalidate_candidates();
    s.note_user_dictionary_change();
    // Like SetFixTopItem, this engine call reports success as 0.
    return s.engine->DelFixTopItem(d) == 0;
}

bool ZyNativeSession::candidate_flags(int index) {
    Impl& s = *impl_;
    const int d = s.engine_index(index);
    return s.engine_ready() && d != -1 && (s.engine->GetCandidateInfo(d) & kInfoPinned) != 0;
}

// Removes a candidate from the engine and asks for a later save. A pinned one has to be unpinned
// first, and that can move it to another engine position.
bool ZyNativeSession::delete_candidate(int index) {
    Impl& s = *impl_;
    int d = s.engine_index(index);
    if (!s.engine_ready() || d == -1) return false;
    s.invalidate_candidates();
    s.note_user_dictionary_change();
    if (s.engine->GetCandidateInfo(d) & kInfoPinned) {
        // The phrase text is read while the old number is still good, and is then used to find the
        // candidate again among the first 512.
        const std::string phrase = s.engine->GetCandidatePhrase(d);
        (void)s.engine->DelFixTopItem(d);
        const int count = s.engine->PrepareCandidates(512);
        d = -1;
        for (int i = 0; i < count && d == -1; ++i)
            if (s.engine->GetCandidatePhrase(i) == phrase) d = i;
        if (d == -1) return false;
    }
    // The save is requested only after a successful deletion, and the answer needs both.
    return s.engine->DeleteCandidate(d) && s.engine->SaveUserDictLater() != nullptr;
}

bool ZyNativeSession::enter_aux_code() {
    Impl& s = *impl_;
    if (!s.engine_ready()) return false;
    if (s.engine->IsAuxCodeActive()) return true;
    // Auxiliary code works on existing candidates, so they are prepared first; without any there
    // is nothing to enter.
    if (s.engine->PrepareCandidates(512) <= 0) return false;
    s.aux_code_entered = s.engine->EnterAuxCode(ZY_W::ZY_AST_CODE_PINYIN, 0);
    if (s.aux_code_entered) s.host_list.clear();
    return s.aux_code_entered;
}

bool ZyNativeSession::begin_aux_code() {
    return enter_aux_code();
}

bool ZyNativeSession::select_aux_code_item(int index) {
    Impl& s = *impl_;
    // Counted as a user dictionary change whatever the engine answers.
    s.note_user_dictionary_change();
    s.host_list.clear();
    return s.engine_ready() && s.engine->SelectAuxCodeItem(index);
}

bool ZyNativeSession::exit_aux_code() {
    Impl& s = *impl_;
    // The list is dropped on entering, selecting and leaving, because it was built for the state
    // before.
    s.host_list.clear();
    s.aux_code_entered = false;
    return s.engine_ready() && s.engine->ExitAuxCode();
}

bool ZyNativeSession::aux_code_active() {
    Impl& s = *impl_;
    return s.engine_ready() && s.engine->IsAuxCodeActive();
}

std::string ZyNativeSession::aux_code_text() {
    Impl& s = *impl_;
    return s.engine_ready() ? s.engine->GetAuxCodeString() : std::string();
}

// Collects what a cloud lookup needs. valid is set on the last step only, so every early return
// yields a request that must not be sent, and those after the text was read clear it again.
CloudCandidateRequest ZyNativeSession::cloud_request() {
    Impl& s = *impl_;
    CloudCandidateRequest request;
    if (!s.engine_ready() || !s.configuration.cloud || s.engine->IsAuxCodeActive()) return request;
    if (s.raw_input().empty() ||
        (s.engine->GetEngineState() & (ZY_W::ZY_STATE_COMPOSING | ZY_W::ZY_STATE_SECOND)) != 0)
        return request;
    // Full pinyin and double pinyin only; jianpin, nine-key pinyin and wubi get no request.
    if (s.scheme_name != kLunaPinyin && !s.double_pinyin_scheme()) return request;

    // Only the first 64 candidates are looked through for the mark.
    const int count = std::min(s.engine->GetCandidateCount(), 64);
    for (int i = 0; i < count && !request.cloud_marked; ++i)
        request.cloud_marked = (s.engine->GetCandidateInfo(i) & kInfoCloudMarked) != 0;
    request.text = s.engine->GetCloudInput();
    if (request.text.empty() || request.text.size() > 512) {
        request.text.clear();
        return request;
    }
    // The engine keeps a place for the cloud result as its second candidate. If that is not a
    // cloud slot even after two were prepared, no request is made.
    if (s.engine->GetCandidateCount() < 2) (void)s.engine->PrepareCandidates(2);
    if (s.engine->GetCandidateCount() < 2 || !(s.engine->GetCandidateInfo(1) & kInfoCloud)) {
        request.text.clear();
        return request;
    }
    request.options.traditional = !s.configuration.simplified_output;
    request.options.pinyin_correction = s.configuration.pinyin_correct;
    request.options.caret = std::max(0, s.engine->GetCaretPos());
    if (s.double_pinyin_scheme()) {
        static const char* const kVariants[] = {"abc",     "microsoft", "jiajia", "ziguang",
                                                "ziranma", "xiaohe",    "sogou"};
        const int id = engine_scheme_id(s.configuration.shuangpin_scheme_id);
        // Guards the table: ids 3 to 9 map to entries 0 to 6, so 3 gives "abc" and 8 gives
        // "xiaohe". Any other id gets no request.
        if (id < 3 || id > 9) {
            request.text.clear();
            return request;
        }
        request.options.mode = id == 8 ? "xiaohe" : "shuangpin";
        request.options.scheme_variant = kVariants[id - 3];
    }
    request.options.first_candidate = decode_candidate_text(s.engine->GetCandidatePhrase(0));
    request.valid = true;
    return request;
}

bool ZyNativeSession::add_cloud_candidates(const std::vector<CloudCandidatePhrase>& phrases) {
    Impl& s = *impl_;
    if (!s.engine_ready() || !s.configuration.cloud) return false;
    // The old phrases go first, whatever becomes of the new ones. From here on, a return without
    // additions reports whether this step changed anything.
    const bool cleared = clear_cloud_candidates();
    if (phrases.size() > kMaxCloudPhrases) return cleared;
    std::vector<ZY_W::_ZY_CLOUD_ITEM> items;
    for (const auto& phrase : phrases) {
        if (phrase.text.empty()) continue;
        ZY_W::_ZY_CLOUD_ITEM item;
        // The item is passed to the engine as plain data, so fields not set below must be zero,
        // not leftover stack bytes.
        std::memset(&item, 0, sizeof(item));
        copy_units(item.text, std::size(item.text), to_utf16(phrase.text), item.text_length);
        copy_units(item.second_text, std::size(item.second_text), to_utf16(phrase.second_text),
                   item.second_length);
        copy_units(item.third_text, std::size(item.third_text), to_utf16(phrase.third_text),
                   item.third_length);
        item.first_value = phrase.first_value;
        item.constant = 3;
        // The field has 16 bits: 70000 is stored as 65535 instead of wrapping to 4464.
        item.second_value = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(static_cast<std::uint32_t>(phrase.second_value), 65535));
        items.push_back(item);
    }
    if (items.empty()) return cleared;
    s.host_list.clear();
    (void)s.engine->AddCloudPhrases(true, items);
    // Tells reset and clear_cloud_candidates that the engine holds phrases to remove.
    s.cloud_added = true;
    return true;
}

bool ZyNativeSession::clear_cloud_candidates() {
    Impl& s = *impl_;
    if (!s.engine_ready() || !s.cloud_added) return false;
    s.cloud_added = false;
    s.host_list.clear();
    s.engine->ClearCloudPhrases();
    // Flips the lowest filter bit and sets it back, for example 0 to 1 to 0. The engine sees two
    // filter changes and ends with the filter it had.
    const int filter = s.engine->GetCandidateFilter();
    (void)s.engine->SetCandidateFilter(filter ^ 1);
    (void)s.engine->SetCandidateFilter(filter);
    return true;
}

}  // namespace Tesselink::input_engine
