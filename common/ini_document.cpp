#include "common/ini_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ini_preferences.h"

namespace Tesselink::Storage {
namespace {

constexpr std::size_t kReadChunk = 4096;

std::unique_ptr<IniPreferences> make_read_only(std::string_view text, IniUtf8Mode mode) {
    try {
        return std::make_unique<IniPreferences>(std::string(text), standard_ini_codec(mode), 1,
                                                kIniMaxBytes);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

IniDocument::IniDocument(std::string_view text, Utf8Mode mode)
    : document_(make_read_only(text, mode)) {}

IniDocument::IniDocument(std::unique_ptr<IniPreferences> document)
    : document_(std::move(document)) {}

IniDocument::~IniDocument() = default;

bool IniDocument::valid() const {
    return document_ != nullptr && document_->valid();
}

const IniValue* IniDocument::find(std::string_view key) const {
    return document_ != nullptr ? document_->find(key) : nullptr;
}

std::vector<std::string> IniDocument::keys() const {
    return document_ != nullptr ? document_->keys() : std::vector<std::string>{};
}

namespace Unix {

std::optional<std::string> read_ini_file(const std::string& path, bool follow_symlinks) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Non-blocking so that a named pipe in the file's place cannot stall us.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_symlinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::uint64_t>(status.st_size) <= kIniMaxBytes) {
        std::string bytes;
        char chunk[kReadChunk];
        bool failed = false;
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            if (got == 0) break;
            // The file may have grown since fstat.
            if (bytes.size() + static_cast<std::size_t>(got) > kIniMaxBytes) {
                failed = true;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        if (!failed) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

namespace {

std::unique_ptr<IniPreferences> load_snapshot(const std::string& path, bool follow_symlinks,
                                              IniUtf8Mode mode) {
    try {
        auto text = read_ini_file(path, follow_symlinks);
        if (!text) return nullptr;
        return std::make_unique<IniPreferences>(std::move(*text), standard_ini_codec(mode), 1,
                                                kIniMaxBytes);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

IniSnapshot::IniSnapshot(const std::string& path, bool follow_symlinks, Utf8Mode mode)
    : IniDocument(load_snapshot(path, follow_symlinks, mode)) {}

IniSnapshot::~IniSnapshot() = default;

}  // namespace Unix
}  // namespace Tesselink::Storage
