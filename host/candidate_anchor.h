#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/anchor_body.h"
#include "common/hex128.h"

namespace Tesselink::Linux {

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
