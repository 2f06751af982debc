#pragma once

#include <filesystem>

// The fonts every test of the skin binary sees, so that text lays out alike on
// every machine: DejaVu and WenQuanYi Micro Hei only, with "微软雅黑" standing
// for WenQuanYi and "Arial" for DejaVu. The DejaVu Sans files stay out: the skin
// font tests load them as a skin's private fonts and must not find them in the
// system. Call before fontconfig is first used; any later call does nothing.
namespace Tesselink::Skin::Fixtures {

// Writes the configuration into the build tree and points FONTCONFIG_FILE at it.
const std::filesystem::path& pin_test_fonts();

inline const std::filesystem::path kDejaVuFonts = "/usr/share/fonts/truetype/dejavu";

}  // namespace Tesselink::Skin::Fixtures
