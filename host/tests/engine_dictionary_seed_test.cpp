/*
 * Checks how engine dictionaries are seeded from an installation into a user's data directory. The
 * plain tests cover what the marker rests on: telling user dictionaries from system ones,
 * digesting a manifest of names and sizes, and reading the marker's word. The SeedTest cases then
 * build a temporary installation, call seed() once per simulated start and change files in
 * between. The digest covers sizes and not contents, so several cases hinge on whether an edit
 * keeps a file's length, and later steps build on the state left by earlier ones.
 */
#include "host/engine_dictionary_seed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "host/tests/user_data_fixture.h"

namespace Tesselink::Linux::UserData {
namespace {

using namespace Testing;
using namespace std::string_literals;

// The match ignores case and looks at the last path component, so "user/pycore.lexon" is a system
// dictionary. "memo" and "clipboard" must start the name, which rules out "mymemo.lexon", and the
// "_v0.1" names need that exact version.
TEST(EngineDictionarySeed, TellsUserDictionariesByName) {
    struct Case {
        const char* name;
        bool user;
    };
    const Case cases[] = {
        {"pyuser.lexon", true},        {"dir/PYUSER.lexon", true},   {"enUser_v2.lexon", true},
        {"clipboard.lexon", true},     {"Memo-1.lexon", true},       {"fixedtop.lexon", true},
        {"website_v0.1.lexon", true},  {"MAIL_v0.1.lexon", true},    {"pycom.lexon", false},
        {"website_v0.2.lexon", false}, {"mymemo.lexon", false},      {"user/pycore.lexon", false},
        {"xclipboard.lexon", false},   {"mail_v0.1.lexon.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_user_dictionary(c.name), c.user);
    }
}

TEST(EngineDictionarySeed, HashesNamesAndSizesWithNulSeparators) {
    const SeedManifest one{{u"a.lexon", 10}};
    // Each entry is the name, a NUL, the decimal size and another NUL. The literals are split
    // because a joined "\010" would be read as one octal escape, and the s suffix keeps the
    // embedded NULs.
    EXPECT_EQ(seed_text(one),
              "a.lexon\0"
              "10\0"s);
    EXPECT_EQ(seed_digest(one), sha256_hex("a.lexon\0"
                                           "10\0"s));
    // Ordered by UTF-16 code units: U+FF41 sorts after U+4E00 whatever UTF-8 says.
    const SeedManifest two{{u"\uff41", 0}, {u"\u4e00", 7}, {u"B", 123}};
    EXPECT_EQ(seed_text(two),
              "B\0"
              "123\0"
              "\xe4\xb8\x80\0"
              "7\0"
              "\xef\xbd\x81\0"
              "0\0"s);
    // An empty manifest gives an empty digest, not the hash of an empty text.
    EXPECT_EQ(seed_digest({}), "");
}

TEST(EngineDictionarySeed, ReadsTheFirstWordOfTheMarker) {
    struct Case {
        std::string_view text;
        std::string word;
    };
    // Leading blanks are skipped and the word runs to the next blank. A NUL is not a blank: the
    // four bytes of the last row come back whole, which is why both sides give their length.
    const Case cases[] = {
        {"abc", "abc"}, {"abc\n", "abc"}, {" \t\r\nabc def", "abc"},
        {"", ""},       {"   ", ""},      {std::string_view("ab\0c", 4), std::string("ab\0c", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(seed_marker_word(c.text), c.word);
    }
}

class SeedTest : public ::testing::Test {
protected:
    SeedTest() {
        make_installation(install());
        fs::create_directories(data() / "dict" / "Engine");
    }

    fs::path install() const { return root_.path() / "install"; }
    fs::path data() const { return root_.path() / "data"; }
    fs::path engine() const { return data() / "dict" / "Engine"; }
    fs::path marker() const { return data() / "dict" / ".engine-dict-seed-v1"; }

    void seed() {
        // A new Files for each call carries nothing over from the last one, so a second call
        // stands for a restart that finds its state on disk.
        Files files(recorder_.ports());
        seed_engine_dictionaries(files, install(), data());
    }
    std::string failure() {
        try {
            seed();
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no failure";
    }
    // The digest over the installation's system dictionaries as they stand.
    std::string digest_now() const {
        // Rebuilds the expected digest from three fixed names; another system file that a test
        // adds is not counted, and a missing one is left out. Copying char by char into UTF-16
        // works because these names are ASCII.
        SeedManifest manifest;
        for (const char* name : {"pycom.lexon", "pycore.lexon", "sub/extra.lexon"}) {
            const fs::path file = install() / "dict" / name;
            if (fs::exists(file)) {
                const std::string text(name);
                manifest[std::u16string(text.begin(), text.end())] = fs::file_size(file);
            }
        }
        return seed_digest(manifest);
    }

    TempDir root_;
    RecordingPorts recorder_;
};

TEST_F(SeedTest, FirstStartCopiesEveryInstalledDictionaryAndTheDigest) {
    seed();
    for (const char* name :
         {"pycom.lexon", "pycore.lexon", "sub/extra.lexon", "enuser.lexon", "pyuser.lexon"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(engine() / name), read_file(install() / "dict" / name));
    }
    EXPECT_EQ(names_of(snapshot(engine())),
              (std::vector<std::string>{"enuser.lexon", "pycom.lexon", "pycore.lexon",
                                        "pyuser.lexon", "sub", "sub/extra.lexon"}));
    EXPECT_EQ(read_file(marker()), digest_now());
    // A SHA-256 digest in hexadecimal has 64 characters, so this also rules out two empty strings
    // comparing equal above.
    EXPECT_EQ(digest_now().size(), 64u);
    EXPECT_TRUE(recorder_.lines.empty());
}

TEST_F(SeedTest, LeavesTheLanguageModelWhereItIsInstalled) {
    write_file(install() / "dict" / "pylm.lexon", "language model");
    seed();
    EXPECT_FALSE(fs::exists(fs::symlink_status(engine() / "pylm.lexon")));
    // digest_now() does not list the model, so equality shows that the model stays out of the
    // manifest as well as out of the copies.
    EXPECT_EQ(read_file(marker()), digest_now());
    // A new model is read where it is installed: the data root stays as it is.
    const Tree before = snapshot(data());
    write_file(install() / "dict" / "pylm.lexon", "a larger language model");
    seed();
    EXPECT_EQ(snapshot(data()), before);
}

TEST_F(SeedTest, ASecondStartWritesNothing) {
    seed();
    const Tree before = snapshot(data());
    seed();
    EXPECT_EQ(snapshot(data()), before);
}

TEST_F(SeedTest, NeverReplacesTheUsersDictionariesEvenWhenTheInstallationChanges) {
    seed();
    write_file(engine() / "pyuser.lexon", "learned by the user");
    write_file(engine() / "enuser.lexon", "english learned");
    // The text grows from 15 to 25 bytes, so the digest no longer matches the marker and the
    // system dictionary is replaced.
    write_file(install() / "dict" / "pycore.lexon", "a resized core dictionary");
    seed();
    EXPECT_EQ(read_file(engine() / "pyuser.lexon"), "learned by the user");
    EXPECT_EQ(read_file(engine() / "enuser.lexon"), "english learned");
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "a resized core dictionary");
    EXPECT_EQ(read_file(marker()), digest_now());
}

TEST_F(SeedTest, SameSizedChangesAreNoticedInTheCommonDictionaryOrOnADigestChange) {
    seed();
    write_file(engine() / "pycore.lexon", "CORE dictionary");  // same size
    write_file(engine() / "sub" / "extra.lexon", "EXTRA");
    // The digest covers the installation, which has not changed, and both edited copies keep their
    // size, so this start leaves the edits in place.
    seed();
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "CORE dictionary");

    // A differing common dictionary is found although the digest still matches, and it sets off
    // the renewal of the other system dictionaries too, including the edits that the last start
    // passed over.
    write_file(engine() / "pycom.lexon", common_dictionary("COMMON words"));
    seed();
    EXPECT_EQ(read_file(engine() / "pycom.lexon"), read_file(install() / "dict" / "pycom.lexon"));
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "core dictionary");
    EXPECT_EQ(read_file(engine() / "sub" / "extra.lexon"), "extra");

    write_file(engine() / "pycore.lexon", "CORE dictionary");
    // One more installed file changes the digest, so the full comparison runs and catches the
    // same-sized edit of pycore.lexon.
    write_file(install() / "dict" / "new.lexon", "a new system dictionary");
    seed();
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "core dictionary");
    EXPECT_EQ(read_file(engine() / "new.lexon"), "a new system dictionary");
}

TEST_F(SeedTest, IgnoresAnInvalidCommonDictionary) {
    struct Case {
        const char* name;
        std::string content;
        std::uintmax_t size;  // grown with zero bytes when larger than the content
    };
    // A framed text of one byte takes five bytes, so common_dictionary("") is four bytes with no
    // content. 0x4000001 is 67108865, one byte past 64 MiB.
    const Case cases[] = {
        {"four bytes", common_dictionary(""), 4},
        {"wrong header", std::string("Y\0Z\0words", 9), 9},
        {"UTF-8 header", "ZYwords", 7},
        {"over 64 MiB", common_dictionary("w"), 0x4000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(install() / "dict" / "pycom.lexon", c.content);
        fs::resize_file(install() / "dict" / "pycom.lexon", c.size);
        write_file(engine() / "pycom.lexon", "the user's copy");
        // Without the marker the whole comparison runs, so the user's copy survives because the
        // installed file is refused, not because nothing was looked at.
        fs::remove(marker());
        seed();
        EXPECT_EQ(read_file(engine() / "pycom.lexon"), "the user's copy");
        // The refused file is taken away before digest_now() looks, since it is not in the digest
        // that the marker holds.
        fs::remove(install() / "dict" / "pycom.lexon");
        EXPECT_EQ(read_file(marker()), digest_now());
    }
    write_file(install() / "dict" / "pycom.lexon", common_dictionary("a"));
    EXPECT_EQ(fs::file_size(install() / "dict" / "pycom.lexon"), 5u);
    seed();
    EXPECT_EQ(read_file(engine() / "pycom.lexon"), common_dictionary("a"));
}

TEST_F(SeedTest, SkipsHiddenEntriesAndSymbolicLinks) {
    write_file(install() / "dict" / ".hidden.lexon", "hidden");
    write_file(install() / "dict" / ".cache" / "x.lexon", "hidden directory");
    write_file(root_.path() / "elsewhere.lexon", "outside");
    fs::create_symlink(root_.path() / "elsewhere.lexon", install() / "dict" / "linked.lexon");
    seed();
    EXPECT_EQ(names_of(snapshot(engine())),
              (std::vector<std::string>{"enuser.lexon", "pycom.lexon", "pycore.lexon",
                                        "pyuser.lexon", "sub", "sub/extra.lexon"}));
    EXPECT_EQ(read_file(marker()), digest_now());
}

TEST_F(SeedTest, AnInstallationOfUserDictionariesOnlyNeverWritesAMarker) {
    fs::remove_all(install() / "dict");
    write_file(install() / "dict" / "enuser.lexon", "english");
    seed();
    EXPECT_EQ(read_file(engine() / "enuser.lexon"), "english");
    // With no system dictionary there is no marker to match, yet the lost user dictionary comes
    // back: the user's copy is left alone only while there is one.
    fs::remove(engine() / "enuser.lexon");
    seed();
    EXPECT_EQ(read_file(engine() / "enuser.lexon"), "english");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(SeedTest, AMarkerWithALineEndStillMatches) {
    seed();
    write_file(marker(), digest_now() + "\n");
    write_file(engine() / "pycore.lexon", "CORE dictionary");  // same size: not compared
    seed();
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "CORE dictionary");
    // The newline is still there, so the marker was matched by its first word and not rewritten.
    EXPECT_EQ(read_file(marker()), digest_now() + "\n");
}

TEST_F(SeedTest, FindsTheDictionariesOfAnOlderInstallLayout) {
    write_file(install() / "dict" / "pylm.lexon", "language model");
    fs::rename(install() / "dict", root_.path() / "moved");
    fs::create_directories(install() / "Tesselink");
    fs::rename(root_.path() / "moved", install() / "Tesselink" / "Dict");
    seed();
    EXPECT_EQ(read_file(engine() / "pycore.lexon"), "core dictionary");
    // The engine looks for the model in "dict" only, so this one goes beside the dictionaries.
    EXPECT_EQ(read_file(engine() / "pylm.lexon"), "language model");
}

TEST_F(SeedTest, FailsWithoutUsableInstalledDictionaries) {
    fs::remove_all(install() / "dict");
    EXPECT_EQ(failure(), "bundled engine dictionaries missing");
    fs::create_directories(install() / "dict" / "sub");
    write_file(install() / "dict" / ".hidden", "x");
    EXPECT_EQ(failure(), "bundled engine dictionaries empty");
    // The byte 0xff cannot occur in UTF-8. A user dictionary may have such a name because it stays
    // out of the manifest; a system one needs a UTF-16 name there and fails.
    write_file(install() / "dict" / "user\xff.lexon", "a user dictionary with a broken name");
    EXPECT_EQ(failure(), "no failure");
    write_file(install() / "dict" / "sys\xff.lexon", "a system dictionary with a broken name");
    EXPECT_EQ(failure(), "invalid dictionary filename encoding");
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace Tesselink::Linux::UserData
