#pragma once

#include <sys/types.h>

#include <string>

namespace Tesselink::Linux {

// True when fstat of `fd` and lstat of `path` both succeed and name the same
// device and inode: the path still leads to the file we hold open.
[[nodiscard]] bool fd_matches_path(int fd, const std::string& path);

// Final component of the target of /proc/<pid>/exe, without a trailing
// " (deleted)". Empty when the link cannot be read (no such process, a zombie,
// or a process of another user).
[[nodiscard]] std::string process_executable_name(pid_t pid);

// First line of a text file, without its "\n"; at most the first 4096 bytes are
// looked at. Empty when the file cannot be opened or read.
[[nodiscard]] std::string read_first_line(const std::string& path);

}  // namespace Tesselink::Linux
