#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace Tesselink::input_engine {

enum class PinyinMergeStatus {
    merged,
    cannot_open,          // either file is not a pinyin user dictionary the engine reads
    merge_failed,         // reading, inserting or saving failed; `result` may be half written
    reread_failed,        // the saved result cannot be opened again
    verification_failed,  // the saved result lost or weakened an entry
};

// A pinyin user dictionary's entries: (phrase, code) to value.
using PinyinEntries = std::map<std::pair<std::string, std::string>, std::uint32_t>;

// Reads a pinyin user dictionary through the engine's dictionary manager; an
// identity that appears twice keeps its larger value. None when it does not open
// or cannot be read whole.
[[nodiscard]] std::optional<PinyinEntries> read_pinyin_user_dictionary(
    const std::filesystem::path& path);
// Writes a new pinyin user dictionary with exactly these entries over `path`;
// false when the engine refuses. For tools and tests that make fixtures.
[[nodiscard]] bool write_pinyin_user_dictionary(const std::filesystem::path& path,
                                                const PinyinEntries& entries);

// Merges the pinyin user dictionary `legacy` into `result` through the engine's
// dictionary manager and saves `result` in place; an entry in both keeps the
// larger of its two values. The saved file is read back and checked. Both files
// are private copies: `legacy` is only read. Blocks on the file system; any thread.
[[nodiscard]] PinyinMergeStatus merge_pinyin_user_dictionary(const std::filesystem::path& legacy,
                                                             const std::filesystem::path& result);

}  // namespace Tesselink::input_engine
