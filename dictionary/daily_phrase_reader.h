#pragma once

// The host's live copy of the user's daily phrases: a reader thread loads the
// snapshot of the active scope from the daily-phrase service, subscribes to its
// changes, reloads on each, and backs off (100 ms doubling to 2 s) while the
// service is missing or misbehaves.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "dictionary/daily_phrase_index.h"

namespace Tesselink::Linux::DailyPhraseIpc {

class CandidateReader {
public:
    // `text` names the socket (socket_name). `on_change` runs on the reader thread
    // whenever the published index becomes another object (to or from empty too);
    // what it throws is swallowed, and it must not destroy the reader. Starts the
    // thread at once. Throws std::system_error ("DailyPhrase cancellation
    // descriptor") when the eventfd cannot be made, or what starting a thread threw.
    // `exchange_time` bounds each request and the subscription's acknowledgement.
    CandidateReader(std::string text, std::function<void()> on_change,
                    std::chrono::milliseconds exchange_time = std::chrono::seconds(5));
    // Stops and joins the thread within a poll's wake-up; no callback afterwards.
    ~CandidateReader();
    CandidateReader(const CandidateReader&) = delete;
    CandidateReader& operator=(const CandidateReader&) = delete;

    // The published index, empty while there is none. Any thread, never waits.
    [[nodiscard]] std::shared_ptr<const DailyPhrase::CandidateIndex> index() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::DailyPhraseIpc
