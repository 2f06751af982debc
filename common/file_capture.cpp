#include "common/file_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kChunkBytes = 4096;
constexpr mode_t kShareBits = 0066;  // read or write for group or others

// O_NOCTTY: a terminal named by the caller must never become our controlling tty.
int open_retrying(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool stamp_of_descriptor(int fd, FileCapture::Stamp& stamp) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    stamp = FileCapture::Stamp::from_stat(status);
    return true;
}

}  // namespace

FileCapture::Stamp FileCapture::Stamp::from_stat(const struct stat& status) {
    Stamp stamp;
    stamp.exists = true;
    stamp.error = false;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.mode = static_cast<std::uint32_t>(status.st_mode);
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.mtime_sec = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    stamp.mtime_nsec = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    stamp.ctime_sec = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    stamp.ctime_nsec = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return stamp;
}

FileCapture::Stamp FileCapture::stamp_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return Stamp::from_stat(status);
    Stamp stamp;
    stamp.error = errno != ENOENT;
    return stamp;
}

FileCapture FileCapture::capture(const std::filesystem::path& path, std::uint64_t max_bytes,
                                 bool require_private,
                                 const std::function<void()>& between_chunks) {
    FileCapture result;
    result.path = path;
    if (path.empty()) return result;

    const int fd = open_retrying(path.c_str());
    if (fd < 0) {
        const int open_error = errno;
        result.stamp = stamp_of(path);
        // A file that appeared between the open and the status query is not "missing".
        result.ok = open_error == ENOENT && !result.stamp.exists && !result.stamp.error;
        return result;
    }

    const auto finish = [&](bool ok) {
        if (!ok) result.ok = false;
        ::close(fd);
        return std::move(result);
    };
    if (!stamp_of_descriptor(fd, result.stamp)) {
        result.stamp.error = true;
        return finish(false);
    }
    const Stamp& first = result.stamp;
    const bool shared = (first.mode & kShareBits) != 0;
    if (!S_ISREG(first.mode) || first.size < 0 ||
        static_cast<std::uint64_t>(first.size) > max_bytes || (require_private && shared)) {
        return finish(false);
    }

    char buffer[kChunkBytes];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return finish(false);
        }
        if (got == 0) break;
        if (static_cast<std::uint64_t>(got) > max_bytes - result.content.size()) {
            return finish(false);
        }
        result.content.append(buffer, static_cast<std::size_t>(got));
        if (between_chunks) between_chunks();
    }

    // The descriptor catches writes into the same file; the path catches a file
    // replaced by rename while it was read.
    Stamp after_read;
    const bool unchanged =
        stamp_of_descriptor(fd, after_read) && after_read == first && stamp_of(path) == first;
    return finish(unchanged);
}

}  // namespace Tesselink::Linux
