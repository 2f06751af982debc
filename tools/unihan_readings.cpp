/*
 * Loads a table from character to marked pinyin and uses it to spell text in plain ASCII. The
 * whole file is first brought into memory, decompressed if its name asks for it, and then scanned
 * line by line for the one field of interest. Readings stay marked in the table; the marks are
 * removed on each lookup, when text is converted. One small UTF-8 decoder serves both the text and
 * the readings.
 */
#include "tools/unihan_readings.h"

#include <bzlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace Tesselink::Tools {
namespace {

std::optional<std::string> read_bzip2(const std::string& path) {
    // The pointer closes the file on every return path; BZ2_bzReadClose releases only the
    // decompressor and leaves the FILE open.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return std::nullopt;
    int error = BZ_OK;
    BZFILE* bz = BZ2_bzReadOpen(&error, file.get(), 0, 0, nullptr, 0);
    if (error != BZ_OK) return std::nullopt;
    std::string out;
    char buffer[65536];
    while (error == BZ_OK) {
        const int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
        // The call that reports the end of the stream can still deliver bytes, so they are
        // appended as well. On other codes nothing is appended and the loop ends.
        if (error == BZ_OK || error == BZ_STREAM_END)
            out.append(buffer, static_cast<std::size_t>(n));
    }
    // Must be saved before the close call, which overwrites `error`. Data that breaks off before
    // the stream end is refused whole instead of returned in part.
    const bool ok = error == BZ_STREAM_END;
    BZ2_bzReadClose(&error, bz);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> read_text(const std::string& path) {
    if (path.ends_with(".bz2")) return read_bzip2(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One UTF-8 sequence at `pos` (the input is the Unicode data's own UTF-8).
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is shortened to what is there, so no byte past the
    // end is read and `pos` still advances.
    if (pos + length > text.size()) length = text.size() - pos;
    // The shift leaves the payload bits of the lead byte. For "ǜ", bytes C7 9C, the length is 2
    // and the mask 0x1F: 0xC7 gives 7, and 7 * 64 + 0x1C is 0x1DC.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    pos += length;
    return c;
}

}  // namespace

std::optional<MandarinReadings> read_mandarin_readings(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    if (!text) return std::nullopt;
    MandarinReadings readings;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("U+")) continue;
        const std::size_t tab = line.find('\t');
        // Ten characters cover the field name and its tab, so a longer field name with the same
        // beginning does not match; the value then starts 11 past the first tab.
        if (tab == std::string::npos || line.compare(tab + 1, 10, "kMandarin\t") != 0) continue;
        const char32_t c = static_cast<char32_t>(std::stoul(line.substr(2, tab - 2), nullptr, 16));
        std::string reading = line.substr(tab + 11);
        // Keeps the first of several readings; without a space find gives npos and the whole value
        // stays.
        reading = reading.substr(0, reading.find(' '));
        if (!reading.empty()) readings[c] = std::move(reading);
    }
    if (readings.empty()) return std::nullopt;
    return readings;
}

std::string toneless_pinyin(std::string_view marked) {
    struct Mark {
        char32_t c;
        const char* plain;
    };
    // Holds precomposed letters only. Every form of ü maps to "v", which keeps "lǜ" (lv) apart
    // from "lù" (lu).
    static const Mark marks[] = {
        {U'à', "a"}, {U'á', "a"}, {U'ā', "a"}, {U'ǎ', "a"}, {U'è', "e"}, {U'é', "e"},
        {U'ē', "e"}, {U'ě', "e"}, {U'ê', "e"}, {U'ì', "i"}, {U'í', "i"}, {U'ī', "i"},
        {U'ǐ', "i"}, {U'ò', "o"}, {U'ó', "o"}, {U'ō', "o"}, {U'ǒ', "o"}, {U'ù', "u"},
        {U'ú', "u"}, {U'ū', "u"}, {U'ǔ', "u"}, {U'ü', "v"}, {U'ǘ', "v"}, {U'ǚ', "v"},
        {U'ǜ', "v"}, {U'ǖ', "v"}, {U'ń', "n"}, {U'ň', "n"}, {U'ǹ', "n"}, {U'ḿ', "m"},
    };
    std::string out;
    for (std::size_t pos = 0; pos < marked.size();) {
        const char32_t c = next_code_point(marked, pos);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            // A character missing from the table adds nothing, so digits, spaces and separate
            // combining marks vanish from a reading.
            for (const Mark& m : marks) {
                if (m.c == c) {
                    out += m.plain;
                    break;
                }
            }
        }
    }
    return out;
}

std::string text_pinyin(std::string_view text, const MandarinReadings& readings) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        // Digits are kept here, unlike in toneless_pinyin, because they belong to the text itself.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (auto it = readings.find(c); it != readings.end()) {
            // With the reading "lǜ" for 绿, the text "绿X-9" gives "lvx9": the hyphen has no reading
            // and is dropped.
            out += toneless_pinyin(it->second);
        }
    }
    return out;
}

}  // namespace Tesselink::Tools
