/*
 * Helpers that read fixture files and turn text into hexadecimal and back. A test takes the lines,
 * splits each into fields and decodes the fields.
 */
#include "speech/preparation/tests/unicode_fixtures.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr::Testing {

// The build has to define this macro as a path, or the file does not compile.
std::filesystem::path fixture_dir() {
    return TESSELINK_UNICODE_FIXTURES;
}

std::vector<std::string> fixture_lines(std::string_view name) {
    std::ifstream in(fixture_dir() / name);
    // This does not stop the caller: a missing file gives an empty list, so callers should check
    // the count.
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

std::u16string text_of_hex(std::string_view sequence) {
    std::u16string text;
    std::size_t at = 0;
    while (at < sequence.size()) {
        while (at < sequence.size() && sequence[at] == ' ') ++at;
        if (at == sequence.size()) break;
        std::uint32_t code_point = 0;
        // from_chars does not skip leading spaces, hence the loop above. It stops at the first
        // non-hex character.
        const auto [end, error] = std::from_chars(
            sequence.data() + at, sequence.data() + sequence.size(), code_point, 16);
        EXPECT_EQ(error, std::errc()) << sequence;
        // On invalid input end stays at the start, so going on would loop forever.
        if (error != std::errc()) return text;
        UnicodeTables::append_utf16(text, code_point);
        at = static_cast<std::size_t>(end - sequence.data());
    }
    return text;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    // The views point into line, which must outlive them. Empty fields are kept: "a;;b" gives
    // three.
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find(';', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

std::string hex_of_text(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        // A space, four digits and the terminator take six bytes.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unit);
        out += buffer;
    }
    return out;
}

}  // namespace Tesselink::Asr::Testing
