#pragma once

#include <string>
#include <string_view>

#include "engine/native_candidate.h"

namespace Tesselink::Linux {

// How the host reads the engine's candidate record. The trailing display text is
// extra_text_3, the first text after a daily phrase's content (the comment holds the
// encoding, which is not shown); the daily-phrase merge keeps the phrase's content in
// phrase_content; the whole-input match byte says whether the candidate may be pinned;
// the engine's flag byte (info bit 30) keeps selection from holding the caret; the kind
// (2 for a cloud phrase) is the candidate's origin code.
inline constexpr std::string_view kDailyPhraseOrigin = "dailyPhrase";
[[nodiscard]] inline bool is_daily_phrase(const input_engine::NativeCandidate& c) {
    return c.origin == kDailyPhraseOrigin;
}
[[nodiscard]] inline const std::string& trailing_text(const input_engine::NativeCandidate& c) {
    return c.extra_text_3;
}
[[nodiscard]] inline const std::string& daily_phrase_text(const input_engine::NativeCandidate& c) {
    return c.phrase_content;
}
[[nodiscard]] inline bool pinnable(const input_engine::NativeCandidate& c) {
    return c.match != 0;
}
[[nodiscard]] inline bool no_caret_hold(const input_engine::NativeCandidate& c) {
    return c.flag != 0;
}

}  // namespace Tesselink::Linux
