#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "skin/prepared_native_skin.h"
#include "skin/skin_text_decoders.h"

namespace Tesselink::Skin {
struct SkinSnapshot;
class ResourceAdmission;
}  // namespace Tesselink::Skin

namespace Tesselink::Linux {

// Texts given to the user when a skin cannot be prepared.
inline constexpr char kPrepareNoSnapshot[] = "皮肤快照无效";
inline constexpr char kPrepareResourceCount[] = "皮肤资源数量无效";
inline constexpr char kPrepareDuplicateResource[] = "皮肤资源重复或长度不符";
inline constexpr char kPrepareTooManyElements[] = "候选控件数量超限";
inline constexpr char kPrepareNoLayout[] = "候选缺少有效横向或纵向布局";
inline constexpr char kPrepareTooManySplitElements[] = "分离候选控件数量超限";
inline constexpr char kPrepareNoStatusBar[] = "状态栏缺少有效布局";
inline constexpr char kPrepareWidgetSize[] = "状态栏控件尺寸无效";
inline constexpr char kPrepareBackgroundMissing[] = "皮肤背景资源缺失";
inline constexpr char kPrepareImagesFailed[] = "皮肤图片解码失败或超过预算";
inline constexpr char kPrepareFontsOverBudget[] = "字体构造资源超出预算";
inline constexpr char kPrepareBackgroundBinding[] = "候选背景绑定失败";
inline constexpr char kPrepareSplitBinding[] = "分离候选背景绑定失败";
inline constexpr char kPrepareBuiltinIcons[] = "状态栏内置图标解码失败";
inline constexpr char kPrepareTraditionalIcon[] = "状态栏繁体内置图标准备失败";
inline constexpr char kPrepareSingleLineDefault[] = "单行候选默认资源准备失败";
inline constexpr char kPrepareSingleLineSelected[] = "单行候选选中图片绑定失败";

inline constexpr std::size_t kPreparedResourceLimit = 1024;
inline constexpr std::uint32_t kPreparedElementLimit = 200;
inline constexpr std::uint64_t kPreparedDecodeBudget = 0x4000000;  // 64 MiB per decode

// The skin variant of `snapshot`, complete, or empty with exactly one of the
// texts above in *error (when error is not null; it is cleared first). Every
// byte the skin keeps is charged to `admission`; without one, to the admission
// the snapshot's payload was paid by. Snapshots of the built-in default and
// portable glass skins are handed to make_default_prepared_skin. A package
// without single-line candidate windows borrows those of the default skin. Any
// thread; never throws for a bad package.
[[nodiscard]] std::shared_ptr<const PreparedNativeSkin> make_prepared_skin(
    std::shared_ptr<const Skin::SkinSnapshot> snapshot, const SkinTextDecoders& decoders,
    std::string* error, std::shared_ptr<Skin::ResourceAdmission> admission);

// The same, with `builtin_themes` as the guids of the theme archives that get
// the program's own toolbar customization when they carry none.
[[nodiscard]] std::shared_ptr<const PreparedNativeSkin> make_prepared_skin(
    std::shared_ptr<const Skin::SkinSnapshot> snapshot, const SkinTextDecoders& decoders,
    std::string* error, std::shared_ptr<Skin::ResourceAdmission> admission,
    std::span<const std::string_view> builtin_themes);

}  // namespace Tesselink::Linux
