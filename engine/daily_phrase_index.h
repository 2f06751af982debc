#pragma once

// Stand-in for the daily-phrase candidate index until the dictionary subsystem plugs in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_candidate.h"

namespace Tesselink::DailyPhrase {

// The origin of a candidate that the merge took from the daily phrases.
inline constexpr const char* kDailyPhraseOrigin = "dailyPhrase";

// One shared, immutable snapshot of the daily phrases offered as candidates.
class CandidateIndex {
public:
    struct Entry {
        std::string id;
        std::string content;  // UTF-8, what is committed

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::string scope;
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
    bool enabled = false;  // the user wants daily phrases among the candidates
    std::vector<Entry> entries;

    // The distinct entries matching any of the codes, at most `limit`. The
    // references point into `index` and stay valid while it is held.
    [[nodiscard]] static std::vector<const Entry*> find_candidates(
        const CandidateIndex& index, std::string_view raw_input,
        const std::vector<std::string>& codes,
        const std::vector<input_engine::NativeCandidate>& host_list, std::size_t limit);
};

// The host list with the matched phrases merged in; positions whose mark is set
// keep their places.
[[nodiscard]] std::vector<input_engine::NativeCandidate> merge_candidates(
    const std::vector<const CandidateIndex::Entry*>& matches,
    std::vector<input_engine::NativeCandidate> host_list, const CandidateIndex& index,
    std::string_view raw_input, std::size_t total, const std::vector<bool>& keep_place);

// True when a phrase found by an earlier lookup may still be committed: the input
// is the one of the lookup and the current index still has the entry unchanged.
[[nodiscard]] bool is_current_candidate(const CandidateIndex::Entry& entry,
                                        const std::shared_ptr<const CandidateIndex>& merge_index,
                                        const std::shared_ptr<const CandidateIndex>& current_index,
                                        std::string_view raw_input,
                                        std::string_view lookup_raw_input);

}  // namespace Tesselink::DailyPhrase
