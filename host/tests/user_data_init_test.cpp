/*
 * Runs the whole start-up initialisation of the user-data root against a scratch installation and
 * checks the resulting tree. A start first creates the directory layout, then migrates older
 * folders under one lock, then merges and seeds the engine dictionaries under a second lock.
 * Marker files in the data root record finished migrations, so many tests start twice and check
 * that the second run leaves late files alone. Others hold a lock, take away write permission or
 * remove the bundled dictionaries to see which phases were completed before the error.
 */
#include "host/user_data_init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/lock_file.h"
#include "dictionary/dictionary_file_primitives.h"
#include "host/tests/user_data_fixture.h"
#include "tests/support/sync_counter.h"

namespace Tesselink::Linux {
namespace {

using namespace UserData::Testing;
using UserData::legacy_install;
using UserData::marker_text;

// Dictionary keys: the word in UTF-8 and its syllables separated by an apostrophe. The default
// installation already holds this one with the value 5, which the merge test relies on.
const std::pair<std::string, std::string> kNihao{"\xe4\xbd\xa0\xe5\xa5\xbd", "ni'hao"};
const std::pair<std::string, std::string> kPinyin{"\xe6\x8b\xbc\xe9\x9f\xb3", "pin'yin"};

// One directory migration. The label goes into the marker's file name and can differ from the
// directory: "Dict" to "dict" is recorded in ".migration-v2-dictionary-directory.json".
struct Row {
    const char* legacy;
    const char* current;
    const char* label;
};
// The order matters to the tests: kRows[1] is used as the dictionary row.
const Row kRows[] = {
    {"Config", "config", "config"}, {"Dict", "dict", "dictionary"},
    {"DB", "db", "database"},       {"Learning", "learning", "learning"},
    {"Skin", "skin", "skin"},       {"Symbol", "symbol", "symbol"},
    {"Update", "update", "update"},
};

// The exact text expected in a row's marker. Source and target are the bare directory names, not
// full paths, and the time is the one that the recording ports supply.
std::string directory_marker(const Row& row) {
    return marker_text({{"migrationVersion", 2}, {"source", row.legacy}, {"target", row.current}},
                       kFixedNow);
}

// Each test gets its own installation and a data root that does not exist yet. Both lie below one
// scratch directory, so a start can touch nothing outside it. The constructor body may call
// install() because root_ has been built by then.
class UserDataInitTest : public ::testing::Test {
protected:
    UserDataInitTest() { make_installation(install()); }

    fs::path install() const { return root_.path() / "opt" / "tesselink"; }
    fs::path data() const { return root_.path() / "home" / "Tesselink"; }

    // Can be called repeatedly to imitate successive starts on the same data root. Reported lines
    // add up in recorder_ over all these calls.
    UserDataInitResult run() { return initialize_user_data(install(), data(), recorder_.ports()); }

    // Builds the expected text of ".migration-v1.json". The sources are an array, so their order
    // counts: the data root, the older install folder, then the learning folder. The learning path
    // comes from the fixture's installation, so a test that uses another program folder has to
    // build the text itself.
    std::string install_marker(const fs::path& legacy_root, const char* label) const {
        nlohmann::json sources = nlohmann::json::array();
        sources.push_back({{"label", "current-user-data"}, {"root", data().string()}});
        sources.push_back({{"label", label}, {"root", legacy_root.string()}});
        sources.push_back(
            {{"label", "legacy-learning"}, {"root", (install() / "data" / "learning").string()}});
        return marker_text({{"migrationVersion", 1}, {"sources", sources}}, kFixedNow);
    }

    TempDir root_;
    RecordingPorts recorder_;
};

TEST_F(UserDataInitTest, RefusesRootsThatAreNotAbsoluteAndCreatesNothing) {
    struct Case {
        const char* name;
        fs::path install;
        fs::path data;
    };
    // The last path is absolute but contains a NUL byte, at which system calls would cut it off.
    // The length 2 is needed because a std::string built from the bare literal would stop at that
    // NUL and be empty.
    const Case cases[] = {
        {"empty install root", "", data()},
        {"relative data root", install(), "home/Tesselink"},
        {"NUL in the data root", install(), data().string() + std::string("\0x", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserDataInitResult result =
            initialize_user_data(c.install, c.data, recorder_.ports());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "absolute storage roots required");
        // The fixture creates only the installation, so an existing "home" would mean that a
        // refused start had already begun its work.
        EXPECT_FALSE(fs::exists(root_.path() / "home"));
    }
}

TEST_F(UserDataInitTest, AFreshDataRootGetsTheLayoutTheDictionariesAndTheMarkers) {
    const UserDataInitResult result = run();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.error, "");

    const Tree tree = snapshot(data());
    // The complete listing also proves absences: no lock file and no temporary may remain. The
    // names are in byte order, which puts the dot first and capitals before small letters.
    EXPECT_EQ(names_of(tree), (std::vector<std::string>{
                                  ".migration-v1.json",
                                  ".migration-v2-config-directory.json",
                                  ".migration-v2-database-directory.json",
                                  ".migration-v2-dictionary-directory.json",
                                  ".migration-v2-learning-directory.json",
                                  ".migration-v2-skin-directory.json",
                                  ".migration-v2-symbol-directory.json",
                                  ".migration-v2-update-directory.json",
                                  "config",
                                  "db",
                                  "dict",
                                  "dict/.engine-dict-seed-v1",
                                  "dict/Cate",
                                  "dict/Engine",
                                  "dict/Engine/enuser.lexon",
                                  "dict/Engine/pycom.lexon",
                                  "dict/Engine/pycore.lexon",
                                  "dict/Engine/pyuser.lexon",
                                  "dict/Engine/sub",
                                  "dict/Engine/sub/extra.lexon",
                                  "learning",
                                  "skin",
                                  "symbol",
                                  "update",
                              }));
    // Every row gets its marker, although none of the capitalised source directories exists here.
    // An absent source counts as migrated.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(tree.at(std::string(".migration-v2-") + row.label + "-directory.json").content,
                  directory_marker(row));
    }
    // The older install folder does not exist either, yet the marker names the path where it was
    // looked for.
    EXPECT_EQ(tree.at(".migration-v1.json").content,
              install_marker(install() / "Tesselink", "legacy-install-tesselink"));
    // With no legacy dictionary to merge, the seeded user dictionary is a byte-for-byte copy of
    // the installed one.
    EXPECT_EQ(tree.at("dict/Engine/pyuser.lexon").content,
              read_file(install() / "dict" / "pyuser.lexon"));
    EXPECT_EQ(tree.at("dict/.engine-dict-seed-v1").content.size(), 64u);
    EXPECT_EQ(tree.at("dict/Engine/pycore.lexon").mode, 0600u);
    EXPECT_TRUE(recorder_.lines.empty());
}

// What must last reaches the disk once: the content of each file written, and
// each folder that received files before the dictionaries were seeded.
TEST_F(UserDataInitTest, AFreshDataRootSyncsEachFileAndEachFolderOfFilesOnce) {
    ::Tesselink::Testing::SyncCounter syncs;
    // The counter has to exist before the start so that it sees all of its syncs.
    const UserDataInitResult result = run();
    ASSERT_TRUE(result.ok) << result.error;
    // Five dictionaries, in "dict/Engine" and "dict/Engine/sub"; seven directory
    // markers and the legacy one in the data root; the seed marker in "dict".
    EXPECT_EQ(syncs.files(), 5 + 8 + 1);
    // These are the data root, "dict/Engine" and "dict/Engine/sub". "dict" is not among them,
    // since it receives its seed marker only after the dictionaries.
    EXPECT_EQ(syncs.directories(), 3);
}

// Byte for byte, with every modification time, except that of "dict", where
// the dictionary lock file was made and removed (the data root itself, which
// holds the migration lock, is not part of the tree).
TEST_F(UserDataInitTest, ASecondStartChangesNothing) {
    ASSERT_TRUE(run().ok);
    const Tree before = snapshot(data());
    ASSERT_TRUE(run().ok);
    const Tree after = snapshot(data());
    EXPECT_EQ(ignoring_times_of(after, {"dict"}), ignoring_times_of(before, {"dict"}));
    // Guards the next check: a time of zero would mean that the snapshot had been blanked and the
    // comparison proved nothing.
    EXPECT_NE(after.at("dict/Engine").mtime_ns, 0);
    // The directory's own time is compared too, so even a temporary that was made and removed
    // again in "dict/Engine" would be noticed.
    EXPECT_EQ(after.at("dict/Engine"), before.at("dict/Engine"));
    EXPECT_TRUE(recorder_.lines.empty());
}

TEST_F(UserDataInitTest, CapitalisedDirectoriesMigrateOnceWithoutReplacingFiles) {
    write_file(data() / "Dict" / "a.lexon", "legacy a");
    write_file(data() / "Dict" / "b.lexon", "legacy b");
    write_file(data() / "Dict" / "deep" / "c.lexon", "legacy c");
    // The same name on both sides: the current file has to win, while b.lexon and deep/c.lexon
    // fill the gaps.
    write_file(data() / "dict" / "a.lexon", "current a");
    write_file(data() / "Config" / "Tesselink-config.ini", "[General]\n");
    // Taken before the start to show that migration copies and leaves the legacy directory as it
    // was, modification times included.
    const Tree legacy_dict = snapshot(data() / "Dict");

    ASSERT_TRUE(run().ok);

    EXPECT_EQ(read_file(data() / "dict" / "a.lexon"), "current a");
    EXPECT_EQ(read_file(data() / "dict" / "b.lexon"), "legacy b");
    EXPECT_EQ(read_file(data() / "dict" / "deep" / "c.lexon"), "legacy c");
    EXPECT_EQ(read_file(data() / "config" / "Tesselink-config.ini"), "[General]\n");
    EXPECT_EQ(snapshot(data() / "Dict"), legacy_dict);
    EXPECT_EQ(read_file(data() / ".migration-v2-dictionary-directory.json"),
              directory_marker(kRows[1]));

    // Once marked, files that turn up later in a legacy directory stay there.
    write_file(data() / "Dict" / "late.lexon", "late");
    // "Skin" did not exist during the first start, but its row was marked all the same, so this
    // file is too late as well.
    write_file(data() / "Skin" / "late.skin", "late");
    ASSERT_TRUE(run().ok);
    EXPECT_FALSE(fs::exists(data() / "dict" / "late.lexon"));
    EXPECT_FALSE(fs::exists(data() / "skin" / "late.skin"));

    // Deleting a marker runs its row again once.
    fs::remove(data() / ".migration-v2-skin-directory.json");
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(read_file(data() / "skin" / "late.skin"), "late");
    // Only the skin marker was deleted; the dictionary row still has its own and stays finished.
    EXPECT_FALSE(fs::exists(data() / "dict" / "late.lexon"));
}

// A marker is tested for existence, not for type or content. The row is skipped, the directory in
// its place stays, and the start succeeds.
TEST_F(UserDataInitTest, AMarkerPathHeldByADirectoryCountsAsDone) {
    write_file(data() / "Skin" / "a.skin", "legacy");
    fs::create_directories(data() / ".migration-v2-skin-directory.json");
    ASSERT_TRUE(run().ok);
    EXPECT_FALSE(fs::exists(data() / "skin" / "a.skin"));
    EXPECT_TRUE(fs::is_directory(data() / ".migration-v2-skin-directory.json"));
}

// The folder moves up two levels only when the parent of the install folder is called "runtimes",
// in either spelling shown: "/opt/x/runtimes/7" gives "/opt/x/Tesselink". A trailing slash changes
// nothing. The singular "runtime", or "runtimes" as the last part of the path, gives a folder
// inside the installation.
TEST(UserDataLegacyInstall, FindsTheOlderInstallFolder) {
    struct Case {
        fs::path install;
        fs::path root;
        const char* label;
    };
    const Case cases[] = {
        {"/opt/x/runtimes/7", "/opt/x/Tesselink", "legacy-flat-install-tesselink"},
        {"/opt/x/Runtimes/7", "/opt/x/Tesselink", "legacy-flat-install-tesselink"},
        {"/opt/x/runtimes/7/", "/opt/x/Tesselink", "legacy-flat-install-tesselink"},
        {"/opt/x", "/opt/x/Tesselink", "legacy-install-tesselink"},
        {"/opt/x/runtime/7", "/opt/x/runtime/7/Tesselink", "legacy-install-tesselink"},
        {"/opt/runtimes", "/opt/runtimes/Tesselink", "legacy-install-tesselink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install.string());
        const auto legacy = legacy_install(c.install);
        EXPECT_EQ(legacy.root, c.root);
        EXPECT_EQ(legacy.label, c.label);
    }
}

TEST_F(UserDataInitTest, TheOlderInstallFolderAndLearningMigrateOnce) {
    struct Case {
        const char* name;
        fs::path program;
        fs::path legacy;
        const char* label;
    };
    const Case cases[] = {
        // The program lives in runtimes/7; the older installation kept its
        // data beside "runtimes".
        {"flat", root_.path() / "opt" / "runtimes" / "7", root_.path() / "opt" / "Tesselink",
         "legacy-flat-install-tesselink"},
        {"nested", root_.path() / "opt" / "x", root_.path() / "opt" / "x" / "Tesselink",
         "legacy-install-tesselink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fixture's installation and the previous case's data root. Markers left in the
        // data root would stop the second case from migrating anything.
        fs::remove_all(root_.path() / "opt");
        fs::remove_all(data());
        make_installation(c.program);
        // The older folder has both "dict" and "Dict". The lower-case one takes precedence, and
        // "Dict" only adds the names that are still missing, such as only-old.lexon.
        write_file(c.legacy / "dict" / "same.lexon", "from dict");
        write_file(c.legacy / "Dict" / "same.lexon", "from Dict");
        write_file(c.legacy / "Dict" / "only-old.lexon", "only in Dict");
        write_file(c.legacy / "Skin" / "blue" / "skin.json", "{}");
        write_file(c.program / "data" / "learning" / "words.bin", "learned");
        // This file is in the data root before the start, so the program's copy of words.bin must
        // not replace it, while more.bin is still added.
        write_file(data() / "learning" / "words.bin", "kept");
        write_file(c.program / "data" / "learning" / "more.bin", "more");
        const Tree legacy_before = snapshot(c.legacy);

        const UserDataInitResult result =
            initialize_user_data(c.program, data(), recorder_.ports());
        ASSERT_TRUE(result.ok) << result.error;

        EXPECT_EQ(read_file(data() / "dict" / "same.lexon"), "from dict");
        EXPECT_EQ(read_file(data() / "dict" / "only-old.lexon"), "only in Dict");
        EXPECT_EQ(read_file(data() / "skin" / "blue" / "skin.json"), "{}");
        EXPECT_EQ(read_file(data() / "learning" / "words.bin"), "kept");
        EXPECT_EQ(read_file(data() / "learning" / "more.bin"), "more");
        EXPECT_EQ(snapshot(c.legacy), legacy_before);
        // Built by hand because install_marker would name the learning folder of the fixture's
        // installation, not that of c.program.
        nlohmann::json sources = nlohmann::json::array();
        sources.push_back({{"label", "current-user-data"}, {"root", data().string()}});
        sources.push_back({{"label", c.label}, {"root", c.legacy.string()}});
        sources.push_back(
            {{"label", "legacy-learning"}, {"root", (c.program / "data" / "learning").string()}});
        EXPECT_EQ(read_file(data() / ".migration-v1.json"),
                  marker_text({{"migrationVersion", 1}, {"sources", sources}}, kFixedNow));

        // A single marker, ".migration-v1.json", covers both the older folder and learning, so
        // late files in either one stay behind.
        write_file(c.legacy / "dict" / "late.lexon", "late");
        write_file(c.program / "data" / "learning" / "late.bin", "late");
        ASSERT_TRUE(initialize_user_data(c.program, data(), recorder_.ports()).ok);
        EXPECT_FALSE(fs::exists(data() / "dict" / "late.lexon"));
        EXPECT_FALSE(fs::exists(data() / "learning" / "late.bin"));
    }
}

TEST_F(UserDataInitTest, AnInstallFolderThatIsTheDataRootStillCopiesLearning) {
    // install/Tesselink is, through a symbolic link and "..", the data root.
    fs::create_directories(data());
    // The two ".." lead from home/Tesselink to the scratch root and "home/Tesselink" leads back
    // down, so the target is the data root under another spelling. Comparing the paths as text
    // would miss this. The data root has to exist already for the ".." steps to resolve.
    fs::create_symlink(data() / ".." / ".." / "home" / "Tesselink", install() / "Tesselink");
    write_file(data() / "Dict" / "x.lexon", "x");
    write_file(install() / "data" / "learning" / "words.bin", "learned");
    // Rows below would copy "Dict" into "dict" a second time if the legacy
    // install were not recognised; remove the row's own copy first.
    fs::create_directories(data() / ".migration-v2-dictionary-directory.json");

    ASSERT_TRUE(run().ok);

    EXPECT_FALSE(fs::exists(data() / "dict" / "x.lexon"));
    EXPECT_EQ(read_file(data() / "learning" / "words.bin"), "learned");
    // The marker records the install folder as it was spelled, not the place that the link
    // resolves to.
    EXPECT_EQ(read_file(data() / ".migration-v1.json"),
              install_marker(install() / "Tesselink", "legacy-install-tesselink"));
}

// The two locks guard successive phases, so the error tells how far the start came. With the
// migration lock held there is no legacy marker; with the dictionary lock held the migration is
// complete and only the seeding is missing.
TEST_F(UserDataInitTest, AHeldLockMakesTheStartFailAsBusy) {
    struct Case {
        const char* lock;
        const char* error;
        bool migrated;
    };
    const Case cases[] = {
        {".migration-v1.lock", "user-data migration busy", false},
        {"dict/.engine-dict.lock", "engine dictionary initialization busy", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        fs::remove_all(data());
        // The second lock file lies in "dict", which therefore has to exist before the lock can be
        // taken.
        fs::create_directories(data() / "dict");
        LockFile holder;
        ASSERT_TRUE(holder.try_acquire((data() / c.lock).string()));

        const UserDataInitResult result = run();

        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        // Holds in both cases: the directory layout is created before the first lock is tried.
        EXPECT_TRUE(fs::is_directory(data() / "dict" / "Cate"));
        EXPECT_EQ(fs::exists(data() / ".migration-v1.json"), c.migrated);
        EXPECT_FALSE(fs::exists(data() / "dict" / "Engine" / "pycore.lexon"));
        // Checked in the second case only, because in the first the lock file belongs to the
        // holder and is still in use.
        if (c.migrated) {
            EXPECT_FALSE(fs::exists(data() / ".migration-v1.lock"));
        }
        holder.release();
        // The failed start left nothing that blocks a later one on the same data root.
        EXPECT_TRUE(run().ok);
    }
}

// A data root the user may no longer write is not a busy one: the start fails
// at once and says why.
TEST_F(UserDataInitTest, ADataRootThatCannotBeWrittenFailsAtOnceWithItsCause) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a start as another user";
    // This start runs as root, so the layout exists and belongs to root when the other user tries.
    ASSERT_TRUE(run().ok);
    // The other user must be able to pass through the scratch directory; otherwise the start would
    // fail on the way to the data root and not at the lock.
    fs::permissions(root_.path(), fs::perms(0755));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The switch of user cannot be undone, so it happens in a child process, which sends its
    // result back through the pipe. Exit code 3 means that the switch failed, 4 that the message
    // was not fully written.
    if (child == 0) {
        ::close(report[0]);
        // The group has to change first: once the user id is no longer root, setgid would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        RecordingPorts recorder;
        const UserDataInitResult result = initialize_user_data(install(), data(), recorder.ports());
        const std::string said = result.ok ? "ok" : result.error;
        ::_exit(::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size())
                    ? 0
                    : 4);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    // Reads until end of file, which comes only because the parent has closed its own copy of the
    // write end.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, "user-data migration lock failed: Permission denied");
    EXPECT_FALSE(fs::exists(data() / ".migration-v1.lock"));
}

// The file takes both steps in one start: migration copies it from "Dict" to "dict", then it is
// merged into the engine's dictionary. The word found on both sides, 5 in the installation and 8
// in the legacy file, ends up with 8 and not with the sum of 13.
TEST_F(UserDataInitTest, ALegacyPinyinDictionaryIsMergedBeforeSeeding) {
    make_pinyin_dictionary(data() / "Dict" / "Tesselink-pyuser.lexon", {{kPinyin, 3}, {kNihao, 8}});
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(read_pinyin_dictionary(data() / "dict" / "Engine" / "pyuser.lexon"),
              (PinyinEntries{{kNihao, 8}, {kPinyin, 3}}));
    EXPECT_EQ(read_file(data() / "dict" / ".legacy-pyuser-v1"), "Tesselink-pyuser.lexon\n");
}

// Two different legacy files used to stop every start; now the host starts
// with the installation's dictionary and one line names the file.
TEST_F(UserDataInitTest, AnAmbiguousLegacyDictionaryDoesNotStopTheStart) {
    make_pinyin_dictionary(data() / "dict" / "Tesselink-pyuser-1.lexon", {{kPinyin, 3}});
    make_pinyin_dictionary(data() / "dict" / "Tesselink-pyuser-2.lexon", {{kNihao, 8}});

    const UserDataInitResult result = run();

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{
                                   "Native Host: legacy pinyin dictionary not merged: " +
                                   (data() / "dict" / "Tesselink-pyuser-2.lexon").string() +
                                   " (ambiguous legacy dictionary versions; originals preserved)"});
    EXPECT_EQ(read_file(data() / "dict" / "Engine" / "pyuser.lexon"),
              read_file(install() / "dict" / "pyuser.lexon"));
    // The stamp names the file that was merged; nothing was merged here, so there must be none.
    EXPECT_FALSE(fs::exists(data() / "dict" / ".legacy-pyuser-v1"));
}

TEST_F(UserDataInitTest, AFailureOfTheDictionaryPhaseIsReportedAsItsMessage) {
    fs::remove_all(install() / "dict");
    const UserDataInitResult result = run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "bundled engine dictionaries missing");
    // The migration phase was already complete, and a failure in the dictionary phase does not
    // undo its marker.
    EXPECT_TRUE(fs::exists(data() / ".migration-v1.json"));
    // The dictionary lock file has to go on the failure path too.
    EXPECT_FALSE(fs::exists(data() / "dict" / ".engine-dict.lock"));
}

// A system dictionary publication runs beside the host; a host starting meanwhile
// removes only what it left itself, never the publication's open temporaries.
TEST_F(UserDataInitTest, TheStartSweepLeavesAPublicationsInFlightFiles) {
    ASSERT_TRUE(run().ok);
    // Has the same shape as the host's own temporaries, with six characters at the end, so only
    // the infix tells the two kinds apart.
    const std::string publisher =
        std::string(DictionaryStorage::kPublisherTemporaryInfix) + "Ab12Z9";
    const std::vector<fs::path> in_flight = {
        data() / "system_dictionary" / "snapshots" / ("desired.json" + publisher),
        data() / "system_dictionary" / "snapshots" / ("desired.previous.json" + publisher),
        data() / "system_dictionary" / "staging" / "g2.part-native" / ("manifest.json" + publisher),
        data() / "system_dictionary" / ("other.json" + publisher),
    };
    // One of these lies below "system_dictionary" as well. The sweep does enter that tree, so the
    // files in flight survive because of their names, not their location.
    const std::vector<fs::path> ours = {
        data() / "system_dictionary" / "snapshots" / "leases" / "c1.json.native-abc123",
        data() / "config" / "Tesselink-config.ini.native-XyZ789",
    };
    // The descriptors stay open across the start, as they would in a publisher that is still
    // writing.
    std::vector<int> held;
    for (const fs::path& path : in_flight) {
        write_file(path, "in flight");
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
    }
    for (const fs::path& path : ours) write_file(path, "left by a killed host");

    ASSERT_TRUE(run().ok);
    for (const fs::path& path : in_flight) EXPECT_TRUE(fs::exists(path)) << path;
    for (const fs::path& path : ours) EXPECT_FALSE(fs::exists(path)) << path;
    for (const int fd : held) ::close(fd);
}

}  // namespace
}  // namespace Tesselink::Linux
