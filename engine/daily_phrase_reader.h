#pragma once

// Stand-in for the daily-phrase reader until the dictionary subsystem plugs in.

#include <functional>
#include <memory>
#include <string>

#include "engine/daily_phrase_index.h"

namespace Tesselink::DailyPhraseIpc {

// Follows the daily-phrase service and publishes its current index.
class CandidateReader {
public:
    // Throws std::system_error ("DailyPhrase cancellation descriptor") when the
    // cancellation eventfd cannot be created.
    CandidateReader(std::string data_root, std::function<void()> changed);
    ~CandidateReader();
    CandidateReader(const CandidateReader&) = delete;
    CandidateReader& operator=(const CandidateReader&) = delete;

    // The current index, possibly empty. Any thread.
    [[nodiscard]] std::shared_ptr<const DailyPhrase::CandidateIndex> index() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::DailyPhraseIpc
