#pragma once

// What the phrase and the category manifests share: the INI dialect, read
// whole and bounded, with "Info/Count" dictionary groups "Dict1", "Dict2", ...
// whose "GUID" and "Ver" name a dictionary file.

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesselink::Linux::DictionarySetManifest {

inline constexpr std::uint64_t kByteLimit = 524288;
inline constexpr std::string_view kCountKey = "Info/Count";
inline constexpr std::string_view kEnableName = "Enable";
inline constexpr std::string_view kGuidName = "GUID";
inline constexpr std::string_view kVersionName = "Ver";
inline constexpr std::string_view kDefaultVersion = "1";

// "Dict" + group (decimal) + "/" + name.
[[nodiscard]] std::string group_key(std::uint64_t group, std::string_view name);

// 1 to 128 bytes of A-Z, a-z, 0-9, "_" and "-": safe as part of a file name.
[[nodiscard]] bool is_identifier(std::string_view text);

}  // namespace Tesselink::Linux::DictionarySetManifest
