// The engine's dictionary file manager as user dictionary staging relies on
// it, and the files it writes read back by our own readers.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include "common/utf8.h"
#include "dictionary/pinyin_dictionary_reader.h"
#include "dictionary/stroke_dictionary_reader.h"
#include "dictionary/tests/dictionary_test_files.h"
#include "dictionary/user_dictionary_types.h"
#include "platform/zyengine/syllable_table.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

using ZY_W::ZYDictFileMgr;
using ZY_W::ZYDictItem;

// Writes user dictionary files through the engine's ZYDictFileMgr and checks what comes back, both
// from the engine and from the project's own parsers. Generators build predictable items,
// write_with_engine inserts and saves them, and the parameterised tests compare the parsed file
// with the items at several sizes. The remaining tests drive the manager directly: once through
// its calls for each user type, and once through a long run of inserts and deletes that checks the
// order of the list. A manager comes from open_manager and ends in close_dictionary_file, also
// when opening fails.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns null when the file cannot be opened, after handing the manager to close_dictionary_file.
// On success the caller owns it and must close it the same way. A missing file opens only when
// writable, and then starts empty.
std::unique_ptr<ZYDictFileMgr> open_manager(const std::filesystem::path& path, std::int32_t type,
                                            bool writable) {
    auto manager = std::make_unique<ZYDictFileMgr>();
    if (!open_dictionary_file(*manager, path.string(), type, writable)) {
        close_dictionary_file(std::move(manager));
        return nullptr;
    }
    return manager;
}

// Asks for at least one item, so the requested count stays positive for an empty dictionary.
std::vector<ZYDictItem> all_items(const ZYDictFileMgr& manager) {
    return manager.GetItemData(0, std::max(manager.GetItemSum(), 1));
}

// Entry i has 1 + i % 16 characters; its first character and syllable keep
// every entry distinct.
std::vector<ZYDictItem> pinyin_items(std::size_t count) {
    const auto syllables = static_cast<std::uint32_t>(ZY_W::Pinyin::syllable_count());
    std::vector<ZYDictItem> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string phrase;
        std::vector<ZY_W::Pinyin::SyllableId> ids;
        for (std::uint32_t j = 0; j <= i % 16; ++j) {
            // The first character repeats every 20,000 entries, and the first syllable then moves
            // on by one. Entries 0 and 20,000 both consist of U+4E00 alone but have syllables 0
            // and 1. Entry 17 has two characters, U+4E11 and U+4E18.
            phrase.push_back(
                static_cast<char16_t>(0x4E00 + (j == 0 ? i % 20'000 : (i + 7 * j) % 20'900)));
            ids.push_back(
                static_cast<ZY_W::Pinyin::SyllableId>((j == 0 ? i / 20'000 : i + j) % syllables));
        }
        // Every seventh entry, beginning with entry 0, has frequency 0, so the tests also cover
        // words stored with no count.
        items.push_back({Storage::encode_utf8(phrase), ZY_W::UserDict::pinyin_code(ids),
                         static_cast<std::int32_t>(i % 7 == 0 ? 0 : i)});
    }
    return items;
}

std::vector<ZYDictItem> stroke_items(std::size_t count) {
    std::vector<ZYDictItem> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string phrase;
        for (std::uint32_t j = 0; j <= i % 16; ++j) {
            phrase.push_back(stroke_table_char(j == 0 ? i % 21'004 : (i + 11 * j) % 21'004));
        }
        std::vector<std::uint8_t> strokes;
        // Writes i / 21,004 in base 5, lowest digit first, over one to four strokes. Entry 42,013
        // has first character index 5 and the quotient 2, so its two strokes are 2 and 0. Entries
        // 5 and 21,009 share that character but start with strokes 0 and 1, which keeps the three
        // apart.
        for (std::uint32_t m = 0, x = i / 21'004; m < 1 + i % 4; ++m, x /= 5) {
            strokes.push_back(static_cast<std::uint8_t>(x % 5));
        }
        items.push_back({Storage::encode_utf8(phrase), ZY_W::UserDict::stroke_code_text(strokes),
                         static_cast<std::int32_t>(1 + i)});
    }
    return items;
}

// The stored units of a pinyin entry: its syllables, then its characters.
std::string pinyin_text_bytes(const ZYDictItem& item) {
    std::string out;
    // Appends a 16-bit unit with the low byte first, whatever the byte order of the machine.
    auto put = [&](std::uint32_t unit) {
        out.push_back(static_cast<char>(unit));
        out.push_back(static_cast<char>(unit >> 8));
    };
    // The result is used unchecked, so the item's code must be one that parses, as those from
    // pinyin_items do.
    const auto ids = ZY_W::UserDict::parse_pinyin_code(item.code);
    for (auto id : *ids) {
        put(ZY_W::UserDict::kSyllableUnitBase + id);
    }
    for (char16_t c : Storage::decode_utf8_lossy(item.phrase, false)) {
        // Characters are stored as their table index plus one, so index 0 becomes unit 1. The
        // character must be in the table, since the lookup is dereferenced directly.
        put(*ZY_W::UserDict::table_index(c) + 1U);
    }
    return out;
}

// Phrase and code of each line of the engine's UTF-16LE snapshot text.
std::vector<std::pair<std::string, std::string>> export_lines(const std::string& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to an unsigned byte stop a negative char from filling the high bits. Bytes 60
        // 4F become U+4F60. An odd byte at the end is ignored by the loop's condition.
        text.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    }
    if (!text.empty() && text.front() == 0xFEFF) {
        text.erase(0, 1);
    }
    std::vector<std::pair<std::string, std::string>> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(u'\n', at);
        // When the last line has no newline, end is npos and substr stops at the end of the text,
        // so that line is still read.
        const std::u16string line = text.substr(at, end - at);
        const std::size_t tab = line.find(u'\t');
        const std::size_t tab2 = line.find(u'\t', tab + 1);
        // In a line "ab", tab, "cd", tab, "5" the tabs are at 2 and 5: the phrase is the first two
        // characters and the code is the two from position 3.
        lines.emplace_back(Storage::encode_utf8(line.substr(0, tab)),
                           Storage::encode_utf8(line.substr(tab + 1, tab2 - tab - 1)));
        at = end == std::u16string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The assertions return from this helper only. After a failure the calling test goes on and
// reports further errors from the incomplete file.
void write_with_engine(const std::filesystem::path& path, std::int32_t type,
                       const std::vector<ZYDictItem>& items) {
    auto manager = open_manager(path, type, true);
    ASSERT_NE(manager, nullptr);
    for (const auto& item : items) {
        ASSERT_TRUE(manager->InsertItem(item)) << item.phrase << " " << item.code;
    }
    ASSERT_TRUE(manager->SaveDict(path.string()));
    close_dictionary_file(std::move(manager));
}

// The parameter is the number of items to write; each run has its own temporary root.
class EngineFiles : public ::testing::TestWithParam<std::size_t> {
protected:
    DictionaryTest::TempRoot root_;
};

TEST_P(EngineFiles, PinyinFileReadsBackEntryForEntry) {
    const auto path = root_.path() / "pyuser.lexon";
    const auto items = pinyin_items(GetParam());
    write_with_engine(path, kPinyinType, items);

    const std::string bytes = read_all(path);
    PinyinDictionaryImage image;
    ASSERT_TRUE(parse_native_pinyin_dictionary(
        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), image));
    EXPECT_EQ(image.version, kPinyinVersionCurrent);
    ASSERT_EQ(image.texts.size(), items.size());
    for (const auto& item : items) {
        // Looks each item up by the bytes it should have in the file. With the equal sizes checked
        // above, a hit for every item leaves no room for extra entries.
        auto it = image.texts.find(pinyin_text_bytes(item));
        ASSERT_NE(it, image.texts.end()) << item.phrase;
        EXPECT_EQ(it->second, static_cast<std::uint32_t>(item.frequency));
    }

    // The library's order, the snapshot text's order and the first index agree.
    auto manager = open_manager(path, kPinyinType, false);
    ASSERT_NE(manager, nullptr);
    // For the empty file the listing call is left out and an empty list stands for its result.
    const auto listed = GetParam() == 0 ? std::vector<ZYDictItem>{} : all_items(*manager);
    close_dictionary_file(std::move(manager));
    ASSERT_EQ(listed.size(), items.size());
    const auto text_path = root_.path() / "export.txt";
    std::ofstream(text_path).close();
    EXPECT_EQ(ZYDictFileMgr::ExportPYUserDictToTxt(path.string(), text_path.string()),
              static_cast<int>(items.size()));
    const auto lines = export_lines(read_all(text_path));
    ASSERT_EQ(lines.size(), listed.size());
    ASSERT_EQ(image.index_order.size(), listed.size());  // a zero frequency is flagged active
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Compares position by position, so a difference in order fails even when both hold the
        // same words.
        EXPECT_EQ(lines[i], (std::pair{listed[i].phrase, listed[i].code})) << i;
        EXPECT_EQ(image.index_order[i].frequency, static_cast<std::uint32_t>(listed[i].frequency));
    }
}

TEST_P(EngineFiles, StrokeFileReadsBackEntryForEntry) {
    const auto path = root_.path() / "bhuser_v0.1.lexon";
    const auto items = stroke_items(GetParam());
    write_with_engine(path, kStrokeType, items);

    const std::string bytes = read_all(path);
    EntryMap entries;
    std::uint32_t decoded = 0;
    std::string error;
    ASSERT_TRUE(parse_native_stroke_dictionary(
        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), entries, decoded, error))
        << error;
    // The decoder's own count is checked besides the map, because a map would merge two entries
    // with the same phrase and code.
    EXPECT_EQ(decoded, items.size());
    EntryMap expected;
    for (const auto& item : items) {
        expected[{Storage::decode_utf8_lossy(item.phrase, false),
                  Storage::decode_utf8_lossy(item.code, false)}] =
            static_cast<std::uint32_t>(item.frequency);
    }
    EXPECT_EQ(entries, expected);
}

// 100,000 goes past the points where first characters repeat, 20,000 for pinyin and 21,004 for
// strokes, so entries sharing one are covered too. 0 covers a file saved without items.
INSTANTIATE_TEST_SUITE_P(Sizes, EngineFiles, ::testing::Values(0U, 1U, 1'000U, 100'000U));

// Only 0 and 1 are meant for n: the coded types give the second word for any value but 0. The
// default branch serves types whose items carry no code.
ZYDictItem sample_item(const UserDictionaryTypeInfo& type, int n) {
    const std::string digit = std::to_string(n);
    switch (type.type) {
        case kPinyinType:
            return {n == 0 ? "你好" : "世界", n == 0 ? "ni'hao" : "shi'jie", 5 + n};
        case kStrokeType:
            return {n == 0 ? "字" : "子", n == 0 ? "丶乛'一" : "乛丨'一", 3 + n};
        case kWubiType:
            return {n == 0 ? "工" : "式", n == 0 ? "aaaa" : "aad", 2 + n};
        default:
            return {"entry" + digit + "@example.com", "", 0};
    }
}

// Every call staging makes, for every user type.
TEST(EngineDictionaryFileManager, EveryCallForEveryType) {
    DictionaryTest::TempRoot root;
    for (const auto& type : user_dictionary_types) {
        SCOPED_TRACE(type.snapshot_name);
        // Keeps only the file name, so the files sit directly in the root and need no
        // subdirectories.
        const auto path = root.path() / std::filesystem::path(type.relative_path).filename();
        EXPECT_EQ(open_manager(path, type.type, false), nullptr);  // missing, read-only

        auto manager = open_manager(path, type.type, true);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->GetItemSum(), 0);
        const ZYDictItem first = sample_item(type, 0);
        const ZYDictItem second = sample_item(type, 1);
        EXPECT_TRUE(manager->InsertItem(first));
        ZYDictItem higher = first;
        higher.frequency += 10;
        // Inserting the same phrase and code again succeeds but adds no item, hence the count of 2
        // below. The frequency is replaced, not summed: for pinyin 5 and then 15 give 15, not 20.
        EXPECT_TRUE(manager->InsertItem(higher));
        EXPECT_TRUE(manager->InsertItem(second));
        EXPECT_EQ(manager->GetItemSum(), 2);
        EXPECT_FALSE(manager->DeleteItem({"不在", first.code, 0}));
        EXPECT_TRUE(manager->DeleteItem(second));
        EXPECT_FALSE(manager->DeleteItem(second));
        EXPECT_EQ(manager->GetItemSum(), 1);
        EXPECT_TRUE(manager->InsertItem(second));
        auto listed = manager->GetItemData(0, 10);
        ASSERT_EQ(listed.size(), 2U);
        EXPECT_EQ(listed[0].phrase, first.phrase);
        EXPECT_EQ(listed[0].frequency, higher.frequency);
        // The first argument is a start position and the second a maximum. From position 1 of two
        // items one is left; from position 2 none, which gives an empty list and not an error.
        EXPECT_EQ(manager->GetItemData(1, 10).size(), 1U);
        EXPECT_TRUE(manager->GetItemData(2, 10).empty());
        EXPECT_TRUE(manager->SaveDict(path.string()));
        close_dictionary_file(std::move(manager));

        manager = open_manager(path, type.type, false);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->GetItemSum(), 2);
        listed = all_items(*manager);
        // A set, so this check after reopening does not depend on the order of the items.
        std::set<std::string> phrases;
        for (const auto& item : listed) {
            phrases.insert(item.phrase);
        }
        EXPECT_EQ(phrases, (std::set<std::string>{first.phrase, second.phrase}));
        // Clears the opened manager only. No save follows, so the file keeps its two entries, and
        // the pinyin export further down counts on them.
        EXPECT_TRUE(manager->ClearDict());
        EXPECT_EQ(manager->GetItemSum(), 0);
        close_dictionary_file(std::move(manager));
    }

    const auto wubi = root.path() / "built-wbuser.lexon";
    EXPECT_TRUE(ZYDictFileMgr::BuildWubiUserDict(wubi.string()));
    // Opened read-only, which fails for a missing file, so this also proves that the build call
    // wrote one.
    auto manager = open_manager(wubi, kWubiType, false);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetItemSum(), 0);
    close_dictionary_file(std::move(manager));

    const auto text = root.path() / "py.txt";
    std::ofstream(text).close();
    EXPECT_EQ(ZYDictFileMgr::ExportPYUserDictToTxt((root.path() / "pyuser.lexon").string(),
                                                   text.string()),
              2);
    // A missing source gives a negative result, which keeps it apart from the 0 of an empty
    // dictionary.
    EXPECT_LT(
        ZYDictFileMgr::ExportPYUserDictToTxt((root.path() / "none.lexon").string(), text.string()),
        0);
}

// A long staging of inserts and deletes stays in step with the index.
TEST(EngineDictionaryFileManager, IndexFollowsInsertsAndDeletes) {
    DictionaryTest::TempRoot root;
    auto manager = open_manager(root.path() / "wb.lexon", kWubiType, true);
    ASSERT_NE(manager, nullptr);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(manager->InsertItem({"w" + std::to_string(i), "c", i}));
    }
    for (int i = 0; i < 3000; i += 2) {
        // The frequency here is 0 although w2 was inserted with 2: items are matched without
        // regard to it.
        ASSERT_TRUE(manager->DeleteItem({"w" + std::to_string(i), "c", 0}));
    }
    EXPECT_EQ(manager->GetItemSum(), 1500);
    ASSERT_TRUE(manager->InsertItem({"w0", "c", 9}));      // back, at the end
    ASSERT_TRUE(manager->InsertItem({"w1", "c", 99999}));  // kept in place, larger frequency
    const auto listed = all_items(*manager);
    ASSERT_EQ(listed.size(), 1501U);
    // With the even entries gone the list starts w1, w3, w5. The reinserted w0 goes to the end and
    // does not take back its old first place.
    EXPECT_EQ(listed.front().phrase, "w1");
    EXPECT_EQ(listed.front().frequency, 99999);
    EXPECT_EQ(listed[1].phrase, "w3");
    EXPECT_EQ(listed.back().phrase, "w0");
    EXPECT_TRUE(manager->DeleteItem({"w3", "c", 0}));
    // Removing w3 must move the later items up at once, so position 1 now holds w5.
    EXPECT_EQ(manager->GetItemData(1, 1).front().phrase, "w5");
    close_dictionary_file(std::move(manager));
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
