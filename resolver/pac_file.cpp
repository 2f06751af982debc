#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "resolver/pac_script.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kLocalhostHost = "localhost/";
constexpr std::size_t kReadChunk = 16384;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> pac_file_path(std::string_view location) {
    if (!location.starts_with(kFileScheme)) return std::nullopt;
    std::string_view path = location.substr(kFileScheme.size());
    // Drops 9 of the 10 characters so that the slash stays: "localhost/a.pac" becomes "/a.pac".
    if (path.starts_with(kLocalhostHost)) path.remove_prefix(kLocalhostHost.size() - 1);
    // Also refuses other hosts, since "server/a.pac" does not begin with a slash.
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            if (path[i] == '\0') return std::nullopt;
            decoded += path[i];
            continue;
        }
        // A digit beyond the end counts as invalid, so a cut-off "%4" is refused instead of being
        // read past the end.
        const int high = i + 1 < path.size() ? hex_value(path[i + 1]) : -1;
        const int low = i + 2 < path.size() ? hex_value(path[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash.
        const char byte = static_cast<char>(high * 16 + low);
        // A zero byte would end the C string early, and open would get a different, shorter path.
        if (byte == '\0') return std::nullopt;
        decoded += byte;
        i += 2;
    }
    return decoded;
}

std::optional<std::string> read_pac_file(std::string_view location) {
    const auto path = pac_file_path(location);
    if (!path) return std::nullopt;
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before the file type
    // could be checked.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> script;
    struct stat status {};
    // The check uses the open descriptor, so it describes the very file that is read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1 &&
        static_cast<unsigned long long>(status.st_size) <= kMaxPacScript) {
        std::string text;
        text.reserve(static_cast<std::size_t>(status.st_size));
        char chunk[kReadChunk];
        bool failed = false;
        while (true) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) break;
            // The file may have grown since fstat, so the limit is applied again to what was
            // really read.
            if (text.size() + static_cast<std::size_t>(n) > kMaxPacScript) {
                failed = true;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        if (!failed && !text.empty()) script = std::move(text);
    }
    ::close(fd);
    return script;
}

}  // namespace Tesselink::Linux::Resolver
