#include "host/candidate_anchor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;

// "CAND_ANCHOR2:1:<context>:" followed by `tail`.
std::u16string anchor_line(std::string_view tail) {
    return wide("CAND_ANCHOR2:1:" + std::string(kContextHex) + ":" + std::string(tail));
}

CandidateAnchor anchor(AnchorBody body) {
    return {kContext, body};
}

TEST(CandidateAnchor, ReadsTheCurrentForm) {
    struct Case {
        const char* name;
        std::u16string line;
        CandidateAnchor want;
    };
    const Case cases[] = {
        {"plain", anchor_line("10:20:12:40:1.5:1:0:0"), anchor({10, 20, 12, 40, 1.5, 1, 1, 0, 0})},
        {"negative coordinates", anchor_line("-30:-20:-10:-5:2:2:3:1"),
         anchor({-30, -20, -10, -5, 2.0, 1, 2, 3, 1})},
        {"zero-size rectangle", anchor_line("5:5:5:5:1:1:0:0"),
         anchor({5, 5, 5, 5, 1.0, 1, 1, 0, 0})},
        {"scale 16", anchor_line("0:0:1:1:16:1:0:0"), anchor({0, 0, 1, 1, 16.0, 1, 1, 0, 0})},
        {"scale 1e1", anchor_line("0:0:1:1:1e1:1:0:0"), anchor({0, 0, 1, 1, 10.0, 1, 1, 0, 0})},
        {"scale 2.5E-1", anchor_line("0:0:1:1:2.5E-1:1:0:0"),
         anchor({0, 0, 1, 1, 0.25, 1, 1, 0, 0})},
        {"kind 5, variant 1, mode 2", anchor_line("0:0:1:1:1:5:1:2"),
         anchor({0, 0, 1, 1, 1.0, 1, 5, 1, 2})},
        {"largest variant and mode", anchor_line("0:0:1:1:1:4:4:2"),
         anchor({0, 0, 1, 1, 1.0, 1, 4, 4, 2})},
        {"extreme coordinates",
         anchor_line("-2147483648:-2147483648:2147483647:2147483647:1:1:0:0"),
         anchor({-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, 1.0, 1, 1, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_candidate_anchor(c.line), c.want);
    }
}

TEST(CandidateAnchor, RefusesAnyBrokenField) {
    struct Case {
        const char* name;
        std::u16string line;
    };
    const Case cases[] = {
        {"upper-case id", u"CAND_ANCHOR2:1:0123456789ABCDEF0011223344556677:0:0:1:1:1:1:0:0"},
        {"zero id", wide("CAND_ANCHOR2:1:" + std::string(32, '0') + ":0:0:1:1:1:1:0:0")},
        {"version 2", wide("CAND_ANCHOR2:2:" + std::string(kContextHex) + ":0:0:1:1:1:1:0:0")},
        {"ten fields", anchor_line("0:0:1:1:1:1:0")},
        {"twelve fields", anchor_line("0:0:1:1:1:1:0:0:")},
        {"other tag", wide("CAND_ANCHOR3:1:" + std::string(kContextHex) + ":0:0:1:1:1:1:0:0")},
        {"space before a coordinate", anchor_line(" 0:0:1:1:1:1:0:0")},
        {"plus on a coordinate", anchor_line("+0:0:1:1:1:1:0:0")},
        {"coordinate above 32 bits", anchor_line("0:0:2147483648:1:1:1:0:0")},
        {"right left of left", anchor_line("5:0:4:1:1:1:0:0")},
        {"bottom above top", anchor_line("0:5:1:4:1:1:0:0")},
        {"scale 0", anchor_line("0:0:1:1:0:1:0:0")},
        {"negative scale", anchor_line("0:0:1:1:-1:1:0:0")},
        {"scale just above 16", anchor_line("0:0:1:1:16.0000001:1:0:0")},
        {"scale inf", anchor_line("0:0:1:1:inf:1:0:0")},
        {"scale infinity", anchor_line("0:0:1:1:infinity:1:0:0")},
        {"scale nan", anchor_line("0:0:1:1:nan:1:0:0")},
        {"scale with plus", anchor_line("0:0:1:1:+1:1:0:0")},
        {"scale with space", anchor_line("0:0:1:1: 1:1:0:0")},
        {"hexadecimal scale", anchor_line("0:0:1:1:0x1p0:1:0:0")},
        {"empty scale", anchor_line("0:0:1:1::1:0:0")},
        {"scale with comma", anchor_line("0:0:1:1:1,5:1:0:0")},
        {"scale with fullwidth digit", anchor_line("0:0:1:1:1:1:0:0").replace(56, 1, u"\uff11")},
        {"kind 0", anchor_line("0:0:1:1:1:0:0:0")},
        {"kind 6", anchor_line("0:0:1:1:1:6:0:0")},
        {"kind with plus", anchor_line("0:0:1:1:1:+1:0:0")},
        {"kind with space", anchor_line("0:0:1:1:1: 1:0:0")},
        {"kind above 32 bits", anchor_line("0:0:1:1:1:4294967297:0:0")},
        {"variant 5", anchor_line("0:0:1:1:1:1:5:0")},
        {"mode 3", anchor_line("0:0:1:1:1:1:0:3")},
        {"kind 5 with mode 1", anchor_line("0:0:1:1:1:5:1:1")},
        {"kind 5 with variant 0", anchor_line("0:0:1:1:1:5:0:2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_candidate_anchor(c.line), std::nullopt);
    }
}

TEST(CandidateAnchor, ReadsTheOldForm) {
    struct Case {
        const char* name;
        std::u16string line;
        std::optional<AnchorBody> want;
    };
    const Case cases[] = {
        {"plain", u"CAND_ANCHOR:1:2:3:4:1.5", AnchorBody{1, 2, 3, 4, 1.5, 1, 0, 0, 0}},
        {"white space and signs", u"CAND_ANCHOR: +1:-2 :3:4:2",
         AnchorBody{1, -2, 3, 4, 2.0, 1, 0, 0, 0}},
        {"scale 1e1", u"CAND_ANCHOR:0:0:0:0:1e1", AnchorBody{0, 0, 0, 0, 10.0, 1, 0, 0, 0}},
        {"four fields", u"CAND_ANCHOR:1:2:3:4", std::nullopt},
        {"six fields", u"CAND_ANCHOR:1:2:3:4:1:0", std::nullopt},
        {"x2 left of x1", u"CAND_ANCHOR:5:2:4:4:1", std::nullopt},
        {"y2 above y1", u"CAND_ANCHOR:1:5:3:4:1", std::nullopt},
        {"coordinate not a number", u"CAND_ANCHOR:a:2:3:4:1", std::nullopt},
        {"scale 0", u"CAND_ANCHOR:1:2:3:4:0", std::nullopt},
        {"scale above 16", u"CAND_ANCHOR:1:2:3:4:17", std::nullopt},
        {"scale with space", u"CAND_ANCHOR:1:2:3:4:1 ", std::nullopt},
        {"scale nan", u"CAND_ANCHOR:1:2:3:4:nan", std::nullopt},
        {"non-ASCII scale", u"CAND_ANCHOR:1:2:3:4:\u0661", std::nullopt},
        {"current form", u"CAND_ANCHOR2:1:2:3:4:1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_legacy_candidate_anchor(c.line), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
