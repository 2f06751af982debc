/*
 * Checks the symbol data produced by the build, loaded through the real catalogue, for its tabs,
 * emoji selection, names and search keywords. Each test calls load() itself, then looks entries up
 * by tab index and text. Expected values are either written out or read directly from the CLDR
 * annotations by a small separate parser. The recent file lives in an empty temporary directory,
 * so a user's own list plays no part.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/dictionary_catalogue.h"
#include "panels/symbols/tests/symbol_fixture.h"
#include "panels/symbols/zy_catalog.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolTesting;

// The catalogue over the data the build generated.
class BuiltSymbolData : public ::testing::Test {
protected:
    BuiltSymbolData()
        : catalog_({fs::path(build_dir()) / "dict" / Dictionaries::kSymbolFile,
                    fs::path(build_dir()) / "data" / "symbol", recent_.path() / "recent.ini"}) {}

    // Returns the first match in the tab, or null if there is none. The pointer leads into the
    // catalogue's contents, so call this after load(); a tab index out of range throws.
    const UI::SymbolEntry* find(std::size_t tab, std::string_view text) const {
        for (const auto& category : catalog_.contents().at(tab).categories)
            for (const auto& entry : category.entries)
                if (entry.text == text) return &entry;
        return nullptr;
    }

    // Must stay declared before catalog_: members are initialised in this order, and catalog_
    // takes its path from recent_.
    TempDir recent_;
    ZyCatalog catalog_;
};

// The " | " keywords and the tts name of one text in CLDR's zh.xml, read here
// on its own so that the generator's reading is checked against the source.
std::pair<std::string, std::string> cldr_annotation(std::string_view text) {
    std::ifstream in(std::string(TESSELINK_CLDR_DATA) + "/common/annotations/zh.xml");
    // The closing quote makes the match exact; without it, "👨" would also find the longer
    // sequences that start with it.
    const std::string cp = "<annotation cp=\"" + std::string(text) + "\"";
    std::string line, keywords, tts;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(cp);
        if (at == std::string::npos) continue;
        // Starts after the end of the opening tag and relies on the whole annotation being on one
        // line.
        const std::size_t begin = line.find('>', at) + 1;
        std::string body = line.substr(begin, line.find("</annotation>") - begin);
        if (line.find("type=\"tts\"") != std::string::npos) {
            tts = body;
        } else {
            // Turns "a | b | c" into "a b c", the space-separated form the catalogue's keywords
            // use.
            for (std::size_t bar; (bar = body.find(" | ")) != std::string::npos;)
                body.replace(bar, 3, " ");
            keywords = body;
        }
    }
    // Both strings are empty if the file cannot be opened or the text is not in it, so callers
    // should check before comparing.
    return {keywords, tts};
}

TEST_F(BuiltSymbolData, LoadsIntoFourTabs) {
    ASSERT_TRUE(catalog_.load());
    const auto& tabs = catalog_.contents();
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0].categories.at(0).name, "标点符号");
    // Compares the whole list, so a category added, renamed or moved fails here as well.
    EXPECT_EQ(category_names(tabs[0]),
              (std::vector<std::string>{"标点符号", "数字序号", "数学/单位", "希腊/拉丁/俄文",
                                        "拼音/注音", "笔画部首", "英文音标"}));
    EXPECT_EQ(category_names(tabs[1]),
              (std::vector<std::string>{"笑脸与情感", "人物与身体", "动物与自然", "食物与饮料",
                                        "旅行与地点", "活动", "物品", "符号", "旗帜"}));
    EXPECT_EQ(category_names(tabs[2]),
              (std::vector<std::string>{"开心", "难过", "生气", "惊讶", "害羞", "动物", "动作",
                                        "经典表情"}));
    EXPECT_EQ(catalog_.notice(), "");
}

TEST_F(BuiltSymbolData, EmojiAreFullyQualifiedSequencesWithoutSkinTones) {
    ASSERT_TRUE(catalog_.load());
    std::size_t count = 0;
    for (const auto& category : catalog_.contents()[1].categories) {
        for (const auto& entry : category.entries) {
            ++count;
            SCOPED_TRACE(entry.text);
            // Searching for the modifier inside the text also catches it in the middle of a joined
            // sequence.
            for (const char* tone : {"🏻", "🏼", "🏽", "🏾", "🏿"})
                EXPECT_EQ(entry.text.find(tone), std::string::npos);
        }
    }
    EXPECT_GT(count, 1800u);
    EXPECT_LT(count, 2000u);
    EXPECT_EQ(catalog_.contents()[1].categories[0].entries.at(0).text, "😀");
    // The bytes are #, U+FE0F and U+20E3; the U+FE0F in the middle is what makes the sequence
    // fully qualified.
    EXPECT_NE(find(1, "#\xEF\xB8\x8F\xE2\x83\xA3"), nullptr);  // keycap #
    EXPECT_NE(find(1, "👨\u200d👩\u200d👧"), nullptr);            // a ZWJ family
    EXPECT_NE(find(1, "🇨🇳"), nullptr);
}

TEST_F(BuiltSymbolData, NamesAndKeywordsComeFromCldrUnicodeAndUnihan) {
    ASSERT_TRUE(catalog_.load());
    const auto [keywords, tts] = cldr_annotation("😀");
    // An empty name would mean that the source was not read, and the comparisons below would prove
    // nothing.
    ASSERT_FALSE(tts.empty());
    const UI::SymbolEntry* grinning = find(1, "😀");
    ASSERT_NE(grinning, nullptr);
    EXPECT_EQ(grinning->name, tts);
    // The order is fixed: a leading space, the CLDR keywords, the English name, then the pinyin.
    EXPECT_EQ(grinning->keywords, " " + keywords + " grinning face heihei");

    const UI::SymbolEntry* arrow = find(0, "→");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->name, cldr_annotation("→").second);
    EXPECT_NE(arrow->keywords.find(" rightwards arrow"), std::string::npos) << arrow->keywords;
    EXPECT_NE(arrow->keywords.find("xiangyoudejiantou"), std::string::npos) << arrow->keywords;
}

TEST_F(BuiltSymbolData, SearchWordsCoverUnnamedEmojiRadicalsAndUmlauts) {
    ASSERT_TRUE(catalog_.load());
    struct Case {
        std::size_t tab;
        const char* text;
        const char* name;
        const char* keyword;
    };
    // An entry without a Chinese name must still be found by its keywords. The leading space in "
    // ren" ties the match to the start of a word, and "lvxin" shows ü spelled as v.
    const Case cases[] = {
        // New in Unicode 15.0: CLDR 41 has no Chinese name for it yet.
        {1, "🫨", "", " shaking face"},
        {0, "亻", "", " ren"},
        {1, "💚", "绿心", "lvxin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UI::SymbolEntry* entry = find(c.tab, c.text);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_NE(entry->keywords.find(c.keyword), std::string::npos) << entry->keywords;
    }
}

}  // namespace
}  // namespace Tesselink::Linux
