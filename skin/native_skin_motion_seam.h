#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Skin {
struct Archive;
class ResourceAdmission;
}  // namespace Tesselink::Skin

// Where skin preparation meets the skin animation: the prepared motion of one
// skin as the payload accounting sees it, and the port through which the
// animation code prepares it. Until the animation code fills the port, skins
// with motion are prepared without it and show their static images.
namespace Tesselink::Linux {

// The prepared motion of one skin, immutable once made and shared by handle
// between generations; its address is its identity in the payload ledger.
class NativeSkinMotionResources {
public:
    virtual ~NativeSkinMotionResources() = default;
    // The bytes the motion itself keeps, beside its images.
    [[nodiscard]] virtual std::uint64_t retained_bytes() const = 0;
    // Each decoded image the motion holds, by identity, with its pixel bytes.
    [[nodiscard]] virtual std::map<const void*, std::uint64_t> referenced_resources() const = 0;

protected:
    NativeSkinMotionResources() = default;
};

// Prepares the motion of a skin's archive, admitted under `admission`, on the
// preparation worker thread. An empty handle with *error set is a failed
// preparation; an empty handle with *error empty means no motion.
using NativeSkinMotionPreparation = std::function<std::shared_ptr<const NativeSkinMotionResources>(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error)>;

// The port preparation uses when it is given none: it prepares nothing.
[[nodiscard]] NativeSkinMotionPreparation no_skin_motion_preparation();

}  // namespace Tesselink::Linux
