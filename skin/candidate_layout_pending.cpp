#include "skin/candidate_layout_paths.h"

// The split, skin-image and detached-composition arrangements are not built
// yet: they answer nothing, so such frames show no window rather than a wrong one.
namespace Tesselink::UI {

std::optional<CandidateLayout> layout_split_skin(const CandidateFrame&, const CandidateLayoutStyle&,
                                                 double, TextMeasurer&, const std::map<int, int>&) {
    return std::nullopt;
}

std::optional<CandidateLayout> layout_skin_image(const CandidateFrame&, const CandidateLayoutStyle&,
                                                 double, TextMeasurer&, const std::map<int, int>&) {
    return std::nullopt;
}

std::optional<CandidateLayout> layout_detached_composition(const CandidateFrame&,
                                                           const CandidateLayoutStyle&, double,
                                                           TextMeasurer&,
                                                           const std::map<int, int>&) {
    return std::nullopt;
}

}  // namespace Tesselink::UI
