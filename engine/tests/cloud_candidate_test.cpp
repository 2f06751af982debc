#include "engine/cloud_candidate.h"

#include <gtest/gtest.h>

namespace Tesselink::input_engine {
namespace {

TEST(CloudCandidate, DefaultsAreThoseOfAFreshQuery) {
    const CloudCandidateRequest request;
    EXPECT_EQ(request.text, "");
    EXPECT_FALSE(request.cloud_marked);
    EXPECT_FALSE(request.valid);
    EXPECT_EQ(request.options.client_tag, "tesselink_input");
    EXPECT_EQ(request.options.mode, "full");
    EXPECT_FALSE(request.options.traditional);
    EXPECT_TRUE(request.options.pinyin_correction);
    EXPECT_EQ(request.options.count, 5);
    EXPECT_EQ(request.options.first_candidate, "");
    EXPECT_EQ(request.options.caret, 0);
    EXPECT_EQ(request.options.scheme_variant, "xiaohe");

    const CloudCandidatePhrase phrase;
    EXPECT_EQ(phrase, (CloudCandidatePhrase{"", "", "", 0, 0}));
}

TEST(CloudCandidate, RequestsCompareByQueryNotByMark) {
    EXPECT_EQ(CloudCandidateRequest{}, CloudCandidateRequest{});

    CloudCandidateRequest marked;
    marked.cloud_marked = true;
    EXPECT_EQ(marked, CloudCandidateRequest{});

    struct Case {
        const char* name;
        void (*change)(CloudCandidateRequest&);
    };
    const Case cases[] = {
        {"text", [](CloudCandidateRequest& r) { r.text = "nihao"; }},
        {"valid", [](CloudCandidateRequest& r) { r.valid = true; }},
        {"client tag", [](CloudCandidateRequest& r) { r.options.client_tag = "x"; }},
        {"mode", [](CloudCandidateRequest& r) { r.options.mode = "shuangpin"; }},
        {"traditional", [](CloudCandidateRequest& r) { r.options.traditional = true; }},
        {"correction", [](CloudCandidateRequest& r) { r.options.pinyin_correction = false; }},
        {"count", [](CloudCandidateRequest& r) { r.options.count = 6; }},
        {"first candidate", [](CloudCandidateRequest& r) { r.options.first_candidate = "你"; }},
        {"caret", [](CloudCandidateRequest& r) { r.options.caret = 1; }},
        {"scheme variant", [](CloudCandidateRequest& r) { r.options.scheme_variant = "abc"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudCandidateRequest changed;
        c.change(changed);
        EXPECT_FALSE(changed == CloudCandidateRequest{});
    }
}

}  // namespace
}  // namespace Tesselink::input_engine
