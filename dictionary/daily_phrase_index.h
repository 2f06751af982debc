#pragma once

// The daily phrases as candidates: an immutable snapshot of one account scope's
// phrases, its lookups, and the merge into the engine session's candidate list.
// Everything here is pure; an index is read by any thread without locks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dictionary/native_candidate.h"

namespace Tesselink::DailyPhrase {

// The origin and the comment of a candidate the merge took from the daily phrases.
inline constexpr std::string_view kDailyPhraseOrigin = "dailyPhrase";
inline constexpr std::string_view kDailyPhraseComment = "常用语";

// One row of a snapshot; texts are UTF-8 bytes as the service sent them.
struct Phrase {
    std::string id;       // never empty, unique within one index
    std::string content;  // what is committed; never empty, may hold line breaks
    std::string input_code;
    std::string pinyin;  // syllables possibly apart by blanks or apostrophes
    std::int64_t revision = 0;

    friend bool operator==(const Phrase&, const Phrase&) = default;
};

// Byte-string keys looked up by views, without building a string per lookup.
struct BytesHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view bytes) const noexcept {
        return std::hash<std::string_view>{}(bytes);
    }
};
using RowMap =
    std::unordered_map<std::string, std::vector<std::uint32_t>, BytesHash, std::equal_to<>>;

// All phrases of one snapshot, indexed by input code, normalised pinyin and id.
// Built once by the service client, then shared as shared_ptr<const CandidateIndex>
// and never changed. Neither copied nor moved: `by_id` holds views of the ids in
// `phrases`.
class CandidateIndex {
public:
    CandidateIndex(std::string epoch, std::int64_t revision, bool hints_enabled,
                   std::vector<Phrase> rows);
    CandidateIndex(const CandidateIndex&) = delete;
    CandidateIndex& operator=(const CandidateIndex&) = delete;

    // Rows whose input code is `input` (byte for byte), then rows whose pinyin is
    // `code` after normalize_pinyin; at most `limit`, no two with equal content,
    // each group in snapshot order. Nothing when hints are off, the input is empty
    // or the limit is not positive. Without `large_commits` (the front end takes only
    // plain commits) a row whose content is longer than a plain commit is left out.
    // The pointers point into `phrases`.
    [[nodiscard]] std::vector<const Phrase*> lookup(std::string_view input, std::string_view code,
                                                    std::int32_t limit, bool large_commits) const;

    // lookup for each code in turn, leaving out texts the engine already offers
    // (its candidates' display texts) and repeated contents. Each code gives at most
    // `limit` rows, chosen as lookup does. The pointers stay valid while this index lives.
    [[nodiscard]] std::vector<const Phrase*> find_candidates(
        std::string_view input, const std::vector<std::string>& codes,
        const std::vector<input_engine::NativeCandidate>& engine_list, std::int32_t limit,
        bool large_commits) const;

    // True when hints are on and this index has a row with the phrase's id at the
    // phrase's revision.
    [[nodiscard]] bool holds_current(const Phrase& phrase) const;

    const std::string epoch;
    const std::int64_t revision;
    const bool hints_enabled;
    const std::vector<Phrase> phrases;  // as sent, page after page; positions are row numbers
    // Rows whose input code holds a character that is not white space, under the code
    // as sent; rows under their non-empty normalised pinyin. Row numbers ascend.
    RowMap by_input_code;
    RowMap by_pinyin;
    std::unordered_map<std::string_view, std::uint32_t> by_id;
    // For each row, the first row with byte-equal content (itself for a first one).
    std::vector<std::uint32_t> content_owner;
};

// Removes every blank and apostrophe; nothing else changes.
void normalize_pinyin(std::string& text);

// The one-line text shown for a content: tab, line feed and carriage return read as
// blanks, and past 80 UTF-16 units the first 79 and "…".
[[nodiscard]] std::string display_text(std::string_view content);

// The engine's list with the matches placed in the free positions from the top:
// candidate i keeps its place when fixed_bits[i] is set, the rest follow in order;
// at most `wanted` records.
[[nodiscard]] std::vector<input_engine::NativeCandidate> merge_candidates(
    const std::vector<input_engine::NativeCandidate>& engine_list,
    const std::vector<const Phrase*>& matches, const CandidateIndex& index, std::string_view input,
    std::int32_t wanted, const std::vector<bool>& fixed_bits);

// Whether a phrase merged from `merged` may still be committed: the input is the one
// it was merged for, and `latest` (the client's index now) has the same epoch and
// still holds the row unchanged with hints on.
[[nodiscard]] bool is_current_candidate(const Phrase& phrase,
                                        const std::shared_ptr<const CandidateIndex>& merged,
                                        const std::shared_ptr<const CandidateIndex>& latest,
                                        std::string_view current_input,
                                        std::string_view merged_input);

}  // namespace Tesselink::DailyPhrase
