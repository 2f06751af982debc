/*
 * Builds a temporary directory with a dictionary and data tables, replaces the pieces a case is
 * about, loads a catalogue over it and compares the tabs, names or notice that come out. Tab
 * positions are fixed: 0 holds symbols, 1 emoji, 2 emoticons and 3 recent entries. A loaded
 * catalogue does not read its files again, so inputs are changed before load(), or after a load
 * that failed. Small generators supply the long inputs that reach the item and group limits, and
 * an inotify counter shows which loads open files.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "panels/symbols/symbol_catalog.h"
#include "panels/symbols/tests/symbol_fixture.h"
#include "panels/symbols/zy_catalog.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolTesting;

// Numbering starts at 0, so ("b", 3) gives b0, b1, b2 and the last text ends in count - 1; the
// limit checks below rely on that.
std::vector<std::string> numbered(std::string_view prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

// Counts the opens of files in watched directories, by anyone in the process.
class OpenCounter {
public:
    // Non-blocking, because drain() reads until the queue is empty: a blocking descriptor would
    // hang on that last read.
    OpenCounter() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() { ::close(fd_); }
    // A directory watch reports files directly inside it but not those in subdirectories, so the
    // dictionary, data and recent directories each need their own watch. Opening the watched
    // directory itself would count as well.
    void watch(const fs::path& dir) { ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN); }
    // Returns the opens since the previous call and leaves the queue empty, so a following call
    // counts only what happened in between.
    int drain() {
        int opens = 0;
        // The events are read in place through a pointer cast, so the buffer needs the alignment
        // of the event structure.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // On an empty queue read() gives -1, which is the normal end of the loop.
            if (n <= 0) return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                // Events vary in length: a fixed header, then len bytes of padded file name.
                // Stepping by the header size alone would land inside a name and misread it as the
                // next event.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

TEST(SymbolCatalog, ASecondLoadTouchesNoFile) {
    CatalogDir dir;
    // Written before the watches are set, since this write opens the file too and would otherwise
    // be counted with the load.
    write_file(dir.recent(), "\xEF\xBB\xBF[最近使用]\nitem_total=0\n");
    OpenCounter opens;
    opens.watch(dir.dictionary().parent_path());
    opens.watch(dir.data());
    opens.watch(dir.recent().parent_path());
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(opens.drain(), 6);  // dictionary, three tables, emoticons, recent file
    // A copy, not a reference: the comparison after the second load would otherwise compare the
    // contents with themselves.
    const auto before = catalog->contents();

    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(opens.drain(), 0);
    EXPECT_EQ(catalog->contents(), before);
}

// No recent file exists in this case. Its absence neither fails the load nor sets a notice, and
// the recent tab still shows its one category without entries.
TEST(SymbolCatalog, HasFourTabsWithTheRecentCategoryEvenWhenEmpty) {
    CatalogDir dir;
    auto catalog = make_symbol_catalog(dir.paths());
    EXPECT_TRUE(catalog->contents().empty());
    ASSERT_TRUE(catalog->load());
    const auto& tabs = catalog->contents();
    ASSERT_EQ(tabs.size(), 4u);
    EXPECT_EQ(tabs[0].name, "符号");
    EXPECT_EQ(tabs[1].name, "Emoji");
    EXPECT_EQ(tabs[2].name, "字符表情");
    EXPECT_EQ(tabs[3].name, "最近使用");
    EXPECT_EQ(tabs[0].categories,
              (std::vector<UI::SymbolCategory>{{"标点符号", {{"，", "逗号", ""}}}}));
    // The keywords are joined from two tables, each part after a space: " 笑脸" from the third
    // column of EmojiNames.tsv, then " grinning face" from SymbolSearchKeywords.tsv.
    EXPECT_EQ(tabs[1].categories,
              (std::vector<UI::SymbolCategory>{{"笑脸", {{"😀", "嘿嘿", " 笑脸 grinning face"}}}}));
    EXPECT_EQ(tabs[2].categories, (std::vector<UI::SymbolCategory>{{"开心", {{"^_^", "笑", ""}}}}));
    EXPECT_EQ(tabs[3].categories, (std::vector<UI::SymbolCategory>{{"最近使用", {}}}));
    EXPECT_EQ(symbol_catalog_notice(*catalog), "");
}

// The engine's first set is asked with false; an empty one sends every symbol
// call to the second set.
TEST(SymbolCatalog, AnEmptyFirstCategorySetSelectsTheSecond) {
    struct Case {
        const char* name;
        Categories first, second;
        std::vector<std::string> want;
    };
    // The sets are never mixed: when the first one holds 序号, the 数学 of the second does not appear
    // at all.
    const Case cases[] = {
        {"first empty", {}, {{"数学", {"±"}}}, {"数学/单位"}},
        {"first holds categories", {{"序号", {"①"}}}, {{"数学", {"±"}}}, {"数字序号"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogDir dir;
        // The emoji set is passed empty here; the second symbol set is the last argument.
        write_dictionary(dir.dictionary(), c.first, {}, c.second);
        auto catalog = dir.catalog();
        ASSERT_TRUE(catalog->load());
        EXPECT_EQ(category_names(catalog->contents()[0]), c.want);
    }
}

// A failed load must leave the catalogue empty and not loaded, and must not be final: the same
// object succeeds once the file is back.
TEST(SymbolCatalog, EachMissingOrBrokenDataFileFailsTheLoadUntilItIsMended) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<std::string> content;  // none: the file is removed
    };
    // The UTF-16 content is given with an explicit length of 5, because its zero bytes would end a
    // plain literal after the "a". Five bytes cannot be split into two-byte units.
    const Case cases[] = {
        {"SymbolNames.tsv missing", "SymbolNames.tsv", std::nullopt},
        {"SymbolNames.tsv empty", "SymbolNames.tsv", ""},
        {"EmojiNames.tsv missing", "EmojiNames.tsv", std::nullopt},
        {"EmojiNames.tsv empty", "EmojiNames.tsv", ""},
        {"SymbolSearchKeywords.tsv missing", "SymbolSearchKeywords.tsv", std::nullopt},
        {"SymbolSearchKeywords.tsv empty", "SymbolSearchKeywords.tsv", ""},
        {"emoticons.json missing", "emoticons.json", std::nullopt},
        {"emoticons.json empty", "emoticons.json", ""},
        {"odd-length UTF-16 without BOM", "SymbolNames.tsv", std::string("a\0\t\0b", 5)},
        {"a name table that is not UTF-8 after its BOM", "EmojiNames.tsv", "\xEF\xBB\xBFx\t\xFF\n"},
        {"a name table that only holds a BOM", "EmojiNames.tsv", "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogDir dir;
        const fs::path path = dir.data() / c.file;
        // Kept before the file is damaged or removed, so that the very same bytes can be put back
        // for the second load.
        const std::string good = read_file(path);
        if (c.content)
            write_file(path, *c.content);
        else
            fs::remove(path);
        auto catalog = dir.catalog();
        EXPECT_FALSE(catalog->load());
        EXPECT_FALSE(catalog->loaded());
        EXPECT_TRUE(catalog->contents().empty());
        write_file(path, good);
        EXPECT_TRUE(catalog->load());
        EXPECT_EQ(catalog->contents().size(), 4u);
    }
}

TEST(SymbolCatalog, AMissingOrBrokenDictionaryFailsTheLoad) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"not a dictionary", "symbols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogDir dir;
        if (c.content)
            write_file(dir.dictionary(), *c.content);
        else
            fs::remove(dir.dictionary());
        EXPECT_FALSE(dir.catalog()->load());
    }
}

// The link has a different name and directory from the dictionary, so the load succeeds only if
// the given path is followed as it is.
TEST(SymbolCatalog, ReadsTheDictionaryThroughALink) {
    CatalogDir dir;
    const fs::path link = dir.root() / "dictionary-link";
    fs::create_symlink(dir.dictionary(), link);
    ZyCatalog catalog({link, dir.data(), dir.recent()});
    ASSERT_TRUE(catalog.load());
    EXPECT_EQ(texts(catalog.contents()[0].categories.at(0)), (std::vector<std::string>{"，"}));
}

// Builds the emoticon JSON by hand: (2, 1) gives groups g0 and g1 with one item "x" each. The text
// is inserted without escaping, so it must not hold quotes or backslashes.
std::string emoticon_groups(int groups, int items_each, std::string_view text = "x") {
    std::string out = "[";
    for (int g = 0; g < groups; ++g) {
        if (g) out += ',';
        out += R"({"name":"g)" + std::to_string(g) + R"(","items":[)";
        for (int i = 0; i < items_each; ++i) {
            if (i) out += ',';
            out += R"({"text":")" + std::string(text) + R"("})";
        }
        out += "]}";
    }
    return out + "]";
}

TEST(SymbolCatalog, EmoticonsFollowTheirSchemaAndLimits) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::vector<std::string>> groups;  // none: the load fails
    };
    // The item limit covers all groups together: 8 * 4096 = 32,768 items load, and inserting one
    // more group with a single item right after the "[" makes 32,769. Items with an empty text are
    // dropped from the result but still counted, so 9 * 4096 = 36,864 of them fail. A group left
    // with no items gives no category, yet the load succeeds.
    const Case cases[] = {
        {"128 groups", emoticon_groups(128, 1), numbered("g", 128)},
        {"129 groups", emoticon_groups(129, 1), std::nullopt},
        {"32,768 items", emoticon_groups(8, 4096), numbered("g", 8)},
        {"32,769 items",
         emoticon_groups(8, 4096).insert(1, R"({"name":"a","items":[{"text":"z"}]},)"),
         std::nullopt},
        {"skipped items count", emoticon_groups(9, 4096, ""), std::nullopt},
        {"an emptied group is gone",
         R"([{"name":"a","items":[{"text":""}]},{"name":"b","items":[{"text":"y","name":"n"}]}])",
         std::vector<std::string>{"b"}},
        {"a group without items", R"([{"name":"a","items":[]}])", std::vector<std::string>{}},
        {"not an array", R"({"name":"a","items":[]})", std::nullopt},
        {"a comment", "[] // none", std::nullopt},
        {"a group name that is not a string", R"([{"name":1,"items":[]}])", std::nullopt},
        {"items that are not an array", R"([{"name":"a","items":{}}])", std::nullopt},
        {"an item name that is not a string",
         R"([{"name":"a","items":[{"text":"x","name":null}]}])", std::nullopt},
        {"an item without text", R"([{"name":"a","items":[{"name":"x"}]}])", std::nullopt},
        {"an item that is not an object", R"([{"name":"a","items":["x"]}])", std::nullopt},
        {"a text over 256 units",
         R"([{"name":"a","items":[{"text":")" + std::string(257, 'x') + R"("}]}])", std::nullopt},
        {"a group name with U+0000", R"([{"name":"a\u0000","items":[]}])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogDir dir;
        write_file(dir.data() / "emoticons.json", c.json);
        auto catalog = dir.catalog();
        // Fatal on purpose: if a load expected to succeed fails, the contents are empty and
        // reading tab 2 below would go out of range.
        ASSERT_EQ(catalog->load(), c.groups.has_value());
        if (!c.groups) continue;
        // The engine's classic emoticons never come here: the test dictionary has none.
        EXPECT_EQ(category_names(catalog->contents()[2]), *c.groups);
    }
}

// The group name keeps its outer spaces, and an item without a name gets an empty one.
TEST(SymbolCatalog, EmoticonEntriesKeepTheirNamesAndNoKeywords) {
    CatalogDir dir;
    write_file(dir.data() / "emoticons.json",
               R"([{"name":" 开心 ","items":[{"text":"^_^","name":"笑"},{"text":"T_T"}]}])");
    // This keyword line matches the emoticon's text exactly, which shows that the search table is
    // not applied to this tab.
    write_file(dir.data() / "SymbolSearchKeywords.tsv", "^_^\tsmile\n");
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(catalog->contents()[2].categories,
              (std::vector<UI::SymbolCategory>{{" 开心 ", {{"^_^", "笑", ""}, {"T_T", "", ""}}}}));
}

// The tables build on each other: a later line for a key replaces its name, while keywords are
// added to those already gathered. A key ending in the variation selector U+FE0F also feeds the
// entry for the plain key.
TEST(SymbolCatalog, NameTablesGiveNamesAndGatherKeywords) {
    CatalogDir dir;
    write_file(dir.data() / "SymbolNames.tsv",
               "→\t 箭头 \t右 | 方向\n"
               "\tstarts with a tab\n"
               "no tab here\n"
               "\n"
               "☺\xEF\xB8\x8F\t笑脸\t微笑\n"
               "☺\t白脸\n"
               "♥\xEF\xB8\x8F\t心\n");
    write_file(dir.data() / "EmojiNames.tsv", "→\t向右\n♥\t红心\t爱\n");
    write_file(dir.data() / "SymbolSearchKeywords.tsv",
               "→\trightwards arrow\n→\t xiangyou \n→\t\n");
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    using Entry = ZyCatalog::NameEntry;
    const auto& names = catalog->names();
    // EmojiNames.tsv is applied after SymbolNames.tsv, so 向右 replaces 箭头. It brings no keywords,
    // and those of SymbolNames.tsv stay in front of the ones from SymbolSearchKeywords.tsv.
    EXPECT_EQ(names.at("→"), (Entry{"向右", " 右 | 方向 rightwards arrow xiangyou "}));
    EXPECT_EQ(names.at("☺\xEF\xB8\x8F"), (Entry{"笑脸", " 微笑"}));
    // The selector line came first and gave the plain key its keyword 微笑; the plain line then
    // replaced the name only.
    EXPECT_EQ(names.at("☺"), (Entry{"白脸", " 微笑"}));
    // A later line for the plain key changes only the plain entry.
    EXPECT_EQ(names.at("♥"), (Entry{"红心", " 爱"}));
    EXPECT_EQ(names.at("♥\xEF\xB8\x8F"), (Entry{"心", ""}));
    EXPECT_FALSE(names.contains(""));
    EXPECT_FALSE(names.contains("no tab here"));
}

TEST(SymbolCatalog, NameTablesInUtf16AreRead) {
    CatalogDir dir;
    // Low byte first after the BOM: 92 21 is U+2192 and 2D 4E is U+4E2D. The length of 10 is
    // explicit because the text holds zero bytes.
    const std::string utf16le("\xFF\xFE\x92\x21\t\0\x2D\x4E\n\0", 10);  // "→\t中\n"
    write_file(dir.data() / "SymbolNames.tsv", utf16le);
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(catalog->names().at("→").name, "中");
}

TEST(SymbolCatalog, AnEngineItemNamedByATabKeepsThatNameAndTheTablesKeywords) {
    CatalogDir dir;
    // In an engine item the part before the tab is the name and the part after it the text. The
    // "<image>" marker and the spaces behind it are removed from the name, which leaves 图, and a
    // lone tab gives no entry.
    write_dictionary(dir.dictionary(), {{"常用", {"笑\t😀", " \t😀", "\t", "<image>  图\t★"}}});
    write_file(dir.data() / "SymbolNames.tsv", "😀\t别的名字\t脸\n★\t星\n");
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    // " \t😀" trims to the bare emoji: the tables name it, and its merge key
    // differs from that of "笑\t😀".
    EXPECT_EQ(catalog->contents()[0].categories,
              (std::vector<UI::SymbolCategory>{{"标点符号",
                                                {{"😀", "笑", " 脸 笑脸 grinning face"},
                                                 {"😀", "嘿嘿", " 脸 笑脸 grinning face"},
                                                 {"★", "图", ""}}}}));
}

TEST(SymbolCatalog, MergesEngineCategoriesIntoDisplayCategories) {
    CatalogDir dir;
    // The first 中文 and 英文 share one display category, with the Chinese items in front although 英文
    // comes earlier here. The second 中文 is not merged again and keeps its own name. The marker
    // before 数学 is removed in capitals too, 表情 moves to the emoticon tab, and categories with no
    // label or only blank items vanish.
    write_dictionary(dir.dictionary(), {
                                           {"表情", {"^_^"}},
                                           {"英文", {"，", ","}},
                                           {"自定义", {"◎"}},
                                           {"中文", {"，", "。"}},
                                           {"<IMAGE> 数学", {"±"}},
                                           {"中文", {"、"}},
                                           {"", {"x"}},
                                           {"空", {"", " ", "\t"}},
                                           {"音标", {"ə"}},
                                       });
    write_file(dir.data() / "SymbolNames.tsv", "，\t逗号\n");
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    const auto& symbols = catalog->contents()[0];
    // The known display categories come first in their own order; the others follow in dictionary
    // order.
    EXPECT_EQ(category_names(symbols),
              (std::vector<std::string>{"标点符号", "数学/单位", "英文音标", "自定义", "中文"}));
    // "，" occurs in both merged categories and is kept once, at its first place.
    EXPECT_EQ(texts(symbols.categories[0]), (std::vector<std::string>{"，", "。", ","}));
    EXPECT_EQ(symbols.categories[0].entries[0].name, "逗号");
    EXPECT_EQ(texts(symbols.categories[4]), (std::vector<std::string>{"、"}));
    const auto& emoticons = catalog->contents()[2];
    // The engine's emoticons follow the groups of emoticons.json.
    EXPECT_EQ(category_names(emoticons), (std::vector<std::string>{"开心", "经典表情"}));
    EXPECT_EQ(texts(emoticons.categories[1]), (std::vector<std::string>{"^_^"}));
}

TEST(SymbolCatalog, ReadsEngineTextsInAnyAcceptedEncoding) {
    CatalogDir dir;
    // UTF-16LE "中" as label and "★" as item, and UTF-8 encoded twice.
    write_dictionary(dir.dictionary(),
                     {{"\xFF\xFE\x2D\x4E", {"\xFF\xFE\x05\x26", "\xC3\x83\xC2\xA9"}}});
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    // C3 83 C2 A9 decodes to U+00C3 U+00A9; taken as bytes again, these are C3 A9, the UTF-8 form
    // of U+00E9.
    EXPECT_EQ(texts(catalog->contents()[0].categories.at(0)),
              (std::vector<std::string>{"★", "\xC3\xA9"}));
    EXPECT_EQ(catalog->contents()[0].categories[0].name, "中");
}

// One budget is shared by the symbol and emoji sets. The first category is cut from 5000 to 4096
// items, and with seven more of 4096 that makes 8 * 4096 = 32,768. Nothing is left for "late" or
// for the emoji.
TEST(SymbolCatalog, LimitsTheItemsFetchedPerCategoryAndInAll) {
    CatalogDir dir;
    Categories symbols;
    symbols.push_back({"big", numbered("b", 5000)});
    for (int i = 0; i < 7; ++i) symbols.push_back({"c" + std::to_string(i), numbered("i", 4096)});
    symbols.push_back({"late", {"x"}});
    write_dictionary(dir.dictionary(), symbols, {{"emoji", {"😀"}}});
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    const auto& tab = catalog->contents()[0];
    ASSERT_EQ(tab.categories.size(), 8u);
    EXPECT_EQ(tab.categories[0].entries.size(), 4096u);
    // The cut keeps the front of the list: numbering starts at 0, so item 4096 is b4095.
    EXPECT_EQ(tab.categories[0].entries.back().text, "b4095");
    EXPECT_EQ(tab.categories[7].name, "c6");
    EXPECT_TRUE(catalog->contents()[1].categories.empty());
}

// An empty text, a text that starts with a tab and one with a line break do not reach the
// catalogue; the valid item after them still does.
TEST(SymbolCatalog, TheDictionaryWriterLeavesOutItemsItCannotHold) {
    CatalogDir dir;
    write_dictionary(dir.dictionary(), {{"常用", {"", "\tnot an item", "two\nlines", "★"}}});
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(catalog->contents()[0].categories,
              (std::vector<UI::SymbolCategory>{{"标点符号", {{"★", "", ""}}}}));
}

// The load still returns true, so a caller learns of the bad recent file only by asking for the
// notice.
TEST(SymbolCatalog, AnUnreadableRecentFileOnlySetsTheNotice) {
    CatalogDir dir;
    const std::string unreadable = "\xEF\xBB\xBF[最近使用]\nitem_total=65\n";
    write_file(dir.recent(), unreadable);
    auto catalog = dir.catalog();
    ASSERT_TRUE(catalog->load());
    EXPECT_EQ(symbol_catalog_notice(*catalog), "最近记录不可读，原文件已保留");
    EXPECT_EQ(catalog->contents()[3].categories,
              (std::vector<UI::SymbolCategory>{{"最近使用", {}}}));
    // The notice promises that the original file is kept, so loading must not rewrite or normalise
    // it.
    EXPECT_EQ(read_file(dir.recent()), unreadable);
}

}  // namespace
}  // namespace Tesselink::Linux
