/*
 * Checks the text form of a user dictionary in both directions, along with the small text
 * functions and the type table. `parse` turns tab-separated lines into an `EntryMap`, with rules
 * that depend on the dictionary type, and names the first line it refuses. `format_synced_text`
 * writes such a map out again, and a round trip ties the two together: what is written must read
 * back as the same map. The remaining tests cover number parsing, trimming, the decoding of engine
 * text, type lookup and path containment.
 */
#include "dictionary/synced_text.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "dictionary/stroke_dictionary_reader.h"
#include "dictionary/tests/user_dictionary_fixtures.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

// `error` and `lines` start with values the parser would not produce here, so the tests see
// whether it wrote to them or left them alone.
struct Parsed {
    bool ok = false;
    EntryMap entries;
    std::string error = "untouched";
    std::uint32_t lines = 99;
};

Parsed parse(std::string_view text, std::int64_t type) {
    Parsed p;
    p.ok = parse_synced_text(text.size(), text.data(), type, p.entries, p.error, &p.lines);
    return p;
}

// An empty `error` marks a case that must succeed; `entries` is compared only then.
struct Case {
    const char* name;
    std::string text;
    std::int64_t type;
    std::string error;   // empty: success
    EntryMap entries{};  // on success
};

TEST(SyncedText, ReadsLinesOrNamesTheFirstBadOne) {
    const std::vector<Case> cases{
        {"empty", "", kPinyinType, "同步词库文本为空"},
        {"byte-order mark only", "\xEF\xBB\xBF", kPinyinType, "同步词库文本为空"},
        {"line ends only", "\r\n\n\r", kPinyinType, "同步词库文本为空"},
        {"type 0x02000002", "a\tb\t1\n", 0x0200'0002, "不支持的用户词库类型"},
        {"blank first line", "\n你好\tni'hao\n", kPinyinType,
         "第 1 行字段数错误：期望 3 列，实际 2 列"},
        {"spaces only", "   \n", kPinyinType, "第 1 行字段数错误：期望 3 列，实际 1 列"},
        {"second line bad", "a\tb\t1\r\nc\td\n", kPinyinType,
         "第 2 行字段数错误：期望 3 列，实际 2 列"},
        {"empty word", " \u3000\tb\t1", kPinyinType, "第 1 行词条为空"},
        {"empty code", "a\t  \t1", kPinyinType, "第 1 行编码为空"},
        {"frequency +7", "a\tb\t+7", kPinyinType, "", {{{u"a", u"b"}, 7}}},
        {"frequency with spaces", "a\tb\t 7 ", kPinyinType, "", {{{u"a", u"b"}, 7}}},
        {"frequency -1", "a\tb\t-1", kPinyinType, "第 1 行词频无效"},
        {"frequency 7a", "a\tb\t7a", kPinyinType, "第 1 行词频无效"},
        {"frequency empty", "a\tb\t", kPinyinType, "第 1 行词频无效"},
        {"frequency 4294967296", "a\tb\t4294967296", kPinyinType, "第 1 行词频无效"},
        {"frequency 4294967295",
         "a\tb\t4294967295",
         kPinyinType,
         "",
         {{{u"a", u"b"}, 4'294'967'295U}}},
        {"duplicates 5 and 9", "a\tb\t5\ra\tb\t9\na\tb\t2\n", kWubiType, "", {{{u"a", u"b"}, 9}}},
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF你好\t ni'hao\t3\r\n",
         kPinyinType,
         "",
         {{{u"你好", u"ni'hao"}, 3}}},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF\tb\t1", kPinyinType, "", {{{u"a\uFFFD", u"b"}, 1}}},
        {"word-only fields",
         "example.com\t\nuser@mail\tanything\n",
         kWebsiteType,
         "",
         {{{u"example.com", u""}, 0}, {{u"user@mail", u""}, 0}}},
        {"word-only with three fields", "a\t0\t1", kMailType,
         "第 1 行字段数错误：期望 2 列，实际 3 列"},
        {"stroke 12345", "字\t12345\t1", kStrokeType, "第 1 行笔画编码长度超过 4 位"},
        {"stroke 12x", "字\t12x\t1", kStrokeType, "第 1 行笔画编码不是引擎支持的 1-5 笔画"},
        {"stroke 1234x", "字\t1234x\t1", kStrokeType, "第 1 行笔画编码长度超过 4 位"},
        {"stroke apostrophes only", "字\t'''\t1", kStrokeType,
         "第 1 行笔画编码不是引擎支持的 1-5 笔画"},
        {"stroke 一2'丿", "字\t一2'丿\t1", kStrokeType, "", {{{u"字", u"一丨'丿"}, 1}}},
        {"stroke 1'2'3 and 12",
         "字\t1'2'3\t1\n子\t12\t2",
         kStrokeType,
         "",
         {{{u"字", u"一丨'丿"}, 1}, {{u"子", u"一丨"}, 2}}},
        {"stroke text passes unchanged",
         "字\t一丨'丿丶\t4",
         kStrokeType,
         "",
         {{{u"字", u"一丨'丿丶"}, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text, c.type);
        EXPECT_EQ(p.ok, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(p.error, "untouched");
            EXPECT_EQ(p.entries, c.entries);
        } else {
            EXPECT_EQ(p.error, c.error);
            // A failure resets the line counter to 0, also when earlier lines were good.
            EXPECT_EQ(p.lines, 0U);
        }
    }
}

TEST(SyncedText, CountsNonEmptyLinesAndKeepsEarlierEntriesOnFailure) {
    Parsed p = parse("a\tb\t1\n\n\nc\td\t2\n", kPinyinType);
    ASSERT_TRUE(p.ok);
    // Two lines carry text; the blank ones between them are not counted.
    EXPECT_EQ(p.lines, 2U);
    p = parse("a\tb\t1\nc\td\tx\n", kPinyinType);
    EXPECT_FALSE(p.ok);
    // The entry from the good first line stays in the map after the second one fails, so callers
    // must look at the result before using the map.
    EXPECT_EQ(p.entries, (EntryMap{{{u"a", u"b"}, 1}}));
    EntryMap map{{{u"old", u""}, 1}};
    std::string error;
    // The map is cleared first: with "old" kept, its size would be 2. The line counter may be left
    // out.
    EXPECT_TRUE(parse_synced_text(6, "a\tb\t1\n", kPinyinType, map, error));  // no counter
    EXPECT_EQ(map.size(), 1U);
}

TEST(SyncedText, WritesTheWriterForm) {
    EXPECT_EQ(format_synced_text({}, false), "");
    // Lines come out in key order, a before b. The plain form drops the code and writes just word
    // and frequency.
    EXPECT_EQ(format_synced_text({{{u"b", u""}, 0}, {{u"a", u""}, 0}}, true), "a\t0\nb\t0\n");
    EXPECT_EQ(format_synced_text({{{u"你好", u"ni'hao"}, 12}}, false), "你好\tni'hao\t12\n");
    // An unpaired surrogate is left out.
    EXPECT_EQ(format_synced_text({{{std::u16string(u"x") + char16_t(0xD800), u"c"}, 1}}, false),
              "x\tc\t1\n");
}

// Every map that a reader gives formats to a text that reads back as the
// same map, also when a field from the engine held TAB, CR or LF.
TEST(SyncedText, FormatThenParseGivesTheSameMap) {
    struct RoundTrip {
        const char* name;
        std::int64_t type;
        EntryMap entries;
    };
    EntryMap stroke_map;
    {
        UserDictionaryTest::StrokeFixture f;
        // Reaches the limits of the stroke format: character index 0, the last index 21,003 and
        // the last bucket 780.
        f.entries = {
            {{1, 2}, 10, 6}, {{0}, 20, 1}, {{21'003, 20'903}, 3, 780}, {{5, 6, 7}, 9, 157}};
        const std::string& image = f.build();
        std::uint32_t decoded = 0;
        std::string error;
        ASSERT_TRUE(parse_native_stroke_dictionary(
            image.size(), UserDictionaryTest::bytes_of(image), stroke_map, decoded, error))
            << error;
    }
    EntryMap from_text;
    {
        std::string error;
        // An ideographic space inside a word and a byte-order mark away from the start of the text
        // are content and must survive; only at the very start is the mark dropped.
        const std::string text = "词\u3000语\tci' yu\t1\nz\t\xEF\xBB\xBFq\t0\n";
        ASSERT_TRUE(parse_synced_text(text.size(), text.data(), kPinyinType, from_text, error));
    }
    // In the row with U+FEFF the mark belongs to the first word, so it lands at the start of the
    // text, where the parser drops a byte-order mark. The word must still come back whole.
    const std::vector<RoundTrip> trips{
        {"stroke file", kStrokeType, stroke_map},
        {"synced text", kPinyinType, from_text},
        {"engine CR inside a phrase", kPinyinType, {{{u"a\rb", u"a'b"}, 1}}},
        {"engine TAB and LF inside", kWubiType, {{{u"a\tb", u"c\nd"}, 2}}},
        {"first word with U+FEFF", kPinyinType, {{{u"\uFEFFx", u"y"}, 3}}},
        {"word-only", kEnglishType, {{{u"hello", u""}, 0}, {{u"world", u""}, 0}}},
    };
    for (const auto& t : trips) {
        SCOPED_TRACE(t.name);
        // The column form follows from the type, as it does in the parser; a mismatch would fail
        // on the number of fields.
        const std::string text =
            format_synced_text(t.entries, find_user_dictionary_type(t.type)->plain_entries != 0);
        Parsed p = parse(text, t.type);
        ASSERT_TRUE(p.ok) << p.error;
        // TAB, CR and LF separate fields and lines, so inside a field each turns into one space:
        // "a\tb" comes back as "a b". Everything else must be unchanged.
        EntryMap expected;
        for (const auto& [key, frequency] : t.entries) {
            EntryKey clean = key;
            for (auto* field : {&clean.word, &clean.code}) {
                for (char16_t& c : *field) {
                    c = (c == u'\t' || c == u'\r' || c == u'\n') ? u' ' : c;
                }
            }
            expected[clean] = frequency;
        }
        EXPECT_EQ(p.entries, expected);
    }
}

TEST(SyncedText, SmallTextOperations) {
    struct Number {
        std::u16string text;
        bool negatives;
        bool ok;
        std::uint32_t value;
    };
    // Spaces around the number are trimmed, also Unicode ones, but not inside it, and a full-width
    // digit is no digit. With `negatives` the range reaches down to -2147483648 and the value is
    // stored as its 32-bit pattern, so -1 gives 0xFFFFFFFF. A sign without digits fails.
    const std::vector<Number> numbers{
        {u"0", false, true, 0},
        {u"+7", false, true, 7},
        {u" 7 ", false, true, 7},
        {u"\u30007\u2028", false, true, 7},
        {u"-1", false, false, 0},
        {u"-1", true, true, 0xFFFF'FFFF},
        {u"-2147483648", true, true, 0x8000'0000},
        {u"-2147483649", true, false, 0},
        {u"4294967295", false, true, 0xFFFF'FFFF},
        {u"4294967296", false, false, 0},
        {u"99999999999999999999", false, false, 0},
        {u"+", false, false, 0},
        {u"-", true, false, 0},
        {u"", false, false, 0},
        {u"1 2", false, false, 0},
        {u"１", false, false, 0},
    };
    for (const auto& n : numbers) {
        std::uint32_t value = 12345;
        EXPECT_EQ(parse_decimal_u32(n.text.size(), n.text.data(), value, n.negatives), n.ok)
            << Storage::encode_utf8(n.text);
        if (n.ok) {
            EXPECT_EQ(value, n.value);
        }
    }
    const std::u16string spaced = u"\u0085\u00A0 a b\u205F\u3000";
    // The result is the length followed by a pointer. Only the ends are trimmed, so the space
    // between a and b stays.
    auto [count, data] = trim_space_view(spaced.size(), spaced.data());
    EXPECT_EQ(std::u16string(data, count), u"a b");
    const std::u16string blank = u" \t\u1680";
    EXPECT_EQ(trim_space_view(blank.size(), blank.data()).first, 0U);

    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the "a" would become part of it.
    const std::string engine =
        "\xEF\xBB\xBF"
        "a\tb\r\nc\xFF";
    // The mark at the start is dropped, and TAB, CR and LF each give one space, hence two before
    // the c.
    EXPECT_EQ(decode_engine_text(engine.size(), engine.data()), u"a b  c\uFFFD");
}

TEST(UserDictionaryTypes, TableLooksUpOnlyTheSixTypes) {
    ASSERT_EQ(user_dictionary_types.size(), 6U);
    EXPECT_EQ(user_dictionary_types[2].type, 184'549'378);
    EXPECT_EQ(find_user_dictionary_type(0x0C00'0003)->relative_path, "dict/wubi/wbuser.lexon");
    EXPECT_EQ(find_user_dictionary_type(0x0500'0002)->snapshot_name, "mail_v0.1.lexon__.txt");
    EXPECT_EQ(find_user_dictionary_type(0x0200'0002), nullptr);
    // Cut to 32 bits this would be 0x02000001, so the lookup has to compare the full 64-bit value.
    EXPECT_EQ(find_user_dictionary_type(0x1'0200'0001), nullptr);
    // An empty or relative root contains nothing. A root contains itself, and ".." is resolved
    // before the comparison, so "/tmp/../etc" counts as "/etc".
    EXPECT_FALSE(within_root("", "/tmp"));
    EXPECT_FALSE(within_root("tmp", "tmp/a"));
    EXPECT_TRUE(within_root("/tmp", "/tmp"));
    EXPECT_FALSE(within_root("/tmp", "/tmp/../etc"));
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
