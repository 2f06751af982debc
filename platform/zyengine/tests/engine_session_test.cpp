/*
 * Drives the whole input engine as an application would: keys go in one at a time,
 * PrepareCandidates builds the list, and entries are read, chosen, pinned or deleted by their
 * index. Each fixture test has its own dictionary directory and engine, so what one learns cannot
 * reach another. Persistence is tested by ending the session and starting it again over the same
 * directory, or by reading the saved files without the engine. Committed text becomes context for
 * the next input, so tests about learning clear the context before they type again. Tests that
 * need the language model skip when it was not built.
 */
#include "platform/zyengine/zy_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "common/utf8.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/learned_words.h"
#include "platform/zyengine/tests/reference_readers.h"
#include "tests/support/test_dictionary_dir.h"

namespace {

using namespace ZY_W;

// Starts one engine over a fresh directory for each test and ends it afterwards. The helpers work
// on this engine, so tests that make a second one have to type and search by hand.
class EngineSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT)); }
    void TearDown() override { engine.Terminate(); }

    // The keys go in as single characters, so this is for ASCII input. A refused key ends this
    // helper with a failure but not the test that called it.
    void type(std::string_view keys) {
        for (char c : keys) ASSERT_TRUE(engine.InputKey(static_cast<wchar_t>(c), 0)) << c;
    }
    // Returns at most n texts. PrepareCandidates may report more than n entries, or fewer, so the
    // loop stops at whichever comes first.
    std::vector<std::string> candidates(int n) {
        const int total = engine.PrepareCandidates(n);
        std::vector<std::string> out;
        for (int i = 0; i < total && i < n; ++i) out.push_back(engine.GetCandidateDisplay(i));
        return out;
    }
    // Gives -1 when the text is not among the first n. It prepares the list itself, so the index
    // can go straight to SelectCandidate or another call that takes one.
    int index_of(const std::string& text, int n = 64) {
        auto list = candidates(n);
        auto it = std::find(list.begin(), list.end(), text);
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }

    // A sentence typed in one go, and the first candidate it must convert to.
    struct SentenceCase {
        const char* why;
        const char* input;
        const char* sentence;
    };
    void expect_first_candidates(std::span<const SentenceCase> cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.why) + ": " + c.input);
            // Both are cleared for each row: the letters of the row before, and the text before
            // the caret that would weigh on the conversion.
            engine.ClearInput();
            engine.ClearContext();
            type(c.input);
            ASSERT_GE(engine.PrepareCandidates(1), 1);
            EXPECT_EQ(engine.GetCandidatePhrase(0), c.sentence);
        }
    }

    // Declared before the engine and therefore destroyed after it, so the files are still there
    // while the engine shuts down.
    ZyTest::TestDictionaryDir dir;
    ZYEngineMgr engine;
};

TEST_F(EngineSession, FullPinyinGivesTheExpectedCandidates) {
    struct Case {
        const char* input;
        const char* text;
        int within;  // the text is among the first `within` candidates
    };
    // xian is there twice because it can be one syllable or two: 先 comes first while 西安 must still
    // be near, and a typed separator settles it. zg gives initials only, and nih and zhongg end in
    // an unfinished syllable.
    const Case cases[] = {
        {"nihao", "你好", 1},
        {"zhongguo", "中国", 1},
        {"woaibeijingtiananmen", "我爱北京天安门", 1},
        {"zg", "中国", 5},
        {"xian", "先", 1},
        {"xian", "西安", 10},
        {"xi'an", "西安", 1},
        {"nih", "你好", 1},
        {"zhongg", "中国", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        engine.ClearInput();
        type(c.input);
        int at = index_of(c.text);
        // Needed besides the upper bound, because the -1 of a missing text would pass as less than
        // `within`.
        EXPECT_GE(at, 0);
        EXPECT_LT(at, c.within);
    }
}

TEST_F(EngineSession, PartialSelectionLeavesTheRestAsInput) {
    type("nihaoshijie");
    int at = index_of("你好");
    ASSERT_GE(at, 1);  // the sentence 你好世界 is first
    // The spelling covers just the letters of this entry, split into syllables, and not the whole
    // input.
    EXPECT_EQ(engine.GetCandidateEncode(at), "ni'hao");
    ASSERT_TRUE(engine.SelectCandidate(at));
    // Nothing is committed while letters remain. The chosen part is held in the composition until
    // the rest is converted too.
    EXPECT_EQ(engine.GetCommitPhrase(), "");
    EXPECT_EQ(engine.GetInputString(), "shijie");
    int caret = -1;
    _ZY_COMP_RANGE range{};
    // The composition is the chosen text followed by the spelling of candidate 0. Lengths count
    // characters, not UTF-8 bytes: 你好 is 2, shi'jie is 7, and the caret stands behind both at 9.
    EXPECT_EQ(engine.GetCandidateCompString(0, &caret, &range, 0), "你好shi'jie");
    EXPECT_EQ(range.fixed_length, 2);
    EXPECT_EQ(range.covered_start, 2);
    EXPECT_EQ(range.covered_length, 7);
    EXPECT_EQ(range.after_length, 0);
    EXPECT_EQ(caret, 9);
    at = index_of("世界");
    ASSERT_GE(at, 0);
    ASSERT_TRUE(engine.SelectCandidate(at));
    // The parts are committed together as soon as the last letters are covered, and the input and
    // the list are then empty.
    EXPECT_EQ(engine.GetCommitPhrase(), "你好世界");
    EXPECT_EQ(engine.GetInputString(), "");
    EXPECT_EQ(engine.GetCandidateCount(), 0);
}

TEST_F(EngineSession, PhraseOfPartialSelectionsIsLearned) {
    type("xiangshang");
    // Makes sure that the learning below has something to change.
    ASSERT_NE(candidates(1).at(0), "想上");
    ASSERT_TRUE(engine.SelectCandidate(index_of("想")));
    EXPECT_EQ(engine.GetInputString(), "shang");
    ASSERT_TRUE(engine.SelectCandidate(index_of("上")));
    // Choosing two single words forms a phrase that the engine did not offer first.
    EXPECT_EQ(engine.GetCommitPhrase(), "想上");
    engine.ClearInput();
    engine.ClearContext();
    type("xiangshang");
    // The context was cleared, so the phrase can only come first because it was learned.
    EXPECT_EQ(candidates(1).at(0), "想上");
}

TEST_F(EngineSession, ChosenCandidateRisesAndIsSavedInTheUserDictionary) {
    type("shi");
    auto before = candidates(3);
    ASSERT_EQ(before.size(), 3u);
    const std::string third = before[2];
    // Fixes which word stands third in the test dictionaries. Other tests choose index 2 for shi
    // and count on getting 事.
    ASSERT_EQ(third, "事");
    ASSERT_TRUE(engine.SelectCandidate(2));
    EXPECT_EQ(engine.GetCommitPhrase(), third);
    engine.ClearInput();
    engine.ClearContext();  // so that only learning can move it
    type("shi");
    EXPECT_EQ(candidates(1).at(0), third);
    // The flag tells that the entry comes from learning and not from a system dictionary.
    EXPECT_NE(engine.GetCandidateInfo(0) & ZY_CAND_LEARNED, 0u);

    ASSERT_TRUE(engine.SaveUserDict());
    auto image = Dict::read_file(dir.file("pyuser.lexon"));
    ASSERT_TRUE(image);
    // The file is read by the test's own reference reader, so a mistake shared by the engine's
    // writer and reader would still show.
    ZyTest::PinyinReference ref;
    ASSERT_TRUE(ZyTest::read_pinyin_reference(*image, ref));
    ASSERT_EQ(ref.index_order.size(), 1u);
    EXPECT_TRUE(ref.index_order[0].outside_pool);

    const std::string text_path = dir.file("export.txt");
    ASSERT_EQ(ZYDictFileMgr::ExportPYUserDictToTxt(dir.file("pyuser.lexon"), text_path), 1);
    auto exported = Dict::read_file(text_path);
    ASSERT_TRUE(exported);
    std::u16string line;
    // The export is UTF-16 with the low byte first. The loop skips the two bytes of the mark at
    // the start, and `i + 1` keeps it from reading past an odd last byte.
    for (std::size_t i = 2; i + 1 < exported->size(); i += 2)
        line += static_cast<char16_t>(static_cast<unsigned char>((*exported)[i]) |
                                      static_cast<unsigned char>((*exported)[i + 1]) << 8);
    EXPECT_EQ(ref.index_order[0].frequency, 1u);
    // A line holds the word, its spelling and its count, separated by tabs and ended by a line
    // feed.
    EXPECT_EQ(line, u"事\tshi\t1\n");

    // A new session over the same directory keeps what was learned.
    engine.Terminate();
    // The same engine object is started again, so an engine must be reusable after Terminate.
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    type("shi");
    EXPECT_EQ(candidates(1).at(0), third);
}

TEST_F(EngineSession, DoublePinyinWubiAndStrokeConvert) {
    ASSERT_TRUE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_XIAOHE, nullptr));
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHUANGPIN));
    // In this scheme each syllable takes two keys: ni is ni and hc is hao. Below, ui is shi and jp
    // is jie.
    type("nihc");
    EXPECT_EQ(candidates(1).at(0), "你好");
    engine.ClearInput();
    type("nihcuijp");
    EXPECT_EQ(candidates(1).at(0), "你好世界");
    const int word = index_of("你好");
    // The sentence over the whole input comes first, so the word for the first four keys must be
    // further down.
    ASSERT_GT(word, 0);
    _ZY_COMP_RANGE range{};
    // The covered keys are shown split, ni'hc with 5 characters, and the uncovered uijp follows
    // from position 5 with 4.
    EXPECT_EQ(engine.GetCandidateCompString(word, nullptr, &range, 0), "ni'hcuijp");
    EXPECT_EQ(range.after_start, 5);
    EXPECT_EQ(range.after_length, 4);
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    option.shuangpin_show_quanpin = 1;
    ASSERT_TRUE(engine.SetOption(option));
    // With the option on, the covered part is spelled out as full pinyin. The keys that are not
    // covered yet stay as typed.
    EXPECT_EQ(engine.GetCandidateCompString(index_of("你好"), nullptr, &range, 0), "ni'haouijp");
    engine.ClearInput();

    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHAPE));
    type("ggtt");
    EXPECT_EQ(candidates(1).at(0), "五笔");
    ASSERT_TRUE(engine.SelectCandidate(0));
    EXPECT_EQ(engine.GetCommitPhrase(), "五笔");
    type("ggzt");  // z stands for any key
    EXPECT_NE(index_of("五笔"), -1);
    engine.ClearInput();

    // On the full pinyin keyboard a leading u starts stroke input, and the letters after it are
    // strokes.
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_PINYIN));
    type("uhspn");
    EXPECT_EQ(candidates(1).at(0), "木");
    EXPECT_NE(engine.GetCandidateInfo(0) & ZY_CAND_SHAPE, 0u);
}

TEST_F(EngineSession, DoublePinyinOptionsAcceptFullPinyinAndInitials) {
    ASSERT_TRUE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_XIAOHE, nullptr));
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHUANGPIN));
    type("zhongguo");
    // Read as pairs of keys, these letters do not spell zhong guo.
    EXPECT_NE(candidates(1).at(0), "中国");
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    option.shuangpin_use_quanpin = 1;
    ASSERT_TRUE(engine.SetOption(option));
    // Nothing is typed again: the engine keeps the raw keys and reads them anew under the changed
    // option.
    EXPECT_EQ(candidates(1).at(0), "中国");
    // The first option is switched off again, so what follows is due to the second alone.
    option.shuangpin_use_quanpin = 0;
    option.shuangpin_super_jianpin = 1;
    ASSERT_TRUE(engine.SetOption(option));
    engine.ClearInput();
    type("vgr");  // vg is also the pair zheng
    int at = index_of("中国人");
    EXPECT_GE(at, 0);
    EXPECT_LT(at, 10);
}

TEST_F(EngineSession, CustomDoublePinyinSchemeComesFromItems) {
    // The item is zeroed first, so a text shorter than the copy limit ends in a zero.
    auto item = [](const char* text, const char* keys, int kind) {
        _ZY_PINYIN_SHUANGPIN_ENCODE_ITEM i{};
        std::strncpy(i.text, text, 7);
        std::strncpy(i.keys, keys, 3);
        i.kind = kind;
        return i;
    };
    // Only two finals: i on i, ao on c. Letters not listed type themselves.
    std::vector<_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM> items = {item("i", "i", 1), item("ao", "c", 1)};
    ASSERT_TRUE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_CUSTOM, &items));
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHUANGPIN));
    // n, i and h are typed as themselves here, and c stands for ao as the second item says.
    type("nihc");
    EXPECT_EQ(candidates(1).at(0), "你好");
    // The custom scheme means nothing without its items, so a null list is refused.
    EXPECT_FALSE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_CUSTOM, nullptr));
    // An id that is no known scheme is refused as well, instead of falling back to one.
    EXPECT_FALSE(engine.SetShuangPinType(static_cast<_ZY_PINYIN_SCHEME_ID>(11), nullptr));
}

TEST_F(EngineSession, FuzzyAndCorrectionOptionsWidenWhatIsTyped) {
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    // Both aids are switched off first, so the two inputs below are seen to fail without them.
    option.pinyin_correct = 0;
    option.fuzzy_flags = 0;
    ASSERT_TRUE(engine.SetOption(option));
    type("zongguo");
    EXPECT_NE(candidates(1).at(0), "中国");
    engine.ClearInput();
    type("zhogn");
    EXPECT_NE(candidates(1).at(0), "中");

    option.fuzzy_flags = 1;  // z and zh
    option.pinyin_correct = 1;
    option.pinyin_correct_rule = 1;  // gn for ng
    // The options take effect in the running session, without a restart.
    ASSERT_TRUE(engine.SetOption(option));
    engine.ClearInput();
    type("zongguo");
    EXPECT_EQ(candidates(1).at(0), "中国");
    engine.ClearInput();
    type("zhogn");
    EXPECT_EQ(candidates(1).at(0), "中");
}

TEST_F(EngineSession, KeysEditTheRawInputAtTheCaret) {
    // With no input to act on, the separator and the backspace are refused, so the caller can tell
    // that they were not used.
    EXPECT_FALSE(engine.InputKey(L'\'', 0));  // nothing to separate
    EXPECT_FALSE(engine.InputKey(8, 0));
    type("xian");
    // Between xi and an, where the separator changes the reading from one syllable to two.
    ASSERT_TRUE(engine.SetCaretPos(2));
    type("'");
    EXPECT_EQ(engine.GetInputString(), "xi'an");
    // A typed key moves the caret along, from 2 to 3.
    EXPECT_EQ(engine.GetCaretPos(), 3);
    EXPECT_EQ(candidates(1).at(0), "西安");
    // Key 8 deletes before the caret, which is the separator just typed, and leaves the caret at
    // 2.
    ASSERT_TRUE(engine.InputKey(8, 0));
    EXPECT_EQ(engine.GetInputString(), "xian");
    // Key 127 deletes behind the caret: the a of xian goes and xin remains.
    ASSERT_TRUE(engine.InputKey(127, 0));
    EXPECT_EQ(engine.GetInputString(), "xin");
    // The input has three letters, so positions 0 to 3 exist and 4 is refused.
    EXPECT_FALSE(engine.SetCaretPos(4));
    EXPECT_FALSE(engine.InputKey(L'1', 0));
    ASSERT_TRUE(engine.LocateCaret(L'i'));
    // The caret lands behind the letter that was found, not before it.
    EXPECT_EQ(engine.GetCaretPos(), 2);
    EXPECT_FALSE(engine.LocateCaret(L'q'));
    // Commits the letters as they were typed, without converting them.
    ASSERT_TRUE(engine.CommitCompose(0));
    EXPECT_EQ(engine.GetCommitPhrase(), "xin");
    EXPECT_EQ(engine.GetInputString(), "");
    type("xin");
    EXPECT_EQ(engine.GetEngineState(), 0u);
    engine.ClearInput();
    EXPECT_EQ(engine.GetEngineState(), 0u);
}

TEST_F(EngineSession, WordsBeforeChooseAmongHomophonesAndTechnicalWordsStayWhole) {
    if (!std::filesystem::exists(dir.built("pylm.lexon")))
        GTEST_SKIP() << "built without libime: no language model";
    // Each was converted wrongly by word weights alone (制定, 推出, 是, 自居 or
    // single characters): the word before decides, and the larger lexicon has the word.
    struct Case {
        const char* input;
        const char* sentence;
    };
    // The rows need context to come out right. In the first, zhiding has two common readings in
    // characters and 请 before it decides for 指定.
    const Case cases[] = {
        {"qingzhidingyigebaocunwenjiandemulu", "请指定一个保存文件的目录"},
        {"dianjizhegeanniutuichuchengxu", "点击这个按钮退出程序"},
        {"shangkeshibuyaoshuohua", "上课时不要说话"},
        {"anzhuangshibuyaoguanbidianyuan", "安装时不要关闭电源"},
        {"zhetiaoyujubaohansangeziju", "这条语句包含三个子句"},
        {"zhegezhishiqixianshijindu", "这个指示器显示进度"},
        {"shujukubiaodeziduanmingbunengchongfu", "数据库表的字段名不能重复"},
        {"womeitianzuoditieshangxiaban", "我每天坐地铁上下班"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        engine.ClearInput();
        engine.ClearContext();
        type(c.input);
        ASSERT_GE(engine.PrepareCandidates(1), 1);
        EXPECT_EQ(engine.GetCandidatePhrase(0), c.sentence);
        // The first candidate must cover the input as a whole; a right beginning with letters left
        // over would not do.
        EXPECT_EQ(engine.GetCandidateOrigin(0), c.input);
    }
}

TEST_F(EngineSession, RareReadingsPayTheirWeightLessFavouredCharactersStayInReachAndTriplesWeigh) {
    if (!std::filesystem::exists(dir.built("pylm.lexon")))
        GTEST_SKIP() << "built without libime: no language model";
    // Each converted wrongly before: a rare reading was priced like its text's
    // usual one (说 read "shui" beat 睡), the right character was not among
    // the few a syllable's span kept by lexicon weight, so the words around it
    // never weighed it (棵, 寄, 盒, 支), or a stored triple counted only as much
    // as a back-off against the pair (电梯又坏了, 借我一支笔).
    const SentenceCase cases[] = {
        {"rare reading", "wozuijinshuidebutaihaozongshizuomeng", "我最近睡得不太好总是做梦"},
        {"rare reading", "zhegezhentoutaigaoleshuizhebushufu", "这个枕头太高了睡着不舒服"},
        {"rare reading", "tabawankuaixideganganjingjing", "他把碗筷洗得干干净净"},
        {"rare reading", "dengguangxiamuqinhaizaifengbuyifu", "灯光下母亲还在缝补衣服"},
        {"rare reading", "shiminkeyizaiwangshangchaxungongjiaochedeshishiweizhi",
         "市民可以在网上查询公交车的实时位置"},
        {"span width", "yuanzilinakelaoshuyijingyouyibaiduonianle",
         "院子里那棵老树已经有一百多年了"},
        {"span width", "womeigeyuedouhuigeijialijiyixieqian", "我每个月都会给家里寄一些钱"},
        {"span width", "woquyaodianmaileyiheganmaoyao", "我去药店买了一盒感冒药"},
        {"span width", "zhezhiqiuduizaizhuchangyingdelebisai", "这支球队在主场赢得了比赛"},
        {"stored triple", "womenloulidediantiyouhuaile", "我们楼里的电梯又坏了"},
        {"stored triple", "ninengjiewoyizhibima", "你能借我一支笔吗"},
        {"stored triple", "yigerendenenglishiyouxiande", "一个人的能力是有限的"},
        {"stored triple", "zhelilihaibianhaiyouduoyuan", "这里离海边还有多远"},
    };
    // Each row starts without context, so the order of the rows does not matter.
    expect_first_candidates(cases);
}

TEST_F(EngineSession, ParticlesFollowTheWordsAroundThemAndWordsTheModelLacksArePricedByTheirParts) {
    if (!std::filesystem::exists(dir.built("pylm.lexon")))
        GTEST_SKIP() << "built without libime: no language model";
    // "particle" rows gave 的 where the pairs around it want 得 or 地 (the
    // model's triples through 的 outweighed them); "particle kept" rows must
    // keep their 的. "parts" rows lost a lexicon word the model lacks to a
    // word it has (一副 for 一幅, 艺术 for 一束): the word paid a flat price and
    // the word after it was priced as if nothing came before.
    const SentenceCase cases[] = {
        {"particle", "nimenzuodeyuelaiyuehaole", "你们做得越来越好了"},
        {"particle", "zhegewentihuidadehenqingchu", "这个问题回答得很清楚"},
        {"particle", "womenliaodefeichangkaixin", "我们聊得非常开心"},
        {"particle", "xiaopengyoumenkaixindewanzhe", "小朋友们开心地玩着"},
        {"particle kept", "wodehenduotongxuedouqulebeijing", "我的很多同学都去了北京"},
        {"particle kept", "tadehenduoshuwodoukanguo", "他的很多书我都看过"},
        {"particle kept", "zhejiaxuexiaodelaoshihenyanli", "这家学校的老师很严厉"},
        {"parts", "qiangshangguazheyifushanshuihua", "墙上挂着一幅山水画"},
        {"parts", "kezhuoshangfangzheyifuhua", "课桌上放着一幅画"},
        {"parts", "tasongleyishuxianhuageimama", "他送了一束鲜花给妈妈"},
    };
    expect_first_candidates(cases);
}

// The model is read from its installed folder when that holds one, else from
// the dictionary directory; a sentence that word weights alone convert wrongly
// tells whether it was read.
TEST(EngineLanguageModel, IsReadFromItsOwnFolderFirstThenBesideTheDictionaries) {
    // Three separate copies of the dictionaries, so a row can name one folder for the dictionaries
    // and another for the model. The model is removed from the third.
    ZyTest::TestDictionaryDir dictionaries, model_folder, without_model;
    // Looks where the dictionaries were built rather than in the copy, as the tests of the fixture
    // do too.
    if (!std::filesystem::exists(dictionaries.built("pylm.lexon")))
        GTEST_SKIP() << "built without libime: no language model";
    std::filesystem::remove(without_model.file("pylm.lexon"));
    struct Case {
        const char* name;
        std::string dictionaries, model_folder;
        bool model_read;
    };
    // The first three rows must find the model by the folder, by falling back from a folder
    // without one, and by having no folder named at all. The last has none in either place.
    const Case cases[] = {
        {"in its own folder only", without_model.path(), model_folder.path(), true},
        {"its folder has none", dictionaries.path(), without_model.path(), true},
        {"no folder given", dictionaries.path(), "", true},
        {"nowhere", without_model.path(), without_model.path(), false},
    };
    const std::string input = "qingzhidingyigebaocunwenjiandemulu";
    const std::string sentence = "请指定一个保存文件的目录";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZYEngineMgr engine;
        // Has to come before Initialize, which is when the model is looked for.
        engine.SetLanguageModelDirectory(c.model_folder);
        ASSERT_TRUE(engine.Initialize(c.dictionaries, ZY_SEARCH_LEVEL_DEFAULT));
        for (char key : input) ASSERT_TRUE(engine.InputKey(static_cast<wchar_t>(key), 0));
        ASSERT_GE(engine.PrepareCandidates(1), 1);
        // Compares two truth values: with the model the sentence must be right, and without it the
        // sentence must be wrong. The second half proves that the input can tell the two apart.
        EXPECT_EQ(engine.GetCandidatePhrase(0) == sentence, c.model_read)
            << engine.GetCandidatePhrase(0);
        engine.Terminate();
    }
}

TEST_F(EngineSession, AssociationOffersLikelyContinuationsAsTheOptionsSay) {
    if (!std::filesystem::exists(dir.built("pylm.lexon")))
        GTEST_SKIP() << "built without libime: no language model";
    // Reads the current options first and changes four of them, so the others keep their values.
    auto set_association = [&](int on, int count, int position, int length) {
        _ZY_OPTION option{};
        ASSERT_TRUE(engine.GetOption(option));
        option.association = on;
        option.association_count = static_cast<std::int16_t>(count);
        option.association_position = static_cast<std::int16_t>(position);
        option.association_length = static_cast<std::int16_t>(length);
        ASSERT_TRUE(engine.SetOption(option));
    };
    // The continuations of each input, likeliest first, and how long they are.
    struct Case {
        const char* name;
        const char* input;
        int on, count, position, length;
        // The places that matter, as index and text. What stands between them is not checked.
        std::vector<std::pair<int, std::string>> want;  // index -> text
        std::vector<std::string> absent;
    };
    // A position counts from 1, so position 2 is index 1 and position 5 is index 4. The length
    // limits how much longer the continuation may be: 红遍大江南北 has four characters more than 红遍,
    // which passes at 4 and not at 3.
    const Case cases[] = {
        {"the defaults", "rengong", 1, 2, 2, 4, {{0, "人工"}, {1, "人工智能"}}, {}},
        {"switched off", "rengong", 0, 2, 2, 4, {{0, "人工"}}, {"人工智能"}},
        {"later in the list", "rengong", 1, 1, 5, 4, {{0, "人工"}, {4, "人工智能"}}, {}},
        {"four characters longer at length 4",
         "hongbian",
         1,
         1,
         2,
         4,
         {{0, "红遍"}, {1, "红遍大江南北"}},
         {}},
        {"too long at length 3", "hongbian", 1, 1, 2, 3, {{0, "红遍"}}, {"红遍大江南北"}},
        {"no guess where the model is unsure",
         "jisuanji",
         1,
         3,
         2,
         5,
         {{0, "计算机"}},
         {"计算机科学", "计算机系统"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_association(c.on, c.count, c.position, c.length);
        engine.ClearInput();
        engine.ClearContext();
        type(c.input);
        const auto list = candidates(16);
        for (const auto& [index, text] : c.want) {
            // Checked before the list is indexed, since a short list would otherwise be read past
            // its end.
            ASSERT_LT(static_cast<std::size_t>(index), list.size());
            EXPECT_EQ(list[static_cast<std::size_t>(index)], text) << index;
        }
        for (const auto& text : c.absent)
            EXPECT_EQ(std::find(list.begin(), list.end(), text), list.end()) << text;
    }

    // At most AssnNum of them, each covering the whole input and committed whole.
    set_association(1, 1, 2, 5);
    engine.ClearInput();
    type("xiexie");
    auto list = candidates(8);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], "谢谢");
    EXPECT_EQ(list[1], "谢谢大家");
    // A continuation claims the letters that were typed as its origin although its text goes
    // further.
    EXPECT_EQ(engine.GetCandidateOrigin(1), "xiexie");
    // Counts the entries that go beyond 谢谢 itself, which takes 6 bytes in UTF-8. With a count of 1
    // there must be exactly one.
    EXPECT_EQ(
        std::count_if(list.begin(), list.end(),
                      [](const std::string& t) { return t.starts_with("谢谢") && t.size() > 6; }),
        1);
    ASSERT_TRUE(engine.SelectCandidate(1));
    EXPECT_EQ(engine.GetCommitPhrase(), "谢谢大家");
    // Choosing a continuation uses up the input, so nothing is left to convert.
    EXPECT_EQ(engine.GetInputString(), "");

    // The place after the first entry stays the cloud's.
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    // With the cloud switched on, index 1 belongs to its entry and the continuation moves from
    // index 1 to 2.
    option.cloud = 1;
    ASSERT_TRUE(engine.SetOption(option));
    engine.ClearInput();
    type("rengong");
    list = candidates(4);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], "人工");
    EXPECT_EQ(engine.GetCandidateInfo(1) & ZY_CAND_CLOUD, ZY_CAND_CLOUD);
    EXPECT_EQ(list[2], "人工智能");
}

TEST_F(EngineSession, LongInputIsHeldWholeAndKeysPastTheCapAreSwallowed) {
    // 120 letters: the whole sentence comes back as one candidate, nothing dropped.
    const std::string sentence =
        "womenzaizhelijianliyigexinxitongtayunxingdehenkuaiyonghukeyizaishangmianshuru"
        "zhongwenbingqiebaocuntamenxiangyaodewenjian";
    // Guards the literal above, so that an edit to it cannot quietly change what the test covers.
    ASSERT_EQ(sentence.size(), 120u);
    type(sentence);
    EXPECT_EQ(engine.GetInputString(), sentence);
    ASSERT_GE(engine.PrepareCandidates(1), 1);
    EXPECT_EQ(engine.GetCandidateOrigin(0), sentence);
    // Decoded before counting, because the UTF-8 size would give bytes and not characters.
    EXPECT_EQ(Tesselink::Storage::decode_utf8_lossy(engine.GetCandidatePhrase(0), false).size(),
              40u);

    // At 255 keys the next letter is consumed and changes nothing, so it never
    // reaches the application; chosen parts count towards the cap.
    engine.ClearInput();
    // Grows by five letters at a time and stops at exactly 255, after 51 rounds.
    std::string full;
    while (full.size() < 255) full += "nihao";
    type(full);
    ASSERT_EQ(engine.GetInputString().size(), 255u);
    // True says that the key was used, although the input stays as it was.
    EXPECT_TRUE(engine.InputKey(L'a', 0));
    EXPECT_EQ(engine.GetInputString(), full);
    EXPECT_TRUE(engine.GetCommitPhrase().empty());

    engine.ClearInput();
    // Starts five letters below the cap, which leaves room to choose a word and then type again.
    type(full.substr(0, 250));
    ASSERT_GE(engine.PrepareCandidates(64), 1);
    // Searches by the phrase and stops at the first match; -1 stays if there is none.
    int word = -1;
    for (int i = 0; i < engine.GetCandidateCount() && word < 0; ++i)
        if (engine.GetCandidatePhrase(i) == "你好") word = i;
    ASSERT_GE(word, 0);
    ASSERT_TRUE(engine.SelectCandidate(word));
    // Choosing 你好 takes its five letters out of the input: 250 less 5 is 245.
    EXPECT_EQ(engine.GetInputString().size(), 245u);
    type("nihao");
    // 250 letters wait and 5 are held in the chosen part, which makes 255. The next key is
    // swallowed even though the input alone is below the cap.
    EXPECT_TRUE(engine.InputKey(L'n', 0));
    EXPECT_EQ(engine.GetInputString().size(), 250u);
}

TEST_F(EngineSession, TraditionalOutputConvertsWhatLeavesTheEngineOnly) {
    // Changes one option and leaves the others as the engine reports them.
    auto set_traditional = [&](bool on) {
        _ZY_OPTION option{};
        ASSERT_TRUE(engine.GetOption(option));
        option.traditional_output = on ? 1 : 0;
        ASSERT_TRUE(engine.SetOption(option));
    };
    struct Case {
        const char* input;
        const char* simplified;
        const char* traditional;
    };
    const Case cases[] = {
        {"zhongguo", "中国", "中國"},
        {"ruanjian", "软件", "軟件"},
        {"nihao", "你好", "你好"},
    };
    // On first and then off, so that switching back is tested along with switching on.
    for (bool on : {true, false}) {
        set_traditional(on);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.input) + (on ? " traditional" : " simplified"));
            engine.ClearInput();
            type(c.input);
            ASSERT_FALSE(candidates(1).empty());
            // Display and phrase must agree, as one is what the user sees and the other what is
            // committed.
            EXPECT_EQ(engine.GetCandidateDisplay(0), on ? c.traditional : c.simplified);
            EXPECT_EQ(engine.GetCandidatePhrase(0), on ? c.traditional : c.simplified);
        }
    }

    // A partial choice shows traditional in the composition and commits traditional;
    // what is learned is the simplified word, which the switch turned off shows again.
    set_traditional(true);
    engine.ClearInput();
    engine.ClearContext();
    type("ruanjiankaifa");
    // The list shows converted text, so the search has to use the traditional form.
    const int word = index_of("軟件");
    ASSERT_GE(word, 0);
    ASSERT_TRUE(engine.SelectCandidate(word));
    int caret = 0;
    _ZY_COMP_RANGE range{};
    // The index 0xFFFF names no entry and asks for the composition of the input as a whole.
    EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, &caret, &range, 0), "軟件kaifa");
    EXPECT_EQ(range.fixed_length, 2);
    ASSERT_EQ(index_of("開發"), 0);
    ASSERT_TRUE(engine.SelectCandidate(0));
    // Both parts come out traditional, the one chosen earlier and the one chosen last.
    EXPECT_EQ(engine.GetCommitPhrase(), "軟件開發");
    ASSERT_TRUE(engine.SaveUserDict());
    const std::string text_path = dir.file("export.txt");
    // Both parts and the phrase made of them.
    ASSERT_EQ(ZYDictFileMgr::ExportPYUserDictToTxt(dir.file("pyuser.lexon"), text_path), 3);
    auto exported = Dict::read_file(text_path);
    ASSERT_TRUE(exported);
    std::u16string lines;
    // Decodes the export as UTF-16 with the low byte first, starting behind the two bytes of the
    // mark.
    for (std::size_t i = 2; i + 1 < exported->size(); i += 2)
        lines += static_cast<char16_t>(static_cast<unsigned char>((*exported)[i]) |
                                       static_cast<unsigned char>((*exported)[i + 1]) << 8);
    EXPECT_NE(lines.find(u"软件开发\truan'jian'kai'fa"), std::u16string::npos);
    // One traditional character in the file would mean that converted text had been learned, which
    // simplified output could then no longer offer properly.
    EXPECT_EQ(lines.find(u"軟"), std::u16string::npos);

    set_traditional(false);
    engine.ClearInput();
    type("ruanjiankaifa");
    EXPECT_EQ(candidates(1).at(0), "软件开发");
    // The simplified phrase carries the learned flag, though it was put together while traditional
    // output was on.
    EXPECT_NE(engine.GetCandidateInfo(0) & ZY_CAND_LEARNED, 0u);
}

TEST_F(EngineSession, OnlyStrokeInputReportsTheSecondState) {
    struct Case {
        const char* name;
        _ZY_KEYBOARD_TYPE keyboard;
        const char* input;
        std::uint32_t state;
    };
    // The same letter u means different things: it starts strokes on the full pinyin keyboard but
    // is an ordinary key in double pinyin and wubi. In uha the a is no stroke, so the input counts
    // as pinyin again.
    const Case cases[] = {
        {"full pinyin", ZY_KEYBOARD_PINYIN, "nihao", 0},
        {"full pinyin with a separator", ZY_KEYBOARD_PINYIN, "xi'an", 0},
        {"double pinyin", ZY_KEYBOARD_SHUANGPIN, "nihc", 0},
        {"nine-key", ZY_KEYBOARD_NINE_KEY, "64426", 0},
        {"wubi", ZY_KEYBOARD_SHAPE, "wqvb", 0},
        {"stroke key alone", ZY_KEYBOARD_PINYIN, "u", ZY_STATE_SECOND},
        {"strokes", ZY_KEYBOARD_PINYIN, "uhspn", ZY_STATE_SECOND},
        {"strokes then pinyin", ZY_KEYBOARD_PINYIN, "uha", 0},
        {"u in double pinyin", ZY_KEYBOARD_SHUANGPIN, "uh", 0},
        {"u in wubi", ZY_KEYBOARD_SHAPE, "uh", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine.SetActiveKeyboard(c.keyboard));
        // The scheme is needed just for the double pinyin rows, before their keys are typed.
        if (c.keyboard == ZY_KEYBOARD_SHUANGPIN) {
            ASSERT_TRUE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_XIAOHE, nullptr));
        }
        engine.ClearInput();
        type(c.input);
        EXPECT_EQ(engine.GetEngineState(), c.state);
        EXPECT_FALSE(candidates(1).empty());
        // Asked again after the list was built, because preparing candidates must not change the
        // state.
        EXPECT_EQ(engine.GetEngineState(), c.state);
    }
    // Auxiliary code is bit 5 alone.
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_PINYIN));
    engine.ClearInput();
    type("yi");
    ASSERT_TRUE(engine.EnterAuxCode(ZY_AST_CODE_PINYIN, 0));
    // Compared as a whole value, so a stray second bit would fail the test.
    EXPECT_EQ(engine.GetEngineState(), ZY_STATE_ASSIST_CODE);
}

TEST_F(EngineSession, WholeInputShowsTheChosenPartsAndBackspaceTakesTheLastBack) {
    // Here the keyboard is chosen before the scheme, the other way round from the conversion test.
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHUANGPIN));
    ASSERT_TRUE(engine.SetShuangPinType(ZY_PINYIN_SCHEME_XIAOHE, nullptr));
    type("nihcuijp");
    int caret = -1;
    _ZY_COMP_RANGE range{};
    EXPECT_EQ(engine.GetCandidateOrigin(0xFFFF), "nihcuijp");
    // With nothing chosen yet, the whole input is shown without separators and the fixed part is
    // empty.
    EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, &caret, &range, 0), "nihcuijp");
    EXPECT_EQ(caret, 8);
    EXPECT_EQ(range.fixed_length, 0);

    ASSERT_TRUE(engine.SelectCandidate(index_of("你好")));
    // 是 takes the keys ui, so jp is what remains after two choices.
    ASSERT_TRUE(engine.SelectCandidate(index_of("是")));
    EXPECT_EQ(engine.GetInputString(), "jp");
    EXPECT_EQ(engine.GetCandidateOrigin(0xFFFF), "jp");
    EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, &caret, &range, 0), "你好是jp");
    // Three chosen characters and two keys put the caret at 5.
    EXPECT_EQ(caret, 5);
    // Compares five fields at once: the fixed part is 0 to 3, the covered part starts at 3 with 2
    // keys, and nothing follows it.
    EXPECT_EQ(std::vector<int>({range.fixed_start, range.fixed_length, range.covered_start,
                                range.covered_length, range.after_length}),
              std::vector<int>({0, 3, 3, 2, 0}));

    // Backspace with the caret at the start of the rest takes 是 back.
    ASSERT_TRUE(engine.SetCaretPos(0));
    // There is no key before the caret to delete, so the last choice is undone instead and its
    // keys return to the input.
    ASSERT_TRUE(engine.InputKey(8, 0));
    EXPECT_EQ(engine.GetInputString(), "uijp");
    // The caret stays where it was in relation to jp, which is now behind the two keys that came
    // back.
    EXPECT_EQ(engine.GetCaretPos(), 2);
    EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, &caret, &range, 0), "你好uijp");
    EXPECT_EQ(range.fixed_length, 2);
    EXPECT_EQ(candidates(1).at(0), "世界");
    ASSERT_TRUE(engine.SelectCandidate(0));
    // The choice that was taken back must not turn up in the commit. 你好 was chosen earlier and
    // stays.
    EXPECT_EQ(engine.GetCommitPhrase(), "你好世界");
    // After the commit there is no composition left, neither chosen text nor keys.
    EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, &caret, &range, 0), "");
    EXPECT_EQ(engine.GetCandidateOrigin(0xFFFF), "");
}

TEST_F(EngineSession, DeletedWordStaysAwayAndPinnedWordStaysOnTop) {
    type("nihao");
    int deleted = index_of("拟");
    // More than 0 means that the word is there and is not the first candidate.
    ASSERT_GT(deleted, 0);
    ASSERT_TRUE(engine.DeleteCandidate(deleted));
    EXPECT_EQ(index_of("拟"), -1);
    // The deletion is kept in the user dictionary.
    ASSERT_TRUE(engine.SaveUserDict());
    // The word has to stay away in a new session that read the saved dictionary, not just in the
    // list at hand.
    engine.Terminate();
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    type("nihao");
    EXPECT_EQ(index_of("拟"), -1);
    // A neighbour with the same reading is still offered, so the deletion took one word and not
    // the syllable.
    EXPECT_GE(index_of("你"), 0);
    int at = index_of("你");
    ASSERT_GT(at, 0);
    // The pinning calls return 0 for success, unlike the ones that return true.
    ASSERT_EQ(engine.SetFixTopItem(at), 0);
    EXPECT_EQ(candidates(1).at(0), "你");
    EXPECT_NE(engine.GetCandidateInfo(0) & ZY_CAND_PINNED, 0u);
    ASSERT_EQ(engine.DelFixTopItem(0), 0);
    EXPECT_EQ(engine.GetCandidateInfo(0) & ZY_CAND_PINNED, 0u);
    // The pin is gone, so removing it a second time reports an error.
    EXPECT_NE(engine.DelFixTopItem(0), 0);
}

TEST_F(EngineSession, PinnedWordsOutliveTheSession) {
    type("nihao");
    const int at = index_of("你");
    ASSERT_GT(at, 0);
    ASSERT_EQ(engine.SetFixTopItem(at), 0);
    // There is no call to save before this one, so pins must be kept by pinning or by Terminate.
    engine.Terminate();
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    type("nihao");
    // The pinned word is put before the usual first candidate, which moves down one place and is
    // not lost.
    EXPECT_EQ(candidates(2), (std::vector<std::string>{"你", "你好"}));
    ASSERT_EQ(engine.DelFixTopItem(0), 0);
    engine.Terminate();
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    type("nihao");
    // Removing a pin must outlive the session just as setting one does.
    EXPECT_EQ(candidates(1).at(0), "你好");
}

TEST_F(EngineSession, TextBeforeTheCaretPrefersWordsItCompletes) {
    type("guo");
    // The order without any text before the caret, which the rest of the test is measured against.
    EXPECT_EQ(candidates(1).at(0), "过");
    engine.ClearInput();
    ASSERT_TRUE(engine.UpdatePreCursorString("我爱中"));
    type("guo");
    // 中 before the caret and 国 make up 中国, so 国 rises. 过 falls by one place.
    EXPECT_EQ(candidates(2), (std::vector<std::string>{"国", "过"}));
    engine.ClearInput();
    // Says that the text before the caret is not known. The old text must then stop counting.
    ASSERT_TRUE(engine.UpdatePreCursorUnknown(true));
    type("guo");
    EXPECT_EQ(candidates(1).at(0), "过");
    // What the engine commits becomes the text before the caret.
    engine.ClearInput();
    type("zhong");
    ASSERT_TRUE(engine.SelectCandidate(index_of("中")));
    type("guo");
    // No text was handed over this time; the 中 just committed does the same as 我爱中 did.
    EXPECT_EQ(candidates(1).at(0), "国");
}

TEST_F(EngineSession, CloudPhrasesFollowTheFirstCandidate) {
    type("nihao");
    // Zeroed, so the copied text ends in a zero. Its length field stays 0 here, while the later
    // cloud test fills it in.
    _ZY_CLOUD_ITEM item{};
    const std::u16string text = u"拟好";
    std::copy(text.begin(), text.end(), item.text);
    item.constant = 3;
    ASSERT_TRUE(engine.AddCloudPhrases(true, {item}));
    auto list = candidates(2);
    // The phrase goes behind the engine's own first candidate, not before it.
    EXPECT_EQ(list, (std::vector<std::string>{"你好", "拟好"}));
    EXPECT_NE(engine.GetCandidateInfo(1) & ZY_CAND_CLOUD, 0u);
    EXPECT_EQ(engine.GetCloudInput(), "nihao");
    engine.ClearCloudPhrases();
    // Clearing takes the phrase out of the list without any new input.
    EXPECT_NE(candidates(2).at(1), "拟好");
}

TEST_F(EngineSession, AWholeListReadsTheSameInAnyOrder) {
    // Every entry's spelling, origin and composition, read straight after the
    // list is built, and read again last to first after every entry's text and
    // flags: the order of reading must not change what an entry says.
    auto entry = [&](int i) {
        // Puts what can be read about one entry into a single string, so two readings can be
        // compared at once. The display text comes first and ends at the first bar, which the code
        // below uses to get it back.
        int caret = -1;
        _ZY_COMP_RANGE range{};
        const std::string comp = engine.GetCandidateCompString(i, &caret, &range, 0);
        return engine.GetCandidateDisplay(i) + "|" + std::to_string(engine.GetCandidateInfo(i)) +
               "|" + engine.GetCandidateEncode(i) + "|" + engine.GetCandidateOrigin(i) + "|" +
               comp + "|" + std::to_string(caret) + "|" + std::to_string(range.covered_length) +
               "," + std::to_string(range.after_start) + "," + std::to_string(range.after_length);
    };
    for (const char* input : {"nihaoshijie", "women'yiqiqu", "xian", "zhongguorenmin"}) {
        SCOPED_TRACE(input);
        type(input);
        // A large limit, so that `total` covers the entries far down the list as well.
        const int total = engine.PrepareCandidates(1000);
        ASSERT_GT(total, 6);
        // Takes out the separators, which the engine adds to spellings and which one of the inputs
        // contains itself.
        auto letters = [](std::string text) {
            std::erase(text, '\'');
            return text;
        };
        std::vector<std::string> first;
        for (int i = 0; i < total; ++i) {
            first.push_back(entry(i));
            // A spelling is the letters the entry covers, split into syllables.
            const std::string encode = engine.GetCandidateEncode(i);
            if (!encode.empty())
                EXPECT_EQ(letters(encode), letters(engine.GetCandidateOrigin(i))) << first.back();
        }
        // The same input is typed again for a list that has not been read yet; the earlier reading
        // could have left results behind.
        engine.ClearInput();
        type(input);
        ASSERT_EQ(engine.PrepareCandidates(1000), total);
        for (int i = 0; i < total; ++i) {
            // A first pass over texts and flags, in order, before the full entries are read.
            EXPECT_EQ(engine.GetCandidateDisplay(i), first[i].substr(0, first[i].find('|')));
            (void)engine.GetCandidateInfo(i);
        }
        // From last to first, the reverse of the reading that filled `first`.
        for (int i = total - 1; i >= 0; --i) EXPECT_EQ(entry(i), first[i]) << i;
        // A word chosen from far down the list leaves the rest of the input.
        const int last = total - 1;
        const std::string text = first[last].substr(0, first[last].find('|'));
        // The last entry covers less than the input, so choosing it is a partial selection and the
        // composition stays open.
        ASSERT_LT(engine.GetCandidateOrigin(last).size(), std::string_view(input).size());
        ASSERT_TRUE(engine.SelectCandidate(last));
        // The chosen text must open the composition. Both sides are measured in UTF-8 bytes, so
        // the cut falls on the same place.
        EXPECT_EQ(engine.GetCandidateCompString(0xFFFF, nullptr, nullptr, 0).substr(0, text.size()),
                  text);
        engine.ClearInput();
    }
}

TEST_F(EngineSession, CloudInputKeepsAPlaceAfterTheFirstCandidate) {
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    option.cloud = 1;
    ASSERT_TRUE(engine.SetOption(option));
    // Makes an item with its length filled in, counted in UTF-16 units.
    auto cloud_item = [](std::u16string_view text) {
        _ZY_CLOUD_ITEM item{};
        std::copy(text.begin(), text.end(), item.text);
        item.text_length = static_cast<std::uint16_t>(text.size());
        item.constant = 3;
        return item;
    };

    type("nihao");
    ASSERT_GE(engine.PrepareCandidates(8), 3);
    EXPECT_EQ(engine.GetCandidateDisplay(0), "你好");
    // The place is kept by an entry with the cloud flag but without the marked flag, because no
    // phrase has arrived yet.
    EXPECT_EQ(engine.GetCandidateInfo(1) & (ZY_CAND_CLOUD | ZY_CAND_CLOUD_MARKED), ZY_CAND_CLOUD);
    EXPECT_EQ(engine.GetCandidateDisplay(1), "");
    EXPECT_EQ(engine.GetCandidatePhrase(1), "");
    EXPECT_EQ(engine.GetCandidateEncode(1), "");
    EXPECT_EQ(engine.GetCloudInput(), "nihao");
    // The placeholder has no text, so it can be neither chosen nor pinned.
    EXPECT_FALSE(engine.SelectCandidate(1));
    EXPECT_NE(engine.SetFixTopItem(1), 0);
    // The word stands further down than index 2, so finding it there later shows that it was
    // moved.
    ASSERT_GT(index_of("泥"), 2);

    // Phrases take the placeholder's place; one the engine has too moves up, one
    // equal to the first candidate is left out.
    ASSERT_TRUE(engine.AddCloudPhrases(
        true, {cloud_item(u"你好"), cloud_item(u"拟好"), cloud_item(u"泥")}));
    // Three phrases arrive and two are shown: 你好 repeats the first candidate.
    EXPECT_EQ(candidates(3), (std::vector<std::string>{"你好", "拟好", "泥"}));
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.GetCandidateInfo(i) & (ZY_CAND_CLOUD | ZY_CAND_CLOUD_MARKED),
                  ZY_CAND_CLOUD | ZY_CAND_CLOUD_MARKED);
    }
    // index_of returns the first match, so this finds the place the word was moved up to.
    EXPECT_EQ(index_of("泥", 512), 2);
    ASSERT_TRUE(engine.SelectCandidate(1));
    // A phrase that came from outside is committed like any other entry.
    EXPECT_EQ(engine.GetCommitPhrase(), "拟好");

    // A phrase that only repeats the first candidate leaves the placeholder.
    engine.ClearContext();
    type("nihao");
    ASSERT_TRUE(engine.AddCloudPhrases(true, {cloud_item(u"你好")}));
    ASSERT_GE(engine.PrepareCandidates(8), 2);
    EXPECT_EQ(engine.GetCandidateDisplay(0), "你好");
    // An empty text at index 1 means that the placeholder is still waiting: the only phrase was a
    // repeat.
    EXPECT_EQ(engine.GetCandidateDisplay(1), "");
    EXPECT_NE(engine.GetCandidateInfo(1) & ZY_CAND_CLOUD, 0u);
    // After a pinned first candidate the cloud keeps the second place, and now
    // shows the phrase.
    ASSERT_EQ(engine.SetFixTopItem(index_of("你")), 0);
    // Once 你 is pinned to the top, the phrase 你好 no longer repeats the first candidate and can be
    // shown.
    EXPECT_EQ(candidates(2), (std::vector<std::string>{"你", "你好"}));
    EXPECT_NE(engine.GetCandidateInfo(1) & ZY_CAND_CLOUD_MARKED, 0u);
    EXPECT_EQ(index_of("你好", 512), 1);
    // Removes the pin before the last part of the test goes on with other inputs.
    ASSERT_EQ(engine.DelFixTopItem(0), 0);

    // No cloud entry for addresses, strokes or wubi.
    struct Case {
        _ZY_KEYBOARD_TYPE keyboard;
        const char* input;
    };
    // One input for each kind that has no cloud entry, while the cloud option is still on.
    for (const Case& c : {Case{ZY_KEYBOARD_PINYIN, "www.qq.com"}, Case{ZY_KEYBOARD_PINYIN, "uhs"},
                          Case{ZY_KEYBOARD_SHAPE, "wqvb"}}) {
        SCOPED_TRACE(c.input);
        ASSERT_TRUE(engine.SetActiveKeyboard(c.keyboard));
        engine.ClearInput();
        type(c.input);
        const int n = engine.PrepareCandidates(8);
        for (int i = 0; i < n; ++i) EXPECT_EQ(engine.GetCandidateInfo(i) & ZY_CAND_CLOUD, 0u) << i;
        // An empty string tells the caller that there is nothing to ask the cloud for.
        EXPECT_EQ(engine.GetCloudInput(), "");
    }
}

TEST_F(EngineSession, UpdateCallbackRunsOnTheEngineThread) {
    EXPECT_FALSE(engine.IsNnlmAvailable());
    EXPECT_FALSE(engine.IsE2EAvailable());
    // Guards `seen` and `caller`, which the engine's thread writes and the test reads.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<_ZY_CAND_UPDATE_TYPE> seen;
    std::thread::id caller;
    engine.SetCandidateUpdateCallback([&](_ZY_CAND_UPDATE_TYPE type) {
        std::lock_guard lock(mutex);
        seen.push_back(type);
        caller = std::this_thread::get_id();
        cv.notify_all();
    });
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_CAND_UPDATE_E2E));
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting too, so a call that came early is not missed, and a
    // wake-up without cause is ignored. After ten seconds the test fails instead of hanging.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<_ZY_CAND_UPDATE_TYPE>{ZY_CAND_UPDATE_E2E});
    // The callback must not run on the thread that posted the update.
    EXPECT_NE(caller, std::this_thread::get_id());
    // Released before the callback is replaced, since a callback still running would need this
    // mutex to finish.
    lock.unlock();
    // The callback refers to local variables of this test, so it must be gone before they are.
    engine.SetCandidateUpdateCallback({});
    // No inference result is waiting, so there is nothing to apply.
    EXPECT_FALSE(engine.ApplyAsyncInferenceResult(ZY_CAND_UPDATE_NNLM));
}

TEST_F(EngineSession, PersonNameModeNeedsASurname) {
    type("wangxiaoming");
    // The tip tells that the input can be read as a name, before the mode is switched on.
    EXPECT_EQ(engine.GetInputTips() & ZY_TIP_PERSON_NAME, ZY_TIP_PERSON_NAME);
    ASSERT_TRUE(engine.SetCandidateMode(ZY_CAND_MODE_PERSON_NAME));
    auto names = candidates(50);
    EXPECT_NE(std::find(names.begin(), names.end(), "王小明"), names.end());
    engine.ClearInput();
    type("nihao");
    EXPECT_EQ(engine.GetInputTips(), 0u);
    // Without a surname at the start there is no tip, and the mode itself is refused.
    EXPECT_FALSE(engine.SetCandidateMode(ZY_CAND_MODE_PERSON_NAME));
}

TEST_F(EngineSession, NineKeyDigitsConvert) {
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_NINE_KEY));
    type("64426");
    EXPECT_EQ(candidates(1).at(0), "你好");
    // Digits stand for groups of letters: 6 and 4 for ni, then 4, 2 and 6 for hao. The spelling
    // shows the digits with the split between the syllables.
    EXPECT_EQ(engine.GetCandidateEncode(0), "64'426");
}

TEST_F(EngineSession, WubiLearningIsSavedApartFromTheBase) {
    const std::string user = dir.file("wbuser.lexon");
    ASSERT_TRUE(ZYDictFileMgr::BuildWubiUserDict(user));
    // The base and the user dictionary are handed over together, so the shape keyboard has both.
    ASSERT_TRUE(engine.UpdateDicts(
        {}, {{dir.file("wbbase.lexon"), ZY_DICT_WUBI_BASE}, {user, ZY_DICT_WUBI_USER}}, {}));
    ASSERT_TRUE(engine.SetActiveKeyboard(ZY_KEYBOARD_SHAPE));
    type("gg");
    auto before = candidates(2);
    ASSERT_EQ(before.size(), 2u);
    // Chooses the second entry, which has to be learned to come first below.
    ASSERT_TRUE(engine.SelectCandidate(1));
    EXPECT_EQ(engine.GetCommitPhrase(), before[1]);
    engine.ClearContext();
    type("gg");
    EXPECT_EQ(candidates(1).at(0), before[1]);
    ASSERT_TRUE(engine.SaveUserDict());
    // Different sizes show that the base words were not written into the user file.
    EXPECT_NE(std::filesystem::file_size(user),
              std::filesystem::file_size(dir.file("wbbase.lexon")));
    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict({user, static_cast<std::int32_t>(ZY_DICT_WUBI_USER), 0}));
    auto items = mgr.GetItemData(0, 10);
    // The new file was empty, so the one learned word is all it may hold.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].phrase, before[1]);
    EXPECT_EQ(items[0].code, "gg");
}

TEST_F(EngineSession, StrokeLearningIsSavedInTheStrokeLayout) {
    type("uhs");
    auto before = candidates(3);
    // The test depends on three candidates being there, whichever words they are.
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(engine.SelectCandidate(2));
    EXPECT_EQ(engine.GetCommitPhrase(), before[2]);
    engine.ClearContext();
    type("uhs");
    EXPECT_EQ(candidates(1).at(0), before[2]);
    ASSERT_TRUE(engine.SaveUserDict());
    auto image = Dict::read_file(dir.file("bhuser_v0.1.lexon"));
    ASSERT_TRUE(image);
    // A reader of the test's own checks the layout, and its error text is shown if it fails.
    ZyTest::StrokeReference ref;
    ASSERT_TRUE(ZyTest::read_stroke_reference(*image, ref)) << ref.error;
    ASSERT_EQ(ref.entries.size(), 1u);
    EXPECT_EQ(ref.entries.begin()->first.first,
              Tesselink::Storage::decode_utf8_lossy(before[2], false));
    // The stored code is written in stroke characters: h is 一 and s is 丨, as typed after the u.
    EXPECT_EQ(ref.entries.begin()->first.second.substr(0, 2), u"一丨");
}

TEST_F(EngineSession, DictionaryChangesAreAllOrNothing) {
    const std::string bad = dir.file("bad.lexon");
    // Starts with the letters ZY but is no dictionary, so a glance at the first two bytes would
    // not be enough.
    ASSERT_TRUE(Dict::write_file_atomic(bad, "ZY not a dictionary"));
    // The core dictionary in this call is sound. It must not be taken either, because the other
    // one is refused.
    EXPECT_FALSE(engine.UpdateDicts(
        {}, {{dir.file("pycore.lexon"), ZY_DICT_PINYIN_CORE}, {bad, ZY_DICT_PINYIN_COMMON}}, {}));
    // An unknown type is refused even though the file itself is a good dictionary.
    EXPECT_FALSE(engine.UpdateDicts({}, {{dir.file("pycore.lexon"), 0x1234}}, {}));
    EXPECT_FALSE(engine.UpdateDicts({}, {}, {{dir.file("pycore.lexon"), ZY_DICT_PINYIN_CORE}}));
    type("nihao");
    // The engine still converts after three refused changes, so none of them took a dictionary
    // away.
    EXPECT_EQ(candidates(1).at(0), "你好");
    EXPECT_TRUE(engine.UpdateDicts({},
                                   {{dir.file("pycore.lexon"), ZY_DICT_PINYIN_CORE},
                                    {dir.file("pycom.lexon"), ZY_DICT_PINYIN_COMMON}},
                                   {}));
    // A change that succeeds drops the input, whose candidates came from the old dictionaries.
    EXPECT_EQ(engine.GetInputString(), "");
    type("nihao");
    EXPECT_EQ(candidates(1).at(0), "你好");
    EXPECT_FALSE(engine.UpdateCategoryDicts({bad}));
    // An empty list is a valid request, unlike a list with a bad file in it.
    EXPECT_TRUE(engine.UpdateCategoryDicts({}));
}

// Learned words read away from the engine are taken once, and only for the file they
// were read from; any other time the engine reads the file itself.
// Saves are written on the engine's own thread, in the order they were handed over:
// saves handed over faster than they are written leave the newest words in the file,
// and what still waits is written before the session ends, with or without Terminate.
TEST_F(EngineSession, SavesHandedOverReachTheFileInTheirOrder) {
    // Learns one word for shi. The input is cleared before and after, so each call starts and ends
    // with an empty one.
    const auto choose = [this](const char* text) {
        engine.ClearInput();
        type("shi");
        ASSERT_TRUE(engine.SelectCandidate(index_of(text))) << text;
        engine.ClearInput();
    };
    // The learned words of the file, oldest use first.
    const auto saved = [this] {
        // Reads the file itself and not the engine, which may already hold words that are not
        // written yet.
        Pinyin::LearnedWords words;
        EXPECT_TRUE(words.load(dir.file("pyuser.lexon")));
        auto rows = words.entries();
        // A lower frequency value means an earlier use here, so sorting by it gives the order of
        // use.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
        std::vector<std::string> texts;
        for (const auto& e : rows) texts.push_back(e.text);
        return texts;
    };
    std::vector<std::shared_ptr<const ZYUserDictSave>> saves;
    // 事 is chosen first and again last. It must therefore end up at the back of the list and
    // appear once.
    const std::vector<std::string> chosen = {"事", "世", "市", "式", "室", "事"};
    for (const std::string& text : chosen) {
        choose(text.c_str());
        // Returns without waiting for the file, so several saves can be pending at the same time.
        saves.push_back(engine.SaveUserDictLater());
        ASSERT_NE(saves.back(), nullptr);
    }
    // Each save has to report success, including the ones that later saves have overtaken.
    for (const auto& save : saves) EXPECT_TRUE(save->wait());
    EXPECT_EQ(saved(), (std::vector<std::string>{"世", "市", "式", "室", "事"}));

    choose("石");
    (void)engine.SaveUserDictLater();
    // The last save was not waited for. Terminate has to let it finish before it returns.
    engine.Terminate();
    EXPECT_EQ(saved().back(), "石");

    {
        // A second engine that ends by its destructor alone. The first has been terminated, so the
        // two do not write the same file at once.
        ZYEngineMgr other;
        ASSERT_TRUE(other.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
        for (const char c : std::string_view("shi")) ASSERT_TRUE(other.InputKey(c, 0));
        // The fixture's search works on its own engine, so the one for this engine is written out.
        const int total = other.PrepareCandidates(64);
        int at = -1;
        for (int i = 0; i < total && at < 0; ++i)
            if (other.GetCandidateDisplay(i) == "使") at = i;
        ASSERT_TRUE(other.SelectCandidate(at));
        ASSERT_NE(other.SaveUserDictLater(), nullptr);
    }
    EXPECT_EQ(saved().back(), "使");
    // After the end of the session there is nothing to save, and a null pointer says so.
    EXPECT_EQ(engine.SaveUserDictLater(), nullptr) << "after Terminate";
    // Starts the engine once more, since the fixture's TearDown terminates it at the end.
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
}

TEST_F(EngineSession, LearnedWordsReadBeforehandAreTakenOnceForTheirFile) {
    // A user dictionary holding only one word, learned for "shi".
    const std::string none = dir.file("none-learned.lexon");
    // Copied before anything is learned, so it can serve as the blank file for each of the
    // dictionaries below.
    std::filesystem::copy_file(dir.file("pyuser.lexon"), none);
    // Makes a user dictionary with one learned word: puts the blank file in place, has the engine
    // read it, learns, saves and keeps a copy under `name`. The copy must come after the save, and
    // the engine must read the blank file before it learns, or words of an earlier call would be
    // saved along.
    const auto learned_file = [&](const std::string& name, const std::string& word) {
        std::filesystem::copy_file(none, dir.file("pyuser.lexon"),
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(engine.UpdateDicts({}, {{dir.file("pyuser.lexon"), ZY_DICT_PINYIN_USER}}, {}));
        engine.ClearInput();
        type("shi");
        EXPECT_TRUE(engine.SelectCandidate(index_of(word))) << word;
        engine.ClearInput();
        EXPECT_TRUE(engine.SaveUserDict());
        const std::string path = dir.file(name);
        std::filesystem::copy_file(dir.file("pyuser.lexon"), path,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(engine.UpdateDicts({}, {{dir.file("pyuser.lexon"), ZY_DICT_PINYIN_USER}}, {}));
        return path;
    };
    // Which of the words learned in those files "shi" offers among its first three.
    const auto learned_for_shi = [&] {
        engine.ClearInput();
        type("shi");
        std::string found;
        for (const std::string& text : candidates(3))
            if (text == "狮" || text == "湿" || text == "施") found += text;
        engine.ClearInput();
        return found;
    };
    // The three files differ in their learned word, which tells later which file or image was
    // used.
    const std::string with_shi = learned_file("a.lexon", "狮");
    const std::string other = learned_file("b.lexon", "湿");
    const std::string third = learned_file("c.lexon", "施");
    // Read while the file still holds 狮. The file is overwritten below, so image and file then
    // disagree.
    const auto image = ZYEngineMgr::LoadLearnedWords(with_shi);
    ASSERT_NE(image, nullptr);
    const auto from_other = ZYEngineMgr::LoadLearnedWords(other);
    ASSERT_NE(from_other, nullptr);

    // Taken: the words as read, whatever the file holds now.
    std::filesystem::copy_file(other, with_shi, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(engine.UpdateDicts({}, {{with_shi, ZY_DICT_PINYIN_USER, image}}, {}));
    // 狮 is no longer in the file and can only come from the image.
    EXPECT_EQ(learned_for_shi(), "狮");
    // Already taken: the file is read.
    ASSERT_TRUE(engine.UpdateDicts({}, {{with_shi, ZY_DICT_PINYIN_USER, image}}, {}));
    // The second use of the same image must fall back to the file, which now holds 湿.
    EXPECT_EQ(learned_for_shi(), "湿");
    // Read from another file: that one is read.
    ASSERT_TRUE(engine.UpdateDicts({}, {{third, ZY_DICT_PINYIN_USER, from_other}}, {}));
    // The image holds 湿 but belongs to another path, so 施 from the named file wins.
    EXPECT_EQ(learned_for_shi(), "施");

    // A missing file gives no words; a malformed one no image.
    const auto missing = ZYEngineMgr::LoadLearnedWords(dir.file("none.lexon"));
    // A user dictionary that does not exist yet is normal, so it gives an empty image and not a
    // null one.
    ASSERT_NE(missing, nullptr);
    const std::string bad = dir.file("bad.lexon");
    ASSERT_TRUE(Dict::write_file_atomic(bad, "ZY not a dictionary"));
    EXPECT_EQ(ZYEngineMgr::LoadLearnedWords(bad), nullptr);
    // An empty path names no file and gives no image, unlike a path whose file is missing.
    EXPECT_EQ(ZYEngineMgr::LoadLearnedWords(""), nullptr);
}

// After a mark, what the user does (words chosen, undone, deleted, pinned, pinyin and
// shape) is carried into user dictionaries staged from the files saved at the mark:
// the engine then holds and saves exactly what one that never switched files holds.
// Only a dictionary switched since keeps the engine on its files.
TEST(EngineUserDictMark, WhatTheUserDidSinceTheMarkIsCarriedIntoNewUserDictionaries) {
    using Act = std::function<void(ZYEngineMgr&)>;
    // `meanwhile` runs between the mark and the new files. Where it is null, the row switches the
    // system dictionaries instead, and the changes are then not carried.
    struct Case {
        const char* name;
        Act before;  // before the mark
        Act meanwhile;
        bool carried;
    };
    // Clears the input and the context first, so each act types under the same conditions on both
    // engines.
    const auto type = [](ZYEngineMgr& engine, std::string_view keys) {
        engine.ClearInput();
        engine.ClearContext();
        for (char c : keys) ASSERT_TRUE(engine.InputKey(static_cast<wchar_t>(c), 0)) << c;
    };
    const auto index_of = [](ZYEngineMgr& engine, const std::string& text) {
        const int total = engine.PrepareCandidates(64);
        for (int i = 0; i < total; ++i)
            if (engine.GetCandidateDisplay(i) == text) return i;
        return -1;
    };
    // Returns the act instead of running it, so a row can be replayed on two engines. The inner
    // lambda copies keys and text, because the parameters are gone when it runs.
    const auto choose = [&](std::string keys, std::string text) {
        return [=](ZYEngineMgr& engine) {
            type(engine, keys);
            ASSERT_TRUE(engine.SelectCandidate(index_of(engine, text))) << text;
            engine.ClearInput();
        };
    };
    const auto remove = [&](std::string keys, std::string text) {
        return [=](ZYEngineMgr& engine) {
            type(engine, keys);
            ASSERT_TRUE(engine.DeleteCandidate(index_of(engine, text))) << text;
            engine.ClearInput();
        };
    };
    const auto pin = [&](std::string keys, std::string text) {
        return [=](ZYEngineMgr& engine) {
            type(engine, keys);
            ASSERT_EQ(engine.SetFixTopItem(index_of(engine, text)), 0) << text;
            engine.ClearInput();
        };
    };
    // 你好世界 learned as one new word from two partial selections.
    const Act phrase = [&](ZYEngineMgr& engine) {
        type(engine, "nihaoshijie");
        ASSERT_TRUE(engine.SelectCandidate(index_of(engine, "你好")));
        ASSERT_TRUE(engine.SelectCandidate(index_of(engine, "世界")));
        engine.ClearInput();
    };
    // Fails the test if there is nothing to undo, so rows that use it must have learned something
    // before.
    const auto undo = [](ZYEngineMgr& engine) { ASSERT_TRUE(engine.RollbackInput()); };
    const auto save = [](ZYEngineMgr& engine) { ASSERT_TRUE(engine.SaveUserDict()); };
    // Joins several acts into one that runs them in order. The list is copied into it.
    const auto all = [](std::vector<Act> acts) {
        return [=](ZYEngineMgr& engine) {
            for (const Act& act : acts) act(engine);
        };
    };
    const Act nothing = [](ZYEngineMgr&) {};
    // The third stroke candidate of "uhs", whatever it is.
    const auto stroke_word = [&](ZYEngineMgr& engine) {
        type(engine, "uhs");
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_GE(engine.PrepareCandidates(3), 3);
        return engine.GetCandidateDisplay(2);
    };
    const Act choose_stroke = [&](ZYEngineMgr& engine) {
        const std::string text = stroke_word(engine);
        ASSERT_TRUE(engine.SelectCandidate(index_of(engine, text)));
        engine.ClearInput();
    };
    const Act delete_stroke = [&](ZYEngineMgr& engine) {
        type(engine, "uhs");
        ASSERT_GE(engine.PrepareCandidates(1), 1);
        ASSERT_TRUE(engine.DeleteCandidate(0)) << "the learned stroke word comes first";
        engine.ClearInput();
    };
    // Rows with work in the first act test changes that reach back past the mark. An undo there
    // takes back a learn that the staged files already contain, so it has to be carried as a
    // change of its own.
    const Case cases[] = {
        {"nothing", nothing, nothing, true},
        {"a word chosen", nothing, choose("shi", "事"), true},
        {"a word chosen and saved", nothing, all({choose("shi", "事"), save}), true},
        {"a word chosen again", choose("shi", "事"), choose("shi", "事"), true},
        {"a learn undone", nothing, all({choose("shi", "事"), undo}), true},
        {"a learn made before the mark undone", choose("shi", "事"), undo, true},
        {"a learn of a known word made before the mark undone",
         all({choose("shi", "事"), choose("shi", "世"), choose("shi", "事")}), undo, true},
        {"a learn of a known word undone", all({choose("shi", "事"), choose("shi", "世")}),
         all({choose("shi", "事"), undo}), true},
        {"a learn of a word made before the mark undone",
         all({choose("shi", "事"), choose("ni", "泥")}), undo, true},
        {"a learned word deleted", choose("shi", "事"), remove("shi", "事"), true},
        {"a system word deleted", nothing, remove("nihao", "拟"), true},
        {"a new phrase learned, deleted and learned again", nothing,
         all({phrase, remove("nihaoshijie", "你好世界"), phrase}), true},
        {"a phrase from before the mark deleted, learned again and undone", phrase,
         all({remove("nihaoshijie", "你好世界"), phrase, undo}), true},
        {"a candidate pinned", nothing, pin("nihao", "你"), true},
        {"a stroke word chosen", nothing, choose_stroke, true},
        {"a stroke word chosen and deleted", nothing, all({choose_stroke, delete_stroke}), true},
        {"a stroke word learned before the mark deleted", choose_stroke, delete_stroke, true},
        {"a dictionary switched", nothing, nullptr, false},
    };
    // Pinyin first and stroke second. The calls below use the indices 0 and 1 for them.
    const char* const staged_files[] = {"pyuser.lexon", "bhuser_v0.1.lexon"};
    // What a user dictionary holds, in the engine's order of use.
    struct Held {
        // Words with their spelling, in order of use. The frequency values are left out, so two
        // dictionaries count as equal if they agree on the order.
        std::vector<std::pair<std::string, std::string>> pinyin;
        std::vector<std::string> blocked;
        std::vector<std::string> stroke;
        bool operator==(const Held&) const = default;
    };
    const auto held = [](const std::string& pinyin, const std::string& stroke) {
        Held out;
        Pinyin::LearnedWords words;
        EXPECT_TRUE(words.load(pinyin));
        auto rows = words.entries();
        // Stable, so words with the same value stay in the order of the file.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
        for (const auto& e : rows)
            out.pinyin.emplace_back(e.text, UserDict::pinyin_code(e.syllables));
        out.blocked.assign(words.blocked().begin(), words.blocked().end());
        // Sorted to compare which words are blocked without regard to the order they are kept in.
        std::sort(out.blocked.begin(), out.blocked.end());
        // No stroke file counts as no stroke words, since a session without stroke learning may
        // not write one.
        if (auto image = Dict::read_file(stroke)) {
            auto entries = UserDict::read_stroke_dictionary(
                reinterpret_cast<const std::uint8_t*>(image->data()), image->size());
            EXPECT_TRUE(entries.has_value());
            if (entries) {
                std::stable_sort(
                    entries->begin(), entries->end(),
                    [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
                for (const auto& e : *entries) out.stroke.push_back(e.text);
            }
        }
        return out;
    };
    // Collects the first six entries for four inputs, with a bar after each, so a word that moved
    // from one list to another cannot go unnoticed.
    const auto shown = [&](ZYEngineMgr& engine) {
        std::vector<std::string> out;
        for (const char* keys : {"shi", "ni", "nihao", "uhs"}) {
            type(engine, keys);
            const int total = engine.PrepareCandidates(6);
            for (int i = 0; i < total && i < 6; ++i) out.push_back(engine.GetCandidateDisplay(i));
            out.push_back("|");
        }
        engine.ClearInput();
        return out;
    };
    // The staged pinyin words read by the engine, and read and built beforehand.
    for (const bool read_before : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (read_before ? ", read beforehand" : ""));
            // The engine that never switches files.
            Held expected_held;
            std::vector<std::string> expected_shown;
            // Rows that switch a dictionary have nothing to be compared with, because nothing is
            // carried there.
            if (c.meanwhile) {
                ZyTest::TestDictionaryDir dir;
                ZYEngineMgr engine;
                ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
                c.before(engine);
                c.meanwhile(engine);
                // Saved before `held` reads the files, which would otherwise lack the latest
                // changes.
                ASSERT_TRUE(engine.SaveUserDict());
                expected_held = held(dir.file(staged_files[0]), dir.file(staged_files[1]));
                expected_shown = shown(engine);
                engine.Terminate();
            }

            ZyTest::TestDictionaryDir dir;
            ZYEngineMgr engine;
            ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
            EXPECT_FALSE(engine.UserDictChangesCarried()) << "nothing marked";
            c.before(engine);
            // Must come right before the mark: the files copied below are then exactly what the
            // engine held when it began to record.
            ASSERT_TRUE(engine.SaveUserDict());
            engine.MarkUserDictChanges();
            // The staged copies: the files as they were at the mark.
            std::vector<ZYDictInfo> staged;
            for (const char* name : staged_files) {
                const std::string copy = dir.file(std::string("staged-") + name);
                // The stroke file may not exist yet. The path is staged all the same, and the
                // engine has to cope with the missing file.
                if (std::filesystem::exists(dir.file(name)))
                    std::filesystem::copy_file(dir.file(name), copy);
                const bool pinyin = std::string_view(name).starts_with("py");
                staged.push_back({copy, pinyin ? ZY_DICT_PINYIN_USER : ZY_DICT_STROKE_USER});
                if (pinyin && read_before) {
                    // Read from the copy and not from the original, since an image is taken only
                    // for the file it was read from.
                    staged.back().learned = ZYEngineMgr::LoadLearnedWords(copy);
                    ASSERT_NE(staged.back().learned, nullptr);
                }
            }
            if (c.meanwhile) {
                c.meanwhile(engine);
            } else {
                // Hands over the same system dictionaries again. Even that counts as a switch and
                // ends the carrying.
                ASSERT_TRUE(engine.UpdateDicts({},
                                               {{dir.file("pycore.lexon"), ZY_DICT_PINYIN_CORE},
                                                {dir.file("pycom.lexon"), ZY_DICT_PINYIN_COMMON}},
                                               {}));
            }
            EXPECT_EQ(engine.UserDictChangesCarried(), c.carried);
            // The return value has to match what was announced before the call; false means that
            // the engine stays on its files.
            EXPECT_EQ(engine.UpdateDictsCarryingChanges({}, staged), c.carried);
            EXPECT_FALSE(engine.UserDictChangesCarried()) << "an update ends the mark";
            if (c.carried) {
                // From here on the engine saves to the staged files, which is where the words are
                // read back.
                ASSERT_TRUE(engine.SaveUserDict());
                EXPECT_EQ(held(staged[0].path, staged[1].path), expected_held)
                    << "saved in the new files";
                // Compares the candidates as well, since the files could agree while the engine in
                // memory does not.
                EXPECT_EQ(shown(engine), expected_shown);
            }
            engine.Terminate();
        }
}

// A word learned takes its place in the learned words' lexicon without a rebuild of
// all of them: after any run of learns, deletes and undos the engine offers exactly
// what it offers once it has built the lexicon again from the saved words.
TEST_F(EngineSession, LearnedWordsOfferWhatARebuildOffers) {
    using Act = std::function<void()>;
    // Returns an act to be run later. The strings are copied, and the engine is reached through
    // `this`.
    const auto choose = [&](std::string keys, std::string text) -> Act {
        return [=, this] {
            engine.ClearInput();
            type(keys);
            ASSERT_TRUE(engine.SelectCandidate(index_of(text))) << text;
            engine.ClearInput();
        };
    };
    // The parts are looked up one after another, because each choice changes the list for the
    // letters that remain.
    const auto phrase = [&](std::string keys, std::vector<std::string> parts) -> Act {
        return [=, this] {
            engine.ClearInput();
            type(keys);
            for (const std::string& part : parts)
                ASSERT_TRUE(engine.SelectCandidate(index_of(part))) << part;
            engine.ClearInput();
        };
    };
    const auto remove = [&](std::string keys, std::string text) -> Act {
        return [=, this] {
            engine.ClearInput();
            type(keys);
            ASSERT_TRUE(engine.DeleteCandidate(index_of(text))) << text;
            engine.ClearInput();
        };
    };
    const Act undo = [this] { ASSERT_TRUE(engine.RollbackInput()); };
    // Saved and read again: every word from then on is in the larger lexicon.
    const Act rebuilt = [this] {
        // Saving comes first, since the update reads the words back from this file.
        ASSERT_TRUE(engine.SaveUserDict());
        ASSERT_TRUE(engine.UpdateDicts({}, {{dir.file("pyuser.lexon"), ZY_DICT_PINYIN_USER}}, {}));
    };
    struct Case {
        const char* name;
        std::vector<Act> acts;
    };
    // `rebuilt` within a row separates words that were read from the file from those learned
    // since, so the rows cover a word of either sort being used again, deleted or undone.
    const Case cases[] = {
        {"new words of one reading",
         {choose("shi", "事"), choose("shi", "世"), choose("shi", "市")}},
        {"a new word used again", {choose("shi", "事"), choose("shi", "世"), choose("shi", "事")}},
        {"a new word of a reading learned before",
         {choose("shi", "事"), rebuilt, choose("shi", "市")}},
        {"a word from before used again",
         {choose("shi", "事"), choose("shi", "世"), rebuilt, choose("shi", "市"),
          choose("shi", "事")}},
        {"words from before used in turn",
         {choose("shi", "事"), choose("shi", "世"), choose("ni", "泥"), rebuilt,
          choose("shi", "世"), choose("ni", "泥"), choose("shi", "事")}},
        {"new phrases",
         {phrase("nihaoshijie", {"你好", "世界"}), phrase("shijienihao", {"世界", "你好"}),
          choose("shi", "世")}},
        {"a new word deleted", {choose("shi", "事"), choose("shi", "世"), remove("shi", "世")}},
        {"a learn undone", {choose("shi", "事"), rebuilt, choose("shi", "世"), undo}},
        {"new words after a delete",
         {choose("shi", "事"), remove("shi", "事"), choose("shi", "世"), choose("ni", "泥"),
          choose("shi", "市")}},
        {"new words after an undo",
         {choose("shi", "事"), choose("shi", "世"), undo, choose("shi", "市"),
          choose("shi", "事")}},
        {"a word from before deleted",
         {choose("shi", "事"), choose("shi", "世"), rebuilt, remove("shi", "事")}},
        {"a word from before deleted and chosen again",
         {choose("shi", "事"), rebuilt, remove("shi", "事"), choose("shi", "市"),
          choose("shi", "事")}},
        {"a word from before used again, undone",
         {choose("shi", "事"), choose("shi", "世"), rebuilt, choose("shi", "事"), undo}},
        {"a phrase from before deleted",
         {phrase("nihaoshijie", {"你好", "世界"}), rebuilt, remove("nihaoshijie", "你好世界"),
          choose("ni", "泥")}},
        {"a word of the dictionaries deleted", {remove("shi", "是"), choose("shi", "事")}},
        {"a word of the dictionaries deleted after a rebuild",
         {choose("shi", "事"), rebuilt, remove("shi", "是"), choose("shi", "世")}},
    };
    // Includes the bare initials s and n and whole phrases, so learned words are met by their full
    // reading, by a shortened one and inside longer inputs.
    const auto shown = [&] {
        std::vector<std::string> out;
        for (const char* keys : {"shi", "s", "ni", "n", "nihao", "shijie", "nihaoshijie",
                                 "shijienihao", "shishi", "nishi"}) {
            engine.ClearInput();
            engine.ClearContext();
            type(keys);
            for (const std::string& text : candidates(8)) out.push_back(text);
            out.push_back("|");
        }
        engine.ClearInput();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session must end before the file is removed. Terminate saves, and would otherwise
        // write the words of the row before back into the new start.
        engine.Terminate();
        std::filesystem::remove(dir.file("pyuser.lexon"));
        ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
        (void)shown();  // the lexicon is built before the first learn
        for (const Act& act : c.acts) {
            act();
            (void)candidates(8);  // and taken after every change
        }
        // Taken before the rebuild, while the learned words are still as the acts left them.
        const auto incremental = shown();
        rebuilt();
        // The same inputs after the words were saved and read anew. Any difference in text or
        // order fails the row.
        EXPECT_EQ(incremental, shown());
    }
}

TEST_F(EngineSession, TerminateSavesWhatWasLearned) {
    type("shi");
    // The third entry for shi, which is 事. It is chosen without a list being asked for first.
    ASSERT_TRUE(engine.SelectCandidate(2));
    // Nothing was saved by hand, so the word can only reach the next session through Terminate.
    engine.Terminate();
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    type("shi");
    EXPECT_EQ(candidates(1).at(0), "事");
}

TEST_F(EngineSession, RollbackUndoesTheLastLearning) {
    type("shi");
    ASSERT_TRUE(engine.SelectCandidate(2));
    // Undoes what the choice taught the engine.
    ASSERT_TRUE(engine.RollbackInput());
    // One word was learned, so there is nothing left for a second undo.
    EXPECT_FALSE(engine.RollbackInput());
    engine.ClearContext();  // 事 before the caret would favour 事事
    type("shi");
    // 是 is first again, as it was before the choice.
    EXPECT_EQ(candidates(1).at(0), "是");
}

TEST_F(EngineSession, PersonalPhrasesTakeTheirPlace) {
    const std::string text = dir.file("phrases.txt");
    const std::string phrases = dir.file("phrases.lexon");
    // Each line gives the keys, the place in the list and the text, so 您好呀 asks for the second
    // place.
    ASSERT_TRUE(Dict::write_file_atomic(text, "dz,1=北京市海淀区\nnihao,2=您好呀\n"));
    // The import returns how many phrases it took.
    ASSERT_EQ(ZYPPDictManager::ImportDictByTxt(phrases, text, {}), 2);
    ASSERT_EQ(engine.ReplacePersonalPhraseDictionaries({{phrases, 1, 1, 1}}), 0);
    type("dz");
    EXPECT_EQ(candidates(1).at(0), "北京市海淀区");
    engine.ClearInput();
    type("nihao");
    // The phrase stands at its place and the engine's own first candidate stays before it.
    EXPECT_EQ(candidates(2), (std::vector<std::string>{"你好", "您好呀"}));
    // A missing file makes the call return an error, and the phrases in use must not be dropped
    // for it.
    EXPECT_NE(engine.ReplacePersonalPhraseDictionaries({{dir.file("missing.lexon"), 1, 1, 1}}), 0);
    EXPECT_EQ(candidates(2).at(1), "您好呀");  // the earlier phrases stay
}

// A table read on another thread is taken whole in one swap, and can be taken
// by a second engine; what cannot be read or taken changes nothing.
TEST_F(EngineSession, PersonalPhrasesReadElsewhereAreTakenWhole) {
    const std::string text = dir.file("phrases.txt");
    const std::string phrases = dir.file("phrases.lexon");
    ASSERT_TRUE(Dict::write_file_atomic(text, "dz,1=北京市海淀区\n"));
    ASSERT_EQ(ZYPPDictManager::ImportDictByTxt(phrases, text, {}), 1);
    std::shared_ptr<const ZYPersonalPhraseTable> table;
    // Joined at once, so the table is complete before this thread looks at it.
    std::thread([&] { table = ZYEngineMgr::LoadPersonalPhrases({{phrases, 1, 1, 1}}); }).join();
    ASSERT_TRUE(table);
    // One missing file gives no table at all, even though the other one could be read.
    EXPECT_FALSE(
        ZYEngineMgr::LoadPersonalPhrases({{phrases, 1, 1, 1}, {dir.file("missing"), 1, 1, 1}}));

    // A failed load hands on a null table, which must be refused and not be taken as a table
    // without phrases.
    EXPECT_EQ(engine.TakePersonalPhrases(nullptr), 1);
    ZYEngineMgr idle;
    EXPECT_EQ(idle.TakePersonalPhrases(table), 1);  // not initialized
    ASSERT_EQ(engine.TakePersonalPhrases(table), 0);
    type("dz");
    EXPECT_EQ(candidates(1).at(0), "北京市海淀区");
    engine.ClearInput();

    ZYEngineMgr second;
    ASSERT_TRUE(second.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    // The first engine still uses the same table. Taking it does not use it up, unlike the learned
    // words read beforehand.
    ASSERT_EQ(second.TakePersonalPhrases(table), 0);
    second.Terminate();
    const std::string other_text = dir.file("empty.txt");
    ASSERT_TRUE(Dict::write_file_atomic(other_text, "nihao,2=您好呀\n"));
    ASSERT_EQ(ZYPPDictManager::ImportDictByTxt(dir.file("other.lexon"), other_text, {}), 1);
    // The new table replaces the old one instead of being added to it, so the phrase for dz
    // disappears.
    ASSERT_EQ(engine.TakePersonalPhrases(
                  ZYEngineMgr::LoadPersonalPhrases({{dir.file("other.lexon"), 1, 1, 1}})),
              0);
    type("dz");
    EXPECT_NE(candidates(1).at(0), "北京市海淀区");  // the whole table went
}

TEST_F(EngineSession, EnglishUserWordsAreOffered) {
    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict(
        {dir.file("enuser.lexon"), static_cast<std::int32_t>(ZY_DICT_ENGLISH_USER), 1}));
    // Written by the dictionary manager and not by the engine, so the engine first sees the word
    // as part of a file.
    ASSERT_TRUE(mgr.InsertItem({"hello", "", 0}));
    ASSERT_TRUE(mgr.SaveDict(dir.file("enuser.lexon")));
    engine.Terminate();
    // The user words are read on starting, so the session is ended and begun again after the file
    // was written.
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    _ZY_OPTION option{};
    ASSERT_TRUE(engine.GetOption(option));
    option.english_association = 1;
    ASSERT_TRUE(engine.SetOption(option));
    type("hel");
    // Index 1, behind the entry for the letters as typed in pinyin.
    EXPECT_EQ(candidates(2).at(1), "hello");
    EXPECT_NE(engine.GetCandidateInfo(1) & ZY_CAND_ENGLISH, 0u);
}

TEST_F(EngineSession, AddressesAreTakenAsTyped) {
    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    // The address is stored before the restart below, so that the engine can complete me@ex from
    // it.
    ASSERT_TRUE(mgr.OpenDict(
        {dir.file("mail_v0.1.lexon"), static_cast<std::int32_t>(ZY_DICT_MAIL_USER), 1}));
    ASSERT_TRUE(mgr.InsertItem({"me@example.com", "", 0}));
    ASSERT_TRUE(mgr.SaveDict(dir.file("mail_v0.1.lexon")));
    engine.Terminate();
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));

    struct Case {
        const char* typed;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {"www.baidu.com", {"www.baidu.com"}},
        {"v-1", {"v-1"}},
        {"https://a.cn/x?y=1", {"https://a.cn/x?y=1"}},
        {"me@ex", {"me@ex", "me@example.com"}},
        {"me@163.com", {"me@163.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        engine.ClearInput();
        type(c.typed);
        EXPECT_EQ(engine.GetInputString(), c.typed);
        EXPECT_EQ(candidates(8), c.candidates);
        EXPECT_EQ(engine.GetEngineState(), 0u);
        // Addresses are not offered to the cloud, so the input for it is empty.
        EXPECT_EQ(engine.GetCloudInput(), "");
    }
    // The last row is still typed in. Choosing its entry commits the address without converting
    // it.
    ASSERT_TRUE(engine.SelectCandidate(0));
    EXPECT_EQ(engine.GetCommitPhrase(), "me@163.com");
    EXPECT_EQ(engine.GetInputString(), "");

    // Keys that neither start nor continue an address stay refused.
    struct Refused {
        const char* typed;
        wchar_t key;
    };
    // A dot, colon or hyphen is no part of pinyin, and nihao does not begin an address. An @ needs
    // a name before it, and www alone cannot be followed by a slash.
    const Refused refused[] = {
        {"nihao", L'.'}, {"nihao", L':'}, {"nihao", L'-'}, {"ni", L'1'}, {"", L'@'}, {"www", L'/'},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.typed) + static_cast<char>(r.key));
        engine.ClearInput();
        type(r.typed);
        EXPECT_FALSE(engine.InputKey(r.key, 0));
        // A refused key must leave what was typed before as it is.
        EXPECT_EQ(engine.GetInputString(), r.typed);
    }
    // A dot inside an address, typed with the caret moved back.
    engine.ClearInput();
    type("www.baiducom");
    ASSERT_TRUE(engine.SetCaretPos(9));
    ASSERT_TRUE(engine.InputKey(L'.', 0));
    EXPECT_EQ(engine.GetInputString(), "www.baidu.com");
}

TEST_F(EngineSession, AuxCodeNarrowsByShape) {
    type("yi");
    // From here on the letters go to the auxiliary code and no longer to the pinyin input.
    ASSERT_TRUE(engine.EnterAuxCode(ZY_AST_CODE_PINYIN, 0));
    EXPECT_TRUE(engine.IsAuxCodeActive());
    type("g");
    EXPECT_EQ(engine.GetAuxCodeString(), "g");
    EXPECT_EQ(engine.GetEngineState() & ZY_STATE_ASSIST_CODE, ZY_STATE_ASSIST_CODE);
    auto narrowed = candidates(5);
    ASSERT_FALSE(narrowed.empty());
    // The first entry that is left after the code narrowed the list for yi.
    EXPECT_EQ(narrowed[0], "一");
    // Entries of the narrowed list are chosen by this call and not by SelectCandidate.
    ASSERT_TRUE(engine.SelectAuxCodeItem(0));
    EXPECT_EQ(engine.GetCommitPhrase(), "一");
    // A choice ends the mode, so the next keys are pinyin again.
    EXPECT_FALSE(engine.IsAuxCodeActive());
}

TEST(EngineStart, KeepsADamagedUserDictionaryUntouched) {
    ZyTest::TestDictionaryDir dir;
    const std::string garbage = "ZY\0\0 damaged";
    std::filesystem::remove(dir.file("pyuser.lexon"));
    ASSERT_TRUE(Dict::write_file_atomic(dir.file("pyuser.lexon"), garbage));
    ZYEngineMgr engine;
    // A damaged user dictionary must not keep the engine from starting, unlike a damaged system
    // one.
    ASSERT_TRUE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
    for (char c : std::string("shi")) engine.InputKey(c, 0);
    engine.PrepareCandidates(4);
    // Learns a word on purpose, so that the save below has something it could write.
    ASSERT_TRUE(engine.SelectCandidate(2));
    // The save has to fail, because writing would replace a file the engine could not read and
    // whose content might still be rescued.
    EXPECT_FALSE(engine.SaveUserDict());
    EXPECT_EQ(Dict::read_file(dir.file("pyuser.lexon")), garbage);
    engine.Terminate();
}

TEST(EngineStart, RefusesBadSystemDictionaries) {
    ZyTest::TestDictionaryDir dir;
    // The undamaged bytes come from the built dictionary, so each case starts from a good file.
    auto core = Dict::read_file(dir.built("pycore.lexon"));
    ASSERT_TRUE(core);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string bad_magic = *core;
    bad_magic[0] = 'X';
    std::string huge_count = *core;
    huge_count[8] = '\x7f';  // section count
    const Case cases[] = {
        {"truncated", core->substr(0, core->size() / 2)},
        {"wrong magic", bad_magic},
        {"huge section count", huge_count},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is removed and a new file created under the name, so the write cannot go
        // through a link to the built one.
        std::filesystem::remove(dir.file("pycore.lexon"));
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the engine starts.
        std::ofstream(dir.file("pycore.lexon"), std::ios::binary) << c.bytes;
        ZYEngineMgr engine;
        EXPECT_FALSE(engine.Initialize(dir.path(), ZY_SEARCH_LEVEL_DEFAULT));
        EXPECT_FALSE(engine.IsInitialized());
        // After a failed start the engine takes no keys.
        EXPECT_FALSE(engine.InputKey(L'a', 0));
    }
}

}  // namespace
