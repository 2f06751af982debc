/*
 * Pins down two input checks of the shell backend: the JSON envelope of a shell event, and the
 * conversion of premultiplied pixels to straight RGBA. The envelope tests start from one valid
 * document, change a single thing, write it out as text and parse that, so a refusal can be traced
 * to the change. The pixel tests first try sizes and buffer lengths around the limits, then feed
 * single pixels through convert_one and compare the resulting bytes.
 */
#include "display/shell/shell_event_parser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "display/shell/unpremultiply.h"

namespace Tesselink::Linux {
namespace {

// 32 digits in both letter cases, so the tests that accept it also show that upper and lower case
// are allowed.
constexpr const char* kSession = "0123456789abcdef0123456789ABCDEF";

std::optional<ShellEventEnvelope> parse(const std::string& text) {
    return parse_shell_event(text.size(), text.data());
}

// The smallest accepted document: `v` is a JSON integer, the four counters are decimal strings,
// and `event` is left out because it is optional.
nlohmann::json envelope() {
    return {{"v", 1},       {"kind", "staged"}, {"session", kSession}, {"role", "toolbar"},
            {"epoch", "1"}, {"ticket", "2"},    {"generation", "3"},   {"revision", "4"}};
}

TEST(ParseShellEvent, ReadsAValidEnvelope) {
    auto doc = envelope();
    doc["event"] = "press";
    const auto parsed = parse(doc.dump());
    ASSERT_TRUE(parsed);
    // The counters 1, 2, 3 and 4 all differ, so two swapped fields would fail the comparison.
    EXPECT_EQ(*parsed, (ShellEventEnvelope{"staged", kSession, "toolbar", "press", 1, 2, 3, 4}));
    const auto without_event = parse(envelope().dump());
    ASSERT_TRUE(without_event);
    // A missing event reads as an empty string; one of another type is refused, as the table below
    // shows.
    EXPECT_EQ(without_event->event, "");
}

TEST(ParseShellEvent, DropsEveryMalformedEnvelope) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool accepted;
    };
    // Both limit values for the ticket have 20 digits, so counting digits cannot part them:
    // 18446744073709551615 still fits in 64 bits and the next number does not. For `v` the JSON
    // type counts as well as the value: 1.0 is written out with its decimal point and refused, and
    // 1.9 must not pass by being cut down to 1.
    const Case cases[] = {
        {"ticket 0", [](auto& d) { d["ticket"] = "0"; }, false},
        {"ticket 01", [](auto& d) { d["ticket"] = "01"; }, false},
        {"ticket a number", [](auto& d) { d["ticket"] = 5; }, false},
        {"ticket empty", [](auto& d) { d["ticket"] = ""; }, false},
        {"ticket with a sign", [](auto& d) { d["ticket"] = "+5"; }, false},
        {"ticket 21 digits", [](auto& d) { d["ticket"] = "100000000000000000000"; }, false},
        {"ticket 2^64-1", [](auto& d) { d["ticket"] = "18446744073709551615"; }, true},
        {"ticket 2^64", [](auto& d) { d["ticket"] = "18446744073709551616"; }, false},
        {"revision missing", [](auto& d) { d.erase("revision"); }, false},
        {"v 2", [](auto& d) { d["v"] = 2; }, false},
        {"v missing", [](auto& d) { d.erase("v"); }, false},
        {"v a string", [](auto& d) { d["v"] = "1"; }, false},
        {"v 1.0", [](auto& d) { d["v"] = 1.0; }, false},
        {"v 1.9", [](auto& d) { d["v"] = 1.9; }, false},
        {"v true", [](auto& d) { d["v"] = true; }, false},
        {"v 1 unsigned", [](auto& d) { d["v"] = 1u; }, true},
        {"kind unknown", [](auto& d) { d["kind"] = "display"; }, false},
        {"kind a number", [](auto& d) { d["kind"] = 1; }, false},
        {"role unknown", [](auto& d) { d["role"] = "tooltip"; }, false},
        {"session of 31 digits", [](auto& d) { d["session"] = std::string(31, 'a'); }, false},
        {"session not hexadecimal", [](auto& d) { d["session"] = std::string(32, 'g'); }, false},
        {"event not a string", [](auto& d) { d["event"] = true; }, false},
        {"every kind: applied", [](auto& d) { d["kind"] = "applied"; }, true},
        {"every kind: clipboard", [](auto& d) { d["kind"] = "clipboard"; }, true},
        {"role panel", [](auto& d) { d["role"] = "panel"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one change from leaking into the next.
        auto doc = envelope();
        c.change(doc);
        EXPECT_EQ(parse(doc.dump()).has_value(), c.accepted);
    }
}

TEST(ParseShellEvent, RefusesTextThatIsNotAnObjectOrTooLong) {
    const std::string padded_valid = [] {
        auto doc = envelope();
        std::string text = doc.dump();
        // Spaces right after the opening brace are legal JSON, so the text grows to exactly 278528
        // bytes and stays valid.
        text.insert(1, 278528 - text.size(), ' ');
        return text;
    }();
    ASSERT_EQ(padded_valid.size(), 278528u);
    EXPECT_TRUE(parse(padded_valid));
    // One leading space is legal too, so at 278529 bytes only the length can be the reason for the
    // refusal.
    EXPECT_FALSE(parse(" " + padded_valid));
    for (const std::string text : {"", "[]", "null", "{", "{\"v\":1} x", "/*c*/{}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
    EXPECT_FALSE(parse_shell_event(4, nullptr));
}

// A missing key or a member of the wrong type throws, while a string that is not a decimal number
// returns false. Callers have to deal with both.
TEST(ReadDecimalMember, ThrowsForAMissingOrNonStringMember) {
    std::uint64_t out = 7;
    EXPECT_THROW((void)read_decimal_member(nlohmann::json::object(), "k", out),
                 nlohmann::json::out_of_range);
    EXPECT_THROW((void)read_decimal_member(nlohmann::json{{"k", 3}}, "k", out),
                 nlohmann::json::type_error);
    EXPECT_FALSE(read_decimal_member(nlohmann::json{{"k", "12a"}}, "k", out));
    // Neither the throws nor the false result touched the output; it still holds its starting 7.
    EXPECT_EQ(out, 7u);
    EXPECT_TRUE(read_decimal_member(nlohmann::json{{"k", "12"}}, "k", out));
    EXPECT_EQ(out, 12u);
}

TEST(IsShellHexId, TakesExactly32HexadecimalCharacters) {
    EXPECT_TRUE(is_shell_hex_id(kSession));
    EXPECT_FALSE(is_shell_hex_id(std::string(31, 'a')));
    EXPECT_FALSE(is_shell_hex_id(std::string(33, 'a')));
    // Has the right length, so only the last character can be the cause.
    EXPECT_FALSE(is_shell_hex_id(std::string(31, 'a') + "-"));
}

// The byte count is given apart from stride and height, so a case can describe a buffer that does
// not match its image.
NativePixelImage image_of(std::int32_t width, std::int32_t height, std::int32_t stride,
                          std::size_t bytes) {
    return {width, height, stride, std::make_shared<const std::vector<std::uint8_t>>(bytes, 0)};
}

TEST(UnpremultiplyToRgba, ChecksTheLimits) {
    struct Case {
        const char* name;
        NativePixelImage image;
        bool converts;
    };
    // The largest accepted case is 4096 x 4 = 16384 bytes a row, times 1024 rows = 16777216 bytes.
    // The 4097 case is a single row of 16388 bytes, so its width is refused and not its total. In
    // the stride case 12 x 2 = 24 bytes do match the buffer, which leaves the padded row as the
    // only fault. A 2 x 2 image needs exactly 16 bytes; 15 and 17 both fail.
    const Case cases[] = {
        {"4096 x 1024", image_of(4096, 1024, 16384, 16777216), true},
        {"4096 x 1025", image_of(4096, 1025, 16384, 16777216 + 16384), false},
        {"4097 x 1", image_of(4097, 1, 16388, 16388), false},
        {"stride not 4 x width", image_of(2, 2, 12, 24), false},
        {"short buffer", image_of(2, 2, 8, 15), false},
        {"long buffer", image_of(2, 2, 8, 17), false},
        {"zero width", image_of(0, 2, 0, 0), false},
        {"negative height", image_of(2, -1, 8, 0), false},
        {"no pixels", NativePixelImage{1, 1, 4, nullptr}, false},
        {"1 x 1", image_of(1, 1, 4, 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = unpremultiply_to_rgba(c.image);
        ASSERT_EQ(out.has_value(), c.converts);
        if (out) {
            EXPECT_EQ(out->size(), c.image.pixels->size());
        }
    }
}

// The pixel goes in as a 32-bit word in the machine's own byte order, with alpha in the top byte,
// then red, green and blue. A refused image comes back as an empty vector, which no expected pixel
// equals.
std::vector<std::uint8_t> convert_one(std::uint32_t word) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &word, 4);
    const auto out = unpremultiply_to_rgba(
        {1, 1, 4, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))});
    return out.value_or(std::vector<std::uint8_t>{});
}

TEST(UnpremultiplyToRgba, StraightensEachChannelAndOrdersThemRgba) {
    // Alpha is 128. Green 64 gives 64 x 255 / 128 = 127.5, rounded to 128; red 255 would give
    // about 508 and is held at 255.
    EXPECT_EQ(convert_one(0x80FF4000), (std::vector<std::uint8_t>{255, 128, 0, 128}));
    // With alpha 0 there is nothing to divide by, and the colour is dropped to 0.
    EXPECT_EQ(convert_one(0x00FFFFFF), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(convert_one(0xFF102030), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0xFF}));
}

TEST(UnpremultiplyToRgba, GivesBackTheStraightColourWithinOne) {
    for (std::uint32_t alpha = 1; alpha < 256; ++alpha) {
        // Premultiplied colour cannot exceed its alpha, so this covers every valid pair except
        // alpha 0, where the division below has no result.
        for (std::uint32_t colour = 0; colour <= alpha; ++colour) {
            const auto out = convert_one(alpha << 24 | colour << 16 | colour << 8 | colour);
            ASSERT_EQ(out.size(), 4u);
            // For example, colour 1 at alpha 3 stands for 85; the tolerance of one leaves room for
            // rounding.
            const double straight = colour * 255.0 / alpha;
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_LE(std::abs(out[channel] - straight), 1.0) << alpha << " " << colour;
            }
            ASSERT_EQ(out[3], alpha);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
