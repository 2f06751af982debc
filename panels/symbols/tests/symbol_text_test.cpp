/*
 * Checks the symbol text functions at their limits: reading a file, decoding bytes, trimming, the
 * length check, label normalising, and the strict UTF-8 decoder and encoder. The first test runs a
 * table of closures that each bring their result to an optional string, so that one comparison
 * serves functions with different return types. The files those closures read are made in a
 * temporary directory before the table is built. The other two tests call the decoder and the
 * encoder directly, with values on both sides of the boundaries between sequence lengths.
 */
#include "panels/symbols/symbol_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "panels/symbols/tests/symbol_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolTesting;

// Builds texts of an exact length for the limit rows: a three-byte character repeated 256 times is
// 768 bytes but only 256 characters.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Turns the yes or no into the optional form of the table, so that a refused text compares like a
// failed read.
std::optional<std::string> valid(std::string_view text) {
    return is_valid_symbol_text(text) ? std::optional<std::string>("valid") : std::nullopt;
}

// Every edge of the text functions in one table: each row computes one result
// (none standing for a failed read or a refused text) and names what it must be.
TEST(SymbolText, EdgeCases) {
    // The closures capture these paths by reference, so the paths must be declared before the
    // table and live until the last row has run.
    TempDir dir;
    const fs::path file = dir.path() / "file";
    // Ten bytes: the row with limit 10 reads them all and the row with limit 9 fails, which makes
    // the limit inclusive.
    write_file(file, "0123456789");
    // The link leads to a readable file far below that row's limit of 100, so only its being a
    // link can explain the refusal.
    fs::create_symlink(file, dir.path() / "link");
    fs::create_directory(dir.path() / "directory");
    // Never created. The two rows that read it differ only in the last argument, which chooses
    // between an empty text and a failure.
    const fs::path missing = dir.path() / "missing";

    struct Case {
        const char* name;
        std::function<std::optional<std::string>()> run;
        std::optional<std::string> want;
    };
    // Converts to an optional that holds a value, which never equals nullopt: these functions
    // return plain text and have no separate failure result.
    const std::string none_left = "";
    // Some rows worked through: C3 83 C2 A9 decodes to U+00C3 U+00A9, and those two values taken
    // as bytes are C3 A9, one valid character. 3D D8 00 DE gives the little-endian units D83D
    // DE00, which pair up to U+1F600. In the length rows a character above U+FFFF counts as two
    // units, so 128 of them make 256 and pass while 129 make 258 and fail.
    const Case cases[] = {
        // read_symbol_file
        {"a file within the limit", [&] { return read_symbol_file(file, 10, false); },
         "0123456789"},
        {"a file one byte over the limit", [&] { return read_symbol_file(file, 9, false); },
         std::nullopt},
        {"a symbolic link", [&] { return read_symbol_file(dir.path() / "link", 100, true); },
         std::nullopt},
        {"a directory", [&] { return read_symbol_file(dir.path() / "directory", 100, true); },
         std::nullopt},
        {"missing, read as empty", [&] { return read_symbol_file(missing, 100, true); }, ""},
        {"missing, an error", [&] { return read_symbol_file(missing, 100, false); }, std::nullopt},
        // decode_symbol_text
        {"UTF-8 encoded twice", [] { return decode_symbol_text("\xC3\x83\xC2\xA9"); }, "\xC3\xA9"},
        {"plain UTF-8", [] { return decode_symbol_text("\xC3\xA9"); }, "\xC3\xA9"},
        {"plain ASCII", [] { return decode_symbol_text("abc"); }, "abc"},
        {"above U+00FF kept", [] { return decode_symbol_text("\xC3\x83\xE4\xB8\xAD"); },
         "\xC3\x83\xE4\xB8\xAD"},
        {"UTF-16LE without BOM", [] { return decode_symbol_text(std::string("A\0", 2)); }, "A"},
        {"odd length, not UTF-8", [] { return decode_symbol_text(std::string("A\0B", 3)); },
         none_left},
        {"UTF-8 BOM, rest untested", [] { return decode_symbol_text("\xEF\xBB\xBF\xFF\xFE"); },
         "\xFF\xFE"},
        {"UTF-16LE with BOM", [] { return decode_symbol_text(std::string("\xFF\xFE\x2D\x4E", 4)); },
         "\xE4\xB8\xAD"},
        {"UTF-16BE with BOM", [] { return decode_symbol_text(std::string("\xFE\xFF\x4E\x2D", 4)); },
         "\xE4\xB8\xAD"},
        {"UTF-16 surrogate pair",
         [] { return decode_symbol_text(std::string("\x3D\xD8\x00\xDE", 4)); }, "\xF0\x9F\x98\x80"},
        {"UTF-16 holding a unit 0000",
         [] { return decode_symbol_text(std::string("A\0\0\0B\0", 6)); }, none_left},
        {"UTF-16 lone low surrogate",
         [] { return decode_symbol_text(std::string("\xFF\xFE\x00\xDE", 4)); }, none_left},
        {"UTF-16 high surrogate at the end",
         [] { return decode_symbol_text(std::string("A\0\x3D\xD8", 4)); }, none_left},
        {"empty input", [] { return decode_symbol_text(""); }, none_left},
        // trim_symbol_text
        {"U+3000 and U+00A0 trimmed",
         [] { return trim_symbol_text("\xE3\x80\x80\xC2\xA0x y\xC2\xA0\xE3\x80\x80"); }, "x y"},
        {"U+200B kept", [] { return trim_symbol_text("\xE2\x80\x8Bx\xE2\x80\x8B"); },
         "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"all spaces", [] { return trim_symbol_text(" \t\xE3\x80\x80"); }, none_left},
        {"malformed UTF-8", [] { return trim_symbol_text(" \xC0\xAF "); }, none_left},
        // is_valid_symbol_text
        {"256 BMP characters", [] { return valid(repeat("\xE4\xB8\xAD", 256)); }, "valid"},
        {"257 BMP characters", [] { return valid(repeat("a", 257)); }, std::nullopt},
        {"128 characters above U+FFFF", [] { return valid(repeat("\xF0\x9F\x98\x80", 128)); },
         "valid"},
        {"129 characters above U+FFFF", [] { return valid(repeat("\xF0\x9F\x98\x80", 129)); },
         std::nullopt},
        {"1,025 bytes", [] { return valid(repeat("\xE4\xB8\xAD", 341) + "ab"); }, std::nullopt},
        {"U+0000", [] { return valid(std::string("a\0", 2)); }, std::nullopt},
        {"surrogate in UTF-8", [] { return valid("\xED\xA0\x80"); }, std::nullopt},
        {"the empty text", [] { return valid(""); }, "valid"},
        // normalize_symbol_label
        {"<IMAGE> word", [] { return normalize_symbol_label("  <IMAGE> word "); }, "word"},
        {"<image> alone", [] { return normalize_symbol_label("<image>"); }, none_left},
        {"6-byte label", [] { return normalize_symbol_label("<image"); }, "<image"},
        {"6-byte label after trimming", [] { return normalize_symbol_label(" <imag "); }, "<imag"},
        {"UTF-16 label", [] { return normalize_symbol_label(std::string("\x20\x00x\x00", 4)); },
         "x"},
    };
    for (const Case& c : cases) {
        // Every row fails at the same source line, so the trace is what tells which row it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.want);
    }
}

// The refused values sit right at the edges. C1 BF, E0 9F BF and F0 8F BF BF would give 7F, 7FF
// and FFFF, each the largest value that fits a shorter form. F4 90 80 80 would give 110000, one
// above the last code point.
TEST(SymbolText, StrictDecoderRefusesEveryMalformedForm) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<char32_t> points;
    };
    const Case cases[] = {
        {"empty", "", true, {}},
        {"four bytes", "\xF4\x8F\xBF\xBF", true, {0x10FFFF}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, {}},
        {"overlong two bytes", "\xC1\xBF", false, {}},
        {"overlong three bytes", "\xE0\x9F\xBF", false, {}},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, {}},
        {"surrogate", "\xED\xBF\xBF", false, {}},
        {"truncated", "a\xE4\xB8", false, {}},
        {"stray continuation", "\x80", false, {}},
        {"lead F5", "\xF5\x80\x80\x80", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so that no points are carried over from the row before.
        std::vector<char32_t> points;
        EXPECT_EQ(decode_utf8_code_points(c.bytes, points), c.ok);
        // After a refusal the test makes no demand on what the output vector holds.
        if (c.ok) {
            EXPECT_EQ(points, c.points);
        }
    }
}

// Takes the first and last three-byte values and the first four-byte value, where a wrong boundary
// would change the sequence length.
TEST(SymbolText, AppendsCodePointsFromU0800) {
    // Starts with a character already in place, to show that the function appends and does not
    // overwrite.
    std::string out = "a";
    append_utf8_code_point(out, 0x800);
    append_utf8_code_point(out, 0xFFFF);
    append_utf8_code_point(out, 0x10000);
    EXPECT_EQ(out, "a\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
}

}  // namespace
}  // namespace Tesselink::Linux
