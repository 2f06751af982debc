#pragma once

#include <string_view>

// Files the host keeps beside its preferences file, named once for every
// folder that reads or watches them: two definitions of one inline name in
// different folders would be merged by the linker into whichever came first.
namespace Tesselink::Linux {

// The user's own double-pinyin scheme.
inline constexpr std::string_view kCustomShuangpinFileName = "Tesselink-custom-shuangpin.ini";

}  // namespace Tesselink::Linux
