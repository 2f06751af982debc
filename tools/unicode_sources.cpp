/*
 * Turns three line-based Unicode text formats into in-memory tables and offers a helper that
 * strips one code point from UTF-8 text. Each reader goes through its file once, skips lines that
 * lack the expected delimiters, and reports failure both for a file that does not open and for one
 * that yields nothing. The emoji and name readers return fresh containers, while the annotation
 * reader merges into the caller's map, so there the order of calls decides which file's values
 * remain. No state is kept between calls.
 */
#include "tools/unicode_sources.h"

#include <fstream>
#include <sstream>
#include "common/utf8.h"

namespace Tesselink::Tools {
namespace {

// Strips spaces and tabs only; a string made of nothing else gives an empty result.
std::string trim(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

// One pass from left to right, never rereading its own output: "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts none of the five entities is copied as it stands.
std::string xml_unescape(std::string_view s) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        bool replaced = false;
        if (s[pos] == '&') {
            for (const auto& [entity, c] : entities) {
                if (s.substr(pos).starts_with(entity)) {
                    out += c;
                    pos += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += s[pos++];
    }
    return out;
}

// The value of attribute `name` in an element's opening tag.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    // The leading space and the `="` pin the whole name, so a search for "type" does not match the
    // tail of a longer attribute name. Values in single quotes are not found.
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t begin = at + key.size();
    const std::size_t end = tag.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return xml_unescape(tag.substr(begin, end - begin));
}

}  // namespace

std::string without_fe0f(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        // These are the three UTF-8 bytes of U+FE0F. Stepping by single bytes otherwise is fine,
        // because a lead byte never occurs inside another sequence.
        if (text.substr(pos).starts_with("\xEF\xB8\x8F")) {
            pos += 3;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

std::optional<std::vector<EmojiTestEntry>> read_emoji_test(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<EmojiTestEntry> out;
    std::string group;
    std::string line;
    while (std::getline(in, line)) {
        // This must come before the test for comment lines, which would drop the heading. A "#
        // subgroup:" line does not match and is skipped there.
        if (line.starts_with("# group:")) {
            group = trim(std::string_view(line).substr(8));
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // "1F600 ; fully-qualified # 😀 E1.0 grinning face"
        const std::size_t semicolon = line.find(';');
        const std::size_t hash = line.find('#');
        if (semicolon == std::string::npos || hash == std::string::npos || hash < semicolon)
            continue;
        EmojiTestEntry entry;
        entry.group = group;
        std::istringstream points(line.substr(0, semicolon));
        std::string hex;
        while (points >> hex) {
            const char32_t c = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
            entry.code_points.push_back(c);
            Storage::append_utf8(entry.text, c);
        }
        // In the sample line the semicolon is at 6 and the hash at 24, so 17 characters are taken,
        // and trimming the space at each end leaves "fully-qualified".
        entry.status = trim(std::string_view(line).substr(semicolon + 1, hash - semicolon - 1));
        // After the '#': the emoji, its version "E<major>.<minor>", then the name.
        std::istringstream comment(line.substr(hash + 1));
        std::string emoji, version;
        // Extraction stops right after the version, so getline then takes the rest of the line,
        // spaces within the name included.
        comment >> emoji >> version;
        std::string name;
        std::getline(comment, name);
        entry.name = trim(name);
        if (!entry.code_points.empty()) out.push_back(std::move(entry));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::unordered_map<char32_t, std::string>> read_unicode_names(
    const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::unordered_map<char32_t, std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(';');
        if (first == std::string::npos) continue;
        // For "0041;LATIN CAPITAL LETTER A;Lu" the separators are at 4 and 27, which gives a name
        // of 22 characters and the key 0x41.
        const std::size_t second = line.find(';', first + 1);
        if (second == std::string::npos) continue;
        std::string name = line.substr(first + 1, second - first - 1);
        if (name.empty() || name[0] == '<') continue;
        names[static_cast<char32_t>(std::stoul(line.substr(0, first), nullptr, 16))] =
            std::move(name);
    }
    if (names.empty()) return std::nullopt;
    return names;
}

bool read_cldr_annotations(const std::string& path, std::map<std::string, Annotation>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::size_t found = 0;
    std::string line;
    while (std::getline(in, line)) {
        // The trailing space keeps the enclosing "<annotations>" element from matching. An element
        // is read only when it opens and closes on one line, and only the first on a line is
        // taken.
        const std::size_t open = line.find("<annotation ");
        if (open == std::string::npos) continue;
        const std::size_t tag_end = line.find('>', open);
        const std::size_t close = line.find("</annotation>", open);
        if (tag_end == std::string::npos || close == std::string::npos || close < tag_end) continue;
        const std::string_view tag = std::string_view(line).substr(open, tag_end - open);
        const std::optional<std::string> cp = attribute(tag, "cp");
        if (!cp || cp->empty()) continue;
        const std::string body =
            xml_unescape(std::string_view(line).substr(tag_end + 1, close - tag_end - 1));
        // The short name and the keywords come from separate elements with the same cp; indexing
        // the map joins them in one entry, whichever comes first.
        Annotation& annotation = out[*cp];
        // A missing type compares unequal to "tts", so such an element is read as keywords.
        if (attribute(tag, "type") == "tts") {
            annotation.tts = trim(body);
        } else {
            // Replaces the list from an earlier element or file instead of adding to it; the short
            // name stays untouched.
            annotation.keywords.clear();
            std::string_view rest(body);
            while (!rest.empty()) {
                const std::size_t bar = rest.find('|');
                std::string word = trim(rest.substr(0, bar));
                if (!word.empty()) annotation.keywords.push_back(std::move(word));
                // The last word has no bar after it. Without this break, npos + 1 would wrap to 0,
                // nothing would be removed and the loop would not end.
                if (bar == std::string_view::npos) break;
                rest.remove_prefix(bar + 1);
            }
        }
        ++found;
    }
    // Counts this call's elements, because `out` may already hold entries from earlier files.
    return found > 0;
}

}  // namespace Tesselink::Tools
