#include "common/runtime_endpoint.h"
#include "common/unique_fd.h"

#include "common/sha256.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Tesselink::Linux {
namespace {

constexpr char kSubdirectory[] = "tesselink";
constexpr std::string_view kHashedPrefix = "e-";
constexpr std::size_t kHashedDigits = 32;
constexpr std::size_t kBaseLimit = 64;
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool owned_by_us(const struct stat& info) {
    return info.st_uid == geteuid();
}

// An absolute path with no empty, "." or ".." component: every prefix of it names
// what the resolver reaches, so "no link on the way" says all that comparing its
// real path with its lexical normal form would.
bool is_plain_absolute(std::string_view path) {
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

// The directory, opened as a path only (enough to stat it and to work inside it) by
// one openat2 call that refuses to pass a symbolic link; invalid when that fails for
// any reason.
UniqueFd open_without_links(const std::string& path) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    return UniqueFd(fd >= 0 ? static_cast<int>(fd) : -1);
}

// The runtime directory, when its real path is its lexical normal form.
UniqueFd open_by_real_path(const std::string& runtime_dir) {
    char* resolved = realpath(runtime_dir.c_str(), nullptr);
    if (resolved == nullptr) return UniqueFd();
    const std::string real(resolved);
    std::free(resolved);
    const std::string normal(
        strip_trailing_slashes(std::filesystem::path(runtime_dir).lexically_normal().native()));
    if (real != normal) return UniqueFd();
    return UniqueFd(open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The runtime directory and its "tesselink" sub-directory must be private to us,
// or another user could plant or read our sockets. Runs for every endpoint lookup,
// so the usual case, a plain path and an existing private sub-directory, costs
// four system calls and no allocation.
bool prepare_private_directory(const std::string& runtime_dir) {
    // Whatever openat2 refuses (a link on the way, a missing directory, a kernel
    // without it) is decided by the real-path comparison, as is every other path.
    UniqueFd dir;
    if (is_plain_absolute(runtime_dir)) dir = open_without_links(runtime_dir);
    if (!dir.valid()) dir = open_by_real_path(runtime_dir);
    const uid_t euid = geteuid();
    struct stat info {};
    if (dir.get() < 0 || fstat(dir.get(), &info) != 0) return false;
    if (info.st_uid != euid || (info.st_mode & 0777) != 0700) return false;

    if (fstatat(dir.get(), kSubdirectory, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(info.st_mode) || info.st_uid != euid) return false;
        if ((info.st_mode & 0777) == 0700) return true;
    } else if (errno != ENOENT ||
               (mkdirat(dir.get(), kSubdirectory, 0700) != 0 && errno != EEXIST)) {
        return false;
    }
    // Made just now, or its mode needs tightening: check what the descriptor holds.
    const UniqueFd sub(
        openat(dir.get(), kSubdirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0 || fstat(sub.get(), &info) != 0 || info.st_uid != euid) return false;
    return (info.st_mode & 0777) == 0700 || fchmod(sub.get(), 0700) == 0;
}

// One file name directly inside base; "." and ".." would name directories.
bool is_entry_of(std::string_view name, std::string_view base) {
    if (name.size() <= base.size() + 1 || !name.starts_with(base) || name[base.size()] != '/') {
        return false;
    }
    const std::string_view entry = name.substr(base.size() + 1);
    return entry.find('/') == std::string_view::npos && entry != "." && entry != "..";
}

}  // namespace

std::optional<std::string> runtime_endpoint_path(std::string_view name) {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return std::nullopt;
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;

    const std::string_view trimmed = strip_trailing_slashes(value);
    // Built once at its final size: the runtime directory, then the sub-directory
    // and the endpoint's file name are appended to it.
    std::string path;
    path.reserve(trimmed.size() + sizeof kSubdirectory + 2 + kHashedPrefix.size() + kHashedDigits);
    path = trimmed;
    if (!prepare_private_directory(path)) return std::nullopt;

    if (path == "/") path.clear();
    path += '/';
    path += kSubdirectory;
    if (path.size() > kBaseLimit) return std::nullopt;

    if (is_entry_of(name, path)) return std::string(name);
    path += '/';
    path += kHashedPrefix;
    path.append(sha256_hex(name), 0, kHashedDigits);
    return path;
}

std::string runtime_directory_problem() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] == '\0') return "XDG_RUNTIME_DIR is not set";
    if (value[0] != '/')
        return "runtime directory unusable: " + std::string(value) + " (not absolute)";
    const std::string runtime_dir(strip_trailing_slashes(value));
    std::string base = runtime_dir == "/" ? std::string() : runtime_dir;
    base += '/';
    base += kSubdirectory;
    if (base.size() > kBaseLimit)
        return "runtime path too long: " + std::to_string(base.size()) + " bytes, at most " +
               std::to_string(kBaseLimit) + " (" + base + ")";
    if (!prepare_private_directory(runtime_dir))
        return "runtime directory unusable: " + runtime_dir +
               " (not a private directory of this user)";
    return {};
}

bool remove_stale_socket(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat before {};
    if (lstat(path.c_str(), &before) != 0) return errno == ENOENT;
    if (!S_ISSOCK(before.st_mode) || !owned_by_us(before) || path.size() > kSocketPathLimit) {
        return false;
    }

    {
        const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (probe.get() < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            return false;  // somebody listens there
        }
        if (errno != ECONNREFUSED && errno != ENOENT) return false;
    }

    struct stat after {};
    if (lstat(path.c_str(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        return false;
    }
    return unlink(path.c_str()) == 0;
}

}  // namespace Tesselink::Linux
