// Merging entries into staged copies through the engine, per type family,
// checked against the files the engine saved.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_capture.h"
#include "dictionary/staged_dictionary_edits.h"
#include "dictionary/tests/user_dictionary_data_root.h"
#include "dictionary/tests/user_dictionary_fixtures.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

namespace fs = std::filesystem;
using UserDictionaryTest::UserDictionaryDataRoot;
using UserDictionaryTest::write_dictionary;

// Stands for a caller that never withdraws; the tests of a refusal pass a counting lambda instead.
const KeepGoing kAlways = [] { return true; };

// The lookup gives a null pointer for a type it does not know, so pass only types that the table
// holds.
const UserDictionaryTypeInfo& row_of(std::int32_t type) {
    return *find_user_dictionary_type(type);
}

// Binary mode keeps line ends as stored, so two results can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one merge leaves behind: its return value and its three outputs. On success `detail` is
// empty, on failure it holds the name of the step, which is why the success assertions print it.
struct Edit {
    bool ok = false;
    EntryMap exported;
    std::int32_t count = 0;
    std::string detail;
};

// Starts from fresh outputs, so nothing from an earlier merge can show up in the result. `seeded`
// selects between merging over what the copy holds (false) and replacing it by `incoming` (true).
Edit apply(const fs::path& target, std::int32_t type, bool seeded, const EntryMap& incoming) {
    Edit edit;
    edit.ok = apply_staged_entries(target, row_of(type), seeded, incoming, edit.exported,
                                   edit.count, kAlways, edit.detail);
    return edit;
}

// GoogleTest constructs a new fixture object for each test, so `root_` is set up and torn down
// around every one of them.
class StagedEdits : public ::testing::Test {
protected:
    fs::path file(std::string_view name) const { return root_.base() / name; }
    UserDictionaryDataRoot root_;
};

// The count covers raised and new entries alone: 世界 goes from 10 to 20 and 中国 is added, which
// makes 2. 你好 comes in with 5, below the 10 in the file, so it keeps 10 and is not counted.
TEST_F(StagedEdits, PinyinRaisesOnlyAndCountsWhatChanged) {
    const fs::path target = file("pyuser.lexon");
    write_dictionary(target, kPinyinType, {{"你好", "ni'hao", 10}, {"世界", "shi'jie", 10}});
    const Edit edit = apply(target, kPinyinType, false,
                            {{{u"你好", u"ni'hao"}, 5},       // lower: the file's stays
                             {{u"世界", u"shi'jie"}, 20},     // higher: raised
                             {{u"中国", u"zhong'guo"}, 3}});  // new
    ASSERT_TRUE(edit.ok) << edit.detail;
    EXPECT_EQ(edit.count, 2);
    // The export is the whole file after the merge, so it has three entries although only two
    // changed.
    EXPECT_EQ(edit.exported, (EntryMap{{{u"中国", u"zhong'guo"}, 3},
                                       {{u"世界", u"shi'jie"}, 20},
                                       {{u"你好", u"ni'hao"}, 10}}));
    EXPECT_EQ(edit.detail, "");
}

// The plan over a file whose text lists a line the engine keeps for itself.
TEST(PinyinMergePlan, RaisesOrAddsUserLinesOnly) {
    // 系统 is in `lines` but not in `user_entries`; that difference alone marks it as a line that is
    // not the user's.
    PinyinDictionaryImage before;
    before.lines = {{{u"你好", u"ni'hao"}, 10}, {{u"系统", u"xi'tong"}, 8}};
    before.user_entries = {{{u"你好", u"ni'hao"}, 10}};
    struct Case {
        const char* name;
        EntryMap incoming;
        bool seeded;
        EntryMap changes;
    };
    const Case cases[] = {
        {"a line not the user's is ignored", {{{u"系统", u"xi'tong"}, 99}}, false, {}},
        {"lower or equal keeps the file's", {{{u"你好", u"ni'hao"}, 10}}, false, {}},
        {"higher raises", {{{u"你好", u"ni'hao"}, 11}}, false, {{{u"你好", u"ni'hao"}, 11}}},
        {"new is added", {{{u"中国", u"zhong'guo"}, 1}}, false, {{{u"中国", u"zhong'guo"}, 1}}},
        {"seeded takes everything",
         {{{u"系统", u"xi'tong"}, 1}, {{u"你好", u"ni'hao"}, 2}},
         true,
         {{{u"系统", u"xi'tong"}, 1}, {{u"你好", u"ni'hao"}, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan holds only what has to be written, so an incoming entry that would change
        // nothing is absent from it. For 你好 at 10 in the file, an incoming 10 gives an empty plan
        // and 11 gives one change.
        const EntryMap changes = plan_pinyin_merge(before, c.incoming, c.seeded);
        EXPECT_EQ(changes, c.changes);
        // An unseeded merge starts from `lines` and not from `user_entries`, because the lines
        // that are not the user's stay in the text too. With 你好 raised to 11, the expected
        // read-back is 你好 11 and 系统 8. A seeded one starts from nothing, so 你好 may drop from 10 to
        // 2.
        EntryMap expected = c.seeded ? EntryMap{} : before.lines;
        // Built from the case's own changes, not from the planned ones, so the expectation does
        // not depend on the function being checked.
        for (const auto& [key, frequency] : c.changes) {
            expected[key] = frequency;
        }
        EXPECT_TRUE(holds_pinyin_merge(expected, before, changes, c.seeded));
    }
}

// The read-back after a merge must be the file's lines with the changes over them,
// nothing more, nothing less.
TEST(PinyinMergePlan, TheReadBackMustHoldExactlyTheMergedLines) {
    PinyinDictionaryImage before;
    before.lines = {{{u"你好", u"ni'hao"}, 10}, {{u"系统", u"xi'tong"}, 8}};
    before.user_entries = {{{u"你好", u"ni'hao"}, 10}};
    // One raise and one addition, so the rows below can break either kind of change separately.
    const EntryMap changes = {{{u"你好", u"ni'hao"}, 11}, {{u"中国", u"zhong'guo"}, 1}};
    struct Case {
        const char* name;
        bool seeded;
        EntryMap lines;
        bool holds;
    };
    // The first row is the only correct unseeded result: 你好 11, 系统 8, 中国 1. Each unseeded row
    // after it differs in one respect. Three of those still have three lines, so comparing sizes
    // would not be enough: keys and frequencies both have to match. In the seeded rows 系统 must be
    // gone, and keeping it at its old 8 is already a failure.
    const Case cases[] = {
        {"the merge",
         false,
         {{{u"你好", u"ni'hao"}, 11}, {{u"系统", u"xi'tong"}, 8}, {{u"中国", u"zhong'guo"}, 1}},
         true},
        {"a change missing",
         false,
         {{{u"你好", u"ni'hao"}, 11}, {{u"系统", u"xi'tong"}, 8}},
         false},
        {"a line of the file missing",
         false,
         {{{u"你好", u"ni'hao"}, 11}, {{u"中国", u"zhong'guo"}, 1}},
         false},
        {"a change with the file's old frequency",
         false,
         {{{u"你好", u"ni'hao"}, 10}, {{u"系统", u"xi'tong"}, 8}, {{u"中国", u"zhong'guo"}, 1}},
         false},
        {"a line of the file changed",
         false,
         {{{u"你好", u"ni'hao"}, 11}, {{u"系统", u"xi'tong"}, 9}, {{u"中国", u"zhong'guo"}, 1}},
         false},
        {"a line nobody gave in place of one of the file",
         false,
         {{{u"你好", u"ni'hao"}, 11}, {{u"其他", u"qi'ta"}, 8}, {{u"中国", u"zhong'guo"}, 1}},
         false},
        {"seeded: the changes alone", true, changes, true},
        {"seeded: a line of the file kept",
         true,
         {{{u"你好", u"ni'hao"}, 11}, {{u"系统", u"xi'tong"}, 8}, {{u"中国", u"zhong'guo"}, 1}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holds_pinyin_merge(c.lines, before, changes, c.seeded), c.holds);
    }
}

// An incoming frequency equal to the stored one is no change, so the count is 0, yet the call
// succeeds and still exports what the file holds.
TEST_F(StagedEdits, PinyinThatChangesNothingLeavesTheFileUntouched) {
    const fs::path target = file("pyuser.lexon");
    write_dictionary(target, kPinyinType, {{"你好", "ni'hao", 10}});
    const std::string before = bytes_of(target);
    // Taken after the fixture is written and before the merge. Writing the same content again
    // would pass the comparison of bytes, so the stamp is compared as well.
    const FileCapture::Stamp stamp = FileCapture::stamp_of(target);
    const Edit edit = apply(target, kPinyinType, false, {{{u"你好", u"ni'hao"}, 10}});
    ASSERT_TRUE(edit.ok) << edit.detail;
    EXPECT_EQ(edit.count, 0);
    EXPECT_EQ(edit.exported, (EntryMap{{{u"你好", u"ni'hao"}, 10}}));
    EXPECT_EQ(bytes_of(target), before);
    EXPECT_EQ(FileCapture::stamp_of(target), stamp);
}

// With `seeded` the old frequencies have no say: 你好 ends at 4 although the copy had 10, and 世界,
// which is not among the incoming entries, disappears. Both incoming entries count as changes.
TEST_F(StagedEdits, SeededPinyinIsEmptiedFirst) {
    const fs::path target = file("pyuser.lexon");
    write_dictionary(target, kPinyinType, {{"你好", "ni'hao", 10}, {"世界", "shi'jie", 10}});
    const EntryMap incoming{{{u"你好", u"ni'hao"}, 4}, {{u"中国", u"zhong'guo"}, 3}};
    const Edit edit = apply(target, kPinyinType, true, incoming);
    ASSERT_TRUE(edit.ok) << edit.detail;
    EXPECT_EQ(edit.exported, incoming);
    EXPECT_EQ(edit.count, 2);
}

TEST_F(StagedEdits, PinyinFileTheEngineCannotReadFails) {
    const fs::path target = file("pyuser.lexon");
    // The file exists but holds plain text, so the failure comes from its content and not from a
    // missing path.
    std::ofstream(target) << "not a dictionary";
    const Edit edit = apply(target, kPinyinType, false, {{{u"你好", u"ni'hao"}, 4}});
    EXPECT_FALSE(edit.ok);
    EXPECT_EQ(edit.detail, "PY_MERGE_OR_VERIFICATION_FAILED");
}

// Unlike Pinyin and Wubi, these types do not raise a frequency that is already stored. A key that
// is present is skipped whatever number comes with it, and only absent keys are inserted and
// counted.
TEST_F(StagedEdits, PlainAndStrokeTypesOnlyGainNewKeys) {
    const fs::path english = file("enuser.lexon");
    write_dictionary(english, kEnglishType, {{"tesselink", "", 0}});
    Edit edit =
        apply(english, kEnglishType, false, {{{u"tesselink", u""}, 0}, {{u"keyboard", u""}, 0}});
    ASSERT_TRUE(edit.ok) << edit.detail;
    // "tesselink" was there before, so only "keyboard" counts.
    EXPECT_EQ(edit.count, 1);
    EXPECT_EQ(edit.exported, (EntryMap{{{u"keyboard", u""}, 0}, {{u"tesselink", u""}, 0}}));

    const fs::path stroke = file("bhuser_v0.1.lexon");
    write_dictionary(stroke, kStrokeType, {{"丁", "一丨", 7}});
    edit = apply(stroke, kStrokeType, false,
                 {{{u"丁", u"一丨"}, 99}, {{u"乂", u"丿丶"}, 3}});  // a present key keeps 7
    ASSERT_TRUE(edit.ok) << edit.detail;
    // 丁 stays at 7 in spite of the incoming 99, so 乂 is the one entry counted.
    EXPECT_EQ(edit.count, 1);
    EXPECT_EQ(edit.exported, (EntryMap{{{u"丁", u"一丨"}, 7}, {{u"乂", u"丿丶"}, 3}}));

    // Seeded: what the copy held goes first.
    edit = apply(english, kEnglishType, true, {{{u"mouse", u""}, 0}});
    ASSERT_TRUE(edit.ok) << edit.detail;
    // The same file held "keyboard" and "tesselink" after the first merge; both are gone.
    EXPECT_EQ(edit.exported, (EntryMap{{{u"mouse", u""}, 0}}));
}

TEST_F(StagedEdits, StrokeLayoutCountOtherThanTheEnginesFailsBeforeInserting) {
    const fs::path target = file("bhuser_v0.1.lexon");
    UserDictionaryTest::StrokeFixture fixture;
    // Each entry is given as character indices, frequency and bucket. Two identical ones make two
    // records for a single key, so counting records gives 2 and counting keys gives 1.
    fixture.entries = {{{0}, 5, 1}, {{0}, 5, 1}};  // one entry laid out twice
    std::ofstream(target, std::ios::binary) << fixture.build();
    // Kept for the comparison at the end: equal bytes and a count of 0 show that the failure came
    // before 乂 was written.
    const std::string before = bytes_of(target);
    const Edit edit = apply(target, kStrokeType, false, {{{u"乂", u"丿丶"}, 3}});
    EXPECT_FALSE(edit.ok);
    EXPECT_EQ(edit.detail, "BH_LAYOUT_OR_COUNT_FAILED");
    EXPECT_EQ(edit.count, 0);
    EXPECT_EQ(bytes_of(target), before);
}

// Wubi raises as Pinyin does. 式 goes from 2 to 9 and 测试 is new, which gives a count of 2; 工 keeps
// 4 against the incoming 1.
TEST_F(StagedEdits, WubiRaisesOnlyAndCountsAgainstTheOldFile) {
    const fs::path target = file("wbuser.lexon");
    // The engine has to create the Wubi file before the fixture entries are written into it.
    ASSERT_TRUE(ZY_W::ZYDictFileMgr::BuildWubiUserDict(target.string()));
    write_dictionary(target, kWubiType, {{"工", "aaaa", 4}, {"式", "aad", 2}});
    const Edit edit = apply(target, kWubiType, false,
                            {{{u"工", u"aaaa"}, 1},      // lower: stays 4
                             {{u"式", u"aad"}, 9},       // raised
                             {{u"测试", u"ityi"}, 5}});  // new
    ASSERT_TRUE(edit.ok) << edit.detail;
    EXPECT_EQ(edit.count, 2);
    EXPECT_EQ(edit.exported,
              (EntryMap{{{u"工", u"aaaa"}, 4}, {{u"式", u"aad"}, 9}, {{u"测试", u"ityi"}, 5}}));
}

TEST_F(StagedEdits, WubiRebuildFailuresNameTheirStep) {
    const fs::path target = file("wbuser.lexon");
    // Plain text in place of a dictionary stops the merge at its first step, the opening of the
    // staged file.
    std::ofstream(target) << "not a dictionary";
    Edit edit = apply(target, kWubiType, false, {{{u"工", u"aaaa"}, 1}});
    EXPECT_FALSE(edit.ok);
    EXPECT_EQ(edit.detail, "STAGED_OPEN_FAILED");

    // Retired just before the rebuild: the staged file stays as it was.
    ASSERT_TRUE(ZY_W::ZYDictFileMgr::BuildWubiUserDict(target.string()));
    const std::string built = bytes_of(target);
    EntryMap exported;
    std::int32_t count = 0;
    std::string detail;
    // The callback answers true on the first call (1 < 2) and false from the second on, so the
    // merge gets past its first question and is stopped at a later one. `apply` cannot be used
    // here, as it fixes the callback to `kAlways`.
    int asked = 0;
    EXPECT_FALSE(apply_staged_entries(
        target, row_of(kWubiType), false, {{{u"工", u"aaaa"}, 1}}, exported, count,
        [&asked] { return ++asked < 2; }, detail));
    EXPECT_EQ(detail, "WUBI_OWNER_RETIRED");
    EXPECT_EQ(bytes_of(target), built);
}

// Where the read-back parts from what was expected, told by the first key.
TEST_F(StagedEdits, ReadBackMismatchNamesTheFirstDifference) {
    struct Case {
        const char* name;
        std::int32_t type;
        EntryMap incoming;
        std::string detail;
    };
    // In every row one entry goes in and one comes out, so `expected=1:actual=1` does not tell
    // them apart; the field named after it does. When the phrase matches but the code differs, the
    // lengths of both codes follow: 3 units were given and 4 came back. When both match, the two
    // frequencies follow.
    const Case cases[] = {
        // The engine writes stroke codes in its own form.
        {"same phrase under another code",
         kStrokeType,
         {{{u"乂", u"psn"}, 3}},
         "STAGED_FINAL_EXPORT_MISMATCH:expected=1:actual=1:field=encoding:expected_units=3:"
         "actual_units=4:frequency_equal=1"},
        // A stroke entry cannot carry a frequency of 0.
        {"another frequency",
         kStrokeType,
         {{{u"乂", u"丿丶"}, 0}},
         "STAGED_FINAL_EXPORT_MISMATCH:expected=1:actual=1:field=frequency:expected_frequency=0:"
         "actual_frequency=1"},
        // A tab in a phrase reads back as a space.
        {"phrase missing",
         kEnglishType,
         {{{u"two\twords", u""}, 0}},
         "STAGED_FINAL_EXPORT_MISMATCH:expected=1:actual=1:field=phrase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = file(row_of(c.type).snapshot_name);
        // Two rows share the stroke type and thus the file name, so what the earlier row left has
        // to go before an empty dictionary is written.
        fs::remove(target);
        write_dictionary(target, c.type, {});
        const Edit edit = apply(target, c.type, false, c.incoming);
        EXPECT_FALSE(edit.ok);
        EXPECT_EQ(edit.detail, c.detail);
        // The entry was inserted and counted before the read-back was compared, so the count stays
        // 1 although the call fails.
        EXPECT_EQ(edit.count, 1);
    }
}

TEST_F(StagedEdits, ResetEmptiesAnOpenDictionary) {
    const fs::path target = file("enuser.lexon");
    write_dictionary(target, kEnglishType, {{"a", "", 0}, {"b", "", 0}});
    auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
    ASSERT_TRUE(open_dictionary_file(*manager, target.string(), kEnglishType, true));
    // The reset works through the open manager, and the same manager must accept inserts
    // afterwards without being opened again.
    EXPECT_TRUE(reset_dictionary(*manager));
    EXPECT_EQ(manager->GetItemSum(), 0);
    EXPECT_TRUE(insert_entries(*manager, {{{u"c", u""}, 0}}, kAlways));
    EXPECT_EQ(manager->GetItemSum(), 1);
    // The callback allows the first entry and refuses the second. What was inserted before a
    // refusal is not taken back: "c" and "d" make a sum of 2.
    int asked = 0;
    EXPECT_FALSE(insert_entries(*manager, {{{u"d", u""}, 0}, {{u"e", u""}, 0}},
                                [&asked] { return ++asked < 2; }));
    EXPECT_EQ(manager->GetItemSum(), 2);  // "d" went in before the refusal
    // Closing takes over ownership, so `manager` is empty afterwards and must not be used.
    close_dictionary_file(std::move(manager));
}

}  // namespace
}  // namespace Tesselink::Linux::UserDictionary
