#include "speech/runtime/bounded_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::size_t kReadPiece = 4096;

// -1 with errno for an error other than EINTR.
ssize_t read_retrying(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

BoundedFileRead read_bounded_file(const std::filesystem::path& path, std::size_t limit,
                                  bool allow_more) {
    BoundedFileRead result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result.error = kBoundedReadNotRegular;
        ::close(fd);
        return result;
    }
    result.status = status;
    char piece[kReadPiece];
    bool at_end = false;
    while (result.content.size() < limit) {
        const ssize_t got =
            read_retrying(fd, piece, std::min(kReadPiece, limit - result.content.size()));
        if (got < 0) {
            result.error = errno;
            break;
        }
        if (got == 0) {
            at_end = true;
            break;
        }
        result.content.append(piece, static_cast<std::size_t>(got));
    }
    if (result.error == 0 && !at_end && !allow_more) {
        char extra = 0;
        if (read_retrying(fd, &extra, 1) != 0) result.error = kBoundedReadTooLarge;
    }
    ::close(fd);
    return result;
}

}  // namespace Tesselink::Linux::Asr
