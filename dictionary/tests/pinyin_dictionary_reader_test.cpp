/*
 * Checks the parser of native pinyin dictionary images against byte images built by a fixture. A
 * small sample dictionary is built and parsed, and its texts, pool, index order and slot count are
 * compared with what went in. A table of cases then changes either the fixture before the build or
 * single fields of the finished bytes, and states whether the parser must accept the result. The
 * remaining tests cover a version whose index and pool copies stay empty, and an index with long
 * chains. The table depends on the sample's exact slots and sections, so a change to the sample
 * can alter what its cases test.
 */
#include "dictionary/pinyin_dictionary_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "dictionary/tests/user_dictionary_fixtures.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

using UserDictionaryTest::PinyinFixture;
using UserDictionaryTest::put16;
using UserDictionaryTest::put32;

// Turns units into the string form in which the parser reports texts, so that expected keys can be
// written as unit lists.
std::string text_of(std::vector<std::uint16_t> units) {
    return PinyinFixture::key_text(units);
}

// Entries 0 to 4: 甲 (5), an empty slot, 乙乙 (0, flag 0x40), 丙丙 (0, flag 0),
// 丁丁 (7, also a pool text); one more pool text.
PinyinFixture sample(std::uint32_t version = 0x0001'0002) {
    PinyinFixture f;
    f.version = version;
    // The order fixes the slot numbers that later cases write into the image, such as 2 as a chain
    // entry or 5 as the first number past the last slot.
    f.add({10}, 5);
    f.add_empty(1);
    // Frequency 0 with flag 0x40 still counts as active, while the next entry, with 0 and no flag,
    // is used but inactive.
    f.add({11, 12}, 0, 0x40);
    f.add({13, 14}, 0, 0);
    f.add({20, 21}, 7);
    // {20, 21} is both an entry and a pool text; that overlap is what gives its index record a 0
    // where the other records have 1.
    f.pool = {{20, 21}, {30, 31, 32}};
    // Two extra sections of eight bytes each, which the section table cases can damage without
    // touching dictionary data.
    f.extra = {{100, std::string(8, '\0')}, {101, std::string(8, '\0')}};
    return f;
}

bool parses(const std::string& image, PinyinDictionaryImage& out, bool keep_texts = true) {
    return parse_native_pinyin_dictionary(image.size(), UserDictionaryTest::bytes_of(image), out,
                                          keep_texts);
}

TEST(PinyinDictionaryReader, ReadsTextsPoolAndIndexOrder) {
    PinyinFixture f = sample();
    PinyinDictionaryImage image;
    ASSERT_TRUE(parses(f.build(), image));
    EXPECT_EQ(image.version, 0x0001'0002U);
    // Five slots were added, but the empty one yields no text.
    EXPECT_EQ(image.texts.size(), 4U);
    EXPECT_EQ(image.texts.at(text_of({10})), 5U);
    EXPECT_EQ(image.texts.at(text_of({13, 14})), 0U);  // used, though inactive
    EXPECT_EQ(image.active_texts, (std::unordered_set<std::string>{text_of({10}), text_of({11, 12}),
                                                                   text_of({20, 21})}));
    EXPECT_EQ(image.pool_texts,
              (std::unordered_set<std::string>{text_of({20, 21}), text_of({30, 31, 32})}));
    // Three records for four texts: the inactive entry, with frequency 0 and no flag, has no place
    // in the index.
    EXPECT_EQ(image.index_order, (std::vector<PinyinIndexRecord>{{5, 1}, {0, 1}, {7, 0}}));
    EXPECT_EQ(image.pool_table_bytes.size(), 384U);
    // The pool texts lie one after another with no separator: two units, then three.
    EXPECT_EQ(image.pool_bytes, text_of({20, 21, 30, 31, 32}));
    EXPECT_TRUE(image.lines.empty());
    EXPECT_TRUE(image.user_entries.empty());
    EXPECT_EQ(image.used_slots, 4U);

    // Without the texts: the same image but for the item table and the active texts.
    PinyinDictionaryImage lean;
    ASSERT_TRUE(parses(f.build(), lean, false));
    EXPECT_EQ(lean.version, image.version);
    // The slots are still counted when their texts are not kept.
    EXPECT_EQ(lean.used_slots, 4U);
    EXPECT_TRUE(lean.texts.empty());
    EXPECT_TRUE(lean.active_texts.empty());
    EXPECT_EQ(lean.pool_texts, image.pool_texts);
    EXPECT_EQ(lean.index_order, image.index_order);
    EXPECT_EQ(lean.pool_bytes, image.pool_bytes);
    EXPECT_EQ(lean.pool_table_bytes, image.pool_table_bytes);
}

// One change and the expected verdict. "before" edits the fixture, so the builder writes a
// consistent image around the change; "after" edits finished bytes and can break one field alone.
struct Case {
    const char* name;
    std::function<void(PinyinFixture&)> before;
    // The fixture is passed along because where and record_of give the byte positions in the built
    // image.
    std::function<void(PinyinFixture&, std::string&)> after;
    bool ok;
};

// Several values are chosen so that 32-bit arithmetic would hide the fault. An index count of
// 0x2000'0000 times 8 bytes is 2^32, which wraps to 0 and would seem to fit any section. The
// section length 0xFFFF'FFFC wraps in the same way once an offset of 4 or more is added.
TEST(PinyinDictionaryReader, StructureRules) {
    const auto none = [](PinyinFixture&) {};
    const auto keep = [](PinyinFixture&, std::string&) {};
    // The size field at byte 4 is kept in step with the new size, so a shortened image is refused
    // for being too short and not for a size mismatch. 219 is one byte less than the 220 that come
    // before the section records.
    const auto resized = [](std::string& b, std::size_t size) {
        b.resize(size);
        put32(b, 4, static_cast<std::uint32_t>(size));
    };
    // Absolute offsets of a section's data and of a group record.
    const std::vector<Case> cases{
        {"as written", none, keep, true},
        {"219 bytes", none, [&](PinyinFixture&, std::string& b) { resized(b, 219); }, false},
        {"size field one more", none,
         [](PinyinFixture&, std::string& b) {
             put32(b, 4, static_cast<std::uint32_t>(b.size() + 1));
         },
         false},
        {"size field one less", none,
         [](PinyinFixture&, std::string& b) {
             put32(b, 4, static_cast<std::uint32_t>(b.size() - 1));
         },
         false},
        {"type 0x02000002", none, [](PinyinFixture&, std::string& b) { put32(b, 32, 0x0200'0002); },
         false},
        {"version 0x00010003", none,
         [](PinyinFixture&, std::string& b) { put32(b, 36, 0x0001'0003); }, false},
        {"length field not 32", none, [](PinyinFixture&, std::string& b) { put32(b, 176, 16); },
         false},
        {"section id 127 unknown but allowed", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(100), 127); }, true},
        {"section id 128", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(100), 128); }, false},
        {"section id twice", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(101), 100); }, false},
        {"a text in two slots",
         [](PinyinFixture& f) {
             // The same units already fill a slot with frequency 7, so a different frequency does
             // not make the text a new one.
             f.add({20, 21}, 3);
         },
         keep, false},
        {"texts that differ only in length", [](PinyinFixture& f) { f.add({20}, 3); }, keep, true},
        {"unaligned offset", none,
         [](PinyinFixture& f, std::string& b) {
             // In a section record the offset stands at +4 and the length at +8. The offset counts
             // from the end of the table, 220 + 12 * 20 = 460.
             const std::uint64_t r = f.record_of(101);
             put32(b, r + 4, static_cast<std::uint32_t>(f.where[101] - (220 + 12 * 20) + 2));
             // Two bytes in and four long, the section still ends inside its old eight bytes, so
             // only the alignment is wrong.
             put32(b, r + 8, 4);
         },
         false},
        {"overlap by one byte", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(100) + 8, 9); }, false},
        // Sections 100 and 101 touch as written; here 101 grows up to the file's end.
        {"offset past the data", none,
         [](PinyinFixture& f, std::string& b) {
             // The data ends at b.size() - 460, so four more puts the start beyond it and still on
             // a multiple of four.
             put32(b, f.record_of(101) + 4,
                   static_cast<std::uint32_t>(b.size() - (220 + 12 * 20) + 4));
         },
         false},
        {"length wrapping in 32 bits", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(101) + 8, 0xFFFF'FFFC); },
         false},
        {"section 45 of 79,999 bytes", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(45) + 8, 79'999); }, false},
        {"section 45 of 79,999 bytes in 0x00010001",
         [](PinyinFixture& f) { f.version = 0x0001'0001; },
         [](PinyinFixture& f, std::string& b) {
             // 9,999 records of 8 bytes take 79,992 bytes, which fit in 79,999. Version 0x00010001
             // accepts that shorter section, while the sample's own version refuses it two cases
             // earlier.
             put32(b, f.where[44], 9'999);
             put32(b, f.record_of(45) + 8, 79'999);
         },
         true},
        {"10,001 index records", [](PinyinFixture& f) { f.version = 0x0001'0001; },
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[44], 10'001); }, false},
        {"8 x f wrapping", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[44], 0x2000'0000); }, false},
        // The record limit never refuses this one: only 8 x f against the
        // section's size does.
        {"8 x f one record past section 45 in 0x00010001",
         [](PinyinFixture& f) { f.version = 0x0001'0001; },
         [](PinyinFixture& f, std::string& b) {
             // 10,000 records need 80,000 bytes, one more than the section now holds.
             put32(b, f.where[44], 10'000);
             put32(b, f.record_of(45) + 8, 79'999);
         },
         false},
        {"section 20 short", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.record_of(20) + 8, 73'112); }, false},
        {"unit 32,026", none,
         [](PinyinFixture& f, std::string& b) { put16(b, f.where[1], 32'026); }, false},
        {"unit 32,025", none,
         [](PinyinFixture& f, std::string& b) { put16(b, f.where[1], 32'025); }, true},
        {"repeated text",
         [](PinyinFixture& f) {
             f.add({11, 12}, 3);
         },
         keep, false},
        {"repeated pool text",
         [](PinyinFixture& f) {
             f.pool.push_back({30, 31, 32});
         },
         keep, false},
        {"looping chain", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[21] + 4, 0); }, false},
        {"unreached slot", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[20], 0xFFFF'FFFF); }, false},
        {"chain to an entry past the slots", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[20], 5); }, false},
        {"bucket 100 holding a length-2 slot", none,
         [](PinyinFixture& f, std::string& b) {
             // Both writes are needed: the entry leaves bucket 446 and hangs in bucket 100, so it
             // is still reached once, but from the wrong bucket.
             put32(b, f.where[32] + 4 * 446, 0xFFFF'FFFF);
             put32(b, f.where[32] + 4 * 100, 2);
         },
         false},
        {"used count above the used slots", none,
         [](PinyinFixture&, std::string& b) { put32(b, 168, 5); }, false},
        {"group used count off by one", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[2], 2); }, false},
        // Group starts that a 32-bit product would wrap back to 0.
        {"slot group start wrapping", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[2] + 16 * 31 + 8, 0x8000'0000); },
         false},
        {"pool group start wrapping", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[37] + 12 * 31, 0x8000'0000); },
         false},
        {"pool group count above capacity", none,
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[37] + 12 * 2 + 4, 0); }, false},
        {"0x00020001 as written", [](PinyinFixture& f) { f.version = 0x0002'0001; }, keep, true},
        {"0x00020001 used slot after the first a",
         [](PinyinFixture& f) { f.version = 0x0002'0001; },
         [](PinyinFixture& f, std::string& b) {
             put16(b, f.where[1] + 2, 40);  // slot 1 of length 1
             // Filling slot 1 makes five used slots, so the count is raised from 4 to 5 to agree.
             // The refusal then has to come from the slot's position.
             put32(b, 168, 5);
         },
         false},
        {"0x00020001 pool reference past the used units",
         [](PinyinFixture& f) { f.version = 0x0002'0001; },
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[65], 2U << 24 | 4); }, false},
        {"0x00020001 index key of no slot",
         [](PinyinFixture& f) {
             f.version = 0x0002'0001;
             // The sample needs an index record here, so that there is a key to point at a slot
             // that does not exist.
             f.index_records = 1;
         },
         [](PinyinFixture& f, std::string& b) { put32(b, f.where[45], 1U << 24 | 1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PinyinFixture f = sample();
        c.before(f);
        // The image has to be built before "after" runs, since that step patches finished bytes at
        // positions taken from the fixture.
        std::string bytes = f.build();
        c.after(f, bytes);
        // Keeping the texts or not, every rule holds.
        for (const bool keep_texts : {true, false}) {
            SCOPED_TRACE(keep_texts ? "texts kept" : "texts not kept");
            PinyinDictionaryImage image;
            // A marker that differs from the version numbers used here. If it survives a refusal,
            // the parser did not write a half-read result to the caller's image.
            image.version = 77;
            EXPECT_EQ(parses(bytes, image, keep_texts), c.ok);
            if (!c.ok) {
                EXPECT_EQ(image.version, 77U);  // left as it was
            }
        }
    }
}

TEST(PinyinDictionaryReader, PooledVersionKeepsIndexOrderAndPoolCopiesEmpty) {
    PinyinFixture f = sample(0x0002'0001);
    // Two index records are present, so the empty index order below is a rule of this version and
    // not the result of an empty index.
    f.index_records = 2;
    PinyinDictionaryImage image;
    ASSERT_TRUE(parses(f.build(), image));
    EXPECT_EQ(image.texts.size(), 4U);
    EXPECT_EQ(image.pool_texts.size(), 2U);
    EXPECT_TRUE(image.index_order.empty());
    EXPECT_TRUE(image.pool_bytes.empty());
    EXPECT_TRUE(image.pool_table_bytes.empty());
}

TEST(PinyinDictionaryReader, LongChainsAcrossBuckets) {
    // More slots than buckets of the first index: chains of two.
    PinyinFixture f;
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        // With i below 20,000 the remainder is i itself and the quotient is 0, so the first unit
        // runs from 1 to 20,000 and the second stays 1. The texts are therefore distinct, and
        // their units stay under the limit of 32,025.
        f.add({static_cast<std::uint16_t>(1 + i % 30'000),
               static_cast<std::uint16_t>(1 + i / 30'000)},
              i + 1);
    }
    PinyinDictionaryImage image;
    ASSERT_TRUE(parses(f.build(), image));
    EXPECT_EQ(image.texts.size(), 20'000U);
    // A fatal check, because the next lines index into the vector.
    ASSERT_EQ(image.index_order.size(), 20'000U);
    // The frequency is i + 1 and so names the entry: 1 is entry 0 and 18,280 is entry 18,279. The
    // index is thus read bucket by bucket, following a whole chain before moving to the next
    // bucket.
    EXPECT_EQ(image.index_order[0].frequency, 1U);
    EXPECT_EQ(image.index_order[1].frequency, 18'280U);  // behind entry 0 in bucket 0
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
