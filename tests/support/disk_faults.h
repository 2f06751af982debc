#pragma once

// Full and read-only disks for tests, made in a mount namespace of the test
// process's own (it ends with the process), and standard error caught to read
// the one-line reports written on such a disk.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tesselink::Testing {

// Empty when this process now has mounts of its own; else why not (the caller
// skips the test).
[[nodiscard]] std::string enter_private_mounts();

// A tmpfs of `bytes` at `at`, made first when missing.
void mount_tmpfs(const std::filesystem::path& at, std::size_t bytes);

// Binds `at` onto itself read-only; two unmounts undo it and the tmpfs below.
void make_read_only(const std::filesystem::path& at);

// Detaches what is mounted at `at` when it goes, so that a folder a test made
// read-only can be removed at the test's end.
class UnmountAtEnd {
public:
    explicit UnmountAtEnd(std::filesystem::path at) : at_(std::move(at)) {}
    ~UnmountAtEnd();
    UnmountAtEnd(const UnmountAtEnd&) = delete;
    UnmountAtEnd& operator=(const UnmountAtEnd&) = delete;

private:
    std::filesystem::path at_;
};

// Writes `filler` until the file system holding it has no block left.
void fill_up(const std::filesystem::path& filler);

// Standard error of this process, and of what it starts, goes to a file while
// the object lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // The lines written so far, without their line feeds; stops capturing.
    [[nodiscard]] std::vector<std::string> lines();

private:
    void restore();
    std::filesystem::path path_;
    int saved_ = -1;
};

// The lines that start with `prefix`, in order.
[[nodiscard]] std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                                     std::string_view prefix);

}  // namespace Tesselink::Testing
