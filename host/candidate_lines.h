#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/hex128.h"
#include "common/native_input_frame.h"

namespace Tesselink::Linux {

// The last page a candidate line may name.
inline constexpr std::int32_t kMaxPage = 511;

// What decides the form of the candidate lines beside the frame itself.
struct CandidateLineOptions {
    Id128 composition_id;                  // "idle" when zero
    bool window_alternative_mode = false;  // the candidate window's alternative mode
    bool candidate_mode = false;           // the front end announced these three
    bool candidate_letters = false;
    bool candidate_correction = false;
    std::int32_t layout = 0;  // 0..5

    friend bool operator==(const CandidateLineOptions&, const CandidateLineOptions&) = default;
};

// The four lines that describe a published frame to the front end, in sending order.
struct CandidateLineSet {
    std::u16string snapshot;  // "CANDIDATE_SNAPSHOT:<version>:..."
    std::string state;        // "CANDIDATE_STATE:<stamp>:<shown>"
    std::string layout;       // "CANDIDATE_LAYOUT:<layout>"
    std::string preedit;      // "CANDIDATE_PREEDIT:<stamp>:<Base64 preedit>:<caret>"
};

// Empty when the frame breaks a rule of the snapshot line (no session or revision, page
// values out of range, a preedit above 8192 units, a composition without an id, an
// origin code above 4, a line above 65536 units); then nothing may be sent.
[[nodiscard]] std::optional<CandidateLineSet> format_candidate_lines(
    const NativeInputFrame& frame, const CandidateLineOptions& options);

}  // namespace Tesselink::Linux
