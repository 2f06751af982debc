#include "skin/native_skin_motion_seam.h"

namespace Tesselink::Linux {

NativeSkinMotionPreparation no_skin_motion_preparation() {
    return
        [](const Skin::Archive&, std::string_view, const std::shared_ptr<Skin::ResourceAdmission>&,
           std::string* error) -> std::shared_ptr<const NativeSkinMotionResources> {
            if (error != nullptr) error->clear();
            return nullptr;
        };
}

}  // namespace Tesselink::Linux
