/*
 * Exercises finding, reading and listing skin packages against real files in a temporary folder.
 * An id is resolved to a path by file name across the folders and then by the id stored inside
 * packages; the file found is read under a byte bound, charged to an admission if one is given,
 * and refused if it changes meanwhile or belongs to another user. The hooks let a test count
 * status calls and act in the middle of a read. A capture with null bytes and no exception means
 * there is no package, while an exception carries the reason.
 */
#include "skin/skin_package_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "skin/resource_admission.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Skin::Fixtures::ContainerSpec;
using Testing::read_file;
using Testing::write_file;

constexpr std::uint64_t kBound = 1 << 20;
// The same id in both cases. File names are tried in either form, and stored ids are compared
// without regard to case, so tests mix the two on purpose.
constexpr char kId[] = "0123456789abcdef0123456789abcdef";
constexpr char kUpperId[] = "0123456789ABCDEF0123456789ABCDEF";

std::string container(std::string guid, std::string name = "Skin") {
    ContainerSpec fields;
    fields.guid = std::move(guid);
    fields.name = std::move(name);
    // One resource puts bytes after the 656-byte header; a file that ends with the header has no
    // identity, as the identity test below shows.
    fields.resources.push_back({1, 1, std::string(64, 'x')});
    return Skin::Fixtures::write_container(fields);
}

// Turns the outcome of a call into text, so that a refusal can be compared by its message. The
// fixed text for a call that returns normally lets a test also demand that nothing was thrown.
std::string what_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

class SkinPackageCaptureTest : public ::testing::Test {
protected:
    fs::path dir(const std::string& name) {
        const fs::path path = temp_.path() / name;
        fs::create_directories(path);
        return path;
    }
    fs::path put(const fs::path& at, std::string_view bytes) {
        EXPECT_TRUE(write_file(at, bytes));
        return at;
    }
    // Fills in a roomy bound and a null admission, so nothing is charged. Tests about the bound or
    // the admission call capture_skin_package directly.
    SkinPackageCapture capture(std::string_view id, const SkinPackageLocations& locations,
                               const SkinPackageCaptureHooks& hooks = {}) {
        return capture_skin_package(id, locations, kBound, nullptr, hooks);
    }

    Testing::TempDir temp_{"skin-packages"};
};

TEST_F(SkinPackageCaptureTest, BoundIsCheckedBeforeAnyFileIsTouched) {
    const fs::path package = put(dir("a") / (std::string(kId) + ".velskin"), container(kUpperId));
    int statuses = 0;
    SkinPackageCaptureHooks hooks;
    hooks.on_status = [&](const fs::path&) { ++statuses; };
    const SkinPackageLocations located{{}, {package.parent_path()}};
    const SkinPackageLocations fixed{temp_.path() / "missing.velskin", {}};
    // Zero and one more than the maximum are the refused values next to the accepted range; the
    // maximum itself is accepted further down. Each is tried with a folder search and with a fixed
    // file, since the two take different routes to a path.
    for (const std::uint64_t bound : {std::uint64_t{0}, kMaxSkinPackageBound + 1}) {
        SCOPED_TRACE(bound);
        EXPECT_EQ(what_of([&] { (void)capture_skin_package(kId, located, bound, nullptr, hooks); }),
                  "bounded package capture required");
        EXPECT_THROW((void)capture_skin_package(kId, fixed, bound, nullptr, hooks),
                     std::invalid_argument);
    }
    // The counter covers all four refused calls, so a status call made before the bound check
    // would show here.
    EXPECT_EQ(statuses, 0);
    const auto found = capture_skin_package(kId, located, kMaxSkinPackageBound, nullptr, hooks);
    EXPECT_EQ(found.path, package);
    EXPECT_EQ(statuses, 1);
}

TEST_F(SkinPackageCaptureTest, PackageOfExactlyTheBoundIsReadAndOneByteMoreIsRefused) {
    const std::string bytes = container(kUpperId);
    const fs::path package = put(dir("a") / (std::string(kId) + ".velskin"), bytes);
    const SkinPackageLocations locations{{}, {package.parent_path()}};
    const auto exact = capture_skin_package(kId, locations, bytes.size(), nullptr);
    ASSERT_NE(exact.bytes, nullptr);
    EXPECT_EQ(*exact.bytes, bytes);
    // The bound is inclusive: a package of n bytes passes with bound n and fails with n - 1. It
    // fails with an exception, not with a shortened buffer.
    EXPECT_EQ(
        what_of([&] { (void)capture_skin_package(kId, locations, bytes.size() - 1, nullptr); }),
        "skin package read/size admission failed");
}

TEST_F(SkinPackageCaptureTest, FixedSkinFileIsCapturedForEveryIdentifier) {
    const std::string bytes = container(kUpperId);
    const fs::path fixed = put(temp_.path() / "pinned.bin", bytes);
    // An installed package of the asked id must not win over the fixed file.
    const fs::path installed = dir("a");
    // The different stored name makes these bytes differ from the fixed file's, so the comparison
    // of bytes below would reveal the wrong choice.
    put(installed / (std::string(kId) + ".velskin"), container(kUpperId, "other"));
    const SkinPackageLocations locations{fixed, {installed}};
    // With a fixed file the id is not looked at, so the default skin, a built-in id and even a
    // malformed id lead to the same capture.
    for (const char* id : {"", "builtin.glass.portable", kId, "not an id"}) {
        SCOPED_TRACE(id);
        const auto captured = capture(id, locations);
        EXPECT_EQ(captured.path, fixed);
        ASSERT_NE(captured.bytes, nullptr);
        EXPECT_EQ(*captured.bytes, bytes);
        ASSERT_NE(captured.revision, nullptr);
        EXPECT_EQ(captured.revision->path, fixed);
    }
    // A fixed file that is gone is an error; the search does not fall back to the installed
    // package, although that one matches the id.
    const SkinPackageLocations missing{temp_.path() / "gone.velskin", {installed}};
    EXPECT_EQ(what_of([&] { (void)capture(kId, missing); }),
              "skin package read/size admission failed");
    // A FIFO is refused without waiting for a writer.
    const fs::path fifo = temp_.path() / "pinned.fifo";
    // No process ever opens the other end, so a plain blocking open for reading would hang the
    // test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(what_of([&] {
                  (void)capture(kId, {fifo, {}});
              }),
              "skin package read/size admission failed");
    // Reading the identity reports the same refusal as an empty id instead of throwing, and it
    // must not block on the FIFO either.
    EXPECT_EQ(read_package_identity(fifo, kBound, nullptr).id, "");
}

TEST_F(SkinPackageCaptureTest, IdentifiersWithoutAPackageTouchNoDirectory) {
    const fs::path installed = dir("a");
    put(installed / (std::string(kId) + ".velskin"), container(kUpperId));
    // Present so that a built-in id wrongly treated as a file name would find something.
    put(installed / "BUILTIN.GLASS.PORTABLE.velskin", container(kUpperId));
    const SkinPackageLocations locations{{}, {installed}};
    struct Case {
        const char* name;
        std::string id;
    };
    // An id that can name a package has exactly 32 hex digits, in either case. The last id is
    // built with an explicit length, because otherwise it would end at the NUL and repeat the
    // 31-byte case.
    const Case cases[] = {
        {"default skin", ""},
        {"glass skin", "builtin.glass.portable"},
        {"glass skin in upper case", "BUILTIN.GLASS.PORTABLE"},
        {"31 bytes", std::string(kId).substr(1)},
        {"33 bytes", std::string(kId) + "0"},
        {"32 bytes with a g", "g123456789abcdef0123456789abcdef"},
        {"32 bytes with a NUL", std::string("0123456789abcdef0123456789abcde\0", 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int statuses = 0;
        SkinPackageCaptureHooks hooks;
        hooks.on_status = [&](const fs::path&) { ++statuses; };
        // Both hooks raise the same counter, so zero means that no name was probed and no file was
        // opened for reading.
        hooks.after_first_fstat = [&](const fs::path&) { ++statuses; };
        const auto captured = capture(c.id, locations, hooks);
        EXPECT_TRUE(captured.path.empty());
        EXPECT_EQ(captured.bytes, nullptr);
        EXPECT_EQ(captured.revision, nullptr);
        EXPECT_EQ(statuses, 0);
    }
}

TEST_F(SkinPackageCaptureTest, NameFormsAndTheSearchByContent) {
    struct Case {
        const char* name;
        std::string file_stem;
        std::string stored_guid;
        std::string asked;
        bool found;
        int statuses;  // status calls of the name search
    };
    // Names are tried as given, then in upper case, then in lower case, with one status call for
    // each. An upper-case id with a lower-case file misses twice on the same name and hits on the
    // third call. The search by content starts after those three misses and adds no status calls.
    const Case cases[] = {
        {"as given", kId, kUpperId, kId, true, 1},
        {"upper-case file, lower-case id", kUpperId, kUpperId, kId, true, 2},
        {"lower-case file, upper-case id", kId, kUpperId, kUpperId, true, 3},
        {"mixed-case file found by content", "0123456789abcdef0123456789ABCDEF", kUpperId, kId,
         true, 3},
        {"mixed-case file with another stored id", "0123456789abcdef0123456789ABCDEF",
         "FEDCBA9876543210FEDCBA9876543210", kId, false, 3},
        {"other stem found by content", "my-skin", "0123456789abcdef0123456789abcdef", kUpperId,
         true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, because a file left from an earlier one could be found by
        // its content.
        Testing::TempDir scratch("skin-names");
        const fs::path package = scratch.path() / (c.file_stem + ".velskin");
        put(package, container(c.stored_guid));
        std::vector<fs::path> asked;
        SkinPackageCaptureHooks hooks;
        hooks.on_status = [&](const fs::path& path) { asked.push_back(path); };
        const auto captured = capture(c.asked, {{}, {scratch.path()}}, hooks);
        // A search that finds nothing ends with an empty path and no exception.
        EXPECT_EQ(captured.path, c.found ? package : fs::path());
        EXPECT_EQ(static_cast<int>(asked.size()), c.statuses);
        if (c.found) {
            ASSERT_NE(captured.bytes, nullptr);
            EXPECT_EQ(*captured.bytes, read_file(package));
        }
    }
}

TEST_F(SkinPackageCaptureTest, EveryDirectoryIsTriedByNameBeforeAnyByContent) {
    const fs::path first = dir("first");
    const fs::path second = dir("second");
    const fs::path third = dir("third");
    put(first / "aaa.velskin", container(kUpperId));  // content match in the first
    const fs::path by_name = put(second / (std::string(kId) + ".velskin"), container(kUpperId));
    put(third / (std::string(kId) + ".velskin"), container(kUpperId));
    // The content match sits in the first folder and the name match in the second; the second wins
    // because the names are tried in all the folders before any package is opened for its id.
    EXPECT_EQ(capture(kId, {{}, {first, second, third}}).path, by_name);

    // Two packages carrying the same id in one directory: the first path wins.
    const fs::path a = put(third / "a.velskin", container(kUpperId));
    put(third / "b.velskin", container(kUpperId));
    // The file named after the id has to go, or it would win by name and the order by content
    // would not be tested.
    fs::remove(third / (std::string(kId) + ".velskin"));
    EXPECT_EQ(capture(kId, {{}, {third}}).path, a);
    // The same package in two directories: the first directory's.
    EXPECT_EQ(capture(kId, {{}, {third, first}}).path, a);
    // By content, the order of the folders decides before the order of the paths: aaa.velskin wins
    // here because its folder comes first.
    EXPECT_EQ(capture(kId, {{}, {first, third}}).path, first / "aaa.velskin");
}

// Rewrites a file from another process when told to, and says when it is done.
class ForkedRewriter {
public:
    // The child is forked at once, with its own copy of the path and bytes, and then blocks on the
    // go pipe. If a pipe or the fork fails, pid_ stays at or below zero and rewrite_now does
    // nothing.
    ForkedRewriter(const fs::path& path, std::string bytes) {
        if (::pipe2(go_, O_CLOEXEC) != 0 || ::pipe2(done_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char byte;
            // The child leaves through _exit, so it does not run the test program's exit handlers
            // or flush output buffers copied from the parent.
            if (::read(go_[0], &byte, 1) != 1) ::_exit(1);
            // O_TRUNC rewrites the file in place and keeps its inode, so a reader that already has
            // it open is looking at the changed file, not at a replaced one.
            const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 ||
                ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                ::_exit(1);
            }
            ::close(fd);
            // Sent after the file is closed, so the new content is completely written by the time
            // the parent goes on.
            if (::write(done_[1], "d", 1) != 1) ::_exit(1);
            ::_exit(0);
        }
    }
    ~ForkedRewriter() {
        for (const int fd : {go_[0], go_[1], done_[0], done_[1]}) {
            if (fd >= 0) ::close(fd);
        }
        // A child that was never told to go does not end by itself: it holds its own copy of the
        // pipe's write end, so closing ours gives it no end of file. It is killed and then reaped,
        // so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Runs the rewrite once and waits for it; later calls do nothing.
    void rewrite_now() {
        // The hook that calls this runs for each file being read, but the child answers once; a
        // second wait for its byte would have nobody to answer it.
        if (used_ || pid_ <= 0) return;
        used_ = true;
        char byte = 0;
        ASSERT_EQ(::write(go_[1], "g", 1), 1);
        ASSERT_EQ(::read(done_[0], &byte, 1), 1);
    }

private:
    // -1 marks an end that was never opened, which the destructor skips.
    int go_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool used_ = false;
};

TEST_F(SkinPackageCaptureTest, PackageRewrittenDuringTheReadThrowsByNameAndIsSkippedByContent) {
    // Carries the same id but another name, so the later capture shows which content was read, and
    // the id cannot be the reason for a refusal.
    const std::string longer = container(kUpperId, "a longer name after the rewrite");
    {
        const fs::path installed = dir("by-name");
        const fs::path package =
            put(installed / (std::string(kId) + ".velskin"), container(kUpperId));
        ForkedRewriter rewriter(package, longer);
        SkinPackageCaptureHooks hooks;
        // Runs after the reader's first fstat, which puts the rewrite between taking the file's
        // identity and finishing the read.
        hooks.after_first_fstat = [&](const fs::path&) { rewriter.rewrite_now(); };
        EXPECT_EQ(what_of([&] {
                      (void)capture(kId, {{}, {installed}}, hooks);
                  }),
                  "skin package changed during capture");
        // Unchanged now, it is captured as it is.
        const auto again = capture(kId, {{}, {installed}});
        ASSERT_NE(again.bytes, nullptr);
        EXPECT_EQ(*again.bytes, longer);
    }
    {
        const fs::path installed = dir("by-content");
        const fs::path first = put(installed / "a.velskin", container(kUpperId));
        const fs::path second = put(installed / "b.velskin", container(kUpperId));
        // The rewritten file still stores the asked id, so it is passed over for having changed
        // and not for a mismatch.
        ForkedRewriter rewriter(first, longer);
        std::vector<fs::path> reads;
        SkinPackageCaptureHooks hooks;
        hooks.after_first_fstat = [&](const fs::path& path) {
            reads.push_back(path);
            rewriter.rewrite_now();
        };
        const auto captured = capture(kId, {{}, {installed}}, hooks);
        EXPECT_EQ(captured.path, second);
        // The candidates are read in path order, one time each: the changed file is not retried,
        // and the search goes on to the next.
        EXPECT_EQ(reads, (std::vector<fs::path>{first, second}));
    }
}

TEST_F(SkinPackageCaptureTest, EmptyPackageIsAnEmptyBufferWithoutIdentity) {
    // Found by name, so its content is not compared with the id at this stage. An empty file gives
    // a buffer of length zero, which is different from the null buffer that stands for no package.
    const fs::path package = put(dir("a") / (std::string(kId) + ".velskin"), "");
    const auto captured = capture(kId, {{}, {package.parent_path()}});
    EXPECT_EQ(captured.path, package);
    ASSERT_NE(captured.bytes, nullptr);
    EXPECT_TRUE(captured.bytes->empty());
    ASSERT_NE(captured.revision, nullptr);
    struct stat now {};
    ASSERT_EQ(::stat(package.c_str(), &now), 0);
    // The revision keeps the status of the file that was read, so a caller can compare it with a
    // later stat to learn whether the package has changed.
    EXPECT_TRUE(same_file_identity(captured.revision->status, now));
    const auto identity = read_package_identity(package, kBound, nullptr);
    EXPECT_EQ(identity.id, "");
    EXPECT_EQ(identity.name, L"");
}

TEST_F(SkinPackageCaptureTest, CapturedBytesArePaidForByTheAdmission) {
    const std::string bytes = container(kUpperId);
    const fs::path package = put(dir("a") / (std::string(kId) + ".velskin"), bytes);
    const SkinPackageLocations locations{{}, {package.parent_path()}};
    auto admission = std::make_shared<Skin::ResourceAdmission>(1 << 20);
    {
        const auto captured = capture_skin_package(kId, locations, kBound, admission);
        ASSERT_NE(captured.bytes, nullptr);
        // The charge equals the file's size and lasts as long as the captured buffer; leaving the
        // scope returns it.
        EXPECT_EQ(admission->used(), bytes.size());
    }
    EXPECT_EQ(admission->used(), 0u);
    // One byte short of the package, so the charge cannot be met. The refusal must leave nothing
    // charged behind.
    auto small =
        std::make_shared<Skin::ResourceAdmission>(static_cast<std::uint32_t>(bytes.size() - 1));
    EXPECT_EQ(what_of([&] { (void)capture_skin_package(kId, locations, kBound, small); }),
              "skin package construction admission failed");
    EXPECT_EQ(small->used(), 0u);
}

TEST_F(SkinPackageCaptureTest, ListingRules) {
    const fs::path installed = dir("a");
    const fs::path elsewhere = dir("elsewhere");
    // Written in the order b, a, so the expected list also shows that the result is sorted by
    // path.
    put(installed / "b.velskin", "b");
    put(installed / "a.velskin", "a");
    put(installed / ".velskin", "no stem");
    put(installed / "c.VELSKIN", "upper-case extension");
    put(installed / "d.velskin.bak", "other extension");
    fs::create_directory(installed / "e.velskin");
    put(elsewhere / "target.bin", "target");
    // Links are judged by what they lead to: f reaches a regular file and is listed under the
    // link's own path, while g leads nowhere and h leads to a folder, so both are left out.
    fs::create_symlink(elsewhere / "target.bin", installed / "f.velskin");
    fs::create_symlink(elsewhere / "gone.bin", installed / "g.velskin");
    fs::create_symlink(installed / "e.velskin", installed / "h.velskin");
    ASSERT_EQ(::mkfifo((installed / "i.velskin").c_str(), 0600), 0);
    EXPECT_EQ(list_skin_packages(installed),
              (std::vector<fs::path>{installed / "a.velskin", installed / "b.velskin",
                                     installed / "f.velskin"}));
    // A missing folder, or a path that is not a folder, is an empty list and not an error.
    EXPECT_TRUE(list_skin_packages(temp_.path() / "missing").empty());
    EXPECT_TRUE(list_skin_packages(installed / "a.velskin").empty());
}

// Packages and skins folders another local user owns or can write to are never read,
// whatever way the package is reached. Another user is an unused uid (and group),
// which takes root to give files to.
TEST_F(SkinPackageCaptureTest, PackagesAndFoldersOfOtherUsersAreNeverRead) {
    constexpr uid_t kOtherUser = 4242;
    constexpr gid_t kOtherGroup = 4243;
    // chown takes -1 as leave this id unchanged.
    constexpr gid_t kKeep = static_cast<gid_t>(-1);
    const std::string bytes = container(kUpperId);
    struct Case {
        const char* name;
        bool needs_root;
        // Makes the skins folder with the package in it under `base`; returns the folder.
        std::function<fs::path(const fs::path& base)> make;
        // What capture by name finds: the bytes, a package it refuses to read (for
        // its mode, or for its owner), nothing (a folder passed over), or a folder
        // of another user holding it.
        enum Outcome { kRead, kRefused, kTheirs, kAbsent, kTheirFolder } outcome;
    };
    // The mode is set by chmod after the file exists, because the umask would strip bits such as
    // group or other write from a mode given at creation.
    const auto package_in = [&](const fs::path& folder, mode_t mode, uid_t uid, gid_t gid) {
        const fs::path package = folder / (std::string(kId) + ".velskin");
        EXPECT_TRUE(write_file(package, bytes));
        EXPECT_EQ(::chown(package.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(package.c_str(), mode), 0);
        return folder;
    };
    const auto folder = [](const fs::path& at, mode_t mode, uid_t uid) {
        fs::create_directories(at);
        EXPECT_EQ(::chown(at.c_str(), uid, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(at.c_str(), mode), 0);
        return at;
    };
    const uid_t us = ::geteuid();
    const gid_t our_group = ::getegid();
    // Three rules meet here: the owner must be us, others may not write, and group write is
    // accepted just for our own group. Links to packages and folders are followed, and the target
    // is what gets judged.
    const Case cases[] = {
        {"ours, 0644", false,
         [&](const fs::path& b) { return package_in(folder(b / "s", 0755, us), 0644, us, kKeep); },
         Case::kRead},
        {"ours, 0664 in our group", false,
         [&](const fs::path& b) {
             return package_in(folder(b / "s", 0755, us), 0664, us, our_group);
         },
         Case::kRead},
        {"ours, 0664 in another group", true,
         [&](const fs::path& b) {
             return package_in(folder(b / "s", 0755, us), 0664, us, kOtherGroup);
         },
         Case::kRefused},
        {"ours, 0666", false,
         [&](const fs::path& b) { return package_in(folder(b / "s", 0755, us), 0666, us, kKeep); },
         Case::kRefused},
        {"another user's, 0644", true,
         [&](const fs::path& b) {
             return package_in(folder(b / "s", 0755, us), 0644, kOtherUser, kKeep);
         },
         Case::kTheirs},
        {"another user's, 0666", true,
         [&](const fs::path& b) {
             // Both the owner and the mode are wrong here; the owner is the one reported.
             return package_in(folder(b / "s", 0755, us), 0666, kOtherUser, kKeep);
         },
         Case::kTheirs},
        {"a link to another user's package", true,
         [&](const fs::path& b) {
             package_in(folder(b / "theirs", 0755, kOtherUser), 0644, kOtherUser, kKeep);
             const fs::path skins = folder(b / "s", 0755, us);
             fs::create_symlink(b / "theirs" / (std::string(kId) + ".velskin"),
                                skins / (std::string(kId) + ".velskin"));
             return skins;
         },
         Case::kTheirs},
        {"our folder writable by others", false,
         [&](const fs::path& b) { return package_in(folder(b / "s", 0777, us), 0644, us, kKeep); },
         Case::kAbsent},
        {"another user's folder", true,
         [&](const fs::path& b) {
             return package_in(folder(b / "s", 0755, kOtherUser), 0644, us, kKeep);
         },
         Case::kTheirFolder},
        {"a link to another user's 1777 folder", true,
         [&](const fs::path& b) {
             // The sticky bit does not excuse a foreign folder, even though the package inside is
             // ours.
             package_in(folder(b / "shared", 01777, kOtherUser), 0644, us, kKeep);
             fs::create_directory_symlink(b / "shared", b / "s");
             return b / "s";
         },
         Case::kTheirFolder},
        {"a link to our own folder", false,
         [&](const fs::path& b) {
             package_in(folder(b / "real", 0755, us), 0644, us, kKeep);
             fs::create_directory_symlink(b / "real", b / "s");
             return b / "s";
         },
         Case::kRead},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving files to another uid or group needs root, so without it just the cases on our own
        // files run.
        if (c.needs_root && us != 0) continue;
        const fs::path skins = c.make(dir("case" + std::to_string(index++)));
        const SkinPackageLocations locations{{}, {skins}};

        std::shared_ptr<std::string> captured;
        // When capture throws, the assignment does not happen and captured stays null, which the
        // cases below rely on.
        const std::string thrown = what_of([&] { captured = capture(kId, locations).bytes; });
        std::vector<std::string> listed;
        // Takes the second way to a package, listing and then reading ids. A refused package may
        // drop out at either step; what counts is that no id comes out.
        for (const fs::path& path : list_skin_packages(skins))
            if (auto identity = read_package_identity(path, kBound, nullptr); !identity.id.empty())
                listed.push_back(identity.id);
        switch (c.outcome) {
            case Case::kRead:
                ASSERT_TRUE(captured);
                EXPECT_EQ(*captured, bytes);
                EXPECT_EQ(listed, std::vector<std::string>{kUpperId});
                break;
            case Case::kRefused:
                EXPECT_EQ(thrown, kSkinPackageReadFailed);
                EXPECT_TRUE(listed.empty());
                break;
            case Case::kTheirs:
                EXPECT_EQ(thrown, kSkinPackageForeignOwner);
                EXPECT_TRUE(listed.empty());
                break;
            case Case::kTheirFolder:
                EXPECT_EQ(thrown, kSkinFolderForeignOwner);
                EXPECT_FALSE(captured);
                EXPECT_TRUE(listed.empty());
                break;
            // A folder of ours that others can write to is passed over silently, unlike another
            // user's folder, which is reported by an exception.
            case Case::kAbsent:
                EXPECT_EQ(thrown, "(nothing thrown)");
                EXPECT_FALSE(captured);
                EXPECT_TRUE(listed.empty());
                break;
        }
    }
    // A folder of ours later in the search still has its package read.
    if (us != 0) return;
    const fs::path theirs =
        package_in(folder(dir("theirs") / "s", 0755, kOtherUser), 0644, us, kKeep);
    const fs::path ours = package_in(folder(dir("ours") / "s", 0755, us), 0644, us, kKeep);
    // The foreign folder comes first, yet no exception is thrown: its refusal does not stop the
    // search from reaching the package in our folder.
    const auto found = capture(kId, {{}, {theirs, ours}});
    ASSERT_TRUE(found.bytes);
    EXPECT_EQ(found.path.parent_path(), ours);
}

TEST(SkinDisplayName, DropsControlsAndUnpairedSurrogates) {
    struct Case {
        const char* name;
        std::u16string text;
        std::wstring want;
    };
    // A unit without its partner is dropped and its neighbours are kept. In D83D D83D DE00 the
    // first unit has no partner, and the other two join to 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, which fits one wchar_t on Linux.
    const Case cases[] = {
        {"plain", u"星空", L"星空"},
        {"tab and line feed", u"A\tB\nC", L"ABC"},
        {"surrogate pair", u"\U0001F600", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"high surrogate then a letter", std::u16string{0xD83D, u'x'}, L"x"},
        {"high surrogate at the end", std::u16string{u'x', 0xD83D}, L"x"},
        {"lone low surrogate", std::u16string{0xDE00, u'y'}, L"y"},
        {"two high surrogates then a low one", std::u16string{0xD83D, 0xD83D, 0xDE00},
         std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"space is kept", u" a ", L" a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(skin_display_name(c.text), c.want);
    }
}

TEST_F(SkinPackageCaptureTest, PackageIdentityFromHeadersAndThemes) {
    const fs::path d = dir("ids");
    Skin::Fixtures::ThemeBuilder theme;
    theme.manifest()["guid"] = "ABCDEF0123456789ABCDEF0123456789";
    theme.manifest()["name"] = "主题\xF0\x9F\x98\x80";
    Skin::Fixtures::ThemeBuilder theme_bad_guid;
    theme_bad_guid.manifest()["guid"] = "not-hex";
    ContainerSpec header_only;
    header_only.guid = kUpperId;
    // Cut to exactly the 656 bytes of the header, with a valid id inside, to show that the header
    // alone is not accepted as a package.
    std::string exactly_header = Skin::Fixtures::write_container(header_only).substr(0, 656);
    std::string wrong_magic = container(kUpperId);
    wrong_magic[0] = 0;
    struct Case {
        const char* name;
        std::string bytes;
        std::string id;
        std::wstring display;
    };
    // Ids come back in upper case, and names lose the byte order mark and control characters.
    // Without a valid id the name is empty too: the container with the guid ending in g still
    // stores the name Skin. The truncated archive lacks the directory that a ZIP keeps at its end.
    const Case cases[] = {
        {"container, lower-case guid upper-cased",
         container(kId, Skin::Fixtures::utf16le(u"\uFEFFNight")), kUpperId, L"Night"},
        {"container, UTF-16 name with a tab",
         container(kUpperId, Skin::Fixtures::utf16le(u"\uFEFF夜\t空")), kUpperId, L"夜空"},
        {"container, surrogate pair name",
         container(kUpperId, Skin::Fixtures::utf16le(u"\uFEFF\U0001F600")), kUpperId,
         std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"container, guid not hex", container("0123456789abcdef0123456789abcdeg"), "", L""},
        {"container of the header alone", exactly_header, "", L""},
        {"wrong magic", wrong_magic, "", L""},
        {"three bytes", "PK\x03", "", L""},
        {"theme archive", theme.zip(), "ABCDEF0123456789ABCDEF0123456789",
         L"主题" + std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"theme with a guid that is no id", theme_bad_guid.zip(), "", L""},
        {"truncated theme", theme.zip().substr(0, 100), "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(d / "p.velskin", c.bytes);
        const auto identity = read_package_identity(path, kBound, nullptr);
        EXPECT_EQ(identity.id, c.id);
        EXPECT_EQ(identity.name, c.display);
    }
    // A missing file, a folder and a file over the bound give an empty id without an exception, so
    // a caller going through a listing can simply skip them.
    EXPECT_EQ(read_package_identity(d / "missing.velskin", kBound, nullptr).id, "");
    EXPECT_EQ(read_package_identity(d, kBound, nullptr).id, "");
    const fs::path big = put(d / "big.velskin", container(kUpperId));
    EXPECT_EQ(read_package_identity(big, 100, nullptr).id, "");
}

TEST(SameFileIdentity, ComparesIdentityAndTimesOnly) {
    struct stat base {};
    base.st_dev = 1;
    base.st_ino = 2;
    base.st_size = 3;
    base.st_mtim = {4, 5};
    base.st_ctim = {6, 7};
    base.st_mode = S_IFREG | 0600;
    base.st_nlink = 1;
    struct Case {
        const char* name;
        void (*edit)(struct stat&);
        bool want;
    };
    // Each edit sets one field to 9 or another mode, values the base does not have there. Access
    // time has to be ignored because reading the file can itself change it. On a real file a
    // change of mode, owner or link count also moves ctime, so it would still be noticed.
    const Case cases[] = {
        {"same", [](struct stat&) {}, true},
        {"device", [](struct stat& s) { s.st_dev = 9; }, false},
        {"inode", [](struct stat& s) { s.st_ino = 9; }, false},
        {"size", [](struct stat& s) { s.st_size = 9; }, false},
        {"mtime seconds", [](struct stat& s) { s.st_mtim.tv_sec = 9; }, false},
        {"mtime nanoseconds", [](struct stat& s) { s.st_mtim.tv_nsec = 9; }, false},
        {"ctime seconds", [](struct stat& s) { s.st_ctim.tv_sec = 9; }, false},
        {"ctime nanoseconds", [](struct stat& s) { s.st_ctim.tv_nsec = 9; }, false},
        {"mode", [](struct stat& s) { s.st_mode = S_IFREG | 0644; }, true},
        {"owner", [](struct stat& s) { s.st_uid = 9; }, true},
        {"link count", [](struct stat& s) { s.st_nlink = 9; }, true},
        {"access time",
         [](struct stat& s) {
             s.st_atim = {9, 9};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the difference to the one edited field.
        struct stat other = base;
        c.edit(other);
        EXPECT_EQ(same_file_identity(base, other), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
