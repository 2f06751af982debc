#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace Tesselink::Linux {

// One bounded read of a regular file, accepted only when the file demonstrably did
// not change or get replaced while it was read. Any thread may capture any file;
// nothing is thrown for a file-system reason and nothing is logged.
struct FileCapture {
    // Identity and change record of a file. Two stamps are equal when every field
    // is; a missing or unreadable file has every numeric field 0.
    struct Stamp {
        bool exists = false;
        bool error = false;  // the status query failed for a reason other than absence
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::int64_t size = 0;
        std::int64_t mtime_sec = 0;
        std::int64_t mtime_nsec = 0;
        std::int64_t ctime_sec = 0;
        std::int64_t ctime_nsec = 0;

        [[nodiscard]] static Stamp from_stat(const struct stat& status);
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    std::filesystem::path path;
    Stamp stamp;          // taken on the open descriptor, or by path when the open failed
    std::string content;  // use only when ok; may hold part of the file otherwise
    bool ok = true;       // complete and stable; ok with !stamp.exists: no file at the path

    // Status by path, following symbolic links.
    [[nodiscard]] static Stamp stamp_of(const std::filesystem::path& path);

    // Reads the whole file if it is a regular file of at most max_bytes bytes and,
    // with require_private, grants no read or write permission to group or others.
    // A missing file is a successful capture of nothing. A FIFO or device node never
    // blocks the caller. between_chunks, when set, runs on the caller's thread after
    // each chunk is read; tests use it to change the file in the middle of a read.
    [[nodiscard]] static FileCapture capture(const std::filesystem::path& path,
                                             std::uint64_t max_bytes, bool require_private,
                                             const std::function<void()>& between_chunks = {});
};

}  // namespace Tesselink::Linux
