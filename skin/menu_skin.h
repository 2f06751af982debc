#pragma once

#include <memory>
#include <string>

#include "skin/archive.h"
#include "skin/prepared_native_skin.h"
#include "skin/skin_text_decoders.h"

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

// The prepared skin of an admitted package for a skin-menu preview, in the
// appearance `dark` asks for, built on the caller's thread; also stored in
// `result`. Empty when preparation fails, with its message in *error when error
// is not null. `package` and `admission` are consumed whatever the outcome; the
// skin keeps the payload and the admission it needs. Never throws for a bad
// package.
std::shared_ptr<const PreparedNativeSkin> prepare_skin_for_menu(
    std::shared_ptr<const PreparedNativeSkin>& result, Skin::Archive&& package,
    const SkinTextDecoders& decoders, std::string* error, bool dark,
    std::shared_ptr<Skin::ResourceAdmission>&& admission);

}  // namespace Tesselink::Linux
