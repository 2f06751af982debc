#include "ui/port/host_skin_publication.h"

#include "skin/prepared_native_skin_generation.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::Linux {

bool display_target_valid(const NativeSurfaceTarget& target) {
    return target.key.size() <= kMaxDisplayKeyBytes && UI::surface_scale_usable(target.scale) &&
           target.revision != 0 && target.epoch != 0;
}

}  // namespace Tesselink::Linux
