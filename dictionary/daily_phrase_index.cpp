/*
 * Groups one snapshot's phrases for searching, finds the rows that match what was typed and merges
 * them into the engine's candidate list. The constructor does the grouping, so a lookup reads
 * finished row lists instead of scanning. Control runs from find_candidates through lookup, once
 * per code, to take_rows; the pointers it yields go to merge_candidates, which turns them into
 * candidate records. Before a commit, is_current_candidate checks such a phrase against the newest
 * index.
 */
#include "dictionary/daily_phrase_index.h"

#include <algorithm>
#include <unordered_set>

#include "common/commit_limits.h"
#include "common/ini_codec.h"
#include "common/utf8.h"

namespace Tesselink::DailyPhrase {
namespace {

constexpr std::size_t kDisplayUnits = 80;
constexpr char16_t kEllipsis = u'\u2026';

bool has_visible_character(std::string_view code) {
    const std::u16string units = Storage::decode_utf8_lossy(code, false);
    return std::any_of(units.begin(), units.end(),
                       [](char16_t unit) { return !Storage::is_unicode_space(unit); });
}

// Appends the rows of `rows` whose content owner is not taken yet and whose content
// fits the front end's commits, until `out` holds `limit` rows.
void take_rows(const std::vector<std::uint32_t>& rows, const CandidateIndex& index,
               std::size_t limit, bool large_commits, std::unordered_set<std::uint32_t>& taken,
               std::vector<const Phrase*>& out) {
    for (const std::uint32_t row : rows) {
        if (out.size() >= limit) return;
        if (!large_commits && index.phrases[row].content.size() > Linux::kPlainCommitBytes)
            continue;
        // Rows 2 and 5 with equal content share owner 2, so once row 2 is taken, row 5 is dropped
        // by comparing numbers, not texts.
        if (!taken.insert(index.content_owner[row]).second) continue;
        out.push_back(&index.phrases[row]);
    }
}

// The record shows the shortened one-line text but carries the full content beside it, with the
// id, epoch and revision that tell which state of the phrase it came from.
input_engine::NativeCandidate phrase_candidate(const Phrase& phrase, const CandidateIndex& index,
                                               std::string_view input) {
    input_engine::NativeCandidate c;
    c.text = display_text(phrase.content);
    c.comment = std::string(kDailyPhraseComment);
    c.score = 0;
    c.input = std::string(input);
    c.weight = 1.0;
    c.engine_index = -1;
    c.info = 0;
    c.flag = 0;
    c.match = 0;
    c.kind = 0;
    c.origin = std::string(kDailyPhraseOrigin);
    c.phrase_id = phrase.id;
    c.phrase_epoch = index.epoch;
    c.phrase_revision = phrase.revision;
    c.phrase_content = phrase.content;
    return c;
}

}  // namespace

CandidateIndex::CandidateIndex(std::string epoch_text, std::int64_t snapshot_revision, bool hints,
                               std::vector<Phrase> rows)
    : epoch(std::move(epoch_text)),
      revision(snapshot_revision),
      hints_enabled(hints),
      phrases(std::move(rows)) {
    by_id.reserve(phrases.size());
    content_owner.reserve(phrases.size());
    std::unordered_map<std::string_view, std::uint32_t> first_with_content;
    first_with_content.reserve(phrases.size());
    std::string pinyin_key;
    for (std::uint32_t i = 0; i < phrases.size(); ++i) {
        const Phrase& row = phrases[i];
        by_id.emplace(row.id, i);
        // try_emplace keeps the earlier row when the content is known. This runs before the
        // `continue` below so that content_owner has one entry per row.
        content_owner.push_back(first_with_content.try_emplace(row.content, i).first->second);
        // Offered, a phrase no front end can insert would commit nothing.
        if (!Linux::fits_largest_commit(row.content)) continue;
        if (has_visible_character(row.input_code)) by_input_code[row.input_code].push_back(i);
        pinyin_key = row.pinyin;
        normalize_pinyin(pinyin_key);
        if (!pinyin_key.empty()) by_pinyin[pinyin_key].push_back(i);
    }
}

std::vector<const Phrase*> CandidateIndex::lookup(std::string_view input, std::string_view code,
                                                  std::int32_t limit, bool large_commits) const {
    if (!hints_enabled || input.empty() || limit <= 0) return {};
    std::string key(code);
    normalize_pinyin(key);
    const auto wanted = static_cast<std::size_t>(limit);
    // Shared by both groups, so a content found by input code is not offered again by pinyin.
    std::unordered_set<std::uint32_t> taken;
    std::vector<const Phrase*> out;
    if (const auto at = by_input_code.find(input); at != by_input_code.end())
        take_rows(at->second, *this, wanted, large_commits, taken, out);
    // An empty key finds nothing, because the constructor stores no row under one.
    if (out.size() < wanted)
        if (const auto at = by_pinyin.find(key); at != by_pinyin.end())
            take_rows(at->second, *this, wanted, large_commits, taken, out);
    return out;
}

std::vector<const Phrase*> CandidateIndex::find_candidates(
    std::string_view input, const std::vector<std::string>& codes,
    const std::vector<input_engine::NativeCandidate>& engine_list, std::int32_t limit,
    bool large_commits) const {
    // Views of the engine's texts and of this index's contents, both alive for the call.
    std::unordered_set<std::string_view> offered;
    offered.reserve(engine_list.size() + 16);
    for (const auto& candidate : engine_list) offered.insert(candidate.text);
    std::vector<const Phrase*> out;
    // The input is the same for each code, so the input-code rows head each lookup and use up its
    // limit again before `offered` drops them. With limit 5 and three such rows, a second code
    // adds at most two new ones.
    for (const auto& code : codes)
        for (const Phrase* row : lookup(input, code, limit, large_commits))
            if (offered.insert(row->content).second) out.push_back(row);
    return out;
}

bool CandidateIndex::holds_current(const Phrase& phrase) const {
    if (!hints_enabled) return false;
    const auto at = by_id.find(phrase.id);
    return at != by_id.end() && phrases[at->second].revision == phrase.revision;
}

// Stored pinyin and typed codes both pass through here, so "xi'an" and "xi an" meet under the key
// "xian". Letter case is kept.
void normalize_pinyin(std::string& text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\''; });
}

std::string display_text(std::string_view content) {
    std::u16string units = Storage::decode_utf8_lossy(content, false);
    for (char16_t& unit : units)
        if (unit == u'\t' || unit == u'\n' || unit == u'\r') unit = u' ';
    // Exactly 80 units pass unchanged; 81 become 79 and the ellipsis, 80 again.
    if (units.size() > kDisplayUnits) {
        units.resize(kDisplayUnits - 1);
        units.push_back(kEllipsis);
    }
    return Storage::encode_utf8(units);
}

std::vector<input_engine::NativeCandidate> merge_candidates(
    const std::vector<input_engine::NativeCandidate>& engine_list,
    const std::vector<const Phrase*>& matches, const CandidateIndex& index, std::string_view input,
    std::int32_t wanted, const std::vector<bool>& fixed_bits) {
    const std::size_t n = engine_list.size();
    const std::size_t m = matches.size();
    // A negative `wanted` must be caught before the cast, which would turn it into a huge count.
    const std::size_t total = wanted <= 0 ? 0 : std::min(static_cast<std::size_t>(wanted), n + m);
    const auto fixed = [&](std::size_t i) { return i < fixed_bits.size() && fixed_bits[i]; };
    std::vector<input_engine::NativeCandidate> out;
    out.reserve(total);
    std::size_t k = 0;
    std::size_t c = 0;
    // With engine list A, B, C, bit 1 set, one match P and wanted 4: position 0 takes P, position
    // 1 keeps B, position 2 takes A, and position 3 skips the fixed B and takes C.
    for (std::size_t i = 0; i < total; ++i) {
        if (i < n && fixed(i)) {
            out.push_back(engine_list[i]);
        } else if (k < m) {
            out.push_back(phrase_candidate(*matches[k++], index, input));
        } else {
            while (c < n && fixed(c)) ++c;
            if (c < n) out.push_back(engine_list[c++]);
        }
    }
    return out;
}

bool is_current_candidate(const Phrase& phrase, const std::shared_ptr<const CandidateIndex>& merged,
                          const std::shared_ptr<const CandidateIndex>& latest,
                          std::string_view current_input, std::string_view merged_input) {
    if (current_input != merged_input || !merged || !latest) return false;
    // holds_current looks at id and revision alone, so a row of another epoch with the same pair
    // has to be turned away here.
    if (latest->epoch != merged->epoch) return false;
    return latest->holds_current(phrase);
}

}  // namespace Tesselink::DailyPhrase
