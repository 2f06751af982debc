#pragma once

#include <cstdint>
#include <string_view>

namespace Tesselink::Linux {

// The default skin's theme archive compiled into the program: a stored ZIP of
// "theme.json" and the same 41 resources under "light/" and "dark/". The bytes
// live for the whole run and are the same on every build. Any thread.
[[nodiscard]] std::string_view builtin_skin_archive();

// How often builtin_skin_archive has been called in this process, so that its
// readers can show that they read it only as often as they must.
[[nodiscard]] std::uint64_t builtin_skin_archive_reads();

// The ready-made menu preview picture (PNG) of a built-in skin: the default skin
// (empty id) as 640 × 384 RGBA, the portable glass skin ("builtin.glass.portable")
// as 550 × 330 RGB; empty for any other id. Both show the light appearance.
[[nodiscard]] std::string_view builtin_menu_preview_png(std::string_view skin_id);

}  // namespace Tesselink::Linux
