#include "common/system_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kFirstLineLimit = 4096;
constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

bool fd_matches_path(int fd, const std::string& path) {
    if (fd < 0 || path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string process_executable_name(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string_view name(target, static_cast<std::size_t>(length));
    if (name.ends_with(kDeletedSuffix)) name.remove_suffix(kDeletedSuffix.size());
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    return std::string(name);
}

std::string read_first_line(const std::string& path) {
    if (path.find('\0') != std::string::npos) return {};
    // O_NONBLOCK so that a FIFO at the path cannot stall us; regular files ignore it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    char chunk[512];
    while (text.size() < kFirstLineLimit && text.find('\n') == std::string::npos) {
        const ssize_t got = read(fd, chunk, std::min(sizeof chunk, kFirstLineLimit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    if (const auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
    return text;
}

}  // namespace Tesselink::Linux
