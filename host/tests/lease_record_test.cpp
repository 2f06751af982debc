/*
 * Checks the text form of a lease record in both directions, and the rules that make a record
 * valid. One sample record and one sample text describe the same lease, and lease_text and
 * parse_lease_text are each compared with that pair. with_line derives variants of the text by
 * swapping, dropping or adding a single line, so most table rows differ from the good text in one
 * point. Parsing yields a whole record or nothing, while valid() is tried directly on changed
 * records.
 */
#include "host/lease_record.h"

#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux::HostLifecycle {
namespace {

// Has to agree field by field with kSampleText and has to stay valid, since the tests below change
// copies of it and expect only their own change to matter. The two generation words are written as
// sixteen hex digits each, first word first.
LeaseRecord sample_record() {
    LeaseRecord record;
    record.protocol = 1;
    record.uid = 1000;
    record.pid = 4242;
    record.identity = u"TesselinkHost";
    record.runtime = u"/opt/tesselink/bin/TesselinkHost";
    record.endpoint = u"tesselink_eh_0123456789abcdef0123";
    record.challenge = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    record.generation = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    return record;
}

// The header and its line feed take 30 bytes, which is why tests below use substr(30) to reach
// "protocol=1". The last line ends in a line feed too, and with_line depends on that.
const std::string kSampleText =
    "TESSELINK_LINUX_HOST_LEASE_V1\n"
    "protocol=1\n"
    "uid=1000\n"
    "pid=4242\n"
    "identity=TesselinkHost\n"
    "runtime=/opt/tesselink/bin/TesselinkHost\n"
    "endpoint=tesselink_eh_0123456789abcdef0123\n"
    "challenge=0f1e2d3c4b5a69788796a5b4c3d2e1f0\n"
    "generation=0123456789abcdeffedcba9876543210\n";

// Turns each byte into one UTF-16 unit, which is right only for ASCII such as the sample text.
std::u16string widen(const std::string& bytes) {
    return std::u16string(bytes.begin(), bytes.end());
}

// Both directions are compared with a fixed value, not just with each other, so the same mistake
// in writer and reader cannot cancel out.
TEST(LeaseRecord, WritesTheNineLinesAndReadsThemBack) {
    EXPECT_EQ(lease_text(sample_record()), widen(kSampleText));
    EXPECT_EQ(parse_lease_text(kSampleText), sample_record());
}

// A challenge above ASCII does not survive the round trip unchanged. The byte E9 is written as the
// character U+00E9, which UTF-8 encodes as C3 A9, and the reader keeps those bytes as they are:
// three bytes go in and four come back.
TEST(LeaseRecord, WritesAHighChallengeByteAsTwoUtf8BytesThatReadBackAsTwo) {
    LeaseRecord record = sample_record();
    record.challenge = "a\xE9z";
    const std::u16string text = lease_text(record);
    EXPECT_NE(text.find(u"challenge=a\u00E9z\n"), std::u16string::npos);
    const auto read = parse_lease_text(Storage::encode_utf8(text));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->challenge, "a\xC3\xA9z");
}

// Replaces the line starting with `key=` (or adds one) in the sample text.
std::string with_line(const std::string& key, const std::optional<std::string>& line) {
    std::string text;
    bool replaced = false;
    std::size_t at = 0;
    while (at < kSampleText.size()) {
        // Always finds a line feed, because the sample text ends with one; the last step therefore
        // leaves the position exactly at the text's size and ends the loop.
        const std::size_t end = kSampleText.find('\n', at);
        const std::string current = kSampleText.substr(at, end - at);
        if (current.starts_with(key + "=")) {
            replaced = true;
            if (line) text += *line + "\n";
        } else {
            text += current + "\n";
        }
        at = end + 1;
    }
    // A key found in no line puts its line at the end. The key "pidx" with the line "pid =0" thus
    // keeps pid=4242 and only adds the odd line.
    if (!replaced && line) text += *line + "\n";
    return text;
}

TEST(LeaseRecord, ReadsTheDialectOfTheLeaseFile) {
    struct Case {
        const char* name;
        std::string text;
        // An empty optional means that the whole text must be refused.
        std::optional<LeaseRecord> want;
    };
    const auto changed = [](auto change) {
        LeaseRecord record = sample_record();
        change(record);
        return std::optional<LeaseRecord>(record);
    };
    std::string crlf;
    for (const char c : kSampleText) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // Several values are picked so that a careless reader would give another answer. 4294967297 is
    // 2^32 + 1 and would pass as protocol 1 if cut to 32 bits. The stray lines "pid =0" and
    // "=pid=0" would make the record invalid if they were taken for pid. Blank lines are accepted
    // after the header but not before it. The limits are tried from both sides where it matters: a
    // challenge of 192 bytes is read and one of 193 is refused.
    const Case cases[] = {
        {"CRLF line ends", crlf, sample_record()},
        {"no final line feed", kSampleText.substr(0, kSampleText.size() - 1), sample_record()},
        {"white space around lines and the header",
         " \tTESSELINK_LINUX_HOST_LEASE_V1 \n\n  " + kSampleText.substr(30), sample_record()},
        {"white space after = stays in a text", with_line("identity", "identity= TesselinkHost"),
         changed([](LeaseRecord& r) { r.identity = u" TesselinkHost"; })},
        {"white space after = around a number", with_line("uid", "uid=  77"),
         changed([](LeaseRecord& r) { r.uid = 77; })},
        {"pid with a plus", with_line("pid", "pid=+7"), changed([](LeaseRecord& r) { r.pid = 7; })},
        {"largest pid", with_line("pid", "pid=9223372036854775807"),
         changed([](LeaseRecord& r) { r.pid = 9223372036854775807LL; })},
        {"no protocol line reads as 1", with_line("protocol", std::nullopt), sample_record()},
        {"no uid line reads as 0", with_line("uid", std::nullopt),
         changed([](LeaseRecord& r) { r.uid = 0; })},
        {"unknown key ignored", with_line("colour", "colour=blue"), sample_record()},
        {"space before = makes another key", with_line("pidx", "pid =0"), sample_record()},
        {"line without = ignored", with_line("x", "just words"), sample_record()},
        {"line starting with = ignored", with_line("x", "=pid=0"), sample_record()},
        {"a repeated key overrides", kSampleText + "pid=99\n",
         changed([](LeaseRecord& r) { r.pid = 99; })},
        {"a leading BOM is dropped from a text",
         with_line("identity", "identity=\xEF\xBB\xBFTesselinkHost"), sample_record()},
        {"protocol 2", with_line("protocol", "protocol=2"), std::nullopt},
        {"protocol above 32 bits", with_line("protocol", "protocol=4294967297"), std::nullopt},
        {"pid 0", with_line("pid", "pid=0"), std::nullopt},
        {"negative pid", with_line("pid", "pid=-5"), std::nullopt},
        {"pid beyond 64 bits", with_line("pid", "pid=9223372036854775808"), std::nullopt},
        {"smallest pid", with_line("pid", "pid=-9223372036854775808"), std::nullopt},
        {"pid sign alone", with_line("pid", "pid=+"), std::nullopt},
        {"pid with a letter", with_line("pid", "pid=12a"), std::nullopt},
        {"uid with a minus", with_line("uid", "uid=-1"), std::nullopt},
        {"uid beyond 64 bits", with_line("uid", "uid=18446744073709551616"), std::nullopt},
        {"zero generation", with_line("generation", "generation=" + std::string(32, '0')),
         std::nullopt},
        {"short generation", with_line("generation", "generation=0123"), std::nullopt},
        {"no generation", with_line("generation", std::nullopt), std::nullopt},
        {"no endpoint", with_line("endpoint", std::nullopt), std::nullopt},
        {"empty identity", with_line("identity", "identity="), std::nullopt},
        {"challenge of 192 bytes", with_line("challenge", "challenge=" + std::string(192, 'c')),
         changed([](LeaseRecord& r) { r.challenge = std::string(192, 'c'); })},
        {"challenge of 193 bytes", with_line("challenge", "challenge=" + std::string(193, 'c')),
         std::nullopt},
        {"identity of 129 units", with_line("identity", "identity=" + std::string(129, 'i')),
         std::nullopt},
        {"wrong header", "TESSELINK_LINUX_HOST_LEASE_V2\n" + kSampleText.substr(30), std::nullopt},
        {"empty first line", "\n" + kSampleText, std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_lease_text(c.text), c.want);
    }
}

TEST(LeaseRecord, ValidityFollowsTheRuleOfEachField) {
    // Without this check every row below could pass merely because the sample itself was invalid.
    EXPECT_TRUE(sample_record().valid());
    struct Case {
        const char* name;
        void (*change)(LeaseRecord&);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case. Each one
    // breaks a single field of a fresh sample, which ties the refusal to that field.
    const Case cases[] = {
        {"protocol 0", [](LeaseRecord& r) { r.protocol = 0; }},
        {"pid 0", [](LeaseRecord& r) { r.pid = 0; }},
        {"identity with LF", [](LeaseRecord& r) { r.identity = u"Tesselink\nHost"; }},
        {"runtime with CR", [](LeaseRecord& r) { r.runtime = u"/bin/\rx"; }},
        {"runtime of 4097 units", [](LeaseRecord& r) { r.runtime = std::u16string(4097, u'r'); }},
        {"endpoint of 257 units", [](LeaseRecord& r) { r.endpoint = std::u16string(257, u'e'); }},
        {"empty challenge", [](LeaseRecord& r) { r.challenge.clear(); }},
        {"challenge with LF", [](LeaseRecord& r) { r.challenge = "a\nb"; }},
        {"zero generation", [](LeaseRecord& r) { r.generation = {}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRecord record = sample_record();
        c.change(record);
        EXPECT_FALSE(record.valid());
    }
}

}  // namespace
}  // namespace Tesselink::Linux::HostLifecycle
