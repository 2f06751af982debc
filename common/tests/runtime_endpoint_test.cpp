/*
 * Checks how an endpoint name becomes a socket path below the user's runtime directory, and when a
 * leftover socket file may be removed. The fixture points XDG_RUNTIME_DIR at a fresh directory,
 * and the tests then change real modes, owners and links before calling the functions. A path is
 * given only when the directory passes its checks; otherwise the result is nullopt and
 * runtime_directory_problem says why. The environment variable is shared by the whole process, so
 * it must be restored after each test.
 */
#include "common/runtime_endpoint.h"

#include "common/sha256.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// Differs from uid 0, under which the tests that use it run, so whatever is given to it belongs to
// somebody else.
constexpr uid_t kOtherUid = 65534;

// A private runtime directory in XDG_RUNTIME_DIR for each test; the previous
// value comes back afterwards.
class RuntimeEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied at once, since the setenv below may invalidate the pointer from getenv. The
        // optional keeps an unset variable apart from an empty one.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tl-rt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        base_ = runtime_ + "/tesselink";
    }
    void TearDown() override {
        if (saved_) {
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        // remove_all deletes symbolic links themselves and does not follow them, so the links made
        // by the tests are harmless here.
        fs::remove_all(runtime_);
    }

    // The expected path for a name that is not kept as it is: "/e-" and the first 32 hex digits of
    // its SHA-256. That adds 35 bytes whatever the length of the name.
    std::string hashed(const std::string& name) const {
        return base_ + "/e-" + sha256_hex(name).substr(0, 32);
    }

    std::optional<std::string> saved_;
    std::string runtime_;
    std::string base_;
};

mode_t mode_of(const std::string& path) {
    // lstat reports on the entry itself, so a symbolic link would not pass for the directory it
    // leads to. The mask drops the file type bits and keeps the permission bits.
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The digest is written out because hashed() would change together with sha256_hex and so could
// not notice a change in the names.
TEST_F(RuntimeEndpoint, HashesTheHostEndpointNameInsideThePrivateSubdirectory) {
    EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"),
              base_ + "/e-16809fab9dbdcb15d97153003e89753e");
    EXPECT_EQ(mode_of(base_), 0700u);
    EXPECT_TRUE(fs::is_empty(base_)) << "only the directory is made, never the socket";
}

TEST_F(RuntimeEndpoint, KeepsOnlyNamesThatAreOneEntryOfTheSubdirectory) {
    struct Case {
        const char* name;
        std::string input;
        bool verbatim;
    };
    // Only a direct entry of the subdirectory is used as a path. Other input counts as a plain
    // name and is hashed, even when it looks like a path, so "." and ".." cannot lead out of the
    // subdirectory.
    const Case cases[] = {
        {"entry of the subdirectory", base_ + "/health.sock", true},
        {"two components below it", base_ + "/a/b", false},
        {"the subdirectory itself", base_, false},
        {"the subdirectory with a slash", base_ + "/", false},
        {"parent entry", base_ + "/..", false},
        {"current entry", base_ + "/.", false},
        {"prefix without separator", base_ + "x/y", false},
        {"entry of the runtime directory", runtime_ + "/other", false},
        {"plain name", "Tesselink_ASR_Activate_v1", false},
        {"long plain name", std::string(300, 'n'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtime_endpoint_path(c.input), c.verbatim ? c.input : hashed(c.input));
    }
}

TEST_F(RuntimeEndpoint, AcceptsTrailingSlashesWithoutDoublingThem) {
    setenv("XDG_RUNTIME_DIR", (runtime_ + "//").c_str(), 1);
    EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"),
              base_ + "/e-16809fab9dbdcb15d97153003e89753e");
}

TEST_F(RuntimeEndpoint, RefusesAnUnsafeRuntimeDirectory) {
    struct Case {
        const char* name;
        // Runs after SetUp has made a new directory. The lambdas capture by reference and
        // therefore see the runtime_ and base_ of their own round.
        std::function<void()> arrange;
        const char* says;  // in the one-line problem
    };
    // The relative row skips the first character of the path, which turns "/tmp/..." into
    // "tmp/...".
    const Case cases[] = {
        {"unset", [] { unsetenv("XDG_RUNTIME_DIR"); }, "XDG_RUNTIME_DIR is not set"},
        {"empty", [] { setenv("XDG_RUNTIME_DIR", "", 1); }, "XDG_RUNTIME_DIR is not set"},
        {"relative", [&] { setenv("XDG_RUNTIME_DIR", runtime_.c_str() + 1, 1); }, "(not absolute)"},
        {"missing", [&] { setenv("XDG_RUNTIME_DIR", (runtime_ + "/missing").c_str(), 1); },
         "(not a private directory of this user)"},
        {"symbolic link",
         [&] {
             // The target is itself a private directory of this user, so the link alone is the
             // reason for refusal.
             const std::string link = runtime_ + "/link";
             fs::create_directory_symlink(runtime_, link);
             setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
         },
         "(not a private directory of this user)"},
        {"through a symbolic link",
         [&] {
             mkdir((runtime_ + "/real").c_str(), 0700);
             fs::create_directory_symlink(runtime_ + "/real", runtime_ + "/via");
             // A trailing slash makes lstat follow the link, so a check on the raw text would see
             // the private target and accept it.
             setenv("XDG_RUNTIME_DIR", (runtime_ + "/via/").c_str(), 1);
         },
         "(not a private directory of this user)"},
        {"mode 0755", [&] { chmod(runtime_.c_str(), 0755); },
         "(not a private directory of this user)"},
        {"mode 0710", [&] { chmod(runtime_.c_str(), 0710); },
         "(not a private directory of this user)"},
        {"a regular file",
         [&] {
             const std::string file = runtime_ + "/file";
             std::ofstream(file) << "x";
             // Mode and owner would pass for a directory, which leaves the file type as the only
             // thing wrong.
             chmod(file.c_str(), 0700);
             setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
         },
         "(not a private directory of this user)"},
        {"subdirectory is a symbolic link",
         [&] {
             mkdir((runtime_ + "/elsewhere").c_str(), 0700);
             fs::create_directory_symlink(runtime_ + "/elsewhere", base_);
         },
         "(not a private directory of this user)"},
        {"base longer than 64 bytes",
         [&] {
             // 55 bytes of runtime directory, plus "/tesselink", is 65.
             std::string deep = runtime_ + "/" + std::string(54 - runtime_.size(), 'd');
             // runtime_ has 17 bytes, so 17 + 1 + 37 makes 55. A failed assertion here leaves only
             // the lambda, not the test.
             ASSERT_EQ(deep.size(), 55u);
             fs::create_directory(deep);
             chmod(deep.c_str(), 0700);
             setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
         },
         "runtime path too long: 65 bytes, at most 64 ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown has to come first: it restores the real variable and deletes the old directory.
        // SetUp alone would save the test's own value as the previous one and leave the directory
        // behind.
        TearDown();
        SetUp();
        c.arrange();
        EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"), std::nullopt);
        const std::string problem = runtime_directory_problem();
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
    // The last case left the variable on a refused directory, so a fresh one is needed to show
    // that a usable directory reports no problem.
    TearDown();
    SetUp();
    EXPECT_EQ(runtime_directory_problem(), "") << "a usable directory has none";
}

// The longest directory accepted: 54 bytes and the 10 of "/tesselink" reach the limit of 64
// exactly.
TEST_F(RuntimeEndpoint, AcceptsARuntimeDirectoryOfExactly54Bytes) {
    const std::string deep = runtime_ + "/" + std::string(53 - runtime_.size(), 'd');
    ASSERT_EQ(deep.size(), 54u);
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    const auto path = runtime_endpoint_path("Tesselink_ime_v1");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, deep + "/tesselink/e-16809fab9dbdcb15d97153003e89753e");
    // 99 bytes in all, which with a closing NUL still fits the 108 bytes of sun_path on Linux.
    EXPECT_EQ(path->size(), 64u + 35u);
}

TEST_F(RuntimeEndpoint, RefusesEmptyNamesAndNamesWithNul) {
    EXPECT_EQ(runtime_endpoint_path(""), std::nullopt);
    // The length is given because a view made from the bare literal would end at the NUL: 9 + 1 +
    // 3 is 13.
    EXPECT_EQ(runtime_endpoint_path(std::string_view("Tesselink\0ime", 13)), std::nullopt);
}

// A loose mode is repaired on the subdirectory, whereas on the runtime directory itself it is a
// reason to refuse.
TEST_F(RuntimeEndpoint, TightensTheModeOfOurOwnSubdirectory) {
    ASSERT_EQ(mkdir(base_.c_str(), 0700), 0);
    // A separate chmod, because the umask could take bits away from the mode given to mkdir.
    ASSERT_EQ(chmod(base_.c_str(), 0750), 0);
    EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"), hashed("Tesselink_ime_v1"));
    EXPECT_EQ(mode_of(base_), 0700u);
}

// Root owns everything it touches, so ownership by another user is arranged with
// chown; the check compares with the effective uid, which root does not bypass.
TEST_F(RuntimeEndpoint, RefusesDirectoriesOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";

    ASSERT_EQ(chown(runtime_.c_str(), kOtherUid, kOtherUid), 0);
    EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"), std::nullopt);
    EXPECT_FALSE(fs::exists(base_)) << "nothing is made in a directory that is not ours";

    // The runtime directory goes back to root so that the subdirectory is the only thing owned by
    // another user; otherwise the first check would refuse again and hide the second.
    ASSERT_EQ(chown(runtime_.c_str(), 0, 0), 0);
    ASSERT_EQ(mkdir(base_.c_str(), 0700), 0);
    ASSERT_EQ(chown(base_.c_str(), kOtherUid, kOtherUid), 0);
    EXPECT_EQ(runtime_endpoint_path("Tesselink_ime_v1"), std::nullopt);
}

// Adds real Unix sockets to the private directory. In these tests remove_stale_socket returns true
// when the path is free afterwards and false when it left something in place.
class StaleSocket : public RuntimeEndpoint {
protected:
    // A socket bound at `path`; closed without unlinking unless `listening`.
    int bind_socket(const std::string& path, bool listening) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed, which ends the path with a NUL. The path must be shorter than
        // sun_path, since the copy uses its full length.
        std::memcpy(address.sun_path, path.data(), path.size());
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(fd, 4), 0);
            return fd;
        }
        close(fd);
        return -1;
    }
};

TEST_F(StaleSocket, RemovesOnlyADeadSocketOfOurs) {
    const std::string path = runtime_ + "/sock";

    EXPECT_TRUE(remove_stale_socket(path)) << "nothing there is free";

    bind_socket(path, false);
    EXPECT_TRUE(remove_stale_socket(path));
    // symlink_status does not follow links, so this shows that the entry itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));

    // Nobody calls accept on this socket; listening alone must be enough to protect it.
    const int listener = bind_socket(path, true);
    EXPECT_FALSE(remove_stale_socket(path));
    EXPECT_TRUE(fs::is_socket(path));
    close(listener);
    EXPECT_TRUE(remove_stale_socket(path)) << "once nobody listens it is dead";

    const std::string file = runtime_ + "/file";
    // An ordinary file must survive with its data, since only sockets may be removed.
    std::ofstream(file) << "data";
    EXPECT_FALSE(remove_stale_socket(file));
    EXPECT_TRUE(fs::exists(file));

    const std::string link = runtime_ + "/link";
    // The link's target is a dead socket that could be removed by its own path, so the refusal
    // comes from the link.
    bind_socket(path, false);
    fs::create_symlink(path, link);
    EXPECT_FALSE(remove_stale_socket(link)) << "a link to a socket is not a socket";
    EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
}

TEST_F(StaleSocket, LeavesADeadSocketOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a socket away";
    const std::string path = runtime_ + "/sock";
    bind_socket(path, false);
    // Root could unlink the file anyway, so only the ownership check keeps it in place.
    ASSERT_EQ(lchown(path.c_str(), kOtherUid, kOtherUid), 0);
    EXPECT_FALSE(remove_stale_socket(path));
    EXPECT_TRUE(fs::is_socket(path));
}

}  // namespace
}  // namespace Tesselink::Linux
