/*
 * Runs the current gtest case again in a child process whose binary lies in a fresh directory
 * beside a chosen resolver program. run_in_own_directory is entered twice: the parent builds the
 * directory, spawns the linked binary with a filter and two environment variables, checks the exit
 * status and a marker file, and removes the directory; the child recognises its case by those
 * variables and carries on with the body. The other helpers serve that body, which drives an
 * io_context, looks for processes and reads the fake resolver's logs.
 */
#include "speech/tests/resolver_client_support.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "tests/support/deadline_factor.h"

// Declared outside the namespaces so that it names the C library's variable.
extern char** environ;

namespace Tesselink::Linux::Asr::Testing {
namespace {

constexpr const char* kCaseVariable = "TESSELINK_ISOLATED_CASE";
constexpr const char* kDirectoryVariable = "TESSELINK_ISOLATED_DIRECTORY";
// A gtest filter that matches nothing still exits with 0 by default, so the exit status alone
// would not show that the case ran.
constexpr const char* kRanMarker = "case-ran";

// Gives "Suite.Name", the form --gtest_filter takes. It must be called inside a running test,
// since current_test_info is null elsewhere.
std::string current_case() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::filesystem::path own_executable() {
    std::array<char, 4096> link{};
    const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size() - 1);
    // readlink adds no terminator, so the path is built from the returned length. A failure gives
    // an empty path.
    if (length <= 0) return {};
    return std::filesystem::path(std::string(link.data(), static_cast<std::size_t>(length)));
}

// A fresh directory beside the test binary, so the binary can be hard-linked.
std::filesystem::path make_directory(const std::filesystem::path& executable) {
    std::string pattern = (executable.parent_path() / "resolver-case-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, hence the writable string.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

bool place_resolver(const std::filesystem::path& directory, ResolverFile file) {
    const std::filesystem::path target = directory / "TesselinkASRResolver";
    std::error_code error;
    switch (file) {
        case ResolverFile::real:
            return std::filesystem::copy_file(TESSELINK_REAL_RESOLVER, target, error);
        case ResolverFile::fake:
            return std::filesystem::copy_file(TESSELINK_FAKE_RESOLVER, target, error);
        case ResolverFile::symbolic_link: {
            // The real program is copied under another name first, so that the expected name
            // itself is the link.
            const auto real = directory / "resolver-copy";
            if (!std::filesystem::copy_file(TESSELINK_REAL_RESOLVER, real, error)) return false;
            std::filesystem::create_symlink(real, target, error);
            return !error;
        }
        // Giving a file to another user needs privilege; without it this answers false and the
        // check in run_in_own_directory fails the case.
        case ResolverFile::foreign_owner:
            return std::filesystem::copy_file(TESSELINK_REAL_RESOLVER, target, error) &&
                   ::chown(target.c_str(), 65534, 65534) == 0;
        // The mode is set by chmod after the copy because chmod, unlike file creation, is not cut
        // down by the umask.
        case ResolverFile::group_writable:
            return std::filesystem::copy_file(TESSELINK_REAL_RESOLVER, target, error) &&
                   ::chmod(target.c_str(), 0775) == 0;
    }
    return false;
}

}  // namespace

bool run_in_own_directory(ResolverFile file) {
    const std::string name = current_case();
    if (const char* inner = std::getenv(kCaseVariable); inner != nullptr && name == inner) {
        // Tells the first process that the filter found this case.
        std::ofstream(own_directory() / kRanMarker).put('\n');
        return false;
    }

    const auto executable = own_executable();
    const auto directory = make_directory(executable);
    EXPECT_FALSE(directory.empty());
    // ASSERT macros need a void function, so the failure is recorded above and true tells the
    // caller to skip its body.
    if (directory.empty()) return true;
    const auto copy = directory / executable.filename();
    std::error_code error;
    std::filesystem::create_hard_link(executable, copy, error);
    // Falls back to a copy where the file system refuses the link; error then holds the result of
    // the copy.
    if (error) std::filesystem::copy_file(executable, copy, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(place_resolver(directory, file));

    // Old values of both variables are left out, so that getenv in the child finds the new ones.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(std::string(kCaseVariable) + "=") ||
            text.starts_with(std::string(kDirectoryVariable) + "="))
            continue;
        environment.emplace_back(text);
    }
    environment.push_back(std::string(kCaseVariable) + "=" + name);
    environment.push_back(std::string(kDirectoryVariable) + "=" + directory.string());
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete, since a later push_back could move the
    // strings.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = copy.string();
    std::string filter = "--gtest_filter=" + name;
    std::array<char*, 3> argv{program.data(), filter.data(), nullptr};

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    EXPECT_EQ(spawned, 0);
    if (spawned == 0) {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so EINTR means trying again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the case failed in its own directory (status " << status << ")";
        EXPECT_TRUE(std::filesystem::exists(directory / kRanMarker)) << "the case did not run";
    }
    std::filesystem::remove_all(directory, error);
    return true;
}

std::filesystem::path own_directory() {
    const char* directory = std::getenv(kDirectoryVariable);
    return directory == nullptr ? std::filesystem::path() : std::filesystem::path(directory);
}

bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds deadline) {
    const auto end =
        std::chrono::steady_clock::now() + Tesselink::Testing::scaled_deadline(deadline);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // An io_context that ran out of work stays stopped, and run_for would return at once
        // without this restart. The 5 ms slices bound how long a change in done goes unnoticed
        // while the loop is idle.
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool process_exists(int pid) {
    struct stat entry {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &entry) == 0;
}

std::vector<std::vector<std::string>> fake_runs(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() != ".tmp") files.push_back(entry.path());
    // Directory order is unspecified; sorting by path makes the runs come out the same way each
    // time. A directory that can't be opened yields no runs.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::string>> runs;
    for (const auto& path : files) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        runs.push_back(std::move(lines));
    }
    return runs;
}

}  // namespace Tesselink::Linux::Asr::Testing
