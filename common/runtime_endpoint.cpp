#include "common/runtime_endpoint.h"
#include "common/unique_fd.h"

#include "common/sha256.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSubdirectory = "tesselink";
constexpr std::string_view kHashedPrefix = "e-";
constexpr std::size_t kHashedDigits = 32;
constexpr std::size_t kBaseLimit = 64;
constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;

std::string strip_trailing_slashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool owned_by_us(const struct stat& info) {
    return info.st_uid == geteuid();
}

// The runtime directory and its "tesselink" sub-directory must be private to us,
// or another user could plant or read our sockets.
bool prepare_private_directory(const std::string& runtime_dir) {
    char* resolved = realpath(runtime_dir.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string real(resolved);
    std::free(resolved);
    const std::string normal =
        strip_trailing_slashes(std::filesystem::path(runtime_dir).lexically_normal().string());
    if (real != normal) return false;

    const UniqueFd dir(open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (dir.get() < 0 || fstat(dir.get(), &info) != 0) return false;
    if (!owned_by_us(info) || (info.st_mode & 0777) != 0700) return false;

    const std::string subdirectory(kSubdirectory);
    if (mkdirat(dir.get(), subdirectory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const UniqueFd sub(
        openat(dir.get(), subdirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0 || fstat(sub.get(), &info) != 0 || !owned_by_us(info)) return false;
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

    const std::string runtime_dir = strip_trailing_slashes(value);
    if (!prepare_private_directory(runtime_dir)) return std::nullopt;

    std::string base = runtime_dir == "/" ? std::string() : runtime_dir;
    base += '/';
    base += kSubdirectory;
    if (base.size() > kBaseLimit) return std::nullopt;

    if (is_entry_of(name, base)) return std::string(name);
    return base + "/" + std::string(kHashedPrefix) + sha256_hex(name).substr(0, kHashedDigits);
}

std::string runtime_directory_problem() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] == '\0') return "XDG_RUNTIME_DIR is not set";
    if (value[0] != '/')
        return "runtime directory unusable: " + std::string(value) + " (not absolute)";
    const std::string runtime_dir = strip_trailing_slashes(value);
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
