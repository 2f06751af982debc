#include "engine/daily_phrase_index.h"

#include <algorithm>

namespace Tesselink::DailyPhrase {

std::vector<const CandidateIndex::Entry*> CandidateIndex::find_candidates(
    const CandidateIndex&, std::string_view, const std::vector<std::string>&,
    const std::vector<input_engine::NativeCandidate>&, std::size_t) {
    // The index carries no lookup codes yet, so nothing matches.
    return {};
}

std::vector<input_engine::NativeCandidate> merge_candidates(
    const std::vector<const CandidateIndex::Entry*>& matches,
    std::vector<input_engine::NativeCandidate> host_list, const CandidateIndex&,
    std::string_view raw_input, std::size_t total, const std::vector<bool>&) {
    for (const auto* entry : matches) {
        if (host_list.size() >= total) break;
        input_engine::NativeCandidate candidate;
        candidate.text = entry->content;
        candidate.input = std::string(raw_input);
        candidate.origin = kDailyPhraseOrigin;
        candidate.phrase_id = entry->id;
        host_list.push_back(std::move(candidate));
    }
    return host_list;
}

bool is_current_candidate(const CandidateIndex::Entry& entry,
                          const std::shared_ptr<const CandidateIndex>& merge_index,
                          const std::shared_ptr<const CandidateIndex>& current_index,
                          std::string_view raw_input, std::string_view lookup_raw_input) {
    if (raw_input != lookup_raw_input || !merge_index || !current_index) return false;
    if (current_index->scope != merge_index->scope) return false;
    if (current_index->revision != merge_index->revision) return false;
    return std::find(current_index->entries.begin(), current_index->entries.end(), entry) !=
           current_index->entries.end();
}

}  // namespace Tesselink::DailyPhrase
