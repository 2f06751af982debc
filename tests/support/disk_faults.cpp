/*
 * Gives tests a disk that is full or refuses writes, and reads back what the process reports on
 * standard error. enter_private_mounts() has to succeed before mount_tmpfs() and make_read_only(),
 * or their mounts would show outside the test. StderrCapture works apart from the mounts: it
 * points the descriptor at a file and puts the old one back once, in lines() or in the destructor.
 */
#include "tests/support/disk_faults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Tesselink::Testing {

namespace fs = std::filesystem;

std::string enter_private_mounts() {
    if (::geteuid() != 0) return "needs root to mount a tmpfs";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    // The new namespace inherits shared propagation, so without this step later mounts could still
    // spread to the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not private: ") + std::strerror(errno);
    return {};
}

void mount_tmpfs(const fs::path& at, std::size_t bytes) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
}

void make_read_only(const fs::path& at) {
    ASSERT_EQ(::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // The first bind call does not apply a read-only flag; it takes a remount, which changes this
    // bind and not the file system below.
    ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
}

UnmountAtEnd::~UnmountAtEnd() {
    ::umount2(at_.c_str(), MNT_DETACH);
}

void fill_up(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        // A short write still counts as progress; an error other than EINTR, normally ENOSPC, ends
        // the loop.
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Smaller pieces use up what is left of the last block.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
}

StderrCapture::StderrCapture()
    : path_(fs::temp_directory_path() / ("tesselink-stderr-" + std::to_string(::getpid()))) {
    // Sends text buffered so far to the old descriptor, not into the capture.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    restore();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

std::vector<std::string> StderrCapture::lines() {
    restore();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void StderrCapture::restore() {
    if (saved_ < 0) return;
    // Buffered text has to reach the file before the descriptor changes back, or lines() would
    // miss it.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

}  // namespace Tesselink::Testing
