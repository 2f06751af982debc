/*
 * Checks the reader of native stroke dictionaries on images built in memory, with no file
 * involved. A `StrokeFixture` lays out a well-formed image, a case changes either the fixture or
 * the finished bytes, and `parse` gathers what the reader returns. The largest test goes through
 * the header, section and count rules; others cover bucket codes, overlapping bucket ranges,
 * duplicates, the character table and bounded section reads. For the overlapping ranges the
 * engine's own reader runs on the same bytes, and both must agree.
 */
#include "dictionary/stroke_dictionary_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "dictionary/tests/user_dictionary_fixtures.h"
#include "platform/zyengine/user_dict_format.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

using UserDictionaryTest::put32;
using UserDictionaryTest::StrokeFixture;

// Record i of the section table of a fixture without exclusion sections:
// ids 1 to 5 come first, then six empty records.
constexpr std::uint64_t record(std::uint64_t i) {
    // A record is three 32-bit words: the id at +0, the offset at +4 and the length at +8. The
    // table starts at byte 196, so record 6 starts at 196 + 72 = 268.
    return 196 + 12 * i;
}

// `error` starts with a marker text, so a test can tell that a successful read did not write to
// it.
struct Parsed {
    bool ok = false;
    EntryMap entries;
    std::uint32_t decoded = 0;
    std::string error = "untouched";
};

Parsed parse(const std::string& image) {
    Parsed p;
    p.ok = parse_native_stroke_dictionary(image.size(), UserDictionaryTest::bytes_of(image),
                                          p.entries, p.decoded, p.error);
    return p;
}

// The starting point of the header and count cases. Each entry lists character indices, frequency
// and bucket: indices 1 and 2 in bucket 6 read as 一丁 with the code 一一.
StrokeFixture two_words() {
    StrokeFixture f;
    f.entries = {{{1, 2}, 10, 6}, {{3}, 20, 1}};  // 一丁 一一 ; 七 一
    return f;
}

// `before` works on the fixture, so the layout stays consistent; `after` works on the finished
// bytes, so header and sections can contradict each other.
struct Case {
    const char* name;
    std::function<void(StrokeFixture&)> before;  // shapes the fixture
    std::function<void(std::string&)> after;     // bends the written bytes
    bool ok;
    std::string message;  // on failure
    // Also checked on failure: it is the number of entries decoded before the reader gave up, and
    // 0 when a header or section rule already stopped it.
    std::uint32_t decoded = 0;
};

TEST(StrokeDictionaryReader, HeaderSectionAndCountRules) {
    const auto none = [](StrokeFixture&) {};
    const auto keep = [](std::string&) {};
    const std::vector<Case> cases{
        {"195 bytes", none, [](std::string& b) { b.resize(195); }, false, "BH 原生词库长度不足"},
        {"196 bytes pass the length check", none,
         [](std::string& b) {
             // 196 bytes is the shortest image that passes the length check. The section count of
             // 0 then makes the next check fail, and the different message shows that the first
             // one was passed.
             b.resize(196);
             put32(b, 8, 0);
         },
         false, "BH 原生词库头字段无效"},
        {"magic", none, [](std::string& b) { b[2] = 'I'; }, false, "BH 原生词库头标识或类型错误"},
        {"type", none, [](std::string& b) { put32(b, 32, 0x0B00'0003); }, false,
         "BH 原生词库头标识或类型错误"},
        {"section count 10", none, [](std::string& b) { put32(b, 8, 10); }, false,
         "BH 原生词库头字段无效"},
        {"section count 65", none, [](std::string& b) { put32(b, 8, 65); }, false,
         "BH 原生词库头字段无效"},
        {"word length 0", none, [](std::string& b) { put32(b, 52, 0); }, false,
         "BH 原生词库头字段无效"},
        {"word length 17", none, [](std::string& b) { put32(b, 52, 17); }, false,
         "BH 原生词库头字段无效"},
        {"table offset 60", none, [](std::string& b) { put32(b, 12, 60); }, false,
         "BH 原生词库头字段无效"},
        {"entry count above slots", none, [](std::string& b) { put32(b, 44, 3); }, false,
         "BH 原生词库头字段无效"},
        {"data base at the file size", none,
         [](std::string& b) { put32(b, 16, static_cast<std::uint32_t>(b.size())); }, false,
         "BH 原生词库头字段无效"},
        // A 32-bit sum would wrap back below the file size.
        {"table offset near 2^32", none, [](std::string& b) { put32(b, 12, 0xFFFF'FFF0); }, false,
         "BH 原生词库头字段无效"},
        {"id 7 one byte past the end", none,
         [](std::string& b) {
             // 196 + 12 * 11 = 328 is where section data starts, after eleven table records. An
             // offset of size - 328 - 9 with a length of 10 ends at size + 1, one byte too far.
             const std::uint32_t base = 196 + 12 * 11;
             put32(b, record(6), 7);
             put32(b, record(6) + 4, static_cast<std::uint32_t>(b.size() - base - 9));
             put32(b, record(6) + 8, 10);
         },
         false, "BH 原生词库区段越界：7"},
        {"the same record with id -1", none,
         [](std::string& b) {
             // The same extent as in the row before, but the record keeps the id -1 of an empty
             // one. Its offset and length are then not checked, and both entries decode.
             const std::uint32_t base = 196 + 12 * 11;
             put32(b, record(6) + 4, static_cast<std::uint32_t>(b.size() - base - 9));
             put32(b, record(6) + 8, 10);
         },
         true, "", 2},
        {"section offset wrapping in 32 bits", none,
         [](std::string& b) {
             // 0xFFFFFF00 + 0x200 is 0x100000100, which 32 bits would cut to 0x100, a small
             // offset. The end of the section therefore has to be computed in a wider type.
             put32(b, record(6), 7);
             put32(b, record(6) + 4, 0xFFFF'FF00);
             put32(b, record(6) + 8, 0x200);
         },
         false, "BH 原生词库区段越界：7"},
        {"count 0 without sections",
         [](StrokeFixture& f) {
             // Without entries the index sections may be missing altogether; with entries, a
             // missing section 1 is an error, as a later row shows.
             f.entries.clear();
             f.index_sections = false;
         },
         keep, true, "", 0},
        {"section 3 of 3,120 bytes", none, [](std::string& b) { put32(b, record(2) + 8, 3120); },
         false, "BH 原生词库索引区段不完整"},
        {"section 1 missing", none, [](std::string& b) { put32(b, record(0), 0xFFFF'FFFF); }, false,
         "BH 原生词库索引区段不完整"},
        {"frequency 0",
         [](StrokeFixture& f) {
             // The header counts this entry but the reader cannot enumerate it, so 3 stands
             // against 2 and the whole file is refused. A count that differs is an error, not a
             // shorter result.
             f.entries.push_back({{4}, 0, 2});
         },
         keep, false, "BH 原生词库包含无法枚举的条目（头部 3，解析到 2）", 2},
        {"index 21,004",
         [](StrokeFixture& f) {
             // One past the last character index, 21,003, which the next row shows to be valid.
             f.entries.push_back({{21'004}, 5, 2});
         },
         keep, false, "BH 原生词库包含无法枚举的条目（头部 3，解析到 2）", 2},
        {"index 21,003 decodes",
         [](StrokeFixture& f) {
             f.entries.push_back({{21'003}, 5, 2});
         },
         keep, true, "", 3},
        {"exclusion item",
         [](StrokeFixture& f) {
             // The item {3} equals the second word, so that word is left out and 1 entry remains
             // of the 2 in the header. {9, 9} matches nothing.
             f.excluded = {{3}, {9, 9}};
         },
         keep, false, "BH 原生词库包含无法枚举的条目（头部 2，解析到 1）", 1},
        {"exclusion of another length",
         [](StrokeFixture& f) {
             // An exclusion must match the whole word: {1} is only the start of {1, 2}, and {2, 1}
             // has the right length but another order. Both words stay.
             f.excluded = {{1}, {2, 1}};
         },
         keep, true, "", 2},
        // Group bases that a 32-bit product or sum would bring back to slot 0.
        {"frequency base wrapping", none,
         [](std::string& b) {
             const std::uint64_t groups =
                 196 + 12 * 11 + 8;               // section 2 follows section 1 (8 bytes)
             // 0x40000000 times 4 bytes is 2^32, which is 0 in 32 bits. In wider arithmetic the
             // base lies far outside the section, so the one-character word is lost and only the
             // other decodes.
             put32(b, groups + 12, 0x4000'0000);  // length 1: frequency base
         },
         false, "BH 原生词库包含无法枚举的条目（头部 2，解析到 1）", 1},
        {"text base wrapping", none,
         [](std::string& b) {
             const std::uint64_t groups = 196 + 12 * 11 + 8;
             // The group for length 2 follows 16 bytes after the one for length 1. 0x80000000
             // times 2 bytes per character is again 2^32, so this time the two-character word is
             // lost.
             put32(b, groups + 16 + 8, 0x8000'0000);  // length 2: text base
         },
         false, "BH 原生词库包含无法枚举的条目（头部 2，解析到 1）", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeFixture f = two_words();
        c.before(f);
        // The order matters: `before` must run ahead of the build, and `after` needs the finished
        // image because some cases compute offsets from its size.
        std::string image = f.build();
        c.after(image);
        const Parsed p = parse(image);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.decoded, c.decoded);
        if (c.ok) {
            EXPECT_EQ(p.error, "untouched");
        } else {
            EXPECT_EQ(p.error, c.message);
            // Entries decoded before the failure are not handed out, even where `decoded` is above
            // 0.
            EXPECT_TRUE(p.entries.empty());
        }
    }
}

TEST(StrokeDictionaryReader, BucketsGiveTheirCodes) {
    StrokeFixture f;
    // Buckets are numbered by code length: 1 to 5 for one stroke, 6 to 30 for two, 31 to 155 for
    // three and 156 to 780 for four. Within a length the first stroke changes fastest: 157 is one
    // past 一一'一一, hence 丨一'一一. An apostrophe follows the second stroke when more come after it.
    const std::vector<std::pair<std::uint32_t, std::u16string>> buckets{
        {1, u"一"},    {5, u"乛"},       {6, u"一一"},        {7, u"丨一"},
        {30, u"乛乛"}, {31, u"一一'一"}, {157, u"丨一'一一"}, {780, u"乛乛'乛乛"}};
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        // A different character for each bucket keeps the keys apart, so the number of entries
        // must equal the number of buckets.
        f.entries.push_back({{static_cast<std::uint16_t>(10 + i)}, 3, buckets[i].first});
    }
    const Parsed p = parse(f.build());
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.entries.size(), buckets.size());
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const std::u16string word(1, stroke_table_char(10 + i));
        EXPECT_TRUE(p.entries.contains(EntryKey{word, buckets[i].second})) << buckets[i].first;
        EXPECT_EQ(stroke_bucket_code(buckets[i].first), buckets[i].second);
    }
}

// Bucket ranges that overlap would let a small file decode its entries once
// per bucket: both our reader and the engine's refuse them, and read the
// same file with ordered ranges whole.
TEST(StrokeDictionaryReader, OverlappingBucketRangesAreRefusedByBothReaders) {
    constexpr std::uint32_t kEntries = 2000;
    StrokeFixture f;
    // The two indices split i into i % 1000 and i / 1000, so all 2000 words differ; i = 1999 gives
    // 1009 and 11. All go into bucket 1.
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        f.entries.push_back(
            {{static_cast<std::uint16_t>(10 + i % 1000), static_cast<std::uint16_t>(10 + i / 1000)},
             5,
             1});
    }
    const std::string ordered = f.build();
    const auto engine_reads = [](const std::string& image) {
        return ZY_W::UserDict::read_stroke_dictionary(UserDictionaryTest::bytes_of(image),
                                                      image.size());
    };
    const Parsed whole = parse(ordered);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(whole.decoded, kEntries);
    const auto engine_whole = engine_reads(ordered);
    ASSERT_TRUE(engine_whole);
    EXPECT_EQ(engine_whole->size(), kEntries);

    struct Row {
        const char* name;
        std::function<std::uint32_t(std::uint32_t)> start;  // of bucket 1 to 780
    };
    // A bucket runs from its own start to the start of the next one. In the first row bucket 1
    // covers 0 to 2000 and so does bucket 3. In the second, bucket 3 starts at 1999 and covers the
    // last entry again, so an overlap of one entry is enough.
    const Row rows[] = {
        {"every odd bucket spans all entries",
         [](std::uint32_t j) { return j % 2 ? 0 : kEntries; }},
        {"two buckets share one entry",
         [](std::uint32_t j) { return j == 1   ? 0
                                      : j == 3 ? kEntries - 1
                                               : kEntries; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the bucket starts in section 3 are replaced; words, codes and frequencies stay as
        // in the image that both readers accepted above.
        std::string crafted = ordered;
        for (std::uint32_t j = 1; j <= 780; ++j)
            put32(crafted, f.where.at(3) + 4ULL * j, row.start(j));
        const Parsed p = parse(crafted);
        EXPECT_FALSE(p.ok);
        EXPECT_TRUE(p.entries.empty());
        EXPECT_FALSE(engine_reads(crafted).has_value());
    }
}

// The larger frequency stands in the middle, so keeping the first or the last one would both fail.
// `decoded` counts records, 3, while the map has one key.
TEST(StrokeDictionaryReader, DuplicatesKeepTheLargerFrequencyAndCountTwice) {
    StrokeFixture f;
    f.entries = {{{1, 2}, 5, 6}, {{1, 2}, 9, 6}, {{1, 2}, 4, 6}};
    const Parsed p = parse(f.build());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.decoded, 3U);
    ASSERT_EQ(p.entries.size(), 1U);
    EXPECT_EQ(p.entries.begin()->second, 9U);
    EXPECT_EQ(p.entries.begin()->first, (EntryKey{u"一丁", u"一一"}));
}

TEST(StrokeDictionaryReader, CharacterTableEdges) {
    // The pairs sit at the edges of the table's ranges. Indices 1 to 20,902 run from 0x4E00 to
    // 0x9FA5 and 20,903 to 20,982 from 0xE815 to 0xE864, both without gaps. From 20,983 on a fixed
    // offset no longer works: ten indices further the character is 231 higher.
    const std::vector<std::pair<std::uint32_t, char16_t>> table{
        {0, 0x3007},      {1, 0x4E00},      {20'902, 0x9FA5}, {20'903, 0xE815},
        {20'982, 0xE864}, {20'983, 0xF92C}, {20'993, 0xFA13}, {21'003, 0xFA29}};
    for (auto [index, unit] : table) {
        EXPECT_EQ(stroke_table_char(index), unit) << index;
    }
}

TEST(StrokeDictionaryReader, SectionReadsStayInsideSectionAndImage) {
    const std::string image(64, '\x01');
    // With a base of 8 the section covers bytes 16 to 32 of the 64. A read of 4 at 12 ends exactly
    // at its length of 16 and is allowed, while one at 13 would end at 17 and gives all ones
    // instead.
    const SectionExtent s{8, 16};
    EXPECT_EQ(read_section_word(image, 8, s, 0, 4), 0x0101'0101U);
    EXPECT_EQ(read_section_word(image, 8, s, 12, 4), 0x0101'0101U);
    EXPECT_EQ(read_section_word(image, 8, s, 13, 4), 0xFFFF'FFFFU);  // past the section
    EXPECT_EQ(read_section_word(image, 8, s, 14, 2), 0x0101U);
    // Inside the section, but 44 + 8 + 12 + 4 = 68 is past the 64 bytes of the image.
    EXPECT_EQ(read_section_word(image, 44, s, 12, 4), 0xFFFF'FFFFU);  // past the image
    EXPECT_EQ(read_section_word(image, 8, {0xFFFF'FFF0, 0x20}, 0, 4), 0xFFFF'FFFFU);
    SectionMap map{{3, {4, 8}}};
    EXPECT_EQ(find_section(map, 3).length, 8U);
    // An absent section gives an empty extent instead of an error.
    EXPECT_EQ(find_section(map, 4).offset, 0U);
    EXPECT_EQ(find_section(map, 4).length, 0U);
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
