/*
 * Checks the file primitives under the owner exchange: reading and publishing private files,
 * telling files apart by their stamps, making private directories, and identifying sessions,
 * processes and the running boot. Publication writes a ".owner-" temporary and renames it, and it
 * asks a keep-going callback along the way. The tests use that callback as a probe: a first run
 * counts the questions, and later runs refuse, or kill the process, at a chosen one. What remains
 * in the directory and in the target then shows which step had been reached.
 */
#include "dictionary/owner_file_primitives.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/sha256.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::UserDictionary;
using Tesselink::Testing::read_file;
using Tesselink::Testing::TempDir;
using Tesselink::Testing::write_file;
namespace fs = std::filesystem;

// A canonical private data root with files written at a chosen mode.
class PrivateRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // Later tests compare results with paths built from this root, so it is kept in canonical
        // form; the temporary directory itself might be reached through a link.
        root_ = private_directory(temp_.path());
        ASSERT_FALSE(root_.empty());
    }

    fs::path file(const std::string& name, std::string_view bytes, mode_t mode = 0600) {
        const fs::path path = root_ / name;
        EXPECT_TRUE(write_file(path, bytes));
        // Sets the mode after the write, so that the process mask has no say in it.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    // Names in the directory that start with ".owner-".
    int temporaries(const fs::path& directory) const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(directory)) {
            if (entry.path().filename().string().starts_with(".owner-")) ++count;
        }
        return count;
    }

    TempDir temp_{"owner-files"};
    fs::path root_;
};

TEST_F(PrivateRoot, CaptureAcceptsOnlyPrivateRegularFilesWithinTheLimit) {
    // This file is private and lies inside the root, so when the link to it is refused, the link
    // itself is the reason.
    const fs::path inside = file("inside", "secret");
    ASSERT_EQ(::symlink(inside.c_str(), (root_ / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ / "directory").c_str(), 0700), 0);
    TempDir elsewhere{"owner-elsewhere"};
    // The outside file gets mode 0600 as well, which leaves its place as the one thing that can be
    // wrong with it.
    ASSERT_TRUE(write_file(elsewhere.path() / "outside", "x"));
    ::chmod((elsewhere.path() / "outside").c_str(), 0600);

    struct Case {
        const char* name;
        fs::path path;
        std::uint64_t limit;
        bool ok;
    };
    // The limit is inclusive: 4096 bytes pass with a limit of 4096 and 4097 do not, and an empty
    // file passes with a limit of 0. The mode rule concerns other users: 0400 is accepted although
    // the owner cannot write, while a read bit for the group or for others is refused.
    const Case cases[] = {
        {"private file", file("private", "abc", 0600), 4096, true},
        {"group readable", file("group", "abc", 0640), 4096, false},
        {"other readable", file("other", "abc", 0604), 4096, false},
        {"owner only read", file("read-only", "abc", 0400), 4096, true},
        {"link to a private file inside the root", root_ / "link", 4096, false},
        {"directory", root_ / "directory", 4096, false},
        {"missing", root_ / "missing", 4096, false},
        {"outside the root", elsewhere.path() / "outside", 4096, false},
        {"exactly the limit", file("full", std::string(4096, 'x')), 4096, true},
        {"one byte over the limit", file("over", std::string(4097, 'x')), 4096, false},
        // Larger than one read chunk, so the limit is checked across chunks.
        {"several chunks", file("large", std::string(200'000, 'y')), 200'000, true},
        {"empty", file("empty", ""), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateCapture capture = capture_private_file(root_, c.path, c.limit);
        EXPECT_EQ(capture.ok, c.ok);
        // The stamp must equal a fresh one, so it describes the very file whose content was
        // returned.
        if (c.ok) {
            EXPECT_EQ(capture.content, read_file(c.path));
            EXPECT_EQ(capture.stamp, lstat_stamp(c.path));
        }
    }
}

TEST_F(PrivateRoot, PublishReplacesAPrivateTargetAndReportsTheNewFile) {
    const fs::path target = file("target.json", "old");
    FileCapture::Stamp published;
    ASSERT_TRUE(publish_private_file(
        root_, target, "new content", [] { return true; }, &published));
    EXPECT_EQ(read_file(target), "new content");
    // The caller is told the identity of the file now at the target, not that of the replaced one
    // or of a temporary.
    EXPECT_EQ(published, lstat_stamp(target));
    EXPECT_EQ(published.mode & 0777, 0600u);
    EXPECT_EQ(temporaries(root_), 0);

    // Large enough for several write chunks, into a target that did not exist.
    const std::string large(300'000, 'z');
    ASSERT_TRUE(publish_private_file(root_, root_ / "fresh", large, [] { return true; }));
    EXPECT_EQ(read_file(root_ / "fresh"), large);
}

TEST_F(PrivateRoot, PublishRefusesTargetsItMustNotReplace) {
    const fs::path group = file("group.json", "theirs", 0640);
    // Comparing stamps says more than comparing text, since a replacement with the same content
    // would have another inode.
    const FileCapture::Stamp group_before = lstat_stamp(group);
    const fs::path inside = file("inside.json", "inside");
    ASSERT_EQ(::symlink(inside.c_str(), (root_ / "link.json").c_str()), 0);
    TempDir elsewhere{"owner-elsewhere"};

    struct Case {
        const char* name;
        fs::path target;
    };
    const Case cases[] = {
        {"group-readable target", group},
        {"link as target", root_ / "link.json"},
        {"outside the root", elsewhere.path() / "target.json"},
        {"under a missing directory", root_ / "missing" / "target.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(publish_private_file(root_, c.target, "mine", [] { return true; }));
    }
    EXPECT_EQ(lstat_stamp(group), group_before);
    EXPECT_EQ(read_file(group), "theirs");
    EXPECT_EQ(read_file(inside), "inside");
    EXPECT_TRUE(fs::is_symlink(root_ / "link.json"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "target.json"));
    EXPECT_EQ(temporaries(root_), 0);
    // An empty callback counts as a refusal and not as a standing yes, and no file is created.
    EXPECT_FALSE(publish_private_file(root_, root_ / "none", "x", {}));
    EXPECT_FALSE(fs::exists(root_ / "none"));
}

TEST_F(PrivateRoot, PublishFailsWhenAnotherProcessRewroteTheTargetMeanwhile) {
    const fs::path target = file("target.json", "first");
    int asked = 0;
    // The second question comes before the first chunk is written: after the
    // target's stamp was taken, before it is compared again.
    const auto rewrite_on_second_question = [&] {
        // The rewrite comes from a child process, and waiting for it makes sure that it is
        // complete before the publication goes on. The child leaves by _exit so that it does not
        // run the test program's own cleanup a second time.
        if (++asked == 2) {
            const pid_t child = ::fork();
            if (child == 0) {
                const bool ok = write_file(target, "rewritten by someone else");
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_EQ(status, 0);
        }
        // The answer is yes throughout, so the failure can come from the changed target alone.
        return true;
    };
    EXPECT_FALSE(publish_private_file(root_, target, "mine", rewrite_on_second_question));
    // Guards the test itself: with fewer questions the rewrite would never have happened.
    EXPECT_GE(asked, 2);
    EXPECT_EQ(read_file(target), "rewritten by someone else");
    EXPECT_EQ(temporaries(root_), 0);
}

TEST_F(PrivateRoot, PublishStopsAtEveryQuestionAnsweredNo) {
    const fs::path target = file("target.json", "before");
    const std::string bytes(140'000, 'q');  // three write chunks
    // This run answers yes each time and just counts. The second publication then restores the old
    // text for the loop.
    int questions = 0;
    ASSERT_TRUE(publish_private_file(root_, target, bytes, [&] { return ++questions > 0; }));
    ASSERT_TRUE(publish_private_file(root_, target, "before", [] { return true; }));

    // The bytes are those of the counting run, so the loop reaches each question that was counted.
    // With refused at 2, the first question gets a yes and the second a no. The old content must
    // survive any refusal but the last.
    for (int refused = 1; refused <= questions; ++refused) {
        SCOPED_TRACE("refused question " + std::to_string(refused));
        int asked = 0;
        FileCapture::Stamp published;
        EXPECT_FALSE(publish_private_file(
            root_, target, bytes, [&] { return ++asked != refused; }, &published));
        EXPECT_EQ(temporaries(root_), 0);
        if (refused == questions) {
            // The last question comes after the rename: the new file stays
            // and the caller learns which it is.
            EXPECT_EQ(read_file(target), bytes);
            EXPECT_EQ(published, lstat_stamp(target));
            // The new file is in place after this round, so the old text is put back.
            ASSERT_TRUE(publish_private_file(root_, target, "before", [] { return true; }));
        } else {
            EXPECT_EQ(read_file(target), "before");
        }
    }
}

TEST_F(PrivateRoot, PublishKilledAtEveryStepLeavesTheOldOrTheNewFile) {
    const fs::path target = file("receipt.json", "old");
    const std::string bytes(140'000, 'n');  // three write chunks
    int questions = 0;
    // As in the test before, a full run counts the questions and the next call restores the old
    // text.
    ASSERT_TRUE(publish_private_file(root_, target, bytes, [&] { return ++questions > 0; }));
    ASSERT_TRUE(publish_private_file(root_, target, "old", [] { return true; }));

    for (int kill_at = 1; kill_at <= questions; ++kill_at) {
        SCOPED_TRACE("killed at question " + std::to_string(kill_at));
        const pid_t child = ::fork();
        if (child == 0) {
            int asked = 0;
            static_cast<void>(publish_private_file(root_, target, bytes, [&] {
                // SIGKILL cannot be caught, so the publication gets no chance to tidy up. This
                // stands for a process that dies between two steps.
                if (++asked == kill_at) ::raise(SIGKILL);
                return true;
            }));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that was never killed would leave with status 0 and fail here, so a round cannot
        // pass without its kill.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string now = read_file(target);
        EXPECT_TRUE(now == "old" || now == bytes) << "torn: " << now.size() << " bytes";
        EXPECT_EQ(now == bytes, kill_at == questions)
            << "only the last question follows the rename";
        EXPECT_LE(temporaries(root_), 1) << "at most the killed writer's own temporary";
        EXPECT_EQ(lstat_stamp(target).mode & 07777, 0600u);

        // The next writer is not hindered by what the killed one left.
        ASSERT_TRUE(publish_private_file(root_, target, "old", [] { return true; }));
        // Removes what the killed writer left, so that the bound of one temporary holds for the
        // next round as well.
        for (const auto& entry : fs::directory_iterator(root_)) {
            if (entry.path().filename().string().starts_with(".owner-")) fs::remove(entry.path());
        }
    }
}

TEST_F(PrivateRoot, StampsAndIdentity) {
    const fs::path regular = file("regular", "abc");
    ASSERT_EQ(::symlink(regular.c_str(), (root_ / "link").c_str()), 0);

    // The stamp is that of the link and not of the regular file it points to.
    const FileCapture::Stamp link = lstat_stamp(root_ / "link");
    EXPECT_TRUE(link.exists);
    EXPECT_TRUE(S_ISLNK(link.mode));
    const FileCapture::Stamp missing = lstat_stamp(root_ / "missing");
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.error);
    // A name below a regular file makes lstat fail with ENOTDIR, which is reported as an error. A
    // name that is simply missing gives ENOENT and counts as plain absence, without an error.
    const FileCapture::Stamp not_a_directory = lstat_stamp(regular / "child");
    EXPECT_FALSE(not_a_directory.exists);
    EXPECT_TRUE(not_a_directory.error);
    EXPECT_EQ(not_a_directory.inode, 0u);

    const FileCapture::Stamp stamp = lstat_stamp(regular);
    EXPECT_TRUE(same_file(regular, stamp));
    ASSERT_TRUE(write_file(regular, "changed size"));
    EXPECT_TRUE(same_file(regular, stamp)) << "size and times are not compared";
    EXPECT_FALSE(same_file(root_ / "link", stamp)) << "a link is not its target";
    // The old file is moved and not deleted. It keeps its inode in use, so the new file of the
    // same name cannot be given the same number and pass for the old one.
    fs::rename(regular, root_ / "moved");
    ASSERT_TRUE(write_file(regular, "abc"));
    EXPECT_FALSE(same_file(regular, stamp)) << "replaced";
    // Two absences are not the same file: a stamp of a missing file matches nothing, not even a
    // path that is still missing.
    EXPECT_FALSE(same_file(root_ / "missing", missing));
}

TEST_F(PrivateRoot, PrivateDirectoryIsCanonicalAndOurs) {
    ASSERT_EQ(::mkdir((root_ / "real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root_ / "real").c_str(), (root_ / "alias").c_str()), 0);
    file("plain", "x");
    EXPECT_EQ(private_directory(root_ / "alias"), root_ / "real");
    EXPECT_EQ(private_directory(root_ / "real" / ".." / "real"), root_ / "real");
    EXPECT_EQ(private_directory("relative/path"), fs::path());
    EXPECT_EQ(private_directory(root_ / "plain"), fs::path());
    EXPECT_EQ(private_directory(root_ / "missing"), fs::path());
    // The string holds a NUL byte after the root's path. A C call would stop reading there and see
    // the valid root, so such a path has to be refused before it gets that far.
    EXPECT_EQ(private_directory(std::string(root_.native()) + std::string("\0x", 2)), fs::path());
    // The check is skipped for root, to whom "/" does belong.
    if (::geteuid() != 0) {
        EXPECT_EQ(private_directory("/"), fs::path()) << "owned by root";
    }
}

TEST_F(PrivateRoot, EnsurePrivateDirectoryCreatesInsideTheRootWithMode0700) {
    const fs::path lane = root_ / "sync" / "user_dictionary" / "native_owner";
    ASSERT_TRUE(ensure_private_directory(root_, lane));
    EXPECT_EQ(lstat_stamp(lane).mode & 07777, 0700u);
    // An existing directory is not just accepted: its looser mode 0755 is brought back to 0700.
    ASSERT_EQ(::chmod(lane.c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_directory(root_, lane));
    EXPECT_EQ(lstat_stamp(lane).mode & 07777, 0700u);

    TempDir elsewhere{"owner-elsewhere"};
    // The link leads to an existing directory outside the root. Neither the link nor a path below
    // it is accepted, and nothing is created at the other end.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root_ / "away").c_str()), 0);
    EXPECT_FALSE(ensure_private_directory(root_, root_ / "away"));
    EXPECT_FALSE(ensure_private_directory(root_, root_ / "away" / "below"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "below"));
    EXPECT_FALSE(ensure_private_directory(root_, elsewhere.path() / "outside"));
    file("plain", "x");
    EXPECT_FALSE(ensure_private_directory(root_, root_ / "plain"));
}

TEST(OwnerIdentity, RandomTokensAndTheBootIdentity) {
    const std::string first = random_token();
    const std::string second = random_token();
    EXPECT_EQ(first.size(), 32u);
    // The token has 32 digits and passes this check, which therefore looks at the kind of
    // characters and does not insist on 64 of them.
    EXPECT_TRUE(is_sha256_hex(first));
    EXPECT_NE(first, second);

    const std::string boot = boot_identity();
    // The digest covers the text of the file as it is read, with its final newline.
    EXPECT_EQ(boot, sha256_hex(read_file("/proc/sys/kernel/random/boot_id")));
    EXPECT_EQ(boot.size(), 64u);
}

TEST(OwnerIdentity, ProcessStartTimeUsesTheLastParenthesis) {
    // The child reports on the first pipe and is held by the second. Linux puts the process name
    // in parentheses ahead of the start time in /proc/<pid>/stat, and a name may itself contain a
    // parenthesis. With the name ") x", a reader that stops at the first one would count the
    // fields wrongly.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 0;
        if (::read(release[0], &byte, 1) != 1) ::_exit(1);
        ::prctl(PR_SET_NAME, ") x", 0, 0, 0);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        static_cast<void>(::read(release[0], &byte, 1));
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // Read while the child still waits for its first byte, and so under its old name.
    const std::string before = process_start_time(child);
    char byte = 0;
    // The length of 1 sends just the "g". A second byte would satisfy the child's next read as
    // well, and it could exit before its start time is read again.
    ASSERT_EQ(::write(release[1], "go", 1), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Confirms that the awkward name is really in force before the second reading relies on it.
    EXPECT_EQ(read_file("/proc/" + std::to_string(child) + "/comm"), ") x\n");
    const std::string after = process_start_time(child);
    ASSERT_EQ(::write(release[1], "e", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(after, before);
    // An ended child keeps its /proc entry until it is waited for, so this check has to follow
    // waitpid.
    EXPECT_EQ(process_start_time(child), "") << "reaped";
    EXPECT_EQ(process_start_time(0), "");
    EXPECT_EQ(process_start_time(-1), "");
    EXPECT_FALSE(process_start_time(::getpid()).empty());
}

TEST_F(PrivateRoot, SessionFingerprintCoversAbsentAndPresentSessions) {
    EXPECT_EQ(session_fingerprint(root_), sha256_hex("absent"));
    const fs::path session = file("config/account_session.json", "{\"version\":1}");
    // The content is hashed behind the prefix "present:", so a session file whose text is "absent"
    // does not get the fingerprint of a missing one.
    EXPECT_EQ(session_fingerprint(root_), sha256_hex("present:{\"version\":1}"));
    ASSERT_EQ(::chmod(session.c_str(), 0644), 0);
    // The empty string is a third outcome beside absent and present: a session that may not be
    // read is not mistaken for a signed-out user.
    EXPECT_EQ(session_fingerprint(root_), "") << "not private";
    fs::remove(session);
    // The link points to a name that does not exist. Followed, it would look like an absent
    // session; the empty result shows that the link itself was noticed.
    ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), session.c_str()), 0);
    EXPECT_EQ(session_fingerprint(root_), "") << "a link is never followed";
}

TEST(OwnerIdentity, SafeTokensAndHexDigests) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        bool safe;
    };
    // The maximum is inclusive: 128 characters pass with a limit of 128 and 129 do not. The NUL
    // row gives its length, since a plain literal would end at the NUL and be tested as "a".
    const Case cases[] = {
        {"letters digits hyphens underscores", "Ab-9_z", 6, true},
        {"at the maximum", std::string(128, 'a'), 128, true},
        {"one over the maximum", std::string(129, 'a'), 128, false},
        {"empty", "", 128, false},
        {"dot inside", "a.b", 128, false},
        {"dot", ".", 128, false},
        {"dot dot", "..", 128, false},
        {"slash", "a/b", 128, false},
        {"space", "a b", 128, false},
        {"NUL", std::string("a\0b", 3), 128, false},
        {"non-ASCII", "\xC3\xA9", 128, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_safe_token(c.text, c.max), c.safe);
    }
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'f')));
    EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
    // Both strings have the full 64 characters, so the last one decides: capital letters are
    // refused, and so is the first letter after f.
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "A"));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

}  // namespace
