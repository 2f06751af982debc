#pragma once

// Readers of the Unicode and CLDR data files the symbol data is generated from:
// emoji-test.txt, UnicodeData.txt and the CLDR annotation files.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tesselink::Tools {

// One sequence line of emoji-test.txt.
struct EmojiTestEntry {
    std::string group;  // "# group:" it is listed under
    std::vector<char32_t> code_points;
    std::string text;    // the code points as UTF-8
    std::string status;  // "fully-qualified", "component", ...
    std::string name;    // the CLDR short name after the version
};

[[nodiscard]] std::optional<std::vector<EmojiTestEntry>> read_emoji_test(const std::string& path);

// Character names of UnicodeData.txt, without the "<...>" range and control
// entries.
[[nodiscard]] std::optional<std::unordered_map<char32_t, std::string>> read_unicode_names(
    const std::string& path);

// One annotated text of a CLDR annotation file.
struct Annotation {
    std::string tts;                    // the short name
    std::vector<std::string> keywords;  // the " | " separated keywords
};

// Adds the annotations of one file to `out` (a later file's entries replace
// what it gives again); false when the file cannot be read or holds none.
[[nodiscard]] bool read_cldr_annotations(const std::string& path,
                                         std::map<std::string, Annotation>& out);

// Every U+FE0F taken out.
[[nodiscard]] std::string without_fe0f(std::string_view text);

}  // namespace Tesselink::Tools
