/*
 * Chooses a candidate's icon: an explicit image wins over the cloud mark, and flags that don't
 * match the candidate count are ignored.
 */
#include "skin/candidate_frame.h"

namespace Tesselink::UI {

CandidateIcon CandidateFrame::candidate_icon(std::size_t index) const {
    if (index < icons.size() && icons[index].image != 0) return icons[index];
    if (cloud_flags.size() == candidates.size() && index < cloud_flags.size() &&
        cloud_flags[index]) {
        return CandidateIcon{kCloudGlyphImage, 0, 11.0f, 11.0f};
    }
    return {};
}

}  // namespace Tesselink::UI
