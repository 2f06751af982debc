/*
 * Checks, without opening a panel, how a query is trimmed, how it is matched against the catalogue
 * and how many category buttons share one page of the bar. The table-driven tests run their cases
 * under a scoped trace, so a failure names its case. The matching tests reduce the results to
 * their symbol texts and compare whole lists, so a changed order or a lost duplicate fails them
 * just as a wrong match does.
 */
#include "panels/symbols/symbol_panel_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/symbols/tests/symbol_fixture.h"

namespace Tesselink::Linux {
namespace {

using UI::SymbolCategory;
using UI::SymbolEntry;
using UI::SymbolTab;

TEST(TrimSearchText, RemovesGlibWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // Broken UTF-8 does not survive trimming in part: a stray byte or a sequence cut short gives
    // an empty string, even when valid letters stand before it, as in the last case.
    const Case cases[] = {
        {"nothing to trim", "arrow", "arrow"},
        {"ascii spaces and tabs", " \t arrow key \n", "arrow key"},
        {"ideographic space", "\u3000笑\u3000", "笑"},
        {"no-break space", "\u00a0xiao\u00a0", "xiao"},
        {"zero width space is not space", "\u200bx\u200b", "\u200bx\u200b"},
        {"all space", " \u3000\t", ""},
        {"empty", "", ""},
        {"invalid UTF-8", " \xff ", ""},
        {"cut sequence at the end", "a\xe7\xac", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_search_text(c.text), c.want);
    }
}

// Three searched tabs and the recent tab; "→" stands in two categories.
std::vector<SymbolTab> sample_tabs() {
    // The keywords are lower case and "Shift" is a name with no keywords, so the capital-letter
    // cases exercise both sides of the folding. The recent tab's star has "arrow" in its name and
    // keywords, which makes a wrongly searched fourth tab visible.
    return {
        {"符号",
         {{"数学", {{"→", "右箭头", " rightwards arrow"}, {"±", "正负号", " plus minus"}}},
          {"箭头", {{"→", "右箭头", " rightwards arrow"}, {"⇧", "Shift", ""}}}}},
        {"Emoji",
         {{"笑脸",
           {{"😀", "嘿嘿", " 笑脸 xiao"}, {"😄", "大笑", " daxiao"}, {"🐱", "猫", " cat a"}}}}},
        {"字符表情", {{"开心", {{"^_^", "笑", " smile"}, {"T_T", "哭", ""}}}}},
        {"最近使用", {{"最近使用", {{"★", "星 arrow", " arrow"}}}}},
    };
}

std::vector<std::string> texts(const std::vector<SymbolEntry>& entries) {
    std::vector<std::string> out;
    for (const SymbolEntry& entry : entries) out.push_back(entry.text);
    return out;
}

TEST(SearchSymbolEntries, MatchesTextNameAndKeywordsInCatalogueOrder) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> want;
    };
    // For "笑" the 😀 entry must stay out, because it has that character only in its keywords. With
    // "笑脸" the keywords count and it is found. The emoticon named "笑" is matched by name, while
    // its keyword "smile" finds nothing.
    const Case cases[] = {
        {"keyword, listed once per category", "arrow", {"→", "→"}},
        {"capitals fold to the lowered keywords", "ARROW", {"→", "→"}},
        {"capitals in the entry's name fold too", "shift", {"⇧"}},
        {"text itself", "±", {"±"}},
        {"name", "大笑", {"😄"}},
        {"one character: names only, never keywords", "笑", {"😄", "^_^"}},
        {"two characters reach the keywords", "笑脸", {"😀"}},
        {"pinyin keywords", "xiao", {"😀", "😄"}},
        {"emoticon keywords are never searched", "smile", {}},
        {"a single ASCII letter skips keywords", "a", {}},
        {"the recent tab is never searched", "星", {}},
        {"no match", "zzz", {}},
        {"an emoji query of two units searches keywords", "😀", {"😀"}},
    };
    const std::vector<SymbolTab> tabs = sample_tabs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(search_symbol_entries(tabs, c.query)), c.want);
    }
}

TEST(SearchSymbolEntries, WithTwoTabsBothAreSearched) {
    std::vector<SymbolTab> tabs = sample_tabs();
    // What remains is the first tab and the recent tab, now at index 1. Its star is found here
    // although the four-tab case leaves it out, so the exclusion goes by position and not by
    // title.
    tabs.erase(tabs.begin() + 1, tabs.begin() + 3);  // "符号" and "最近使用"
    EXPECT_EQ(texts(search_symbol_entries(tabs, "arrow")),
              (std::vector<std::string>{"→", "→", "★"}));
}

TEST(CategoriesPerPage, AsManyOfTheWidestAsFitTheBar) {
    auto tab_of = [](int count) {
        SymbolTab tab{"t", {}};
        for (int i = 0; i < count; ++i) tab.categories.push_back({"c" + std::to_string(i), {}});
        return tab;
    };
    auto metrics_of = [](std::vector<std::pair<std::string, double>> widths) {
        SymbolTextMetrics metrics;
        // Only the third of the four widths is set, the one the category bar reads. A button
        // counts as that width plus 20.
        for (auto& [text, width] : widths) metrics.widths[text] = {0, 0, width, 0};
        return metrics;
    };
    const SymbolTab empty = tab_of(0);
    const SymbolTab many = tab_of(30);
    const SymbolTab three = tab_of(3);
    // Buttons of 100, 100, 100, 100, 80, 60 and 30 pixels: the four widest take 400,
    // the fifth would make 480.
    const SymbolTextMetrics wide = metrics_of(
        {{"c0", 80}, {"c1", 80}, {"c2", 80}, {"c3", 60}, {"c4", 40}, {"c5", 10}, {"c6", 80}});
    const SymbolTextMetrics huge = metrics_of({{"c0", 1000}, {"c1", 1000}, {"c2", 1000}});
    struct Case {
        const char* name;
        const SymbolTab* tab;
        const SymbolTextMetrics* metrics;
        std::size_t want;
    };
    SymbolTab seven = tab_of(7);
    // The bar has 448.4 pixels to fill. Unmeasured buttons count 20 each, and 448.4 / 20 = 22.42
    // gives 22. A button of 1020 fits nowhere, yet the answer stays at one so that paging can
    // divide by it.
    const Case cases[] = {
        {"no tab", nullptr, nullptr, 1},
        {"no category", &empty, nullptr, 1},
        {"unmeasured: 20 pixels each", &many, nullptr, 22},
        {"measured widths, widest first", &seven, &wide, 4},
        {"none fits: still one", &three, &huge, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(categories_per_page(c.tab, c.metrics), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
