#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/preference_file_names.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::Linux {

inline constexpr std::string_view kCustomShuangpinUnavailable =
    "Native Host: custom Shuangpin file unavailable; retaining default scheme";
// The largest custom scheme file read.
inline constexpr std::uint64_t kCustomShuangpinMaxBytes = 1048576;

// Completes `resources` for `configuration`: with the custom double-pinyin
// scheme (shuangpin_type 10) the scheme file is read and parsed (a missing file
// gives the built-in template); an unusable one clears custom_scheme_ok, keeps
// the entries and writes kCustomShuangpinUnavailable to stderr. Then the wubi
// dictionaries are checked and, when needed, the user dictionary is built.
// Blocks on the file system: the main thread at start-up, the serial worker
// afterwards, never both.
void load_native_resources(input_engine::ZyNativeResources& resources,
                           const input_engine::ZyConfiguration& configuration,
                           const std::filesystem::path& configuration_file,
                           const std::filesystem::path& data_root);

// The bytes of a scheme file as UTF-8: UTF-16 with a byte-order mark, else
// UTF-8 (a mark dropped, a last sequence cut short dropped), else GBK. None for
// bytes that are none of these. `to_utf8` converts the decoded UTF-16.
[[nodiscard]] std::optional<std::string> decode_scheme_file_text(
    std::string_view bytes, const std::function<std::string(std::u16string_view)>& to_utf8);

// The file's bytes: a regular file (a final symbolic link refused) of at most
// kCustomShuangpinMaxBytes. None on any failure; `missing` tells whether the
// file did not exist.
[[nodiscard]] std::optional<std::string> read_scheme_file(const std::filesystem::path& path,
                                                          bool& missing);

}  // namespace Tesselink::Linux
