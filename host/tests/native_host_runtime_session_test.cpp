// The runtime over the real engine session and its built dictionaries.

#include <gtest/gtest.h>

#include "common/base64.h"
#include "engine/zy_native_session.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"
#include "platform/zyengine/tests/test_dictionary_dir.h"

namespace Tesselink::Linux::Testing {
namespace {

class RealSession : public ::testing::Test {
protected:
    void SetUp() override {
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        auto engine = std::make_unique<input_engine::ZyNativeSession>(
            std::move(resources), input_engine::ZyConfiguration{});
        ASSERT_TRUE(engine->initialize());
        session = engine.get();
        NativeHostRuntime::Options options;
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            std::fill(bytes, bytes + size, static_cast<unsigned char>(++random_calls));
            return true;
        };
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kGeneration, Id128{},
            [this](std::u16string_view line) {
                lines.emplace_back(line.begin(), line.end());
                return true;
            },
            std::move(options));
        runtime->connect(0);
        NativeHostRuntimeTestAccess::impl(*runtime).ready = true;
        ASSERT_TRUE(runtime->bind_input_context(kContext));
    }

    void type(std::string_view keys) {
        for (const char c : keys)
            ASSERT_TRUE(session->process_key(static_cast<unsigned char>(c), 0));
        runtime->refill_candidates();
    }

    ZyTest::TestDictionaryDir dictionaries;
    input_engine::ZyNativeSession* session = nullptr;  // owned by the runtime
    std::unique_ptr<NativeHostRuntime> runtime;
    std::vector<std::string> lines;
    int random_calls = 0;
};

TEST_F(RealSession, TypingNihaoShowsNihaoFirstAndCommitsIt) {
    type("nihao");
    ASSERT_TRUE(runtime->refresh());
    ASSERT_EQ(lines.size(), 4u);
    const std::string cid = counted_id(1);
    const std::string head = "CANDIDATE_SNAPSHOT:1:1:" + kContextText + ":" + kGenerationText +
                             ":1:" + cid + ":0:5:0:6:1:1:" + base64_encode("ni'hao") +
                             ":0:0:0:0:1:5:0:" + base64_encode("你好") + ":0:0:";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    const std::string stamp = kContextText + ":" + kGenerationText + ":" + cid + ":1";
    EXPECT_EQ(lines[1], "CANDIDATE_STATE:" + stamp + ":1");
    EXPECT_EQ(lines[2], "CANDIDATE_LAYOUT:0");
    // The preedit is the engine's written form, syllables apart, caret at its end.
    EXPECT_EQ(lines[3], "CANDIDATE_PREEDIT:" + stamp + ":" + base64_encode("ni'hao") + ":6");
    lines.clear();

    ASSERT_TRUE(runtime->select_candidate(0, {}));
    const std::string line = runtime->pending_commit_line();
    const auto request = parse_commit_request(std::u16string(line.begin(), line.end()));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, "你好");
    EXPECT_EQ(format_hex128(request->composition_id), cid);
    EXPECT_TRUE(session->composition_text().empty());

    ASSERT_TRUE(runtime->refresh());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "CANDIDATE_STATE:" + kContextText + ":" + kGenerationText + ":idle:2:0");
}

TEST_F(RealSession, TurningThePageShowsTheNextCandidates) {
    type("nihao");
    const auto first_pages = session->candidates(0, 11);
    ASSERT_EQ(first_pages.size(), 11u);
    ASSERT_TRUE(runtime->turn_page(1));
    ASSERT_TRUE(runtime->refresh());
    ASSERT_EQ(lines.size(), 4u);
    std::string page_fields;
    for (std::size_t i = 5; i < 10; ++i)
        page_fields += ":" + base64_encode(first_pages[i].text) + ":0:0";
    EXPECT_TRUE(lines[0].ends_with(":5:0" + page_fields)) << lines[0];
    EXPECT_NE(lines[0].find(":1:5:0:6:1:1:"), std::string::npos) << lines[0];
}

TEST_F(RealSession, CyclingToDoublePinyinActivatesTheScheme) {
    ASSERT_TRUE(runtime->apply_mode_toggle(7));
    EXPECT_EQ(session->scheme(), "double_pinyin");
    EXPECT_TRUE(runtime->mode_status().double_pinyin);
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
