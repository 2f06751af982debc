// Reading user dictionary files back through the engine's file manager and
// our own layout readers, over files the engine wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "dictionary/synced_text.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "dictionary/tests/user_dictionary_fixtures.h"
#include "dictionary/user_dictionary_readers.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

namespace fs = std::filesystem;
using UserDictionaryTest::CountingKeepGoing;
using UserDictionaryTest::UserDictionaryDataRoot;
using UserDictionaryTest::write_dictionary;

// Answers yes to every question, for reads that are not about being stopped.
const KeepGoing kAlways = [] { return true; };

// The map a reader should give for these items. A plain type keeps neither code nor frequency, so
// its value is 0 under an empty code. The type must have a row, as the lookup's result is used
// unchecked. Items equal in phrase and code share one key, and the last of them sets the
// frequency.
EntryMap entries_of(std::int32_t type, const std::vector<ZY_W::ZYDictItem>& items) {
    const bool plain = find_user_dictionary_type(type)->plain_entries != 0;
    EntryMap out;
    for (const auto& item : items) {
        out[{Storage::decode_utf8_lossy(item.phrase, false),
             plain ? u"" : Storage::decode_utf8_lossy(item.code, false)}] =
            plain ? 0 : static_cast<std::uint32_t>(item.frequency);
    }
    return out;
}

TEST(UserDictionaryReaders, EveryTypeOfAFilledRootReadsAsTheEngineWroteIt) {
    UserDictionaryDataRoot root;
    root.fill();
    for (const auto& type : user_dictionary_types) {
        SCOPED_TRACE(type.snapshot_name);
        EntryMap entries;
        ASSERT_TRUE(export_dictionary_file(root.path_of(type.type), type, entries, kAlways));
        if (type.type == kPinyinType) {
            // Every word the session was given, with its learning order.
            EXPECT_EQ(entries, (EntryMap{{{u"你好", u"ni'hao"}, 1},
                                         {{u"世界", u"shi'jie"}, 2},
                                         {{u"中国", u"zhong'guo"}, 3},
                                         {{u"人", u"ren"}, 4}}));
            continue;
        }
        std::vector<ZY_W::ZYDictItem> items;
        // Items of other types are left out, so a type with no seeded item would have to read back
        // empty.
        for (const auto& seeded : UserDictionaryTest::seeded_items()) {
            if (seeded.type == type.type) {
                items.push_back(seeded.item);
            }
        }
        EXPECT_EQ(entries, entries_of(type.type, items));
    }
    // The engine's pinyin text lived only while it was read.
    for (const auto& entry : fs::directory_iterator(root.engine_dir())) {
        // The snapshot's path is the dictionary's path plus this suffix, so a leftover would lie
        // beside its dictionary.
        EXPECT_FALSE(entry.path().string().ends_with(kPinyinSnapshotSuffix)) << entry.path();
    }
}

TEST(UserDictionaryReaders, PinyinFileWithoutRecordsReadsEmptyWithoutASnapshotFile) {
    UserDictionaryDataRoot root;
    const fs::path path = root.base() / "pyuser.lexon";
    fs::copy_file(root.built("pyuser.lexon"), path);
    // Anything trying to create the snapshot text here would fail.
    fs::create_directory(path.string() + std::string(kPinyinSnapshotSuffix));
    PinyinDictionaryImage image;
    ASSERT_TRUE(export_pinyin_dictionary(path, image, kAlways));
    // Success, two empty maps and the untouched directory belong together: a file without records
    // must be answered without going near the snapshot path.
    EXPECT_TRUE(image.lines.empty());
    EXPECT_TRUE(image.user_entries.empty());
    EXPECT_TRUE(fs::is_directory(path.string() + std::string(kPinyinSnapshotSuffix)));
}

TEST(UserDictionaryReaders, PinyinSnapshotInTheWayFailsAndStays) {
    UserDictionaryDataRoot root;
    const fs::path path = root.base() / "pyuser.lexon";
    write_dictionary(path, kPinyinType, {{"你好", "ni'hao", 5}});
    const fs::path snapshot = path.string() + std::string(kPinyinSnapshotSuffix);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // export runs.
    std::ofstream(snapshot) << "left by someone";
    PinyinDictionaryImage image;
    EXPECT_FALSE(export_pinyin_dictionary(path, image, kAlways));
    // An export must not delete a file it did not create, even though it removes its own snapshot
    // after a good run.
    EXPECT_TRUE(fs::exists(snapshot));
    fs::remove(snapshot);
    // Removing the file is the one change between the two runs, so success here ties the earlier
    // failure to it. A second image keeps the first run out of the comparison.
    PinyinDictionaryImage again;
    ASSERT_TRUE(export_pinyin_dictionary(path, again, kAlways));
    EXPECT_EQ(again.user_entries, (EntryMap{{{u"你好", u"ni'hao"}, 5}}));
    EXPECT_FALSE(fs::exists(snapshot));
}

// The line walk over the engine's text against three records, the middle one
// the engine keeps for itself.
TEST(PinyinSnapshotText, LinesMustAgreeWithRecordsAndItems) {
    // 乙, the middle record, has no item. Its line must still be in the text, and it shows up in
    // `lines` but not in `user_entries`.
    const std::vector<PinyinEngineItem> items = {{u"甲", u"jia", 5}, {u"丙", u"bing", 9}};
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<PinyinEngineItem> items;
        bool ok;
    };
    // The base text: one line per record, with phrase, pinyin and number between tabs. The cases
    // vary either this text or the items, so a failing row points at one rule.
    const std::u16string good = u"甲\tjia\t5\n乙\tyi\t7\n丙\tbing\t9\n";
    const Case cases[] = {
        {"as the engine writes it", good, items, true},
        {"no final line end", u"甲\tjia\t5\n乙\tyi\t7\n丙\tbing\t9", items, true},
        {"empty lines between", u"\n甲\tjia\t5\n\n\n乙\tyi\t7\n丙\tbing\t9\n\n", items, true},
        {"a signed number", u"甲\tjia\t+5\n乙\tyi\t7\n丙\tbing\t9\n", items, true},
        {"a third tab", u"甲\tjia\t5\tx\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"one tab only", u"甲\tjia5\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"an empty phrase", u" \tjia\t5\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"an empty pinyin", u"甲\t\u3000\t5\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"another number", u"甲\tjia\t6\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"not a number", u"甲\tjia\tfive\n乙\tyi\t7\n丙\tbing\t9\n", items, false},
        {"a repeated phrase and pinyin", u"甲\tjia\t5\n甲\tjia\t7\n丙\tbing\t9\n", items, false},
        {"a line too many", good + u"丁\tding\t1\n", items, false},
        {"a line too few", u"甲\tjia\t5\n乙\tyi\t7\n", items, false},
        {"an item of other pinyin", good, {{u"甲", u"jie", 5}, items[1]}, false},
        {"an item of other frequency", good, {items[0], {u"丙", u"bing", 8}}, false},
        {"an item left over", good, {items[0], items[1], {u"丁", u"ding", 1}}, false},
        {"an item missing", good, {items[0]}, false},
    };
    // Keeping the lines or not, every line is checked the same way.
    for (const bool keep_lines : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keep_lines ? "" : ", lines not kept"));
            PinyinDictionaryImage image;
            // One pair per line, in order: the number the line must show, then 1 where an item
            // belongs to the record and 0 for 乙. A first line with 6 instead of 5 therefore fails.
            image.index_order = {{5, 1}, {7, 0}, {9, 1}};
            ASSERT_EQ(match_pinyin_snapshot(c.text, c.items, image, kAlways, keep_lines), c.ok);
            if (c.ok) {
                // Without kept lines the map stays empty, yet the verdict and `user_entries` must
                // come out the same.
                EXPECT_EQ(image.lines, keep_lines ? (EntryMap{{{u"甲", u"jia"}, 5},
                                                              {{u"乙", u"yi"}, 7},
                                                              {{u"丙", u"bing"}, 9}})
                                                  : EntryMap{});
                EXPECT_EQ(image.user_entries,
                          (EntryMap{{{u"甲", u"jia"}, 5}, {{u"丙", u"bing"}, 9}}));
            }
        }
    }
}

TEST(PinyinSnapshotText, BytesMustBeWholeUnitsWithoutUnpairedSurrogates) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::u16string> text;
    };
    // Lengths are spelled out because a string built from the bare literal would end at its first
    // zero byte. Units have the low byte first: 3D D8 00 DE is D83D DE00, the pair for U+1F600. FF
    // FE is dropped at the very start, but later on it is kept as U+FEFF.
    const Case cases[] = {
        {"with a byte-order mark", std::string("\xFF\xFE\x32\x75\x0A\x00", 6), u"甲\n"},
        {"without one", std::string("\x32\x75", 2), u"甲"},
        {"a pair", std::string("\x3D\xD8\x00\xDE", 4), u"\U0001F600"},
        {"odd length", std::string("\x32\x75\x0A", 3), std::nullopt},
        {"a lone high surrogate", std::string("\x3D\xD8\x41\x00", 4), std::nullopt},
        {"a lone low surrogate", std::string("\x41\x00\x00\xDE", 4), std::nullopt},
        {"a high surrogate last", std::string("\x41\x00\x3D\xD8", 4), std::nullopt},
        {"two high surrogates before a low one", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6),
         std::nullopt},
        {"two pairs", std::string("\x3D\xD8\x00\xDE\x3D\xD8\x01\xDE", 8), u"\U0001F600\U0001F601"},
        {"nothing", std::string(), u""},
        {"a byte-order mark alone", std::string("\xFF\xFE", 2), u""},
        {"a byte-order mark later is text", std::string("\x32\x75\xFF\xFE", 4), u"甲\uFEFF"},
        {"a big-endian mark is text", std::string("\xFE\xFF", 2), u"\uFFFE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string text;
        // No value stands for a refusal, which is not the same as an empty text: no bytes at all
        // decode successfully to "".
        ASSERT_EQ(decode_pinyin_snapshot(c.bytes, text), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(text, *c.text);
        }
    }
}

TEST(UserDictionaryReaders, EnglishItemsDifferingOnlyByTabAndSpaceFailTheCount) {
    UserDictionaryDataRoot root;
    const fs::path path = root.base() / "enuser.lexon";
    // A tab inside a phrase reads back as a space, so both items become "new word": two items in
    // the file but one key in the map, and the read fails on the difference.
    write_dictionary(path, kEnglishType, {{"new\tword", "", 0}, {"new word", "", 0}});
    EntryMap entries;
    EXPECT_FALSE(export_dictionary_file(path, user_dictionary_types[1], entries, kAlways));

    fs::remove(path);
    // The same tab does no harm once the other phrase is distinct: two items give two keys.
    write_dictionary(path, kEnglishType, {{"new\tword", "", 0}, {"other word", "", 0}});
    ASSERT_TRUE(export_dictionary_file(path, user_dictionary_types[1], entries, kAlways));
    EXPECT_EQ(entries, (EntryMap{{{u"new word", u""}, 0}, {{u"other word", u""}, 0}}));
}

TEST(UserDictionaryReaders, StrokeFileMustHoldTheCountItsLayoutAnnounces) {
    UserDictionaryDataRoot root;
    const fs::path path = root.base() / "bhuser_v0.1.lexon";
    UserDictionaryTest::StrokeFixture fixture;
    // The fields are text, frequency and bucket. Units 0 and 1 lead to different entries, so the
    // map reaches the 2 that the header announces.
    fixture.entries = {{{0}, 5, 1}, {{1}, 6, 2}};
    std::ofstream(path, std::ios::binary) << fixture.build();
    EntryMap entries;
    ASSERT_TRUE(read_stroke_dictionary(path, entries, kAlways));
    EXPECT_EQ(entries.size(), 2U);

    // `build()` counts the list and still announces 2, but both entries end in one key, which
    // leaves the map one short.
    fixture.entries = {{{0}, 5, 1}, {{0}, 5, 1}};  // one entry laid out twice
    std::ofstream(path, std::ios::binary | std::ios::trunc) << fixture.build();
    EXPECT_FALSE(read_stroke_dictionary(path, entries, kAlways));
}

// Every question the readers ask may end them; only a run asked to the end
// succeeds.
TEST(UserDictionaryReaders, KeepGoingFalseAtAnyQuestionFailsTheRead) {
    UserDictionaryDataRoot root;
    root.fill();
    for (const auto& type : user_dictionary_types) {
        SCOPED_TRACE(type.snapshot_name);
        // This run counts the questions. The refusing runs below rely on the same file asking the
        // same number again.
        CountingKeepGoing counting;
        EntryMap entries;
        ASSERT_TRUE(
            export_dictionary_file(root.path_of(type.type), type, entries, counting.predicate()));
        const std::uint64_t questions = *counting.asked;
        // With no question at all the loop below would pass without testing anything.
        ASSERT_GT(questions, 0U);
        // Questions are numbered from 1 and the last is included, so a refusal that comes after
        // all entries were read must still fail the read.
        for (std::uint64_t n = 1; n <= questions; ++n) {
            SCOPED_TRACE(n);
            CountingKeepGoing refusing;
            refusing.refuse_at = n;
            EXPECT_FALSE(export_dictionary_file(root.path_of(type.type), type, entries,
                                                refusing.predicate()));
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
