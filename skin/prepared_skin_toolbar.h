#pragma once

#include <cstdint>
#include <map>

#include "skin/archive.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {

// Checks the toolbar customization of a skin being prepared against its decoded
// images and status bar, decoding the customization's own images into
// `skin.images` first. A customization that does not hold together is reset
// (its default items and icon colour stay); it is never an error. `resources`
// maps every resource number of the package to its entry; `has_document` says
// the package carries its own customization document.
void settle_toolbar_customization(
    PreparedNativeSkin& skin,
    const std::map<std::int32_t, const Skin::ResourceIndexEntry*>& resources, bool has_document);

}  // namespace Tesselink::Linux
