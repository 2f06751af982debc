#pragma once

#include <memory>
#include <optional>
#include <string>

#include "skin/archive.h"

namespace Tesselink::Skin {

// Theme texts shown to the user when a theme archive is refused.
inline constexpr char kThemeManifestMissing[] = "主题清单缺失或过大";
inline constexpr char kThemeUnsupportedSchema[] = "不支持的主题协议或外观目录";
inline constexpr char kThemeBadIdentity[] = "主题标识或名称无效";
inline constexpr char kThemeUnsupportedPath[] = "主题包包含不支持的资源路径：";
inline constexpr char kThemeDuplicateResource[] = "主题资源 ID 重复或内容为空";
inline constexpr char kThemeOverrideKindClash[] = "外观资源覆盖类型不一致";
inline constexpr char kThemeIncomplete[] = "主题必须包含完整的浅色与深色候选框、工具栏布局";
inline constexpr char kThemeInvalidReference[] = "invalid_reference";

// Reads a theme archive ("theme.json", "light/", "dark/" and, from version 3,
// "shared/") that admit_skin_file has already admitted to the budget. The archive
// keeps `zip` as its payload; its resources are the requested appearance's merged
// resources in id order. On failure: no archive, and one text moved into *error
// when error is not null. Never throws for bad input.
[[nodiscard]] std::optional<Archive> read_theme_archive(
    const std::shared_ptr<const std::string>& zip, bool dark, std::string* error);

// The Chinese text for a read_theme_zip error code (and the failing raw name).
[[nodiscard]] std::string theme_zip_message(std::uint32_t code, std::string_view raw_name);

}  // namespace Tesselink::Skin
