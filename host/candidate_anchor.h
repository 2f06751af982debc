#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/hex128.h"

namespace Tesselink::Linux {

// Where the caret of the focused application is, as the front end reports it. A
// default-constructed body is the anchor of a freshly bound input context.
struct AnchorBody {
    std::int32_t left = 0;  // caret rectangle in the application's coordinates
    std::int32_t top = 0;
    std::int32_t right = 0;    // >= left
    std::int32_t bottom = 0;   // >= top
    double scale = 1.0;        // display scale of the rectangle, 0 < scale <= 16
    std::uint8_t valid = 0;    // 1 for every parsed anchor
    std::int32_t kind = 0;     // 1..5 from "CAND_ANCHOR2:", 0 from the old form
    std::int32_t variant = 0;  // 0..4
    std::int32_t mode = 0;     // 0..2

    // Field by field; a NaN scale equals nothing, not even itself.
    friend bool operator==(const AnchorBody&, const AnchorBody&) = default;
};

// A parsed "CAND_ANCHOR2:" line: the anchor and the input context it belongs to.
struct CandidateAnchor {
    Id128 context_id;
    AnchorBody body;

    friend bool operator==(const CandidateAnchor&, const CandidateAnchor&) = default;
};

[[nodiscard]] bool anchor_equal(const AnchorBody& a, const AnchorBody& b);

// "CAND_ANCHOR2:1:<context id>:<left>:<top>:<right>:<bottom>:<scale>:<kind>:<variant>:<mode>",
// the whole line; empty when any field breaks its rule.
[[nodiscard]] std::optional<CandidateAnchor> parse_candidate_anchor(std::u16string_view line);

// The old form "CAND_ANCHOR:<x1>:<y1>:<x2>:<y2>:<scale>", the whole line. It names no
// input context; the body has `valid` 1 and kind, variant and mode 0.
[[nodiscard]] std::optional<AnchorBody> parse_legacy_candidate_anchor(std::u16string_view line);

}  // namespace Tesselink::Linux
