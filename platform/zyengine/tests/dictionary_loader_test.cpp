#include <gtest/gtest.h>

#include "platform/zyengine/code_table.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/language_model.h"
#include "platform/zyengine/pinyin_lexicon.h"
#include "platform/zyengine/user_dict_format.h"

namespace {

using namespace ZY_W;

const std::uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string small_lexicon() {
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    Pinyin::LexiconStore store({
        {{id("ni")}, "你", 100},
        {{id("ni"), id("hao")}, "你好", 50},
        {{id("zhong"), id("guo")}, "中国", 80},
    });
    return store.file_image(Dict::kKindPinyinCommon);
}

void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    Dict::store_u32(reinterpret_cast<std::uint8_t*>(s.data()) + at, v);
}

TEST(LexiconFile, ReadsWhatTheBuilderWrote) {
    const std::string image = small_lexicon();
    auto lexicon = Pinyin::LexiconFile::parse(bytes(image), image.size(), Dict::kKindPinyinCommon);
    ASSERT_TRUE(lexicon);
    auto node = lexicon->find_path({*Pinyin::find_syllable("ni"), *Pinyin::find_syllable("hao")});
    ASSERT_TRUE(node);
    const auto& n = lexicon->node(*node);
    ASSERT_EQ(n.word_count, 1);
    EXPECT_EQ(lexicon->text(lexicon->word(n.first_word)), "你好");
    EXPECT_EQ(lexicon->total_weight(), 230u);
    EXPECT_FALSE(Pinyin::LexiconFile::parse(bytes(image), image.size(), Dict::kKindPinyinCore));
}

// The words every node lists (heaviest first), by their syllables, and what the image
// holds; entries the trie cannot hold are left out and of two alike the heavier kept.
TEST(LexiconStore, ListsEachWordAtItsSyllablesHeaviestFirstFromOwnedEntriesOrViews) {
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    const std::vector<Pinyin::SyllableId> ni{id("ni")}, nihao{id("ni"), id("hao")}, shi{id("shi")},
        shishi{id("shi"), id("shi")}, none{}, seventeen(Pinyin::kMaxWordSyllables + 1, id("a"));
    const std::vector<Pinyin::LexiconEntry> entries = {
        {shi, "是", 9}, {ni, "你", 100},      {nihao, "你好", 50}, {ni, "泥", 100},
        {ni, "你", 3},  {shishi, "事实", 7},  {shi, "事", 12},     {none, "空", 5},
        {ni, "", 8},    {seventeen, "长", 1}, {shi, "是", 9},      {nihao, "你号", 60},
    };
    struct Row {
        const char* name;
        std::vector<Pinyin::SyllableId> path;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {"two of one weight by text, the lighter duplicate left out", ni, {"你", "泥"}},
        {"heaviest first", shi, {"事", "是"}},
        {"below a node with words", nihao, {"你号", "你好"}},
        {"two syllables of one", shishi, {"事实"}},
        {"a node without words", {id("a")}, {}},
    };
    std::vector<Pinyin::LexiconEntryView> views;
    for (const auto& e : entries) views.push_back({e.syllables, e.text, e.weight});
    const Pinyin::LexiconStore owned(entries), viewed(std::move(views));
    EXPECT_EQ(owned.file_image(Dict::kKindPinyinCommon),
              viewed.file_image(Dict::kKindPinyinCommon));
    const Pinyin::Lexicon lexicon = owned.view();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto node = lexicon.find_path(row.path);
        if (row.words.empty()) {
            EXPECT_FALSE(node.has_value());
            continue;
        }
        ASSERT_TRUE(node.has_value());
        const auto& n = lexicon.node(*node);
        std::vector<std::string> words;
        for (std::uint32_t w = n.first_word; w < n.first_word + n.word_count; ++w)
            words.emplace_back(lexicon.text(lexicon.word(w)));
        EXPECT_EQ(words, row.words);
    }
    EXPECT_EQ(lexicon.word_count(), 7u);
    EXPECT_EQ(lexicon.total_weight(), 100u + 100 + 50 + 60 + 12 + 9 + 7);
    EXPECT_TRUE(Pinyin::Lexicon::validate(&lexicon.node(0), 5, &lexicon.word(0), 7, 64));
}

TEST(LexiconFile, RefusesDamagedImages) {
    const std::string good = small_lexicon();
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    const std::size_t base = Dict::load_u32(bytes(good) + 16);
    const std::size_t nodes = view->find(Pinyin::kSectionNodes).data - bytes(good);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", good.substr(0, good.size() - 1)});
    cases.push_back({"shorter than a header", good.substr(0, 40)});
    cases.push_back({"wrong magic", good});
    cases.back().image[1] = 'X';
    cases.push_back({"huge section count", good});
    put_u32(cases.back().image, 8, 0xFFFFFFFF);
    cases.push_back({"section past the end", good});
    put_u32(cases.back().image, 64 + 8, 0x7FFFFFFF);  // length of the first section
    cases.push_back({"child index loops back", good});
    put_u32(cases.back().image, nodes + 4, 0);  // root's first child is the root
    cases.push_back({"children past the nodes", good});
    put_u32(cases.back().image, nodes + 8, 0xFFFFFF);
    cases.push_back({"words past the end", good});
    put_u32(cases.back().image, nodes + 16 + 12, 0xFFFFFFF0);
    cases.push_back({"other syllable table", good});
    {
        auto s = view->find(Pinyin::kSectionSyllables);
        cases.back().image[s.data - bytes(good)] = 'x';
    }
    (void)base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
            Pinyin::LexiconFile::parse(bytes(c.image), c.image.size(), Dict::kKindPinyinCommon));
    }
}

// Three words, two stored pairs; scores are natural logs.
std::string small_model() {
    return Model::model_image({{"请", -8.0, -0.5}, {"指定", -10.0, -1.0}, {"制定", -9.5, 0.0}},
                              {{0, 1, -9.0}, {0, 0, -12.0}, {7, 1, -1.0}});
}

TEST(LanguageModel, ReadsWhatTheBuilderWroteAndBacksOffForUnseenPairs) {
    const std::string image = small_model();
    auto model = Model::LanguageModel::parse(bytes(image), image.size());
    ASSERT_TRUE(model);
    ASSERT_EQ(model->word_count(), 3u);
    const std::uint32_t please = model->find("请"), appoint = model->find("指定"),
                        draft = model->find("制定");
    ASSERT_EQ(please, 0u);
    ASSERT_EQ(appoint, 1u);
    ASSERT_EQ(draft, 2u);
    EXPECT_EQ(model->find("子句"), Model::kNoWord);
    EXPECT_EQ(model->text(draft), "制定");
    struct Case {
        const char* name;
        std::uint32_t previous, word;
        double want;
    };
    const Case cases[] = {
        {"stored pair", please, appoint, 9.0},
        {"stored pair of a word with itself", please, please, 12.0},
        {"unseen pair: back-off weight plus unigram", please, draft, 0.5 + 9.5},
        {"unseen pair after a word without pairs", draft, appoint, 0.0 + 10.0},
        {"no word before: the unigram", Model::kNoWord, appoint, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(model->cost(c.previous, c.word), c.want, 1.0 / Model::kScoreScale);
    }
    // The pair naming a word out of range was dropped; followers come sorted.
    const auto followers = model->followers(please);
    ASSERT_EQ(followers.size(), 2u);
    EXPECT_EQ(Model::pair_next(followers[0]), please);
    EXPECT_EQ(Model::pair_next(followers[1]), appoint);
    EXPECT_TRUE(model->followers(draft).empty());
}

TEST(LanguageModel, RefusesDamagedImages) {
    const std::string good = small_model();
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    auto at = [&](std::uint32_t section) {
        return static_cast<std::size_t>(view->find(section).data - bytes(good));
    };
    const std::size_t words = at(Model::kSectionWords), pairs = at(Model::kSectionBigrams),
                      hash = at(Model::kSectionHash);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated", good.substr(0, good.size() - 1)});
    cases.push_back({"another kind", good});
    put_u32(cases.back().image, 32, Dict::kKindPinyinCommon);
    cases.push_back({"text past the end", good});
    put_u32(cases.back().image, words + 16, 0xFFFF0000);  // second word's text offset
    cases.push_back({"pair ranges run backwards", good});
    put_u32(cases.back().image, words + 16 + 12, 5);  // second word's first pair
    cases.push_back({"sentinel short of the pairs", good});
    put_u32(cases.back().image, words + 3 * 16 + 12, 1);
    cases.push_back({"pair names a word out of range", good});
    put_u32(cases.back().image, pairs, 3);
    cases.push_back({"pairs out of order", good});
    put_u32(cases.back().image, pairs, 1);
    put_u32(cases.back().image, pairs + 4, 0);
    cases.push_back({"hash slot names a word out of range", good});
    put_u32(cases.back().image, hash, 9);
    cases.push_back({"hash table full, so a probe would never end", good});
    for (std::size_t i = 0; i < view->find(Model::kSectionHash).size / 4; ++i)
        put_u32(cases.back().image, hash + 4 * i, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Model::LanguageModel::parse(bytes(c.image), c.image.size()));
    }
}

// The same words with stored triples: one context with two triples, a triple
// whose context was not given and one naming a word out of range.
std::string model_with_triples() {
    return Model::model_image({{"请", -8.0, -0.5}, {"指定", -10.0, -1.0}, {"制定", -9.5, 0.0}},
                              {{0, 1, -9.0}, {0, 0, -12.0}, {1, 2, -4.0}},
                              {{0, 1, -0.3}, {1, 2, -0.2}},
                              {{0, 1, 2, -2.0}, {0, 1, 0, -3.0}, {2, 0, 1, -1.0}, {1, 2, 7, -1.0}});
}

TEST(LanguageModel, PricesAWordAfterTwoByItsTripleOrBacksOffToThePair) {
    const std::string image = model_with_triples();
    auto model = Model::LanguageModel::parse(bytes(image), image.size());
    ASSERT_TRUE(model);
    const std::uint32_t please = 0, appoint = 1, draft = 2;
    const std::uint32_t please_appoint = model->context(please, appoint);
    const std::uint32_t appoint_draft = model->context(appoint, draft);
    ASSERT_NE(please_appoint, Model::kNoContext);
    ASSERT_NE(appoint_draft, Model::kNoContext);
    EXPECT_EQ(model->context(draft, please), Model::kNoContext);  // its triple had no context
    EXPECT_EQ(model->context(please, draft), Model::kNoContext);
    EXPECT_EQ(model->context(Model::kNoWord, please), Model::kNoContext);
    struct Case {
        const char* name;
        std::uint32_t context, second, word;
        double want;
    };
    const Case cases[] = {
        {"stored triple", please_appoint, appoint, draft, 2.0},
        {"another stored triple of the context", please_appoint, appoint, please, 3.0},
        {"unseen triple: the context's back-off plus the stored pair", please_appoint, appoint,
         appoint, 0.3 + (1.0 + 10.0)},
        {"a context whose only triple named no word", appoint_draft, draft, please,
         0.2 + (0.0 + 8.0)},
        {"no context: the pair", Model::kNoContext, appoint, draft, 4.0},
        {"no context and no word before: the unigram", Model::kNoContext, Model::kNoWord, please,
         8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(model->cost(c.context, c.second, c.word), c.want, 2.0 / Model::kScoreScale);
    }
}

TEST(LanguageModel, RefusesDamagedTriples) {
    const std::string good = model_with_triples();
    ASSERT_TRUE(Model::LanguageModel::parse(bytes(good), good.size()));
    auto view = Dict::parse_sectioned(bytes(good), good.size());
    ASSERT_TRUE(view);
    auto at = [&](std::uint32_t section) {
        return static_cast<std::size_t>(view->find(section).data - bytes(good));
    };
    const std::size_t contexts = at(Model::kSectionContexts), triples = at(Model::kSectionTrigrams);
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    cases.push_back({"context names a word out of range", good});
    put_u32(cases.back().image, contexts + 4, 3);
    cases.push_back({"contexts out of order", good});
    put_u32(cases.back().image, contexts, 2);
    cases.push_back({"triple ranges run backwards", good});
    put_u32(cases.back().image, contexts + 16 + 12, 5);
    cases.push_back({"sentinel short of the triples", good});
    put_u32(cases.back().image, contexts + 2 * 16 + 12, 1);
    cases.push_back({"triple names a word out of range", good});
    put_u32(cases.back().image, triples, 3);
    cases.push_back({"triples out of order", good});
    put_u32(cases.back().image, triples + 4, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Model::LanguageModel::parse(bytes(c.image), c.image.size()));
    }
}

TEST(CodeTableFile, FindsCodesByPrefixAndRefusesDamage) {
    const std::string image = Shape::build_code_table(
        {{"ggtt", "五笔", 10}, {"gg", "五", 30}, {"ggt", "五筒", 5}, {"a", "工", 1}},
        Dict::kKindWubiBase);
    auto table = Shape::CodeTable::parse(bytes(image), image.size(), Dict::kKindWubiBase);
    ASSERT_TRUE(table);
    auto [first, last] = table->prefix_range("gg");
    ASSERT_EQ(last - first, 3u);
    EXPECT_EQ(table->text(first), "五");
    EXPECT_EQ(table->code_of("五笔"), "ggtt");
    auto none = table->prefix_range("z");
    EXPECT_EQ(none.first, none.second);

    std::string broken = image;
    auto view = Dict::parse_sectioned(bytes(image), image.size());
    const std::size_t entries = view->find(Shape::kSectionEntries).data - bytes(image);
    put_u32(broken, entries + 4, 0xFFFFFF00);  // text offset
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(broken), broken.size(), Dict::kKindWubiBase));
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(image), image.size() - 3, Dict::kKindWubiBase));
    EXPECT_FALSE(Shape::CodeTable::parse(bytes(image), image.size(), Dict::kKindStrokeBase));
}

TEST(UserDictionaryReaders, RefuseDamagedImages) {
    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    const std::string pinyin =
        UserDict::write_pinyin_dictionary({{"你好", {id("ni"), id("hao")}, 5}}, {});
    const std::string stroke = UserDict::write_stroke_dictionary({{"木", {0, 1, 2, 3}, 2}});
    struct Case {
        const char* name;
        std::string image;
        bool pinyin;
    };
    std::vector<Case> cases = {
        {"pinyin truncated", pinyin.substr(0, pinyin.size() - 4), true},
        {"pinyin header only", pinyin.substr(0, 219), true},
        {"stroke truncated", stroke.substr(0, 195), false},
    };
    cases.push_back({"pinyin huge slot count", pinyin, true});
    put_u32(cases.back().image, 172, 0xFFFFFFFF);
    cases.push_back({"pinyin wrong type", pinyin, true});
    put_u32(cases.back().image, 32, 0x02000002);
    cases.push_back({"stroke huge section count", stroke, false});
    put_u32(cases.back().image, 8, 100000);
    cases.push_back({"stroke wrong magic", stroke, false});
    cases.back().image[0] = 'Z';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pinyin)
            EXPECT_FALSE(UserDict::read_pinyin_dictionary(bytes(c.image), c.image.size()));
        else
            EXPECT_FALSE(UserDict::read_stroke_dictionary(bytes(c.image), c.image.size()));
    }
}

}  // namespace
