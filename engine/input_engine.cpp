#include "engine/input_engine.h"

namespace Tesselink {

input_engine::CloudCandidateRequest IInputEngine::cloud_request() {
    return {};
}

bool IInputEngine::add_cloud_candidates(const std::vector<CloudCandidatePhrase>&) {
    return false;
}

bool IInputEngine::clear_cloud_candidates() {
    return false;
}

void IInputEngine::set_large_commits(bool) {}

}  // namespace Tesselink
