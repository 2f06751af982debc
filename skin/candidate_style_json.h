#pragma once

#include <cstdint>

#include "skin/candidate_records.h"

namespace Tesselink::Linux {

inline constexpr char kCandidateLabelsSchema[] = "tesselink.candidate_labels.v1";
inline constexpr char kCandidateStyleSchema[] = "tesselink.candidate_style.v1";

// Reads the label and style document of a skin into the settings of `out`. A
// document that is not JSON (comments included), names neither schema or gives
// a member of the wrong type only leaves the affected settings as they were.
// Never throws.
void read_candidate_style_json(std::uint64_t size, const char* bytes, Skin::CandidateRecords& out);

}  // namespace Tesselink::Linux
