/*
 * Drives a session through the fixture's key typing and checks what its candidate list and
 * composition do in response. The usual path is to type, build a page with candidates(), then act
 * on a position in that page, since choosing before a list was shown commits nothing. The tests
 * cover cloud phrases and daily phrase indexes joining the list, pinning and deleting, auxiliary
 * codes, and the operations that answer with a fixed value. Some of them also check calls made
 * with nothing typed or after shutdown.
 */
#include <gtest/gtest.h>

#include "engine/tests/session_fixture.h"

namespace Tesselink::input_engine::testing {
namespace {

constexpr std::uint32_t kInfoCloud = 1u << 2;

TEST_F(SessionTest, CloudPhrasesJoinTheListUntilCleared) {
    type("nihao");
    EXPECT_FALSE(session->clear_cloud_candidates());  // none were added
    CloudCandidatePhrase phrase;
    phrase.text = "你好呀";
    ASSERT_TRUE(session->add_cloud_candidates({phrase}));
    auto list = session->candidates(0, 9);
    const int at = position_of(list, "你好呀");
    // A result of -1 would mean the phrase is missing and 0 that it took first place; the engine's
    // best candidate must stay in front.
    ASSERT_GT(at, 0);
    EXPECT_EQ(list[static_cast<std::size_t>(at)].kind, 2);
    EXPECT_NE(list[static_cast<std::size_t>(at)].info & kInfoCloud, 0u);
    EXPECT_EQ(list[0].text, "你好");

    EXPECT_TRUE(session->clear_cloud_candidates());
    list = session->candidates(0, 9);
    EXPECT_EQ(position_of(list, "你好呀"), -1);
    EXPECT_FALSE(session->clear_cloud_candidates());
}

TEST_F(SessionTest, LongCloudPhrasesAreCutAndTooManyOnlyClear) {
    type("nihao");
    CloudCandidatePhrase phrase;
    for (int i = 0; i < 100; ++i) phrase.text += "好";
    ASSERT_TRUE(session->add_cloud_candidates({phrase}));
    std::string cut;
    // The cut counts whole characters: 100 characters (300 bytes in UTF-8) become 63 characters
    // (189 bytes), so no character is split.
    for (int i = 0; i < 63; ++i) cut += "好";
    EXPECT_GE(position_of(session->candidates(0, 9), cut), 0);

    // A batch of 129 is too large and none of it is added, but the earlier phrase is still
    // cleared. The result tells whether the list changed, so it is true here and false for the
    // empty batch below, when nothing is left to clear.
    std::vector<CloudCandidatePhrase> many(129, CloudCandidatePhrase{"很好", "", "", 0, 0});
    EXPECT_TRUE(session->add_cloud_candidates(many));  // the earlier phrase was cleared
    const auto list = session->candidates(0, 9);
    EXPECT_EQ(position_of(list, cut), -1);
    EXPECT_EQ(position_of(list, "很好"), -1);
    EXPECT_FALSE(session->add_cloud_candidates({}));
}

TEST_F(SessionTest, CloudPhrasesNeedCloudEnabled) {
    ZyConfiguration no_cloud;
    no_cloud.cloud = false;
    session = make_session(no_cloud);
    ASSERT_TRUE(session->initialize());
    type("nihao");
    EXPECT_FALSE(session->add_cloud_candidates({CloudCandidatePhrase{"你好呀", "", "", 0, 0}}));
    EXPECT_TRUE(session->cloud_request().text.empty());
}

TEST_F(SessionTest, ANewDailyPhraseIndexAsksForFreshCandidates) {
    EXPECT_FALSE(session->poll_async_candidates());  // no provider
    const auto make_index = [] {
        return std::make_shared<const DailyPhrase::CandidateIndex>(
            "e1", 1, true, std::vector<DailyPhrase::Phrase>{});
    };
    // The provider captures this variable by reference, so assigning a new index below is enough
    // for the session to see it at its next call.
    std::shared_ptr<const DailyPhrase::CandidateIndex> current = make_index();
    session->set_daily_phrase_provider([&] { return current; });
    type("nihao");
    const auto before = session->candidates(0, 9);
    EXPECT_FALSE(session->poll_async_candidates());
    // The new index has the same epoch and revision as the old one, so it is the change of object
    // that makes the poll answer true. Once the list has been built with it, the poll is false
    // again.
    current = make_index();
    EXPECT_TRUE(session->poll_async_candidates());
    // An index without matches leaves the engine's list as it is.
    EXPECT_EQ(session->candidates(0, 9), before);
    EXPECT_FALSE(session->poll_async_candidates());
    // Without daily matches the count is the engine's own, which holds the cloud
    // placeholder that the list leaves out.
    EXPECT_EQ(session->candidate_count(),
              static_cast<int>(session->candidates(0, 4096).size()) + 1);
}

TEST_F(SessionTest, DeletingAPinnedCandidateUnpinsItFirst) {
    type("shi");
    auto list = session->candidates(0, 9);
    const int at = position_of(list, "事");
    ASSERT_GT(at, 0);
    ASSERT_TRUE(session->pin_candidate(at));
    list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "事");
    // The pin moved the candidate to position 0, so that is the position to delete. One call both
    // unpins and deletes, which the search through 64 entries confirms: the word has not just
    // fallen back to its old place.
    EXPECT_TRUE(session->delete_candidate(0));
    list = session->candidates(0, 64);
    EXPECT_EQ(position_of(list, "事"), -1);
    EXPECT_FALSE(session->delete_candidate(-1));
}

TEST_F(SessionTest, AuxiliaryCodeFiltersAndShowsItsCode) {
    EXPECT_FALSE(session->enter_aux_code());  // nothing typed
    type("shi");
    ASSERT_TRUE(session->enter_aux_code());
    EXPECT_TRUE(session->aux_code_active());
    EXPECT_TRUE(session->begin_aux_code());  // already active
    // While the mode is active, keys go to the auxiliary code and not to the composition, so the
    // caret stays at 3, the length of "shi".
    type("w");
    EXPECT_EQ(session->aux_code_text(), "w");
    // The engine's composition string stands for the input; the code is shown apart.
    EXPECT_EQ(session->preedit_text(), "shi");
    EXPECT_EQ(session->caret_position(), 3);
    EXPECT_TRUE(session->exit_aux_code());
    EXPECT_FALSE(session->aux_code_active());
    EXPECT_EQ(session->aux_code_text(), "");
    EXPECT_EQ(session->composition_text(), "shi");
}

TEST_F(SessionTest, TextBeforeTheCaret) {
    EXPECT_TRUE(session->set_context_before_caret({}));
    EXPECT_TRUE(session->set_context_before_caret({true, true, false, "今天"}));
    EXPECT_TRUE(session->set_context_before_caret({true, false, true, ""}));
    session->shutdown();
    EXPECT_FALSE(session->set_context_before_caret({true, true, false, "今天"}));
}

TEST_F(SessionTest, CommitsAreNotUndoable) {
    type("nihao");
    // Positions refer to the last list handed out. Without one the call commits nothing and the
    // composition stays, so the same choice works once candidates() has run.
    EXPECT_EQ(session->select_candidate(0), "");  // no list was shown yet
    EXPECT_TRUE(session->selection_kept_composition());
    ASSERT_FALSE(session->candidates(0, 9).empty());
    ASSERT_EQ(session->select_candidate(0), "你好");
    // The generation stays at 0 even after a commit, so there is no earlier input to go back to,
    // whether 0 or 1 is asked for.
    EXPECT_EQ(session->input_generation(), 0u);
    EXPECT_FALSE(session->rollback_input(0));
    EXPECT_FALSE(session->rollback_input(1));
}

TEST_F(SessionTest, ReservedOperationsAnswerTheirFixedValues) {
    int value = 7;
    int* inner = &value;
    int* none = nullptr;
    EXPECT_EQ(session->reserved_40(&inner), 7);
    // The argument is followed through two pointers: with a valid inner pointer the int itself
    // comes back (7), and with a null inner pointer the answer is 3.
    EXPECT_EQ(session->reserved_40(&none), 3);
    EXPECT_EQ(session->reserved_15(), -1);
    EXPECT_EQ(session->reserved_52(), -1);
    EXPECT_EQ(session->reserved_51(), 0);
    int out = 0;
    EXPECT_EQ(session->caret_segment(0, &out), 0);
    EXPECT_EQ(out, -1);
    EXPECT_FALSE(session->candidate_commit_override(0));
    type("nihao");
    // The expected text matches the composition, yet both conditional calls decline, and the
    // composition is left as typed.
    EXPECT_FALSE(session->process_key_if_composition('a', 0, "nihao", 1));
    EXPECT_EQ(session->select_candidate_if_composition(0, "nihao", 1), "");
    EXPECT_EQ(session->composition_text(), "nihao");
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
