#include "host/candidate_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tests/scripted_engine.h"

namespace Tesselink::Linux::Testing {
namespace {

class CandidateFrame : public ::testing::Test {
public:
    void SetUp() override {
        script->compose("nihao", "ni hao", {"你好", "拟好", "你", "尼", "泥", "呢"});
        candidates = script->candidates;
        source.candidates = &candidates;
        source.context_active = true;
    }

    NativeInputFrame build() { return build_candidate_frame(engine, source); }

    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    ScriptedEngine engine{script};
    std::vector<input_engine::NativeCandidate> candidates;
    CandidateFrameSource source;
};

TEST_F(CandidateFrame, CarriesTheCompositionAndEveryCandidateWithItsFlags) {
    candidates[0].extra_text_3 = "(ni)";  // the trailing display text
    candidates[1].info = 1u << 5;         // pinned
    candidates[2].info = 1u << 13;        // corrected
    candidates[3].kind = 2;               // a cloud phrase
    source.origin = [](std::int32_t kind) { return kind + 10; };
    source.anchor.left = 40;
    source.anchor.valid = 1;
    source.page_size = 4;
    source.highlight = 2;
    script->caret = 3;
    script->state = 1;

    const NativeInputFrame frame = build();
    EXPECT_EQ(frame.preedit, u"ni hao");
    EXPECT_EQ(frame.caret, 3);
    EXPECT_EQ(frame.composition_state, 1);
    EXPECT_EQ(frame.candidate_texts,
              (std::vector<std::u16string>{u"你好(ni)", u"拟好", u"你", u"尼", u"泥", u"呢"}));
    EXPECT_EQ(frame.origin_codes, (std::vector<std::int32_t>{0, 0, 0, 12, 0, 0}));
    EXPECT_EQ(frame.pinned_flags, (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(frame.correction_flags, (std::vector<bool>{false, false, true, false, false, false}));
    EXPECT_EQ(frame.page_size, 4);
    EXPECT_EQ(frame.highlight, 2);
    EXPECT_EQ(frame.caret_anchor.left, 40);
    EXPECT_TRUE(frame.shown);
    EXPECT_TRUE(frame.more_pages);
    // Ids and revision are the bridge's to write.
    EXPECT_EQ(frame.session_counter, 0u);
    EXPECT_FALSE(frame.revision.valid());
}

TEST_F(CandidateFrame, ShownOnlyForAnActiveContextWithAPreedit) {
    const struct {
        const char* name;
        bool active;
        std::string preedit;
        bool shown;
    } rows[] = {
        {"active, composing", true, "ni", true},
        {"inactive", false, "ni", false},
        {"nothing composed", true, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        source.context_active = row.active;
        script->preedit = row.preedit;
        EXPECT_EQ(build().shown, row.shown);
    }
}

TEST_F(CandidateFrame, MorePagesWhileCandidatesFollowThePage) {
    const struct {
        int page;
        int page_size;
        bool more;
    } rows[] = {{0, 5, true}, {0, 6, false}, {1, 5, false}, {0, 9, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page * 10 + row.page_size);
        source.page = row.page;
        source.page_size = row.page_size;
        EXPECT_EQ(build().more_pages, row.more);
    }
}

TEST_F(CandidateFrame, APanelCompositionShowsNothingOfTheEngine) {
    source.panel_composition = true;
    source.anchor.top = 7;
    source.page_size = 6;
    const NativeInputFrame frame = build();
    NativeInputFrame want;
    want.caret_anchor.top = 7;
    want.page_size = 6;
    EXPECT_EQ(frame, want);
}

TEST_F(CandidateFrame, LetterSelectionNeedsTheSettingCandidatesAndTheRawInput) {
    std::vector<std::string> asked;
    source.letter_selection_applies = [&asked](std::string_view raw) {
        asked.emplace_back(raw);
        return raw == "nihao";
    };
    const struct {
        const char* name;
        bool setting;
        bool candidates;
        std::string raw;
        bool want;
    } rows[] = {
        {"all there", true, true, "nihao", true},
        {"setting off", false, true, "nihao", false},
        {"no candidates", true, false, "nihao", false},
        {"not for this input", true, true, "ni", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        source.letter_selection = row.setting;
        std::vector<input_engine::NativeCandidate> none;
        source.candidates = row.candidates ? &candidates : &none;
        script->raw = row.raw;
        EXPECT_EQ(build().letter_selection, row.want);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"nihao", "ni"}));  // only once the rest hold
}

TEST_F(CandidateFrame, TheNameModeIndicatorFollowsTheEnginesMode) {
    const struct {
        const char* name;
        int mode;
        bool english;
        int state;
        std::string raw;
        std::uint8_t mode_field, marker, shown;
    } rows[] = {
        {"mode 1", 1, false, 0, "nihao", 1, 1, 1},
        {"mode 2", 2, false, 0, "nihao", 2, 2, 1},
        {"no name mode", 0, false, 0, "nihao", 0, 0, 0},
        {"English", 1, true, 0, "nihao", 0, 0, 0},
        {"a special composition", 1, false, 1, "nihao", 0, 0, 0},
        {"an address", 1, false, 0, "www.", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        script->name_mode = row.mode;
        script->state = row.state;
        script->raw = row.raw;
        source.english = row.english;
        const NativeInputFrame frame = build();
        EXPECT_EQ(frame.name_mode_mode, row.mode_field);
        EXPECT_EQ(frame.name_mode_marker, row.marker);
        EXPECT_EQ(frame.name_mode_shown, row.shown);
        EXPECT_EQ(frame.name_mode_key, row.shown ? 3 : 0);  // the engine's key number
        EXPECT_TRUE(frame.name_mode_key_plain);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
