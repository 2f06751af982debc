/*
 * Checks the text form of a commit request and the two messages that wrap its line in Base64, the
 * barrier and the acknowledgement. The plain form holds texts up to 32768 bytes and is read with
 * some tolerance; the large form, marked by a 2 in the prefix, is accepted only in the exact
 * spelling the formatter writes. A refused line parses to nullopt, and a request that cannot be
 * written formats to an empty string. The helpers put the sample ids in front, so the tests write
 * only the revision, the text and the optional last number.
 */
#include "host/commit_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"
#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;

// One character of three bytes. kLargeText repeats it and must stay below it, as such objects in
// one file are initialized in order. 10923 * 3 = 32769 is one byte too many for the plain form.
const std::string kHan = "\xe4\xb8\xad";
// "你好" and its Base64.
const std::string kNihao = "\xe4\xbd\xa0\xe5\xa5\xbd";
const std::string kNihaoBase64 = "5L2g5aW9";

// The tail starts with the revision, because ids_field() already ends in a colon.
std::string plain_line(std::string_view tail) {
    return "COMMIT_REQUEST:" + ids_field() + std::string(tail);
}

std::string large_line(std::string_view tail) {
    return "COMMIT_REQUEST2:" + ids_field() + std::string(tail);
}

// The smallest large text: 10923 three-byte characters, 32769 bytes.
const std::string kLargeText = repeat(kHan, 10923);

TEST(CommitRequest, ValidLinesParseAndFormatBackByteForByte) {
    struct Case {
        const char* name;
        std::string line;
        CommitRequest want;
    };
    // A missing last field means 0, and the formatter leaves a 0 out again, or the lines would not
    // come back byte for byte. The number may exceed the length of the text: A with 16 is valid.
    const Case cases[] = {
        {"plain", plain_line("7:" + kNihaoBase64), make_request(kNihao)},
        {"replace before 5", plain_line("7:" + kNihaoBase64 + ":5"), make_request(kNihao, 7, 5)},
        {"replace before 16", plain_line("7:QQ==:16"), make_request("A", 7, 16)},
        {"largest revision", plain_line("18446744073709551615:QUI="),
         make_request("AB", 18446744073709551615ull)},
        {"largest plain text", plain_line("1:" + base64_encode(std::string(32768, 'a'))),
         make_request(std::string(32768, 'a'), 1)},
        {"large", large_line("9:" + base64_encode(kLargeText)),
         make_request(kLargeText, 9, 0, true)},
        {"large with replace before", large_line("9:" + base64_encode(kLargeText) + ":3"),
         make_request(kLargeText, 9, 3, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_commit_request(wide(c.line)), c.want);
        EXPECT_EQ(format_commit_request(c.want), c.line);
    }
}

TEST(CommitRequest, TheLongestLargeLineIs80205Bytes) {
    // The longest line adds up as 16 for the prefix, 5 * 33 for the ids with their colons, 20 for
    // the revision and 1 for its colon, 80000 for 60000 bytes in Base64 and 3 for :16, together
    // 80205.
    const auto request = make_request(repeat(kHan, 20000), 18446744073709551615ull, 16, true);
    const std::string line = format_commit_request(request);
    EXPECT_EQ(line.size(), kLargeRequestLineBytes);
    EXPECT_EQ(parse_commit_request(wide(line)), request);
}

TEST(CommitRequest, PlainLinesKeepTheReadersTolerances) {
    const std::string upper_context = "0123456789ABCDEF0011223344556677";
    struct Case {
        const char* name;
        std::string line;
        CommitRequest want;
    };
    // These lines are not in the formatter's spelling, so only parsing is checked. A minus sign is
    // accepted only before zeros: -0 and -00 read as 0, while -1 and -01 are refused in the next
    // test.
    const Case cases[] = {
        {"upper-case id",
         "COMMIT_REQUEST:" + upper_context + ids_field().substr(32) + "7:" + kNihaoBase64,
         make_request(kNihao)},
        {"white space and plus around the revision", plain_line(" +7 :" + kNihaoBase64),
         make_request(kNihao)},
        {"unpadded Base64", plain_line("7:QQ"), make_request("A")},
        {"replace before -0", plain_line("7:QQ==:-0"), make_request("A")},
        {"replace before -00", plain_line("7:QQ==:-00"), make_request("A")},
        {"replace before with spaces and plus", plain_line("7:QQ==: +4 "), make_request("A", 7, 4)},
        {"explicit replace before 0", plain_line("7:QQ==:0"), make_request("A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_commit_request(wide(c.line)), c.want);
    }
}

TEST(CommitRequest, RefusesLinesThatBreakARule) {
    const std::string base = ids_field();
    const std::string no_composition =
        std::string(kContextHex) + "::" + std::string(kGenerationHex) + ":" +
        std::string(kRequestHex) + ":" + std::string(kCommitHex) + ":";
    // Four ids with their colons take 4 * 33 = 132 characters; the commit id that follows is
    // replaced by zeros.
    const std::string zero_commit = base.substr(0, 4 * 33) + std::string(32, '0') + ":";
    const std::string short_context = base.substr(1);
    const std::string long_context = "0" + base;
    // Differs from a valid large line only in the case of the first id, which the plain form would
    // accept.
    const std::string upper_large =
        "COMMIT_REQUEST2:0123456789ABCDEF0011223344556677" + base.substr(32) + "9:";
    const std::string large_base64 = base64_encode(kLargeText);
    // The length of kLargeText is divisible by 3, so its Base64 has no padding. One more byte, a,
    // makes it end in YQ==. The last two rows cut off the padding or turn Q into R, which sets a
    // bit that the decoded byte does not use.
    const std::string odd_base64 = base64_encode(kLargeText + "a");
    struct Case {
        const char* name;
        std::u16string line;
    };
    // COMMIT_REQUEST: has 15 characters, so index 15 is the first digit of the context id,
    // replaced in one row by a fullwidth zero. 39000 ASCII bytes are refused in the large form,
    // although 32769 and 60000 bytes of three-byte characters both pass, so the byte count alone
    // does not decide.
    const Case cases[] = {
        {"no prefix", wide(base + "7:QQ==")},
        {"lower-case prefix", wide("commit_request:" + base + "7:QQ==")},
        {"prefix without colon", wide("COMMIT_REQUEST" + base + "7:QQ==")},
        {"six fields", wide(plain_line("7"))},
        {"nine fields", wide(plain_line("7:QQ==:1:"))},
        {"colon after the eighth field", wide(plain_line("7:QQ==:1:2"))},
        {"empty composition id", wide("COMMIT_REQUEST:" + no_composition + "7:QQ==")},
        {"zero commit id", wide("COMMIT_REQUEST:" + zero_commit + "7:QQ==")},
        {"31-digit id", wide("COMMIT_REQUEST:" + short_context + "7:QQ==")},
        {"33-digit id", wide("COMMIT_REQUEST:" + long_context + "7:QQ==")},
        {"revision 0", wide(plain_line("0:QQ=="))},
        {"empty revision", wide(plain_line(":QQ=="))},
        {"negative revision", wide(plain_line("-1:QQ=="))},
        {"revision above 64 bits", wide(plain_line("18446744073709551616:QQ=="))},
        {"empty text", wide(plain_line("7:"))},
        {"Base64 with one pad too few", wide(plain_line("7:QQ="))},
        {"Base64 outside the alphabet", wide(plain_line("7:Q-=="))},
        {"text not UTF-8", wide(plain_line("7:/w=="))},
        {"text with NUL", wide(plain_line("7:AA=="))},
        {"text with byte-order mark", wide(plain_line("7:77u/QQ=="))},
        {"plain text above 32768 bytes",
         wide(plain_line("7:" + base64_encode(std::string(32769, 'a'))))},
        {"replace before 17", wide(plain_line("7:QQ==:17"))},
        {"replace before -1", wide(plain_line("7:QQ==:-1"))},
        {"replace before -01", wide(plain_line("7:QQ==:-01"))},
        {"replace before +-0", wide(plain_line("7:QQ==:+-0"))},
        {"empty replace before", wide(plain_line("7:QQ==:"))},
        {"non-ASCII unit in an id", wide(plain_line("7:QQ==")).replace(15, 1, u"\uff10")},
        {"large form with 100 bytes",
         wide(large_line("9:" + base64_encode(std::string(100, 'a'))))},
        {"large form with 60001 bytes",
         wide(large_line("9:" + base64_encode(repeat(kHan, 20000) + "a")))},
        {"large form with 39000 ASCII bytes",
         wide(large_line("9:" + base64_encode(std::string(39000, 'a'))))},
        {"large text in the plain form", wide(plain_line("9:" + large_base64))},
        {"large form, upper-case id", wide(upper_large + large_base64)},
        {"large form, spaces around the revision", wide(large_line(" 9 :" + large_base64))},
        {"large form, plus on the revision", wide(large_line("+9:" + large_base64))},
        {"large form, leading zero on the revision", wide(large_line("09:" + large_base64))},
        {"large form, replace before 0 written", wide(large_line("9:" + large_base64 + ":0"))},
        {"large form, replace before -0", wide(large_line("9:" + large_base64 + ":-0"))},
        {"large form, replace before +3", wide(large_line("9:" + large_base64 + ":+3"))},
        {"large form, unpadded Base64",
         wide(large_line("9:" + odd_base64.substr(0, odd_base64.size() - 2)))},
        {"large form, left-over bits set",
         wide(large_line("9:" + odd_base64.substr(0, odd_base64.size() - 3) + "R=="))},
    };
    // The last two rows rely on this ending; with another one, cutting two characters or replacing
    // the Q would test something else.
    ASSERT_TRUE(odd_base64.ends_with("YQ=="));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_commit_request(c.line), std::nullopt);
    }
}

TEST(CommitRequest, FormatRefusesWhatTheLineCannotCarry) {
    // Formatting and parsing differ here: a zero composition id is written as an empty field,
    // which the parser refuses. A line that is not empty is therefore no proof that it will parse.
    CommitRequest zero_composition = make_request("A");
    zero_composition.composition_id = {};
    const std::string line = format_commit_request(zero_composition);
    EXPECT_EQ(line, "COMMIT_REQUEST:" + std::string(kContextHex) +
                        "::" + std::string(kGenerationHex) + ":" + std::string(kRequestHex) + ":" +
                        std::string(kCommitHex) + ":7:QQ==");
    EXPECT_EQ(parse_commit_request(wide(line)), std::nullopt);

    struct Case {
        const char* name;
        CommitRequest request;
    };
    const Case cases[] = {
        {"replace before 17", make_request("A", 7, 17)},
        {"empty text", make_request("")},
        {"invalid text", make_request("\xff")},
        {"plain size marked large", make_request("A", 7, 0, true)},
        {"large text not marked large", make_request(kLargeText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_commit_request(c.request), "");
    }
}

TEST(CommitBarrier, CarriesTheRequestLineBothWays) {
    const auto plain = make_request(kNihao);
    const auto large = make_request(kLargeText, 9, 2, true);
    struct Case {
        const char* name;
        CommitRequest request;
        std::u16string_view prefix;
    };
    const Case cases[] = {
        {"plain", plain, u"COMMIT_BARRIER:"},
        {"large", large, u"COMMIT_BARRIER2:"},
        {"longest large", make_request(repeat(kHan, 20000), 18446744073709551615ull, 16, true),
         u"COMMIT_BARRIER2:"},
    };
    // The barrier holds the whole request line, prefix included, so its own prefix has to agree
    // with the form inside.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request_line = format_commit_request(c.request);
        const std::u16string barrier = format_commit_barrier(request_line);
        EXPECT_EQ(barrier, std::u16string(c.prefix) + wide(base64_encode(request_line)));
        EXPECT_EQ(parse_commit_barrier(barrier), c.request);
    }
}

TEST(CommitBarrier, RefusesBarriersThatBreakARule) {
    const std::string plain = format_commit_request(make_request(kNihao));
    const std::string large = format_commit_request(make_request(kLargeText, 9, 2, true));
    const std::string large_base64 = base64_encode(large);
    const std::string longest =
        format_commit_request(make_request(repeat(kHan, 20000), 18446744073709551615ull, 16, true));
    struct Case {
        const char* name;
        std::u16string line;
    };
    // longest has 80205 bytes, so the added space makes 80206. In the last row the first digit of
    // the context id, 0 or 0x30, becomes 0xb0, the same byte with the top bit set; a reader that
    // dropped that bit would take it for 0 again.
    const Case cases[] = {
        {"large barrier carrying a plain request",
         u"COMMIT_BARRIER2:" + wide(base64_encode(plain))},
        {"plain barrier carrying a large request", u"COMMIT_BARRIER:" + wide(large_base64)},
        {"large barrier, Base64 not canonical",
         u"COMMIT_BARRIER2:" + wide(large_base64.substr(0, large_base64.find('=')))},
        {"large barrier above 80205 bytes",
         u"COMMIT_BARRIER2:" + wide(base64_encode(longest + " "))},
        {"plain barrier above 65536 bytes",
         u"COMMIT_BARRIER:" + wide(base64_encode(std::string(65537, 'a')))},
        {"invalid Base64", u"COMMIT_BARRIER:" + wide(base64_encode(plain)) + u"!"},
        {"not a request", u"COMMIT_BARRIER:" + wide(base64_encode("hello"))},
        {"empty", u"COMMIT_BARRIER:"},
        {"other prefix", u"COMMIT_BARRIER3:" + wide(base64_encode(plain))},
        {"plain request with a high byte",
         u"COMMIT_BARRIER:" + wide(base64_encode(plain.substr(0, 15) + "\xb0" + plain.substr(16)))},
    };
    // Without padding, find would return npos, substr would keep the whole text and the row would
    // hold a valid barrier. The large line has 43877 bytes, two more than a multiple of 3, so its
    // Base64 ends in one pad.
    ASSERT_NE(large_base64.find('='), std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_commit_barrier(c.line), std::nullopt);
    }
}

TEST(CommitAck, CarriesTheRequestLineAndTwoFlags) {
    const std::string plain = format_commit_request(make_request(kNihao));
    const std::string large = format_commit_request(make_request(kLargeText, 9, 0, true));
    // The spaces around the revision are tolerated by the parser, and the acknowledgement must
    // carry them as they came instead of a line formatted anew.
    const std::string tolerant = plain_line(" 7 :" + kNihaoBase64);
    struct Case {
        const char* name;
        std::string request_line;
        bool applied;
        bool counted;
        std::u16string want;
    };
    // The flags follow the Base64 as 1 or 0, applied first and counted second. Only a line that
    // parses is acknowledged; the broken one gives an empty result even with both flags set.
    const Case cases[] = {
        {"applied, not counted", plain, true, false,
         u"COMMIT_ACK:" + wide(base64_encode(plain)) + u":1:0"},
        {"not applied, counted", plain, false, true,
         u"COMMIT_ACK:" + wide(base64_encode(plain)) + u":0:1"},
        {"large", large, true, true, u"COMMIT_ACK2:" + wide(base64_encode(large)) + u":1:1"},
        {"tolerant line carried as received", tolerant, true, false,
         u"COMMIT_ACK:" + wide(base64_encode(tolerant)) + u":1:0"},
        {"invalid request line", "COMMIT_REQUEST:x", true, true, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_commit_ack(wide(c.request_line), c.applied, c.counted), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
