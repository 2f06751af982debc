/*
 * Runs the session through typing, candidate paging, selection, undo, scheme changes and start-up,
 * and checks the text, caret and flags after the steps. Keys go in through process_key, a fetch of
 * candidates sets the list that positions refer to, and select_candidate either commits text or
 * keeps a segment while the rest stays open. Several tests build their own session instead of the
 * fixture's, to control its configuration or dictionaries. The last test needs no session and
 * checks the decoding of candidate text alone.
 */
#include "engine/zy_native_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/keysyms.h"
#include "engine/tests/session_fixture.h"
#include "engine/wubi_dictionaries.h"

namespace Tesselink::input_engine::testing {
namespace {

constexpr std::uint32_t kBackspace = 8;
constexpr std::uint32_t kEnter = 13;
constexpr std::uint32_t kEscape = 27;
constexpr std::uint32_t kDelete = Keys::kEngineDelete;
constexpr std::uint32_t kHome = Keys::kEngineHome;
constexpr std::uint32_t kEnd = Keys::kEngineEnd;

TEST_F(SessionTest, TypingFollowsEveryKeyBackspaceAndCaretMove) {
    struct Step {
        std::uint32_t key;
        const char* composition;
        const char* preedit;  // the engine's written form, syllables apart
        int caret;
        const char* first;  // first candidate
    };
    // The rows form one continuous input. The caret counts positions in the preedit, separators
    // included: after "nih" the preedit is "ni'h" and the caret is 4, not 3. Home puts it at 0, so
    // the Delete in the last row removes the "n" in front and leaves "ihao" with the caret still
    // at 0.
    const Step steps[] = {
        {'n', "n", "n", 1, "嗯"},
        {'i', "ni", "ni", 2, "你"},
        {'h', "nih", "ni'h", 4, "你好"},
        {'a', "niha", "ni'ha", 5, "你好"},
        {'o', "nihao", "ni'hao", 6, "你好"},
        {kHome, "nihao", "ni'hao", 0, "你好"},
        {kEnd, "nihao", "ni'hao", 6, "你好"},
        {kBackspace, "niha", "ni'ha", 5, "你好"},
        {'o', "nihao", "ni'hao", 6, "你好"},
        {kHome, "nihao", "ni'hao", 0, "你好"},
        {kDelete, "ihao", "i'hao", 0, "i好"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.composition + std::string(" after key ") + std::to_string(step.key));
        ASSERT_TRUE(session->process_key(step.key, 0));
        const auto list = session->candidates(0, 9);
        EXPECT_EQ(session->composition_text(), step.composition);
        EXPECT_EQ(session->preedit_text(), step.preedit);
        EXPECT_EQ(session->caret_position(), step.caret);
        // The combined call must agree with the two separate ones, since callers may use either.
        const auto shown = session->preedit_and_caret();
        EXPECT_EQ(shown.preedit, step.preedit);
        EXPECT_EQ(shown.caret, step.caret);
        // Ordinary pinyin is no special engine mode: letters keep spelling.
        EXPECT_EQ(session->composition_state(), 0);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0].text, step.first);
        EXPECT_EQ(list[0].engine_index, 0);
        // The whole composition is recorded as the candidate's input, without the separators of
        // the preedit.
        EXPECT_EQ(list[0].input, step.composition);
    }
}

TEST_F(SessionTest, NihaoGivesNihaoFirstOnEveryPageSize) {
    type("nihao");
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        const auto list = session->candidates(page, 9);
        // A page request returns the list from the beginning up to the end of that page, so page 2
        // of size 9 gives 27 entries and position 0 remains the best candidate.
        ASSERT_EQ(list.size(), static_cast<std::size_t>(9 * (page + 1)));
        EXPECT_EQ(list[0].text, "你好");
        EXPECT_EQ(list[0].comment, "ni'hao");
        EXPECT_EQ(list[0].score, 100);
        EXPECT_EQ(list[0].match, 1);
        EXPECT_EQ(list[0].origin, "engine");
        EXPECT_EQ(list[1].match, 0);  // 你 covers only "ni"
    }
    // The limit is on (page + 1) * size, at 4096. Page 4095 of size 1 reaches it exactly and
    // matches page 0 of size 4096. Page 4096 of size 1 needs 4097 and page 63 of size 65 needs
    // 4160, so both return nothing instead of a shortened list.
    EXPECT_EQ(session->candidates(4095, 1).size(), session->candidates(0, 4096).size());
    EXPECT_FALSE(session->candidates(4095, 1).empty());
    EXPECT_TRUE(session->candidates(4096, 1).empty());
    EXPECT_TRUE(session->candidates(63, 65).empty());
    EXPECT_TRUE(session->candidates(0, 0).empty());
}

TEST_F(SessionTest, SelectingACandidateCommitsItAndEndsComposing) {
    type("nihao");
    const auto list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "你好");
    EXPECT_EQ(session->select_candidate(0), "你好");
    // Both flags are false after a full commit: the selection was not refused and no input is left
    // to convert.
    EXPECT_FALSE(session->selection_kept_composition());
    EXPECT_FALSE(session->last_selection_flag());
    EXPECT_EQ(session->composition_text(), "");
    EXPECT_EQ(session->composition_state(), 0);
    EXPECT_TRUE(session->candidates(0, 9).empty());
}

TEST_F(SessionTest, PartialSelectionKeepsTheRestAsSegments) {
    type("nihaoshijie");
    auto list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "你好世界");
    const int nihao = position_of(list, "你好");
    ASSERT_GT(nihao, 0);

    // An empty result has two meanings, and the flags tell them apart. Here last_selection_flag is
    // true because a segment was taken; a refused position sets selection_kept_composition
    // instead.
    EXPECT_EQ(session->select_candidate(nihao), "");
    EXPECT_TRUE(session->last_selection_flag());
    EXPECT_FALSE(session->selection_kept_composition());
    EXPECT_EQ(session->composition_text(), "你好shijie");
    EXPECT_EQ(session->preedit_text(), "你好shijie");
    // The caret counts characters and not bytes: two for 你好 and six for "shijie" make 8, where
    // UTF-8 bytes would make 12.
    EXPECT_EQ(session->caret_position(), 8);
    EXPECT_EQ(session->preedit_and_caret().preedit, "你好shijie");
    EXPECT_EQ(session->preedit_and_caret().caret, 8);
    // Just the unconverted letters are counted, so the chosen segment does not add to the 6.
    EXPECT_EQ(session->composition_letter_count(), 6);
    list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "世界");

    // The last selection returns the kept segment together with the new one, so the caller
    // receives the sentence in one piece.
    EXPECT_EQ(session->select_candidate(0), "你好世界");
    EXPECT_FALSE(session->last_selection_flag());
    EXPECT_EQ(session->composition_text(), "");
    EXPECT_TRUE(session->candidates(0, 9).empty());
}

TEST_F(SessionTest, BackspaceAfterAPartialSelectionUndoesIt) {
    type("nihaoshijie");
    const int nihao = position_of(session->candidates(0, 9), "你好");
    ASSERT_EQ(session->select_candidate(nihao), "");
    // One Backspace gives the whole segment back as letters and deletes none of them.
    ASSERT_TRUE(session->process_key(kBackspace, 0));
    EXPECT_EQ(session->composition_text(), "nihaoshijie");
    EXPECT_EQ(session->preedit_text(), "ni'hao'shi'jie");
    // Eleven letters and three separators put the caret at 14.
    EXPECT_EQ(session->caret_position(), 14);
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好世界");
}

TEST_F(SessionTest, TypingAfterAPartialSelectionFoldsTheSegments) {
    type("nihaoshijie");
    const int nihao = position_of(session->candidates(0, 9), "你好");
    ASSERT_EQ(session->select_candidate(nihao), "");
    type("a");
    EXPECT_EQ(session->composition_text(), "你好shijiea");
    // Two characters for the segment and seven letters after it make 9.
    EXPECT_EQ(session->caret_position(), 9);
    const auto list = session->candidates(0, 9);
    ASSERT_FALSE(list.empty());
    // The first candidate for "shijiea" is read from the list and not fixed here; the test cares
    // that the segment is put in front of whatever is chosen.
    EXPECT_EQ(session->select_candidate(0), "你好" + list[0].text);
}

TEST_F(SessionTest, PositionsOutsideTheListAreRejected) {
    type("nihao");
    // Five entries are fetched although "nihao" has more, so position 5 is refused because of the
    // fetched list's length and not for lack of candidates.
    const auto list = session->candidates(0, 5);
    for (int position : {-1, 5, 100}) {
        SCOPED_TRACE(position);
        EXPECT_EQ(session->select_candidate(position), "");
        // This flag lets the caller tell a refusal from a partial selection, as both return an
        // empty string.
        EXPECT_TRUE(session->selection_kept_composition());
        EXPECT_FALSE(session->pin_candidate(position));
        EXPECT_FALSE(session->candidate_flags(position));
    }
    EXPECT_EQ(session->composition_text(), "nihao");
}

TEST_F(SessionTest, ARefusedKeyLeavesCompositionAndCandidates) {
    for (const std::uint32_t key : {std::uint32_t{','}, std::uint32_t{'#'}, std::uint32_t{'1'}}) {
        SCOPED_TRACE(key);
        session->reset();
        type("nihao");
        const auto list = session->candidates(0, 9);
        ASSERT_EQ(list.at(0).text, "你好");
        // The list is not fetched again after the refused key, so the selection below works only
        // if that key left the earlier list valid.
        EXPECT_FALSE(session->process_key(key, 0));
        EXPECT_EQ(session->composition_text(), "nihao");
        EXPECT_EQ(session->select_candidate(0), "你好");
        EXPECT_FALSE(session->selection_kept_composition());
        EXPECT_EQ(session->composition_text(), "");
    }
    // After a partial selection too: the segment stays and the rest is selectable.
    session->reset();
    type("nihaoshijie");
    // Leaves a segment in place, so the refused key is also tried with part of the input already
    // converted.
    ASSERT_EQ(session->select_candidate(position_of(session->candidates(0, 9), "你好")), "");
    const auto rest = session->candidates(0, 9);
    ASSERT_EQ(rest.at(0).text, "世界");
    EXPECT_FALSE(session->process_key(',', 0));
    EXPECT_EQ(session->composition_text(), "你好shijie");
    EXPECT_EQ(session->select_candidate(0), "你好世界");
}

// Pinning reorders the list, so it is fetched again after each change before a position is used.
// Positions held from before the change may point to other candidates.
TEST_F(SessionTest, PinnedCandidateMovesToTheTopAndUnpins) {
    type("nihao");
    auto list = session->candidates(0, 9);
    const int ni = position_of(list, "你");
    ASSERT_GT(ni, 0);
    // The shorter 你 goes ahead of 你好, although it covers just part of the input.
    EXPECT_TRUE(session->pin_candidate(ni));
    list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "你");
    EXPECT_TRUE(session->candidate_flags(0));
    EXPECT_TRUE(session->unpin_candidate(0));
    list = session->candidates(0, 9);
    EXPECT_EQ(list.at(0).text, "你好");
    EXPECT_FALSE(session->candidate_flags(0));
}

TEST_F(SessionTest, ResetAndShutdownLeaveNothingComposed) {
    type("nihao");
    ASSERT_FALSE(session->candidates(0, 9).empty());
    session->reset();
    EXPECT_EQ(session->composition_text(), "");
    EXPECT_EQ(session->preedit_text(), "");
    EXPECT_EQ(session->composition_state(), 0);
    // The count drops at once, before any new fetch of candidates.
    EXPECT_EQ(session->candidate_count(), 0);
    EXPECT_TRUE(session->candidates(0, 9).empty());

    type("nihaoshijie");
    // A segment is kept on purpose, so that shutdown has both chosen text and remaining letters to
    // discard.
    ASSERT_EQ(session->select_candidate(position_of(session->candidates(0, 9), "你好")), "");
    session->shutdown();
    EXPECT_FALSE(session->is_ready());
    EXPECT_EQ(session->composition_text(), "");
    EXPECT_EQ(session->preedit_text(), "");
    // A caret of -1 means there is no engine, while 0 would be a real position at the start of the
    // input.
    EXPECT_EQ(session->caret_position(), -1);
    EXPECT_EQ(session->preedit_and_caret().preedit, "");
    EXPECT_EQ(session->preedit_and_caret().caret, -1);
    EXPECT_EQ(session->candidate_count(), 0);
    EXPECT_TRUE(session->candidates(0, 9).empty());
    EXPECT_FALSE(session->process_key('n', 0));

    // The same session object can be started again after a shutdown, and none of the old input
    // comes back.
    ASSERT_TRUE(session->initialize());
    EXPECT_EQ(session->composition_text(), "");
    type("nihao");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

TEST_F(SessionTest, EnterEscapeAndModifiers) {
    type("nihao");
    // Enter is accepted but commits nothing by itself; the letters stay until commit_composition
    // returns them as typed.
    EXPECT_TRUE(session->process_key(kEnter, 0));
    EXPECT_EQ(session->composition_text(), "nihao");
    // The letter is refused because of the modifier value, so the composition must not gain an
    // "a".
    EXPECT_FALSE(session->process_key('a', 4));
    // The low byte 0x61 is the letter "a", but the high bit is set too; the code must be refused
    // and not cut down to the letter.
    EXPECT_FALSE(session->process_key(0x80000061u, 0));
    EXPECT_EQ(session->composition_text(), "nihao");
    EXPECT_EQ(session->commit_composition(), "nihao");
    EXPECT_EQ(session->composition_text(), "");
    type("nihao");
    EXPECT_TRUE(session->process_key(kEscape, 0));
    EXPECT_EQ(session->composition_text(), "");
    EXPECT_EQ(session->composition_state(), 0);
}

TEST_F(SessionTest, SetSchemeAcceptsTheSevenNamesAndRefusesWubiWithoutDictionaries) {
    struct Case {
        const char* name;
        bool accepted;
        const char* after;
    };
    // The rows share one session, so a refused name must leave the scheme of the last accepted
    // row: both wubi names leave "shuangpin". Names are matched by exact case, an empty name is
    // refused, and choosing the current scheme again counts as success.
    const Case cases[] = {
        {"double_pinyin", true, "double_pinyin"},
        {"shuangpin", true, "shuangpin"},
        {"wubi86", false, "shuangpin"},
        {"wubi", false, "shuangpin"},
        {"nine_key_pinyin", true, "nine_key_pinyin"},
        {"jianpin", true, "jianpin"},
        {"cangjie5", false, "jianpin"},
        {"", false, "jianpin"},
        {"Luna_Pinyin", false, "jianpin"},
        {"luna_pinyin", true, "luna_pinyin"},
        {"luna_pinyin", true, "luna_pinyin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session->set_scheme(c.name), c.accepted);
        EXPECT_EQ(session->scheme(), c.after);
    }
}

TEST_F(SessionTest, SchemeSetBeforeInitializeIsApplied) {
    ZyConfiguration xiaohe;
    xiaohe.shuangpin_type = 8;
    xiaohe.shuangpin_scheme_id = 8;
    // scheme_kind is left at its default, so double pinyin here comes from the set_scheme call and
    // not from the configuration.
    session = make_session(xiaohe);
    EXPECT_TRUE(session->set_scheme("double_pinyin"));
    // Names are checked before the engine exists as well, so a wrong name cannot replace the
    // stored choice.
    EXPECT_FALSE(session->set_scheme("pinyin"));
    EXPECT_EQ(session->scheme(), "double_pinyin");
    ASSERT_TRUE(session->initialize());
    EXPECT_EQ(session->scheme(), "double_pinyin");
    type("nihc");
    EXPECT_EQ(session->composition_text(), "nihc");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
    EXPECT_EQ(session->select_candidate(0), "你好");
    EXPECT_FALSE(session->shuangpin_uses_semicolon());
}

TEST_F(SessionTest, DoublePinyinSelectsPartByPartAndUndoesWithBackspace) {
    ZyConfiguration xiaohe;
    xiaohe.scheme_kind = 2;
    xiaohe.shuangpin_type = 8;
    xiaohe.shuangpin_scheme_id = 8;
    session = make_session(xiaohe);
    ASSERT_TRUE(session->initialize());
    EXPECT_EQ(session->scheme(), "double_pinyin");
    // Two keys make one syllable: ni, hc, ui and jp stand for ni, hao, shi and jie.
    type("nihcuijp");
    auto list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "你好世界");
    EXPECT_EQ(list[0].match, 1);
    const int nihao = position_of(list, "你好");
    ASSERT_GT(nihao, 0);
    EXPECT_EQ(session->select_candidate(nihao), "");
    EXPECT_TRUE(session->last_selection_flag());
    EXPECT_EQ(session->composition_text(), "你好uijp");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "世界");

    // Undo restores the double pinyin keys as they were typed, not the full spelling of the
    // syllables.
    ASSERT_TRUE(session->process_key(kBackspace, 0));
    EXPECT_EQ(session->composition_text(), "nihcuijp");
    list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "你好世界");
    EXPECT_EQ(session->select_candidate(0), "你好世界");

    // Two parts chosen: Backspace takes back the second only.
    type("nihcuijp");
    ASSERT_EQ(session->select_candidate(position_of(session->candidates(0, 9), "你好")), "");
    // Single characters follow every two-syllable word of the input, past the first page.
    const int shi = position_of(session->candidates(0, 64), "是");
    ASSERT_GT(shi, 0);
    // The position comes from the fetch of 64, which has to be the latest one; a fetch of nine in
    // between would leave it outside the list.
    ASSERT_EQ(session->select_candidate(shi), "");
    EXPECT_EQ(session->composition_text(), "你好是jp");
    ASSERT_TRUE(session->process_key(kBackspace, 0));
    EXPECT_EQ(session->composition_text(), "你好uijp");
    // Separators appear just between the syllables still open; the chosen segment joins them
    // without one.
    EXPECT_EQ(session->preedit_text(), "你好ui'jp");
    list = session->candidates(0, 9);
    ASSERT_EQ(list.at(0).text, "世界");
    EXPECT_EQ(session->select_candidate(0), "你好世界");
    EXPECT_EQ(session->composition_text(), "");
}

TEST_F(SessionTest, NineKeyInputBorrowsTheSchemeUntilALetter) {
    // Keypad digits arrive as 0x1000 plus the character, so "6" is 0x1036. On a phone keypad 6, 4,
    // 4, 2, 6 cover n, i, h, a, o.
    for (std::uint32_t digit : {'6', '4', '4', '2', '6'})
        ASSERT_TRUE(session->process_key(0x1000 + digit, 0));
    EXPECT_EQ(session->scheme(), "nine_key_pinyin");
    EXPECT_EQ(session->composition_text(), "64426");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
    // A letter discards the digits, gives the borrowed scheme back and starts a fresh composition,
    // so the text is "n" and not "64426n".
    type("n");
    EXPECT_EQ(session->scheme(), "luna_pinyin");
    EXPECT_EQ(session->composition_text(), "n");
    // Borrows the scheme again, so that shutdown has to give it back without any letter being
    // typed.
    for (std::uint32_t digit : {'6', '4'}) ASSERT_TRUE(session->process_key(0x1000 + digit, 0));
    session->shutdown();
    EXPECT_EQ(session->scheme(), "luna_pinyin");
}

// A data root whose wubi user dictionary the session's preparation builds.
class WubiSessionTest : public SessionTest {
protected:
    // Returns the base dictionary and the user dictionary built from it, two entries in that
    // order; the tests rely on the second being the user one.
    WubiDictionaryList wubi_dictionaries() {
        // The base must be a regular file of its own, not the shared link.
        const std::string base = dictionaries.file("wbbase.lexon");
        // The target must be gone first, because copy_file without options fails when it exists.
        std::filesystem::remove(base);
        std::filesystem::copy_file(dictionaries.built("wbbase.lexon"), base);
        // The middle path does not exist, so no dictionary can come from there.
        auto list = startup_wubi_dictionaries(dictionaries.path(), "/nonexistent", data_root);
        prepare_wubi_user_dictionary(list, data_root);
        return list;
    }
    void TearDown() override { std::filesystem::remove_all(data_root); }

    // Runs while the fixture object is built, so the directory exists before a test body asks for
    // the dictionaries.
    std::filesystem::path data_root = [] {
        char name[] = "/tmp/e2-wubi-XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
};

TEST_F(WubiSessionTest, WubiTypesThroughTheSession) {
    const auto list = wubi_dictionaries();
    ASSERT_EQ(list.size(), 2u);
    // The dictionaries are given at construction, so initialize loads them and no later resource
    // call is needed.
    session = make_session({}, list);
    ASSERT_TRUE(session->initialize());
    EXPECT_TRUE(session->wubi_dictionaries_loaded());
    EXPECT_TRUE(session->set_scheme("wubi86"));
    type("wqvb");
    EXPECT_EQ(session->composition_text(), "wqvb");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
    // Name mode stays off for wubi input.
    EXPECT_EQ(session->name_mode(), 0);
    EXPECT_EQ(session->select_candidate(0), "你好");
    type("ggtt");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "五笔");
    // Both wubi names are accepted, and the session reports the one that was asked for.
    EXPECT_TRUE(session->set_scheme("wubi"));
    EXPECT_EQ(session->scheme(), "wubi");
    EXPECT_TRUE(session->set_scheme("luna_pinyin"));
    // "ggtt" was never selected, and nothing of it may survive the scheme changes.
    EXPECT_EQ(session->composition_text(), "");
}

// Composing state is 2 for stroke input, which begins with "u" in full pinyin, and 0 for the other
// rows. With "uhs" the input still counts as strokes, while the "a" in "uha" ends that and the
// state falls back to 0.
TEST_F(WubiSessionTest, OnlyStrokeInputHasAComposingState) {
    ZyConfiguration xiaohe;
    xiaohe.shuangpin_type = 8;
    xiaohe.shuangpin_scheme_id = 8;
    session = make_session(xiaohe, wubi_dictionaries());
    ASSERT_TRUE(session->initialize());
    struct Case {
        const char* scheme;
        std::vector<std::uint32_t> keys;
        const char* composition;
        int state;
    };
    const Case cases[] = {
        {"luna_pinyin", {'n', 'i', 'h', 'a', 'o'}, "nihao", 0},
        {"double_pinyin", {'n', 'i', 'h', 'c'}, "nihc", 0},
        {"luna_pinyin", {0x1036, 0x1034, 0x1034, 0x1032, 0x1036}, "64426", 0},
        {"wubi86", {'w', 'q', 'v', 'b'}, "wqvb", 0},
        {"luna_pinyin", {'u'}, "u", 2},
        {"luna_pinyin", {'u', 'h', 's'}, "uhs", 2},
        {"luna_pinyin", {'u', 'h', 'a'}, "uha", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.composition);
        // Each row names its scheme again because earlier rows change it: the digit row borrows
        // nine-key pinyin and the next one selects wubi.
        ASSERT_TRUE(session->set_scheme(c.scheme));
        session->reset();
        for (std::uint32_t key : c.keys) ASSERT_TRUE(session->process_key(key, 0)) << key;
        EXPECT_FALSE(session->candidates(0, 9).empty());
        EXPECT_EQ(session->composition_text(), c.composition);
        EXPECT_EQ(session->composition_state(), c.state);
    }

    // After the stroke key "u" an apostrophe is the session's own separator.
    ASSERT_TRUE(session->set_scheme("luna_pinyin"));
    session->reset();
    type("u'");
    EXPECT_EQ(session->composition_text(), "u'");
    EXPECT_EQ(session->caret_position(), 2);
    type("h");
    EXPECT_EQ(session->composition_text(), "u'h");
    EXPECT_EQ(session->composition_state(), 2);
    // The first Backspace removes "h" and the second the apostrophe, so the separator takes a
    // keystroke of its own to delete.
    ASSERT_TRUE(session->process_key(kBackspace, 0));
    ASSERT_TRUE(session->process_key(kBackspace, 0));
    EXPECT_EQ(session->composition_text(), "u");
    EXPECT_EQ(session->caret_position(), 1);
}

TEST_F(WubiSessionTest, ConfiguredWubiStartsInWubi) {
    ZyConfiguration wubi;
    wubi.input_method_type = 1;
    wubi.scheme_kind = 3;
    // Name mode is switched on here so that the zero state below is due to wubi and not to a
    // disabled setting.
    wubi.name_mode = true;
    session = make_session(wubi, wubi_dictionaries());
    // The scheme name is already known from the configuration before the engine has started.
    EXPECT_EQ(session->scheme(), "wubi86");
    ASSERT_TRUE(session->initialize());
    EXPECT_EQ(session->scheme(), "wubi86");
    type("wqvb");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
    EXPECT_EQ(session->name_mode(), 0);  // names are a pinyin matter
    EXPECT_FALSE(session->activate_name_mode_1());
}

TEST_F(WubiSessionTest, RefusedWubiDictionaryStartsWithoutWubi) {
    auto list = wubi_dictionaries();
    // The list is prepared while its files are good, and the user dictionary is overwritten
    // afterwards, so initialize is what meets the bad file. The inner braces close the stream,
    // which puts the text on disk before the session reads it.
    ASSERT_EQ(list.size(), 2u);
    { std::ofstream(list[1].path, std::ios::trunc) << "not a dictionary"; }
    // Runs once with pinyin configured and once with wubi. Both must start, but the second also
    // loses its configured scheme and so reports a second message.
    for (int input_method : {0, 1}) {
        SCOPED_TRACE(input_method);
        ZyConfiguration configuration;
        configuration.input_method_type = input_method;
        configuration.scheme_kind = input_method == 1 ? 3 : 0;
        session = make_session(configuration, list);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(session->initialize());
        // The captured text is compared as a whole, so wording, order and the absence of further
        // output all count. The refused dictionary is reported before the unavailable scheme.
        std::string expected = "Native Host: wubi dictionaries refused: " + list[1].path +
                               " (starting without wubi)\n";
        if (input_method == 1)
            expected += "Native Host: wubi scheme unavailable: wubi86 (starting in full pinyin)\n";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
        // One bad file rejects the list as a whole; the intact base dictionary is not used alone.
        EXPECT_FALSE(session->wubi_dictionaries_loaded());
        EXPECT_EQ(session->scheme(), "luna_pinyin");
        EXPECT_FALSE(session->set_scheme("wubi86"));
        type("nihao");
        EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
    }
}

// With no dictionaries given there is nothing to refuse, so just the message about the scheme
// appears. Starting still succeeds, in full pinyin.
TEST_F(SessionTest, ConfiguredWubiWithoutDictionariesStartsInFullPinyin) {
    ZyConfiguration wubi;
    wubi.input_method_type = 1;
    wubi.scheme_kind = 3;
    session = make_session(wubi);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(session->initialize());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Native Host: wubi scheme unavailable: wubi86 (starting in full pinyin)\n");
    EXPECT_EQ(session->scheme(), "luna_pinyin");
}

TEST_F(SessionTest, SecondInitializeKeepsTheEngine) {
    type("nihao");
    // A ready session answers true and keeps its engine; building a new one would lose the letters
    // already typed.
    EXPECT_TRUE(session->initialize());
    EXPECT_EQ(session->composition_text(), "nihao");
}

// Initialize reports the failure through its result, and the object stays usable: a scheme can
// still be chosen, while the caret reads -1 as it does after a shutdown.
TEST_F(SessionTest, MissingDictionariesFailToInitialize) {
    ZyNativeResources resources;
    resources.dictionary_directory = "/nonexistent";
    ZyNativeSession broken(std::move(resources), {});
    EXPECT_FALSE(broken.initialize());
    EXPECT_FALSE(broken.is_ready());
    EXPECT_TRUE(broken.set_scheme("double_pinyin"));
    EXPECT_EQ(broken.scheme(), "double_pinyin");
    EXPECT_EQ(broken.caret_position(), -1);
}

TEST_F(SessionTest, WebAndMailAddressesAreNotConverted) {
    for (std::string_view address :
         {"www.", "v-", "https:", "me@", "www.baidu.com", "me@163.com"}) {
        SCOPED_TRACE(std::string(address));
        session->reset();
        // Dots, hyphens, colons, at signs and digits are accepted inside these inputs, although
        // some of them are refused after ordinary pinyin.
        type(address);
        EXPECT_EQ(session->composition_state(), 0);
        EXPECT_EQ(session->composition_text(), address);
        EXPECT_EQ(session->preedit_text(), address);
        // The addresses are plain ASCII, so their byte length equals the caret position in
        // characters.
        EXPECT_EQ(session->caret_position(), static_cast<int>(address.size()));
        const auto list = session->candidates(0, 9);
        ASSERT_FALSE(list.empty());
        // The text itself is the first candidate, so selecting it commits the address unchanged.
        EXPECT_EQ(list[0].text, address);
        EXPECT_EQ(session->select_candidate(0), address);
        EXPECT_EQ(session->composition_text(), "");
    }
    // A site name with its dot completes to the built-in name.
    session->reset();
    type("baidu.");
    const auto list = session->candidates(0, 9);
    ASSERT_EQ(texts(list), std::vector<std::string>{"baidu.com"});
    // The index is -1 here, where the first candidate of ordinary pinyin carries 0.
    EXPECT_EQ(list[0].engine_index, -1);
    EXPECT_EQ(session->candidate_count(), 1);
    // The list holds one entry, so position 1 is just past its end, and the refusal must leave the
    // entry selectable.
    EXPECT_EQ(session->select_candidate(1), "");
    EXPECT_TRUE(session->selection_kept_composition());
    EXPECT_EQ(session->select_candidate(0), "baidu.com");
    // Punctuation after ordinary pinyin is still not the engine's.
    session->reset();
    type("nihao");
    // The same dot was accepted after "baidu", so whether a key is taken depends on the input
    // before it.
    EXPECT_FALSE(session->process_key('.', 0));
    EXPECT_EQ(session->composition_text(), "nihao");
}

// Each group of eight hexadecimal digits is one code point: "00004F600000597D" splits into 4F60
// and 597D and gives 你好. Text that does not fit comes back unchanged as a whole, never partly
// decoded, so a control code in the second group also leaves the first as digits. Surrogates,
// values above 10FFFF and control codes count as not fitting.
TEST(CandidateText, HexadecimalCodePointsAreDecoded) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // One short tail is allowed: the seven digits "000FE0F" after a full group, which add the
    // variation selector. The same tail alone, or one ending in FE0E, stays as it is.
    const Case cases[] = {
        {"plain text", "你好", "你好"},
        {"one code point", "00004F60", "你"},
        {"two code points", "00004F600000597D", "你好"},
        {"lower case digits", "00004f60", "你"},
        {"astral code point", "0001F600", "\xF0\x9F\x98\x80"},
        {"variation selector as short tail", "00002764000FE0F", "\xE2\x9D\xA4\xEF\xB8\x8F"},
        {"short tail other than FE0F", "00002764000FE0E", "00002764000FE0E"},
        {"short first group", "000FE0F", "000FE0F"},
        {"surrogate", "0000D800", "0000D800"},
        {"above the last code point", "00110000", "00110000"},
        {"NUL", "00000000", "00000000"},
        {"line feed", "0000000A", "0000000A"},
        {"DEL", "0000007F", "0000007F"},
        {"C1 control", "00000085", "00000085"},
        {"control after a character", "00004F600000001B", "00004F600000001B"},
        {"space is kept", "00000020", " "},
        {"length not a multiple of 8", "00004F6", "00004F6"},
        {"not hexadecimal", "00004G60", "00004G60"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_candidate_text(c.text), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
