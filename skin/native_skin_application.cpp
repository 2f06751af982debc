/*
 * Decides whether an applied skin generation counts as fully shown: the shared flags are tested
 * first, then the candidate and toolbar surfaces are each compared with what their role expected.
 */
#include "skin/native_skin_application.h"

#include <algorithm>

namespace Tesselink::Linux {
namespace {

bool any_non_zero(const std::array<std::uint64_t, 2>& pair) {
    return pair[0] != 0 || pair[1] != 0;
}

bool role_complete(const NativeSkinApplicationRole& role,
                   const PreparedNativeSkinGeneration* generation) {
    const NativePresentedSurface& presented = role.presented;
    if (presented.label == nullptr || presented.label[0] == '\0') return false;
    // A zero first key word means nothing was presented; without this test two default-initialised
    // keys would compare equal.
    if (presented.key[0] == 0 || presented.key != role.expected_surface.key ||
        presented.key_byte != role.expected_surface.key_byte) {
        return false;
    }
    if (presented.key[1] != role.display_identity.revision ||
        presented.key[2] != role.display_identity.epoch) {
        return false;
    }
    if (presented.owner != generation) return false;
    // The flag replaces only the handle, pair and revision tests; the checks above still apply.
    return presented.flag || (presented.handle != nullptr && any_non_zero(presented.first_pair) &&
                              any_non_zero(presented.second_pair) && presented.revision.valid());
}

}  // namespace

bool NativeSkinApplication::complete() const {
    if (capture_token && !capture_token->load()) return false;
    if (!shown || !shown->load() || !generation) return false;
    return role_complete(candidate, generation.get()) && role_complete(toolbar, generation.get());
}

}  // namespace Tesselink::Linux
