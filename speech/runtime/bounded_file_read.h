#pragma once

// One small file read whole, within a byte limit, with the reason it failed.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace Tesselink::Linux::Asr {

inline constexpr int kBoundedReadNotRegular = 5;  // EIO: fstat failed or not a regular file
inline constexpr int kBoundedReadTooLarge = 27;   // EFBIG: more bytes than the limit

struct BoundedFileRead {
    std::string content;    // the bytes read
    bool opened = false;    // the open succeeded
    int error = 0;          // 0, errno of the failed open or read, or one of the two above
    struct stat status {};  // of the open descriptor; only for a regular file
};

// Opens `path` (following links), refuses anything but a regular file and reads in
// pieces of at most 4096 bytes up to `limit`. Past the limit the content is cut
// there; without `allow_more` a further byte makes the error kBoundedReadTooLarge.
// A read error keeps what was read before it. Blocking I/O; any thread.
[[nodiscard]] BoundedFileRead read_bounded_file(const std::filesystem::path& path,
                                                std::size_t limit, bool allow_more);

}  // namespace Tesselink::Linux::Asr
