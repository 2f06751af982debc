#pragma once

#include <string_view>

namespace Tesselink::Linux {

// Generated at build time by tools/skin_theme_assets.cpp; the bytes live in the
// program's read-only data. Read through builtin_skin_archive.h.
[[nodiscard]] std::string_view builtin_skin_archive_bytes();
[[nodiscard]] std::string_view builtin_default_preview_bytes();
[[nodiscard]] std::string_view builtin_glass_preview_bytes();

}  // namespace Tesselink::Linux
