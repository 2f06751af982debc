/*
 * Drives the engine's dictionary managers over files in a temporary directory and checks what
 * comes back. The pinyin and stroke tests fill a ZYDictFileMgr, save it, hand the bytes to the
 * strict readers of ZyTest, then reopen the path in a second manager and compare the two readings.
 * The Wubi test watches file sizes, the phrase tests import text through ZYPPDictManager, and the
 * symbol test reads a table from the build tree. A manager is initialized before it opens a
 * dictionary, and edits reach the file through SaveDict.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/dictionary_catalogue.h"
#include "common/utf8.h"
#include "platform/zyengine/code_table.h"
#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/tests/reference_readers.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/zy_engine.h"

namespace {

using namespace ZY_W;

// Owns a fresh directory for one test and removes it with its contents at the end of the scope.
// Tests declare it first, so the managers that opened files in it are destroyed before it.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zyengine-dict-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<ZYDictItem> all_items(ZYDictFileMgr& mgr) {
    return mgr.GetItemData(0, mgr.GetItemSum());
}

std::u16string u16(const std::string& s) {
    return Tesselink::Storage::decode_utf8_lossy(s, false);
}

TEST(PinyinUserDictionary, SaveAndReopenKeepEveryEntryInTheReadersLayout) {
    TempDir tmp;
    const std::string path = tmp.file("pyuser.lexon");
    // The entries cover edges of the layout: 事 has frequency 0, which the writer marks with a flag
    // byte, 我爱北京天安门 takes 14 units for 7 syllables and 7 characters, and 㐀 is U+3400, the first
    // character stored above the table's own units.
    const std::vector<ZYDictItem> items = {
        {"你好", "ni'hao", 7}, {"中国", "zhong'guo", 3},
        {"事", "shi", 0},      {"我爱北京天安门", "wo'ai'bei'jing'tian'an'men", 12},
        {"㐀字", "qiu'zi", 2},
    };
    {
        ZYDictFileMgr mgr;
        ASSERT_TRUE(mgr.Initialize());
        // No file exists at this path yet: with 1 as the last field the call has to succeed and
        // start from no entries.
        ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_PINYIN_USER), 1}));
        EXPECT_EQ(mgr.GetItemSum(), 0);
        for (const auto& item : items) ASSERT_TRUE(mgr.InsertItem(item)) << item.phrase;
        EXPECT_FALSE(mgr.InsertItem({"你好", "ni", 1}));       // one syllable per character
        EXPECT_FALSE(mgr.InsertItem({"你好", "nix'hao", 1}));  // not a syllable
        ASSERT_TRUE(mgr.SaveDict(path));
        mgr.CloseDict();
        mgr.Terminate();
    }
    auto image = Dict::read_file(path);
    ASSERT_TRUE(image);
    ZyTest::PinyinReference ref;
    ASSERT_TRUE(ZyTest::read_pinyin_reference(*image, ref));
    EXPECT_EQ(ref.version, 0x00010002u);
    // texts is keyed by the slot bytes, so a repeat would shrink it, while index_order shows that
    // the first index reaches all five entries.
    EXPECT_EQ(ref.texts.size(), items.size());
    ASSERT_EQ(ref.index_order.size(), items.size());

    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_PINYIN_USER), 0}));
    auto read = all_items(mgr);
    ASSERT_EQ(read.size(), items.size());
    // Items come in the order of the file's first index, with its frequencies.
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(read[i].phrase);
        EXPECT_EQ(static_cast<std::uint32_t>(read[i].frequency), ref.index_order[i].frequency);
        EXPECT_TRUE(ref.index_order[i].outside_pool);
        // Slots are grouped by length and listed by hash bucket, so the order may differ from that
        // of insertion and the expected entry is looked up by phrase.
        auto want = std::find_if(items.begin(), items.end(),
                                 [&](auto& e) { return e.phrase == read[i].phrase; });
        ASSERT_NE(want, items.end());
        EXPECT_EQ(read[i].code, want->code);
        EXPECT_EQ(read[i].frequency, want->frequency);
    }
    // The snapshot text lists the same entries in the same order.
    const std::string text_path = tmp.file("snapshot.txt");
    ASSERT_EQ(ZYDictFileMgr::ExportPYUserDictToTxt(path, text_path),
              static_cast<int>(items.size()));
    auto text = Dict::read_file(text_path);
    ASSERT_TRUE(text && text->size() % 2 == 0);
    std::u16string units;
    // Joins two bytes into a UTF-16 unit, low byte first: FF FE gives U+FEFF. Without the casts to
    // unsigned char, a byte such as FF would be sign-extended where char is signed and would fill
    // the high byte.
    for (std::size_t i = 0; i < text->size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>((*text)[i]) |
                                       static_cast<unsigned char>((*text)[i + 1]) << 8);
    ASSERT_EQ(units[0], u'\uFEFF');
    std::u16string expected = u"\uFEFF";
    for (const auto& item : read)
        expected += u16(item.phrase) + u"\t" + u16(item.code) + u"\t" +
                    u16(std::to_string(item.frequency)) + u"\n";
    EXPECT_EQ(units, expected);

    // Stored with frequency 3 and deleted with 0: phrase and code pick the entry. The edits come
    // last because the snapshot check above needs the full dictionary.
    ASSERT_TRUE(mgr.DeleteItem({"中国", "zhong'guo", 0}));
    EXPECT_FALSE(mgr.DeleteItem({"中国", "zhong'guo", 0}));
    EXPECT_EQ(mgr.GetItemSum(), static_cast<int>(items.size()) - 1);
    ASSERT_TRUE(mgr.ClearDict());
    EXPECT_EQ(mgr.GetItemSum(), 0);
}

TEST(PinyinUserDictionary, EmptyAndBlockedDictionariesPassTheReader) {
    ZyTest::PinyinReference empty;
    // With no entries the image still has its group tables and its hash heads, and the strict
    // reader has to accept them.
    ASSERT_TRUE(ZyTest::read_pinyin_reference(UserDict::write_pinyin_dictionary({}, {}), empty));
    EXPECT_TRUE(empty.texts.empty());
    EXPECT_TRUE(empty.index_order.empty());

    auto id = [](const char* s) { return *Pinyin::find_syllable(s); };
    std::vector<UserDict::PinyinEntry> entries = {{"你好", {id("ni"), id("hao")}, 5}};
    // Shares its syllables with the entry but not its characters, so the units differ and it
    // reaches the pool; the writer drops a blocked text whose units equal a kept entry's.
    std::vector<UserDict::PinyinEntry> blocked = {{"拟好", {id("ni"), id("hao")}, 1}};
    const std::string image = UserDict::write_pinyin_dictionary(entries, blocked);
    ZyTest::PinyinReference ref;
    ASSERT_TRUE(ZyTest::read_pinyin_reference(image, ref));
    EXPECT_EQ(ref.texts.size(), 1u);
    EXPECT_EQ(ref.pool.size(), 1u);
    auto back = UserDict::read_pinyin_dictionary(
        reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->entries.size(), 1u);
    EXPECT_EQ(back->entries[0].text, "你好");
    EXPECT_EQ(back->entries[0].frequency, 5u);
    // The pool stores units without a frequency, so the 1 given above is not compared.
    ASSERT_EQ(back->blocked.size(), 1u);
    EXPECT_EQ(back->blocked[0].text, "拟好");
}

TEST(StrokeUserDictionary, SaveAndReopenKeepEveryEntryInTheReadersLayout) {
    TempDir tmp;
    const std::string path = tmp.file("bhuser_v0.1.lexon");
    struct Item {
        const char* phrase;
        const char* code;
        const char16_t* stored;
        std::int32_t frequency;
    };
    // The field stored is the normalised code: strokes as characters, with a quote after the
    // second when more follow. The rows enter strokes as letters, digits or characters, with and
    // without a quote. 木 and 本 share a code, so one bucket has to hold two entries.
    const Item items[] = {
        {"木", "hspn", u"一丨'丿丶", 4},  {"一", "1", u"一", 9},
        {"十", "一丨", u"一丨", 2},       {"中国", "2512", u"丨乛'一丨", 3},
        {"本", "12'34", u"一丨'丿丶", 1},
    };
    {
        ZYDictFileMgr mgr;
        ASSERT_TRUE(mgr.Initialize());
        ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_STROKE_USER), 1}));
        for (const auto& item : items)
            ASSERT_TRUE(mgr.InsertItem({item.phrase, item.code, item.frequency}));
        EXPECT_FALSE(mgr.InsertItem({"木", "123451", 1}));  // five strokes
        EXPECT_FALSE(mgr.InsertItem({"木", "x", 1}));
        ASSERT_TRUE(mgr.SaveDict(path));
    }
    auto image = Dict::read_file(path);
    ASSERT_TRUE(image);
    ZyTest::StrokeReference ref;
    ASSERT_TRUE(ZyTest::read_stroke_reference(*image, ref)) << ref.error;
    // entries is a map, so a pair stored twice would not change its size; decoded is compared as
    // well.
    EXPECT_EQ(ref.decoded, std::size(items));
    ASSERT_EQ(ref.entries.size(), std::size(items));
    for (const auto& item : items) {
        SCOPED_TRACE(item.phrase);
        auto it = ref.entries.find({u16(item.phrase), item.stored});
        ASSERT_NE(it, ref.entries.end());
        EXPECT_EQ(it->second, static_cast<std::uint32_t>(item.frequency));
    }
    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_STROKE_USER), 0}));
    EXPECT_EQ(mgr.GetItemSum(), static_cast<int>(std::size(items)));
    // The engine's reader has to rebuild the same code text as the reference, quote included.
    // Order is not compared, as the file lists entries by stroke bucket.
    for (const auto& item : all_items(mgr)) {
        auto it = ref.entries.find({u16(item.phrase), u16(item.code)});
        EXPECT_NE(it, ref.entries.end()) << item.phrase << " " << item.code;
    }
}

TEST(StrokeUserDictionary, EmptyDictionaryPassesTheReader) {
    ZyTest::StrokeReference ref;
    ASSERT_TRUE(ZyTest::read_stroke_reference(UserDict::write_stroke_dictionary({}), ref))
        << ref.error;
    EXPECT_TRUE(ref.entries.empty());
}

TEST(WubiUserDictionary, NeverHasTheSizeOfABaseDictionary) {
    TempDir tmp;
    const std::string path = tmp.file("wbuser.lexon");
    ASSERT_TRUE(ZYDictFileMgr::BuildWubiUserDict(path));
    // User files leave 4 modulo 8 and base tables 0, so the size alone tells the two apart.
    EXPECT_EQ(std::filesystem::file_size(path) % 8, 4u);
    // Whatever the entries, user files and base tables fall on different sizes.
    std::vector<UserDict::PlainEntry> entries;
    std::vector<Shape::CodeTableEntry> base;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        // Records of 11 to 17 bytes pile up here: 8 for the fixed fields, 1 to 7 for the phrase
        // and 2 for the code. The payload thus passes through different remainders modulo 8.
        entries.push_back({std::string(static_cast<std::size_t>(i % 7 + 1), 'x'), "gg", 1});
        base.push_back({"g" + std::string(static_cast<std::size_t>(i % 3 + 1), 'a'), "五", 1});
        EXPECT_EQ(UserDict::write_plain_dictionary(entries, Dict::kKindWubiUser).size() % 8, 4u);
        EXPECT_EQ(Shape::build_code_table(base, Dict::kKindWubiBase).size() % 8, 0u);
    }
    ZYDictFileMgr mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_WUBI_USER), 1}));
    EXPECT_EQ(mgr.GetItemSum(), 0);
    ASSERT_TRUE(mgr.InsertItem({"五笔", "ggtt", 3}));
    ASSERT_TRUE(mgr.SaveDict(path));
    EXPECT_EQ(std::filesystem::file_size(path) % 8, 4u);
    mgr.CloseDict();
    ASSERT_TRUE(mgr.OpenDict({path, static_cast<std::int32_t>(ZY_DICT_WUBI_USER), 0}));
    auto items = mgr.GetItemData(0, 10);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].phrase, "五笔");
    EXPECT_EQ(items[0].code, "ggtt");
    EXPECT_EQ(items[0].frequency, 3);
}

TEST(PhraseDictionary, ImportReadsEveryRecordForm) {
    TempDir tmp;
    const std::string text_path = tmp.file("merged.txt");
    const std::string dict_path = tmp.file("merged.lexon");
    ASSERT_TRUE(Dict::write_file_atomic(text_path,
                                        "\xEF\xBB\xBF"
                                        "dz,2=地址\n"
                                        "yx,1=邮箱\t1000\n"
                                        "qm,3=\n第一行\n第二行\n"
                                        "xm,5=姓名\n"));
    ASSERT_EQ(ZYPPDictManager::ImportDictByTxt(dict_path, text_path, {}), 4);
    ZYPPDictManager reader;
    ASSERT_TRUE(reader.Initialize());
    ASSERT_TRUE(reader.OpenDict(dict_path));
    ASSERT_EQ(reader.GetItemSum(), 4);
    struct Row {
        const char* code;
        const char* phrase;
        int value;
    };
    // yx takes the 1000 after the tab and not the 1 before the equals sign. qm joins its two lines
    // with a line feed but drops the last one, and the xm row ends it. The byte order mark must
    // not become part of the code dz.
    const Row rows[] = {
        {"dz", "地址", 2}, {"yx", "邮箱", 1000}, {"qm", "第一行\n第二行", 3}, {"xm", "姓名", 5}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ZYPPDictItem item;
        ASSERT_TRUE(reader.GetItemData(i, item));
        EXPECT_EQ(item.code, rows[i].code);
        EXPECT_EQ(item.phrase, rows[i].phrase);
        EXPECT_EQ(item.value, rows[i].value);
    }
    ZYPPDictItem item;
    EXPECT_FALSE(reader.GetItemData(4, item));
    ASSERT_TRUE(Dict::write_file_atomic(text_path, "no record here\n"));
    EXPECT_LT(ZYPPDictManager::ImportDictByTxt(dict_path, text_path, {}), 0);
}

TEST(PhraseDictionary, ImportCountsOnlyRowsTheFileHolds) {
    TempDir tmp;
    const std::string text_path = tmp.file("merged.txt");
    const std::string dict_path = tmp.file("merged.lexon");
    // A phrase or code past 65535 bytes does not fit a record: the import
    // fails instead of counting a row it would drop.
    const std::string long_text(65536, 'a');
    // One text puts the 65536 bytes in the phrase, the other in the code. A good row stands in
    // front, so the failure cannot come from a text without any row.
    for (const std::string& text : {"k,1=" + long_text + "\n", long_text + ",1=x\n"}) {
        ASSERT_TRUE(Dict::write_file_atomic(text_path, "ok,1=好\n" + text));
        EXPECT_LT(ZYPPDictManager::ImportDictByTxt(dict_path, text_path, {}), 0);
    }
    // Writers bound the text at 50 MiB in UTF-16; Chinese text of 34 MiB in
    // UTF-16 takes 51 MiB in UTF-8.
    std::string big;
    std::string row;
    // 21000 characters of three bytes make a phrase of 63000 bytes, which still fits a record.
    for (int i = 0; i < 21000; ++i) row += "字";
    int rows = 0;
    // 0x3200000 is 50 MiB and one more is added, which takes some 850 rows. The codes c0, c1 and
    // so on keep the rows distinct.
    while (big.size() < 0x3200000 + (1 << 20)) {
        big += "c" + std::to_string(rows++) + ",2=" + row + "\n";
    }
    ASSERT_TRUE(Dict::write_file_atomic(text_path, big));
    EXPECT_EQ(ZYPPDictManager::ImportDictByTxt(dict_path, text_path, {}), rows);
}

TEST(SymbolDictionary, ListsCategoriesAndEmoji) {
    // Without the variable the table is looked for in dict under the current directory, so the
    // test needs that file in place.
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    ZYSymEngineManager mgr;
    ASSERT_TRUE(mgr.Initialize());
    ASSERT_TRUE(mgr.OpenDict(std::string(build ? build : ".") + "/dict/" +
                             std::string(Tesselink::Dictionaries::kSymbolFile)));
    ASSERT_GT(mgr.GetCateTotal(false), 0);
    EXPECT_EQ(mgr.GetCateTotal(true), 0);
    EXPECT_EQ(mgr.GetCateName(0, false), "中文");
    EXPECT_EQ(mgr.GetItemData(0, 0, false), "，");
    EXPECT_GT(mgr.GetEmojiCateTotal(), 0);
    EXPECT_EQ(mgr.GetEmojiItemData(0, 0), "😀");
    EXPECT_EQ(mgr.GetItemData(999, 0, false), "");
    mgr.Terminate();
}

}  // namespace
