// load_snapshot over replies taken from the input, one line per request: the load
// fails, or gives an index of at most 10,000 rows with unique ids that answers
// lookups and merges; a second load over the same replies may reuse it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/commit_limits.h"
#include "dictionary/daily_phrase_snapshot.h"

namespace {

namespace Ipc = Tesselink::Linux::DailyPhraseIpc;

// Checks the index's own structure first, then uses its rows as queries for lookup and merge.
void check(const Ipc::LoadedSnapshot& loaded) {
    const auto& index = *loaded.index;
    if (index.phrases.size() > 10000 || index.epoch.empty()) std::abort();
    // content_owner runs parallel to phrases, and the loop below indexes both with the same i.
    if (index.content_owner.size() != index.phrases.size()) std::abort();
    std::unordered_set<std::string_view> ids;
    for (std::size_t i = 0; i < index.phrases.size(); ++i) {
        const auto& row = index.phrases[i];
        if (row.id.empty() || row.content.empty() || row.revision < 0) std::abort();
        if (!ids.insert(row.id).second) std::abort();
        // An owner is an index at or before its row: row 0 can only name itself, row 3 may name 0
        // to 3.
        if (index.content_owner[i] > i) std::abort();
        // Each row must be held as current while hints are enabled; with hints off this is not
        // required.
        if (!index.holds_current(row) && index.hints_enabled) std::abort();
    }
    std::size_t looked_up = 0;
    for (const auto& row : index.phrases) {
        // Even lookups allow large commits and odd ones do not, so one index exercises both; only
        // the odd ones must leave out content above the plain limit.
        const bool large_commits = looked_up % 2 == 0;
        const auto found = index.find_candidates(row.input_code, {row.input_code, row.pinyin}, {},
                                                 8, large_commits);
        for (const auto* phrase : found)
            if (!large_commits && phrase->content.size() > Tesselink::Linux::kPlainCommitBytes)
                std::abort();
        const auto merged =
            Tesselink::DailyPhrase::merge_candidates({}, found, index, row.input_code, 8, {});
        // With nothing else to merge, no found phrase may be dropped below the limit of 8: 5 found
        // must give 5.
        if (merged.size() != std::min<std::size_t>(found.size(), 8)) std::abort();
        if (++looked_up == 64) break;  // a few lookups are enough per input
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> lines;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto at = rest.find('\n');
        lines.push_back(rest.substr(0, at));
        // The npos case needs its own branch: npos + 1 wraps to 0, which would return the same
        // rest and loop forever.
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    }
    std::size_t next = 0;
    // Ignores what is asked and answers with the next line; once the lines run out, each request
    // gets a null value.
    const Ipc::RequestFunction answer = [&](const nlohmann::json&) -> nlohmann::json {
        return next < lines.size() ? Ipc::parse_reply(lines[next++]) : nlohmann::json();
    };
    const auto first = Ipc::load_snapshot(answer, nullptr, "");
    if (!first) return 0;
    check(*first);
    // Rewinds the replies so that the second load sees the same sequence, now with the first index
    // and scope to reuse.
    next = 0;
    if (const auto again = Ipc::load_snapshot(answer, first->index, first->scope)) check(*again);
    return 0;
}
