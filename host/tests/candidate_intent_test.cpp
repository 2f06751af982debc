#include "host/candidate_intent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;

// "CANDIDATE_INTENT:1:<session>:<context>:<generation>:<revision>:<composition>:" + tail.
std::u16string intent_line(std::string_view session, std::string_view revision,
                           std::string_view tail) {
    return wide("CANDIDATE_INTENT:1:" + std::string(session) + ":" + std::string(kContextHex) +
                ":" + std::string(kGenerationHex) + ":" + std::string(revision) + ":" +
                std::string(kCompositionHex) + ":" + std::string(tail));
}

// The line's session, context, generation and revision become the stamp and its
// composition id the intent's id.
Input::HostIntent intent(std::uint64_t session, std::uint64_t revision, std::uint32_t kind,
                         std::int32_t value) {
    Input::HostIntent out;
    out.kind = kind;
    out.value = value;
    out.stamp = {{session, kContext.high, kContext.low, kGeneration.high, kGeneration.low},
                 NativeRevision::from_value(revision)};
    out.id = kComposition;
    return out;
}

TEST(CandidateIntent, ReadsTheStampAndTheIntent) {
    struct Case {
        const char* name;
        std::u16string line;
        Input::HostIntent want;
    };
    const Case cases[] = {
        {"select", intent_line("3", "7", "1:4"), intent(3, 7, 1, 4)},
        {"value -1", intent_line("3", "7", "0:-1"), intent(3, 7, 0, -1)},
        {"largest kind and value", intent_line("3", "7", "11:4095"), intent(3, 7, 11, 4095)},
        {"leading zeros", intent_line("03", "007", "01:0004"), intent(3, 7, 1, 4)},
        {"largest session and revision",
         intent_line("18446744073709551615", "18446744073709551615", "1:0"),
         intent(18446744073709551615ull, 18446744073709551615ull, 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_candidate_intent(c.line), c.want);
    }
}

TEST(CandidateIntent, RefusesAnyBrokenField) {
    const std::string ids = std::string(kContextHex) + ":" + std::string(kGenerationHex);
    struct Case {
        const char* name;
        std::u16string line;
    };
    const Case cases[] = {
        {"value 4096", intent_line("3", "7", "1:4096")},
        {"value -2", intent_line("3", "7", "1:-2")},
        {"empty value", intent_line("3", "7", "1:")},
        {"value with plus", intent_line("3", "7", "1:+4")},
        {"kind 12", intent_line("3", "7", "12:4")},
        {"negative kind", intent_line("3", "7", "-1:4")},
        {"revision 0", intent_line("3", "0", "1:4")},
        {"session 0", intent_line("0", "7", "1:4")},
        {"session of 21 digits", intent_line("000000000000000000003", "7", "1:4")},
        {"session above 64 bits", intent_line("18446744073709551616", "7", "1:4")},
        {"session with space", intent_line(" 3", "7", "1:4")},
        {"tenth field", intent_line("3", "7", "1:4:")},
        {"eight fields", intent_line("3", "7", "1")},
        {"upper-case context id",
         wide("CANDIDATE_INTENT:1:3:0123456789ABCDEF0011223344556677:" +
              std::string(kGenerationHex) + ":7:" + std::string(kCompositionHex) + ":1:4")},
        {"zero composition id",
         wide("CANDIDATE_INTENT:1:3:" + ids + ":7:" + std::string(32, '0') + ":1:4")},
        {"empty host generation", wide("CANDIDATE_INTENT:1:3:" + std::string(kContextHex) +
                                       "::7:" + std::string(kCompositionHex) + ":1:4")},
        {"version 2",
         wide("CANDIDATE_INTENT:2:3:" + ids + ":7:" + std::string(kCompositionHex) + ":1:4")},
        {"other tag",
         wide("CANDIDATE_INTENTS:1:3:" + ids + ":7:" + std::string(kCompositionHex) + ":1:4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_candidate_intent(c.line), std::nullopt);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
