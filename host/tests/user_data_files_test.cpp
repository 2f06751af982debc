/*
 * Exercises how user-data files are published, copied, compared, listed and swept, using real
 * files in a scratch directory. The fixture gives its tests a Files object wired to recording
 * ports, so marker times are fixed. Tests compare whole directory listings as well as contents,
 * because a temporary left behind counts as a failure too. The last test kills forked processes at
 * successive steps of a publication and checks what survives.
 */
#include "host/user_data_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/tests/user_data_fixture.h"

namespace Tesselink::Linux::UserData {
namespace {

using namespace Testing;

unsigned mode_of(const fs::path& path) {
    return static_cast<unsigned>(fs::status(path).permissions());
}

// Turns an exception into its message for comparison. An action that returns normally gives "no
// failure", so a missing exception shows up as a text mismatch.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

class UserDataFilesTest : public ::testing::Test {
protected:
    TempDir dir_;
    // Must stay above files_: members are built in declaration order, and the ports given to
    // files_ point back to this recorder.
    RecordingPorts recorder_;
    Files files_{recorder_.ports()};

    // Returns whether the new file was put in place. With preserve set, a name already taken gives
    // false, not an exception.
    [[nodiscard]] bool publish_text(const fs::path& target, std::string text, bool preserve) {
        return files_.publish(
            target, [text](int fd) { write_all(fd, text); }, preserve);
    }
};

TEST_F(UserDataFilesTest, PreserveLeavesAnExistingTargetAndNoTemporary) {
    const fs::path target = dir_.path() / "a.lexon";
    write_file(target, "old");
    // 0440 differs from the 0600 that a published file gets, so an unchanged mode shows that the
    // old file was not replaced.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);

    EXPECT_FALSE(publish_text(target, "new", true));

    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(mode_of(target), 0440u);
    EXPECT_EQ(names_of(snapshot(dir_.path())), std::vector<std::string>{"a.lexon"});
}

TEST_F(UserDataFilesTest, PublishesNewFilesWithMode0600InBothModes) {
    // "sub" does not exist yet, so publication has to create the parent directory too.
    const fs::path placed = dir_.path() / "sub" / "placed";
    const fs::path replaced = dir_.path() / "replaced";
    write_file(replaced, "old content");

    EXPECT_TRUE(publish_text(placed, "one", true));
    EXPECT_TRUE(publish_text(replaced, "two", false));

    EXPECT_EQ(read_file(placed), "one");
    EXPECT_EQ(read_file(replaced), "two");
    EXPECT_EQ(mode_of(placed), 0600u);
    EXPECT_EQ(mode_of(replaced), 0600u);
    EXPECT_EQ(names_of(snapshot(dir_.path())),
              (std::vector<std::string>{"replaced", "sub", "sub/placed"}));
}

TEST_F(UserDataFilesTest, AFailedPublicationLeavesTheTargetAndNoTemporary) {
    const fs::path target = dir_.path() / "a";
    write_file(target, "old");
    write_file(dir_.path() / "file", "x");
    fs::create_directories(dir_.path() / "directory" / "inside");
    struct Case {
        const char* name;
        fs::path target;
        Writer writer;
        std::string want;
    };
    // The cases fail at different steps: in the writer, at the final rename, or when the temporary
    // is created. The last name has 250 bytes, within the usual Linux limit of 255, but a suffix
    // such as ".native-Ab12Z9" adds 14 and makes 264.
    const Case cases[] = {
        {"writer throws", target,
         [](int fd) {
             write_all(fd, "partial");
             throw std::runtime_error("writer gave up");
         },
         "writer gave up"},
        {"write to a closed descriptor", target, [](int) { write_all(-1, "x"); },
         "user-data write failed"},
        {"source not readable", target, [](int fd) { copy_descriptor(-1, fd); },
         "user-data source read failed"},
        {"rename onto a directory", dir_.path() / "directory", [](int fd) { write_all(fd, "x"); },
         "user-data publication failed"},
        {"name too long for a temporary", dir_.path() / std::string(250, 'n'),
         [](int fd) { write_all(fd, "x"); }, "user-data temporary creation failed"},
    };
    // The snapshot leaves out the root itself, whose modification time changes as temporaries come
    // and go. That is why the comparison can include the times of all entries.
    const Tree before = snapshot(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of([&] { (void)files_.publish(c.target, c.writer, false); }), c.want);
        EXPECT_EQ(snapshot(dir_.path()), before);
    }
    // Preserve mode needs a link; "directory/inside" is a directory: the link
    // finds the name taken.
    EXPECT_FALSE(publish_text(dir_.path() / "directory" / "inside", "x", true));
    // This time the temporary was made inside "directory" and changed its modification time, so
    // that one time is ignored.
    EXPECT_EQ(ignoring_times_of(snapshot(dir_.path()), {"directory"}),
              ignoring_times_of(before, {"directory"}));
}

TEST_F(UserDataFilesTest, CopyRefusesASourceThatIsNotARegularFile) {
    write_file(dir_.path() / "real", "data");
    fs::create_symlink(dir_.path() / "real", dir_.path() / "link");
    fs::create_symlink(dir_.path() / "missing", dir_.path() / "dangling");
    fs::create_directories(dir_.path() / "folder");
    // "link" leads to a readable regular file and is refused all the same: the source check does
    // not follow symbolic links.
    for (const char* source : {"link", "dangling", "missing", "folder"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(failure_of([&] {
                      (void)files_.copy_file_atomic(dir_.path() / source, dir_.path() / "copy",
                                                    false);
                  }),
                  "user-data source is not a readable regular file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "copy")));
    }
    EXPECT_TRUE(files_.copy_file_atomic(dir_.path() / "real", dir_.path() / "copy", true));
    EXPECT_EQ(read_file(dir_.path() / "copy"), "data");
}

TEST_F(UserDataFilesTest, ComparesFilesByteForByte) {
    const std::string big(200000, 'q');
    std::string big_changed = big;
    // One byte differs, three quarters of the way in and at equal length, so neither a size check
    // nor a look at the opening bytes would notice.
    big_changed[150000] = 'r';
    write_file(dir_.path() / "empty1", "");
    write_file(dir_.path() / "empty2", "");
    write_file(dir_.path() / "big1", big);
    write_file(dir_.path() / "big2", big);
    write_file(dir_.path() / "big3", big_changed);
    write_file(dir_.path() / "short", "q");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Two missing files are not equal, so a true result means that both files exist and match.
    const Case cases[] = {
        {"empty1", "empty2", true}, {"big1", "big2", true},     {"big1", "big3", false},
        {"big1", "short", false},   {"big1", "missing", false}, {"missing", "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(files_equal(dir_.path() / c.a, dir_.path() / c.b), c.equal);
    }
}

TEST(UserDataMarker, StampsTheTimeSortsMembersAndEndsWithALineFeed) {
    // The old completedAtUtc has to give way to the time passed in, and the members come out in
    // alphabetical order, not in the order given here. The UTF-8 character stays as it is and is
    // not turned into an escape.
    const nlohmann::json document = {{"target", "config"},
                                     {"migrationVersion", 2},
                                     {"source", "\xe5\xad\x97"},
                                     {"completedAtUtc", "old"}};
    EXPECT_EQ(marker_text(document, kFixedNow),
              "{\n"
              "    \"completedAtUtc\": \"2024-05-01T10:20:30.000Z\",\n"
              "    \"migrationVersion\": 2,\n"
              "    \"source\": \"\xe5\xad\x97\",\n"
              "    \"target\": \"config\"\n"
              "}\n");
    // A null document becomes an object with just the time stamp; second 0 is the Unix epoch.
    EXPECT_EQ(marker_text(nullptr, 0),
              "{\n    \"completedAtUtc\": \"1970-01-01T00:00:00.000Z\"\n}\n");
    // The byte 0xff cannot occur in UTF-8, so serialising throws instead of producing broken JSON.
    EXPECT_THROW((void)marker_text({{"root", "/data/\xff"}}, kFixedNow), nlohmann::json::exception);
}

TEST_F(UserDataFilesTest, MarkerReplacesTheFileWholly) {
    const fs::path path = dir_.path() / ".marker.json";
    write_file(path, "an older and much longer marker text");
    files_.marker(path, {{"migrationVersion", 1}});
    EXPECT_EQ(read_file(path), marker_text({{"migrationVersion", 1}}, kFixedNow));
    EXPECT_EQ(names_of(snapshot(dir_.path())), std::vector<std::string>{".marker.json"});
}

TEST_F(UserDataFilesTest, ListsNonHiddenRegularFilesSorted) {
    write_file(dir_.path() / ".hidden" / "inside", "x");
    write_file(dir_.path() / ".dotfile", "x");
    write_file(dir_.path() / "b", "x");
    write_file(dir_.path() / "sub" / "c", "x");
    write_file(dir_.path() / "sub" / "a", "x");
    // Neither link may be listed: "d" leads to a regular file, and following "e" would list the
    // files of "sub" twice.
    fs::create_symlink(dir_.path() / "b", dir_.path() / "d");
    fs::create_directory_symlink(dir_.path() / "sub", dir_.path() / "e");
    ::mkfifo((dir_.path() / "fifo").c_str(), 0600);

    EXPECT_EQ(list_regular_files(dir_.path()),
              (std::vector<fs::path>{dir_.path() / "b", dir_.path() / "sub" / "a",
                                     dir_.path() / "sub" / "c"}));
    // A missing root, or a root that is itself a file, gives an empty list and no exception.
    EXPECT_TRUE(list_regular_files(dir_.path() / "missing").empty());
    EXPECT_TRUE(list_regular_files(dir_.path() / "b").empty());
}

TEST_F(UserDataFilesTest, CopiesOnlyMissingFilesAndLeavesTheSource) {
    const fs::path source = dir_.path() / "Dict";
    const fs::path target = dir_.path() / "dict";
    write_file(source / "a.lexon", "legacy a");
    write_file(source / "b.lexon", "legacy b");
    write_file(source / "deep" / "c.lexon", "legacy c");
    write_file(source / ".hidden", "legacy hidden");
    write_file(target / "a.lexon", "current a");
    // The dangling link occupies the name, so b.lexon counts as present although following the
    // link finds nothing. The copy must neither replace the link nor write through it.
    fs::create_symlink(dir_.path() / "nowhere", target / "b.lexon");
    const Tree source_before = snapshot(source);

    files_.copy_missing_files(source, target);

    EXPECT_EQ(snapshot(source), source_before);
    EXPECT_EQ(read_file(target / "a.lexon"), "current a");
    EXPECT_EQ(fs::read_symlink(target / "b.lexon"), dir_.path() / "nowhere");
    EXPECT_EQ(read_file(target / "deep" / "c.lexon"), "legacy c");
    EXPECT_EQ(names_of(snapshot(target)),
              (std::vector<std::string>{"a.lexon", "b.lexon", "deep", "deep/c.lexon"}));
    files_.copy_missing_files(dir_.path() / "Missing", target);
    EXPECT_EQ(names_of(snapshot(target)),
              (std::vector<std::string>{"a.lexon", "b.lexon", "deep", "deep/c.lexon"}));
}

TEST(UserDataTemporaries, RecognisesOnlyOurTemporaryNames) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // A temporary name is a non-empty stem, then ".native-" or ".clipboard-ui-", then exactly six
    // letters or digits. "x.native-abcde" has five, "x.native-abcdefg" has seven,
    // "x.native-abc.ef" has a dot among its six, and ".native-abcdef" has no stem.
    const Case cases[] = {
        {"pycom.lexon.native-Ab12Z9", true},
        {".migration-v1.json.native-aaaaaa", true},
        {".native-abcdef", false},
        {"x.native-abcde", false},
        {"x.native-abcdefg", false},
        {"x.native-abc.ef", false},
        {"x.natives-abcdef", false},
        {"x.lexon", false},
        {"daily_phrase_ui.ini.clipboard-ui-Ab12Z9", true},
        {".clipboard-ui-abcdef", false},
        {"daily_phrase_ui.ini.clipboard-ui-abcde", false},
        {"daily_phrase_ui.ini.clipboard-ui-abc.ef", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_publication_temporary(c.name), c.temporary);
    }
}

TEST_F(UserDataFilesTest, RemovesLeftoversOfAKilledStartOnly) {
    write_file(dir_.path() / "a.lexon.native-abc123", "temporary");
    write_file(dir_.path() / "sub" / "b.lexon.native-XyZ789", "temporary");
    write_file(dir_.path() / ".hidden" / "c.native-abc123", "not ours to judge");
    write_file(dir_.path() / ".legacy-pyuser-q1w2e3" / "legacy.lexon", "staged");
    write_file(dir_.path() / ".legacy-pyuser-keep" / "legacy.lexon", "not a staging name");
    write_file(dir_.path() / "a.lexon", "kept");
    fs::create_symlink(dir_.path() / "a.lexon", dir_.path() / "link.native-abc123");

    // Without recursion the temporary in "sub" survives. The prefix also selects staging
    // directories: "q1w2e3" has six characters after it and goes, "keep" has four and stays.
    files_.remove_leftovers(dir_.path(), false, ".legacy-pyuser-");
    EXPECT_EQ(names_of(snapshot(dir_.path())),
              (std::vector<std::string>{".hidden", ".hidden/c.native-abc123", ".legacy-pyuser-keep",
                                        ".legacy-pyuser-keep/legacy.lexon", "a.lexon",
                                        "link.native-abc123", "sub", "sub/b.lexon.native-XyZ789"}));
    // Recursion reaches "sub" but not ".hidden", and a symbolic link stays even when its name has
    // the form of a temporary.
    files_.remove_leftovers(dir_.path(), true);
    EXPECT_EQ(names_of(snapshot(dir_.path())),
              (std::vector<std::string>{".hidden", ".hidden/c.native-abc123", ".legacy-pyuser-keep",
                                        ".legacy-pyuser-keep/legacy.lexon", "a.lexon",
                                        "link.native-abc123", "sub"}));
}

// A writer killed halfway, or a publication killed between any two of its
// changes, leaves the old file or the whole new one under the final name.
TEST(UserDataPublicationKill, NeverLeavesAHalfWrittenFileUnderItsFinalName) {
    TempDir dir;
    const fs::path target = dir.path() / "dictionary.lexon";
    const std::string old_content(300000, 'o');
    const std::string new_content(300000, 'n');
    // Round n kills the child at its n-th step. The loop ends with the first round whose number
    // exceeds the steps, when the child exits normally.
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE(kill_at);
        // The previous round may have been killed after the new file was in place, so the old
        // content is put back first.
        write_file(target, old_content);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to end with _exit; returning would run the rest of the test and the
        // TempDir destructor in a second process.
        if (child == 0) {
            int changes = 0;
            Ports ports;
            ports.before_change = [&] {
                // SIGKILL cannot be caught, so no cleanup code in the child can tidy up what a
                // real kill leaves behind.
                if (++changes == kill_at) ::raise(SIGKILL);
            };
            Files files(ports);
            const bool placed = files.publish(
                target,
                [&](int fd) {
                    write_all(fd, std::string_view(new_content).substr(0, 100000));
                    // A kill point inside the writer, on the same counter: the temporary holds
                    // 100000 of its 300000 bytes here.
                    if (++changes == kill_at) ::raise(SIGKILL);
                    write_all(fd, std::string_view(new_content).substr(100000));
                },
                false);
            ::_exit(placed ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string now = read_file(target);
        EXPECT_TRUE(now == old_content || now == new_content);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(now, new_content);
            // Finishing in round 3 at the earliest means that at least two rounds were really
            // killed; otherwise the test could pass without interrupting anything.
            EXPECT_GE(kill_at, 3);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_LT(kill_at, 10) << "the publication never finished";
        // What a killed publication leaves beside the target is a temporary
        // that the next start of its phase sweeps away.
        RecordingPorts recorder;
        Files files(recorder.ports());
        files.remove_leftovers(dir.path(), false);
        EXPECT_EQ(names_of(snapshot(dir.path())), std::vector<std::string>{"dictionary.lexon"});
    }
}

}  // namespace
}  // namespace Tesselink::Linux::UserData
