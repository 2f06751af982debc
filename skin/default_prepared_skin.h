#pragma once

#include <memory>
#include <string>

#include "skin/prepared_native_skin.h"

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

// Texts shown to the user when the built-in default skin cannot be built.
inline constexpr char kDefaultSkinOverBudget[] = "默认皮肤构造资源超出预算";
inline constexpr char kDefaultSkinIconsFailed[] = "状态栏内置图标解码失败";
inline constexpr char kDefaultSkinCloudIconFailed[] = "云候选内置图标解码失败";
inline constexpr char kDefaultSkinCloudBindFailed[] = "云候选图标绑定失败";

// The built-in default skin in the light or dark appearance, or with `portable`
// the portable glass skin ("builtin.glass.portable"): translucent surfaces and
// one text colour. Everything but the palettes is fixed in code; the palettes
// come from resource 95 of the embedded theme archive, read through `admission`
// when one is given (the copy of the archive is charged to it), else from a
// process-wide pair read on the first such call.
//
// Every buffer is charged to `admission` (taken over; may be empty). On success
// `slot` holds the skin and it is returned; on failure `slot` is emptied, nothing
// stays charged, and *error (emptied first when not null) holds one of the texts
// above or the admission's refusal. Any thread; several at once.
[[nodiscard]] std::shared_ptr<const PreparedNativeSkin> make_default_prepared_skin(
    std::shared_ptr<PreparedNativeSkin>& slot, bool dark, std::string* error,
    std::shared_ptr<Skin::ResourceAdmission>&& admission, bool portable);

}  // namespace Tesselink::Linux
