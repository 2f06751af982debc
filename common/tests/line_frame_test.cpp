/*
 * Exercises a framing format for UTF-16 lines: a four-byte little-endian header followed by the
 * payload. The top header bit marks a priority frame and the other bits give the payload length in
 * bytes. Whether a line is priority depends on its prefix, and that kind decides the length limit
 * and the characters allowed. Tests cover classification, header parsing, payload decoding and
 * encoding separately, then send lines through the whole path, where the length and kind read from
 * the header are passed on to the payload decoder.
 */
#include "common/line_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Linux {
namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Lowest byte first, so 0x80034400 becomes 00 44 03 80 and the priority bit arrives in the last
// byte.
std::vector<std::uint8_t> header_bytes(std::uint32_t header) {
    return bytes_of({static_cast<int>(header & 0xFF), static_cast<int>((header >> 8) & 0xFF),
                     static_cast<int>((header >> 16) & 0xFF), static_cast<int>(header >> 24)});
}

// Writes each unit low byte first and adds no byte-order mark: U+4E2D becomes 2D 4E.
std::vector<std::uint8_t> le_payload(std::u16string_view line) {
    std::vector<std::uint8_t> out;
    for (char16_t unit : line) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return out;
}

TEST(LineFrame, ClassifiesPriorityLines) {
    struct Case {
        std::u16string_view line;
        bool want;
    };
    // The prefix must stand at the very start, match in case and include its colon; KEY_RESULT2
    // without the colon is an ordinary line.
    const Case cases[] = {
        {u"COMMIT_REQUEST2:1", true}, {u"KEY_RESULT2:", true},    {u"COMMIT_ACK2:7", true},
        {u"COMMIT_BARRIER2:x", true}, {u"KEY_RESULT2", false},    {u"KEY_RESULT:1", false},
        {u"key_result2:1", false},    {u" KEY_RESULT2:1", false}, {u"", false},
        {u"NATIVE_PING", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
        EXPECT_EQ(is_priority_line(c.line), c.want);
    }
}

TEST(LineFrame, ParsesHeaders) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool priority_mode;
        FrameStatus status;
        std::uint32_t length;
        bool priority;
    };
    // Fewer than four bytes report need_more with zeroed fields, even if some length bytes are
    // there. An invalid header still reports the length and kind it carried. Limits are in bytes:
    // 0x20000 is 65536 units for a normal frame, 0x34400 is 107008 units for a priority one.
    // Priority frames also need the mode to be on, while normal frames pass in either mode.
    const Case cases[] = {
        {"nothing", {}, false, FrameStatus::need_more, 0, false},
        {"three bytes", bytes_of({0x02, 0x00, 0x00}), true, FrameStatus::need_more, 0, false},
        {"zero length", bytes_of({0, 0, 0, 0}), false, FrameStatus::invalid, 0, false},
        {"odd length", bytes_of({3, 0, 0, 0}), false, FrameStatus::invalid, 3, false},
        {"small normal", bytes_of({2, 0, 0, 0}), false, FrameStatus::valid, 2, false},
        {"priority without mode", header_bytes(0x80000002), false, FrameStatus::invalid, 2, true},
        {"priority in mode", header_bytes(0x80000002), true, FrameStatus::valid, 2, true},
        {"largest normal", header_bytes(0x20000), false, FrameStatus::valid, 0x20000, false},
        {"normal too long", header_bytes(0x20002), true, FrameStatus::invalid, 0x20002, false},
        {"largest priority", header_bytes(0x80034400), true, FrameStatus::valid, 0x34400, true},
        {"priority too long", header_bytes(0x80034402), true, FrameStatus::invalid, 0x34402, true},
        {"priority zero length", header_bytes(0x80000000), true, FrameStatus::invalid, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameHeader header =
            parse_frame_header(c.bytes.size(), c.bytes.data(), c.priority_mode);
        EXPECT_EQ(header.status, c.status);
        EXPECT_EQ(header.length, c.length);
        EXPECT_EQ(header.priority, c.priority);
    }
}

TEST(LineFrame, DecodesPayloads) {
    std::u16string ack_e9 = u"COMMIT_ACK2:";
    ack_e9.push_back(0x00E9);
    // The NUL is appended by hand because building the string from a literal would stop at it.
    std::u16string ack_nul = u"COMMIT_ACK2:";
    ack_nul.push_back(0);
    std::vector<std::uint8_t> bom_ack = bytes_of({0xFF, 0xFE});
    for (auto b : le_payload(u"COMMIT_ACK2:1")) bom_ack.push_back(b);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        bool priority;
        std::optional<std::u16string> want;
    };
    // Frame kind and line kind must agree in both directions. Normal payloads may open with a
    // byte-order mark, which picks the byte order and is dropped; a mark alone gives an empty
    // line, which is not the same as nullopt. Priority payloads take no mark and no NUL or
    // non-ASCII unit.
    const Case cases[] = {
        {"only a little-endian mark", bytes_of({0xFF, 0xFE}), false, u""},
        {"big-endian mark", bytes_of({0xFE, 0xFF, 0x00, 0x41}), false, u"A"},
        {"no mark", bytes_of({0x41, 0x00}), false, u"A"},
        {"little-endian mark", bytes_of({0xFF, 0xFE, 0x2D, 0x4E}), false, u"\u4e2d"},
        {"big-endian han", bytes_of({0xFE, 0xFF, 0x4E, 0x2D, 0x00, 0x61}), false, u"\u4e2da"},
        {"priority line in normal frame", le_payload(u"KEY_RESULT2:1"), false, std::nullopt},
        {"normal line in priority frame", le_payload(u"NATIVE_PING"), true, std::nullopt},
        {"priority line", le_payload(u"KEY_RESULT2:1"), true, u"KEY_RESULT2:1"},
        {"priority with a mark", bom_ack, true, std::nullopt},
        {"priority with non-ascii unit", le_payload(ack_e9), true, std::nullopt},
        {"priority with nul unit", le_payload(ack_nul), true, std::nullopt},
        {"odd length", bytes_of({0x41, 0x00, 0x42}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_frame_payload(static_cast<std::uint32_t>(c.payload.size()),
                                       c.payload.data(), c.priority),
                  c.want);
    }
}

TEST(LineFrame, RefusesPayloadLengthsOutsideItsKind) {
    // As long as the largest length claimed below, so a decoder that did read that far would stay
    // inside the buffer. Two 'a' bytes form the unit 0x6161.
    const std::vector<std::uint8_t> big(0x34402, 'a');
    EXPECT_EQ(decode_frame_payload(0, big.data(), false), std::nullopt);
    EXPECT_EQ(decode_frame_payload(0x20002, big.data(), false), std::nullopt);
    EXPECT_EQ(decode_frame_payload(0x34402, big.data(), true), std::nullopt);
    EXPECT_EQ(decode_frame_payload(0x20000, big.data(), false), std::u16string(0x10000, u'\u6161'));
}

TEST(LineFrame, EncodesFramesWithinLimits) {
    const auto ack = encode_frame(u"COMMIT_ACK2:9", true);
    ASSERT_TRUE(ack.has_value());
    // 13 units make 26 payload bytes, and 0x80 in the last header byte sets the priority bit; with
    // the four header bytes the frame is 30 long.
    std::string want_ack = {26, 0, 0, static_cast<char>(0x80)};
    for (char c : std::string("COMMIT_ACK2:9")) {
        want_ack.push_back(c);
        want_ack.push_back(0);
    }
    EXPECT_EQ(*ack, want_ack);
    EXPECT_EQ(ack->size(), 30u);
    EXPECT_EQ(encode_frame(u"COMMIT_ACK2:9", false), std::nullopt);

    // The explicit length of 8 keeps the zero bytes, at the first of which a plain literal would
    // end.
    EXPECT_EQ(encode_frame(u"\u4e2dA", false), std::string("\x04\x00\x00\x00\x2d\x4e\x41\x00", 8));
    EXPECT_EQ(encode_frame(u"", true), std::nullopt);

    // 65536 units fill the normal limit: 131072 payload bytes plus 4. Passing true does not raise
    // that limit, because the flag only permits priority frames and the line's prefix selects
    // them.
    const std::u16string largest(65536, u'x');
    const auto big = encode_frame(largest, false);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->size(), 131076u);
    EXPECT_EQ(big->substr(0, 4), std::string("\x00\x00\x02\x00", 4));
    EXPECT_EQ(encode_frame(largest + u"x", true), std::nullopt);

    // The prefix is 12 units, so the line totals 107008 units, or 0x34400 bytes before the header.
    const std::u16string priority_largest = u"KEY_RESULT2:" + std::u16string(107008 - 12, u'1');
    EXPECT_EQ(encode_frame(priority_largest, true)->size(), 0x34404u);
    EXPECT_EQ(encode_frame(priority_largest + u"1", true), std::nullopt);
}

TEST(LineFrame, ChecksOutgoingLines) {
    struct Case {
        const char* name;
        std::u16string line;
        bool priority_mode;
        std::size_t frame_bytes;
        bool ok;
    };
    // frame_bytes is two bytes a unit plus the header, and is reported for refused lines too: an
    // empty line gives 4, and 65537 units give 131078.
    const Case cases[] = {
        {"empty", u"", true, 4, false},
        {"normal", u"NATIVE_PING", false, 26, true},
        {"priority without mode", u"KEY_RESULT2:1", false, 30, false},
        {"priority with mode", u"KEY_RESULT2:1", true, 30, true},
        {"normal at limit", std::u16string(65536, u'a'), false, 131076, true},
        {"normal over limit", std::u16string(65537, u'a'), true, 131078, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameCheck check = check_frame_text(c.line, c.priority_mode);
        EXPECT_EQ(check.frame_bytes, c.frame_bytes);
        EXPECT_EQ(check.ok, c.ok);
    }
}

TEST(LineFrame, DecodesWhatItEncodes) {
    // The mode is on throughout, yet only the COMMIT_REQUEST2 line has a priority prefix. The
    // second line holds non-ASCII units, so it survives only if it travels as a normal frame.
    for (std::u16string line : {std::u16string(u"KEY_TXN:1:2"), std::u16string(u"\u4e2d\U0001F600"),
                                std::u16string(u"COMMIT_REQUEST2:5:abc")}) {
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        const auto frame = encode_frame(line, true);
        ASSERT_TRUE(frame.has_value());
        const auto* data = reinterpret_cast<const std::uint8_t*>(frame->data());
        const FrameHeader header = parse_frame_header(frame->size(), data, true);
        ASSERT_EQ(header.status, FrameStatus::valid);
        EXPECT_EQ(header.length + kFrameHeaderBytes, frame->size());
        EXPECT_EQ(decode_frame_payload(header.length, data + kFrameHeaderBytes, header.priority),
                  line);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
