#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

class NativeBitmaps;

// The built-in icons as the default skin numbers and draws them: from -100 down
// in name order, cloud marks left out; an SVG icon gives a white glyph for
// tinting (24-pixel icons drawn at 96) and, one number lower, its backplate
// without the glyph; the toolbar strips keep only their normal frame, and
// "toolbar_fan" names the high-resolution image.
struct DefaultSkinIcons {
    std::shared_ptr<NativeBitmaps> bitmaps;
    std::map<std::string, std::int32_t> ids;        // name → main image
    std::map<std::string, std::int32_t> underlays;  // SVG name → backplate image
};

// Empty when the icons cannot be decoded or cut within `admission` (may be empty).
[[nodiscard]] std::optional<DefaultSkinIcons> make_default_skin_icons(
    const std::shared_ptr<Skin::ResourceAdmission>& admission);

}  // namespace Tesselink::Linux
