/*
 * Checks how a legacy pinyin dictionary is chosen among the user's files and merged with the
 * installed base dictionary into a new one under dict/Engine. The fixture builds an installation
 * and a user data tree in a temporary directory, and merge() runs legacy_pinyin over them through
 * recording ports. Tests then compare the target, the marker file, the reported lines and
 * snapshots of the tree. Two kinds of trouble are kept apart: an unclear or unfit choice is
 * reported as a line and does not throw, while a merge that breaks down throws. In both cases the
 * files stay as they were, and an existing target or marker ends a later run at once.
 */
#include "host/legacy_pinyin_merge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/ini_document.h"
#include "common/utf8.h"
#include "host/tests/user_data_fixture.h"

namespace Tesselink::Linux::UserData {
namespace {

using namespace Testing;

// Each pair is the key of a dictionary entry: the word in UTF-8 and its syllables joined by an
// apostrophe. Entries merge when both halves are equal.
const std::pair<std::string, std::string> kNihao{"\xe4\xbd\xa0\xe5\xa5\xbd", "ni'hao"};
const std::pair<std::string, std::string> kZhongguo{"\xe4\xb8\xad\xe5\x9b\xbd", "zhong'guo"};
const std::pair<std::string, std::string> kPinyin{"\xe6\x8b\xbc\xe9\x9f\xb3", "pin'yin"};
const std::pair<std::string, std::string> kShuru{"\xe8\xbe\x93\xe5\x85\xa5", "shu'ru"};

TEST(LegacyPinyinName, TakesTheLastComponentOfASingleTextValueLowerCased) {
    struct Case {
        const char* name;
        const char* ini;
        std::string want;
    };
    // Four backslashes in the C++ literal are two in the INI text. Both kinds of slash separate
    // components, and the result is lower-cased so that it can be compared without regard to case.
    // A comma makes the value a list, which names no single file and so gives an empty name, just
    // like a missing key or another group.
    const Case cases[] = {
        {"windows path", "[Dict]\nPinyinUser=C:\\\\Data\\\\Tesselink-PYUSER-2.lexon\n",
         "tesselink-pyuser-2.lexon"},
        {"unix path", "[Dict]\nPinyinUser=/home/u/Tesselink-pyuser.lexon\n",
         "tesselink-pyuser.lexon"},
        {"bare name", "[Dict]\nPinyinUser=Tesselink-Pyuser-X.lexon\n", "tesselink-pyuser-x.lexon"},
        {"a list", "[Dict]\nPinyinUser=a.lexon, b.lexon\n", ""},
        {"missing", "[Dict]\nOther=a.lexon\n", ""},
        {"other group", "[General]\nPinyinUser=a.lexon\n", ""},
        {"empty", "[Dict]\nPinyinUser=\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Storage::IniDocument document(c.ini, Storage::IniUtf8Mode::replace);
        EXPECT_EQ(configured_legacy_name(document), c.want);
    }
}

// Every test starts with a base dictionary of two entries and an empty dict/Engine, so neither
// target nor marker exists until the test or the merge creates it.
class LegacyPinyinTest : public ::testing::Test {
protected:
    LegacyPinyinTest() {
        make_installation(install(), {{kNihao, 5}, {kZhongguo, 9}});
        fs::create_directories(dict() / "Engine");
    }

    fs::path install() const { return root_.path() / "install"; }
    fs::path data() const { return root_.path() / "data"; }
    fs::path dict() const { return data() / "dict"; }
    fs::path target() const { return dict() / "Engine" / "pyuser.lexon"; }
    fs::path marker() const { return dict() / ".legacy-pyuser-v1"; }

    // Uses a fresh Files object on each call, so a second merge() in a test behaves like a later
    // start: what it knows of the first comes from the disk. The recorder is shared and keeps its
    // lines between calls.
    void merge() {
        Files files(recorder_.ports());
        legacy_pinyin(files, data(), install() / "dict");
    }
    // Turns the outcome into text so that tests can compare it. A refusal that is only reported
    // also gives "no failure"; its reason is then in recorder_.lines.
    std::string failure() {
        try {
            merge();
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no failure";
    }
    // Writes the whole config file anew, with this line as the only one in its group. The line
    // goes in as INI text, so backslashes in a path must already be doubled.
    void configure(const std::string& line) {
        write_file(data() / "config" / "Tesselink-config.ini", "[Dict]\n" + line + "\n");
    }

    TempDir root_;
    RecordingPorts recorder_;
};

// The base has 5 and 9 for the first two words and the legacy file 40 and 2, so the larger value
// comes once from each side: 40 and 9. The other two words exist only in the legacy file and are
// added with their own values.
TEST_F(LegacyPinyinTest, MergesEveryEntryOnceAndKeepsTheLargerValue) {
    make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon",
                           {{kNihao, 40}, {kZhongguo, 2}, {kPinyin, 7}, {kShuru, 1}});
    // Read before the merge to show afterwards that the user's original file was not altered.
    const std::string legacy_bytes = read_file(dict() / "Tesselink-pyuser.lexon");

    merge();

    EXPECT_EQ(read_pinyin_dictionary(target()),
              (PinyinEntries{{kNihao, 40}, {kZhongguo, 9}, {kPinyin, 7}, {kShuru, 1}}));
    EXPECT_EQ(read_file(marker()), "Tesselink-pyuser.lexon\n");
    EXPECT_EQ(read_file(dict() / "Tesselink-pyuser.lexon"), legacy_bytes);
    // The full list of names also shows that no staging directory or temporary file stays behind.
    EXPECT_EQ(names_of(snapshot(dict())),
              (std::vector<std::string>{".legacy-pyuser-v1", "Engine", "Engine/pyuser.lexon",
                                        "Tesselink-pyuser.lexon"}));
    EXPECT_TRUE(recorder_.lines.empty());

    // Done once: a later start leaves everything as it is.
    const Tree after = snapshot(data());
    merge();
    EXPECT_EQ(snapshot(data()), after);
}

// Entries travel in chunks of 256; dictionaries of several chunks lose none.
TEST_F(LegacyPinyinTest, MergesDictionariesOfManyChunks) {
    // With i below 800 the values stay between U+4E00 and U+511F, well under the surrogates, so a
    // single UTF-16 unit is a whole character.
    auto character = [](int i) {
        return Storage::encode_utf8(std::u16string(1, static_cast<char16_t>(0x4e00 + i)));
    };
    PinyinEntries base;
    PinyinEntries legacy;
    PinyinEntries want;
    // The two ranges overlap from 200 to 299, and the overlap is split so that each side wins
    // once. Entries 200 to 249 have 10 against 20 and end as 20; entries 250 to 299 have 10
    // against 3 and stay 10. Below 200 only the base counts, and from 300 on only the legacy file.
    // With 300, 600 and 800 entries, source and result each need more than one chunk, and the last
    // chunk is never full.
    for (int i = 0; i < 300; ++i) base[{character(i), "a"}] = 10;
    for (int i = 200; i < 800; ++i) legacy[{character(i), "a"}] = i < 250 ? 20 : 3;
    for (int i = 0; i < 800; ++i)
        want[{character(i), "a"}] = i < 250 ? (i < 200 ? 10 : 20) : (i < 300 ? 10 : 3);
    // Takes the place of the fixture's base dictionary; its two words are not in the expected
    // result.
    make_pinyin_dictionary(install() / "dict" / "pyuser.lexon", base);
    make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon", legacy);
    // Makes sure that the test's own writer and reader handle this size, so that a later mismatch
    // points at the merge.
    ASSERT_EQ(read_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon").size(), 600u);

    merge();

    EXPECT_EQ(read_pinyin_dictionary(target()), want);
}

// None of the three names is a candidate: a symbolic link is not followed even under the right
// name, the name's case counts when searching, and the suffix must be exact. Comparing the whole
// data tree shows that no marker is written either, so a legacy file that turns up later can still
// be merged.
TEST_F(LegacyPinyinTest, WithoutLegacyFilesNothingIsWritten) {
    write_file(root_.path() / "elsewhere.lexon", "x");
    fs::create_symlink(root_.path() / "elsewhere.lexon", dict() / "Tesselink-pyuser.lexon");
    write_file(dict() / "tesselink-pyuser.lexon", "wrong case");
    write_file(dict() / "Tesselink-pyuser.lexon.bak", "wrong suffix");
    const Tree before = snapshot(data());
    merge();
    EXPECT_EQ(snapshot(data()), before);
}

// The files have equal bytes, so there is nothing to guess. "-b" is created before "-a", which
// shows that the first by name is taken and not the first created.
TEST_F(LegacyPinyinTest, EqualCandidatesMergeTheFirst) {
    make_pinyin_dictionary(dict() / "Tesselink-pyuser-b.lexon", {{kPinyin, 3}});
    fs::copy_file(dict() / "Tesselink-pyuser-b.lexon", dict() / "Tesselink-pyuser-a.lexon");
    merge();
    EXPECT_EQ(read_file(marker()), "Tesselink-pyuser-a.lexon\n");
    EXPECT_EQ(read_pinyin_dictionary(target()),
              (PinyinEntries{{kNihao, 5}, {kZhongguo, 9}, {kPinyin, 3}}));
}

// The configured name is compared without regard to case, so PYUSER-2 finds pyuser-2. File 3 has
// 64 MiB and one byte, a size that stops the merge when candidates have to be compared; here the
// named file settles the choice first. The entry of file 1 is absent from the result because only
// the chosen file is merged.
TEST_F(LegacyPinyinTest, TheConfiguredNameChoosesAmongDifferentCandidates) {
    make_pinyin_dictionary(dict() / "Tesselink-pyuser-1.lexon", {{kPinyin, 3}});
    make_pinyin_dictionary(dict() / "Tesselink-pyuser-2.lexon", {{kShuru, 4}});
    write_file(dict() / "Tesselink-pyuser-3.lexon", "never examined");
    fs::resize_file(dict() / "Tesselink-pyuser-3.lexon", 0x4000001);
    configure("PinyinUser=C:\\\\Data\\\\Tesselink-PYUSER-2.lexon");
    merge();
    EXPECT_EQ(read_file(marker()), "Tesselink-pyuser-2.lexon\n");
    EXPECT_EQ(read_pinyin_dictionary(target()),
              (PinyinEntries{{kNihao, 5}, {kZhongguo, 9}, {kShuru, 4}}));
    EXPECT_TRUE(recorder_.lines.empty());
}

// Guessing which of the user's files is the right one could lose learning;
// the start goes on without the merge and says which file stopped it.
TEST_F(LegacyPinyinTest, RefusesToGuessAndNamesTheFile) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
    };
    const std::string prefix = "Native Host: legacy pinyin dictionary not merged: ";
    // In the first row the configured name matches no file, so the candidates are compared, and
    // the reported file is the one that differs from the first. An oversized file gets a different
    // reason depending on whether it was found by search or named in the config. The link in the
    // last row points to nothing; a check that followed it would take the target for missing, so
    // the link itself has to be noticed.
    const Case cases[] = {
        {"different versions",
         [&] {
             make_pinyin_dictionary(dict() / "Tesselink-pyuser-1.lexon", {{kPinyin, 3}});
             make_pinyin_dictionary(dict() / "Tesselink-pyuser-2.lexon", {{kShuru, 4}});
             configure("PinyinUser=Tesselink-pyuser-9.lexon");
         },
         prefix + (dict() / "Tesselink-pyuser-2.lexon").string() +
             " (ambiguous legacy dictionary versions; originals preserved)"},
        {"a candidate over the limit",
         [&] {
             make_pinyin_dictionary(dict() / "Tesselink-pyuser-1.lexon", {{kPinyin, 3}});
             write_file(dict() / "Tesselink-pyuser-2.lexon", "");
             fs::resize_file(dict() / "Tesselink-pyuser-2.lexon", 0x4000001);
         },
         prefix + (dict() / "Tesselink-pyuser-2.lexon").string() +
             " (legacy dictionary exceeds migration limit)"},
        {"the named file over the limit",
         [&] {
             write_file(dict() / "Tesselink-pyuser-2.lexon", "");
             fs::resize_file(dict() / "Tesselink-pyuser-2.lexon", 0x4000001);
             configure("PinyinUser=Tesselink-pyuser-2.lexon");
         },
         prefix + (dict() / "Tesselink-pyuser-2.lexon").string() +
             " (legacy dictionary path or size invalid)"},
        {"a symbolic link at the target",
         [&] {
             make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon", {{kPinyin, 3}});
             fs::create_symlink(root_.path() / "somewhere", target());
         },
         prefix + target().string() + " (legacy dictionary path or size invalid)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dict());
        // A config left over from an earlier row would steer the choice in the next one.
        fs::remove_all(data() / "config");
        fs::create_directories(dict() / "Engine");
        recorder_.lines.clear();
        c.arrange();
        const Tree before = snapshot(data());

        // Refusing must not throw, since the start goes on; the reason shows up only in the
        // recorded line.
        EXPECT_EQ(failure(), "no failure");

        EXPECT_EQ(recorder_.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(snapshot(data()), before);
    }
}

// Such a file counts as holding no entries. The marker is still written, so it is not looked at
// again, but no target is created. symlink_status is used so that even a dangling link at the
// target would be noticed.
TEST_F(LegacyPinyinTest, AnAllZeroFourMebibyteFileOnlyLeavesTheMarker) {
    write_file(dict() / "Tesselink-pyuser.lexon", "");
    fs::resize_file(dict() / "Tesselink-pyuser.lexon", 0x400000);
    merge();
    EXPECT_EQ(read_file(marker()), "Tesselink-pyuser.lexon\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    EXPECT_EQ(names_of(snapshot(dict())),
              (std::vector<std::string>{".legacy-pyuser-v1", "Engine", "Tesselink-pyuser.lexon"}));
}

TEST_F(LegacyPinyinTest, AFailedMergeLeavesNoTraceAndIsTriedAgain) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string want;
    };
    // The last row sets only the final byte, at offset 0x3fffff, so a check for zeros that stopped
    // early would wrongly treat the file as empty. The stream is opened for reading and writing
    // because opening it for writing alone would truncate the file, and it is closed when the
    // lambda returns, before the merge reads it.
    const Case cases[] = {
        {"damaged legacy file",
         [&] { write_file(dict() / "Tesselink-pyuser.lexon", "not a dictionary"); },
         "legacy dictionary cannot be opened; originals preserved"},
        {"damaged base dictionary",
         [&] {
             make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon", {{kPinyin, 3}});
             write_file(install() / "dict" / "pyuser.lexon", "not a dictionary");
         },
         "legacy dictionary cannot be opened; originals preserved"},
        {"missing base dictionary",
         [&] {
             make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon", {{kPinyin, 3}});
             fs::remove(install() / "dict" / "pyuser.lexon");
         },
         "user-data source is not a readable regular file"},
        {"four mebibytes not all zero",
         [&] {
             write_file(dict() / "Tesselink-pyuser.lexon", "");
             fs::resize_file(dict() / "Tesselink-pyuser.lexon", 0x400000);
             std::fstream f(dict() / "Tesselink-pyuser.lexon",
                            std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(0x3fffff);
             f.put('\x01');
         },
         "legacy dictionary cannot be opened; originals preserved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dict());
        fs::create_directories(dict() / "Engine");
        // Rows damage or remove the base dictionary, so it is made again for each of them.
        make_installation(install(), {{kNihao, 5}});
        c.arrange();
        // The staging directory came and went in "dict".
        const Tree before = ignoring_times_of(snapshot(root_.path()), {"data/dict"});

        EXPECT_EQ(failure(), c.want);
        EXPECT_EQ(ignoring_times_of(snapshot(root_.path()), {"data/dict"}), before);
        // The same failure a second time proves that the first attempt left no marker that would
        // have ended this one early.
        EXPECT_EQ(failure(), c.want);
    }
}

TEST_F(LegacyPinyinTest, AnExistingTargetOrMarkerEndsTheMergeAtOnce) {
    make_pinyin_dictionary(dict() / "Tesselink-pyuser.lexon", {{kPinyin, 3}});
    // This text is no valid dictionary, so a merge that tried to open or extend the target would
    // fail or change it.
    write_file(target(), "the user's current dictionary");
    Tree before = snapshot(data());
    merge();
    EXPECT_EQ(snapshot(data()), before);

    // With the target gone, only the marker can stop the second merge.
    fs::remove(target());
    fs::create_directories(marker());  // a directory counts as a marker too
    before = snapshot(data());
    merge();
    EXPECT_EQ(snapshot(data()), before);
}

}  // namespace
}  // namespace Tesselink::Linux::UserData
