#include "host/host_lifecycle.h"

#include "common/lock_file.h"
#include "common/runtime_endpoint.h"
#include "common/sha256.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Tesselink::Linux::HostLifecycle {
namespace {

namespace fs = std::filesystem;

// Only the parent of this endpoint's path is used: the private runtime directory.
constexpr std::string_view kOwnerEndpoint = "tesselink_host_owner";
constexpr std::string_view kLeasePrefix = "linux-host-";
constexpr std::string_view kLeaseSuffix = ".lease";
constexpr std::string_view kOwnerLockSuffix = ".owner";
constexpr std::size_t kLeaseIdDigits = 24;
constexpr std::size_t kLeaseFileLimit = 65536;
constexpr std::size_t kReadChunk = 4096;

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string runtime_directory() {
    const auto endpoint = runtime_endpoint_path(kOwnerEndpoint);
    if (!endpoint) return {};
    return fs::path(*endpoint).parent_path().string();
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

struct Owner::Impl {
    std::string lease_path;  // fixed once made
    LockFile owner_lock;     // held only by an owner made through acquire()
};

Owner::Owner() : impl_(std::make_unique<Impl>()) {}
Owner::~Owner() = default;

const std::string& Owner::lease_path() const {
    return impl_->lease_path;
}

std::string own_executable_path() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length < 1 || length > static_cast<ssize_t>(sizeof buffer) - 1) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string normalized_path(std::u16string_view path) {
    const std::string bytes = Storage::encode_utf8(path);
    if (bytes.empty() || has_nul(bytes)) return {};
    std::error_code error;
    const fs::path canonical = fs::canonical(bytes, error);
    if (!error) return canonical.string();
    const fs::path absolute = fs::absolute(bytes, error);
    if (error) return {};
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string lease_path_for(std::u16string_view executable, std::string_view directory) {
    const std::string normal = normalized_path(executable);
    if (normal.empty() || directory.empty() || has_nul(directory)) return {};
    std::string name(kLeasePrefix);
    name += sha256_hex(normal).substr(0, kLeaseIdDigits);
    name += kLeaseSuffix;
    return (fs::path(std::string(directory)) / name).string();
}

std::string runtime_id_for(std::u16string_view executable) {
    const std::string bytes = Storage::encode_utf8(executable);
    if (bytes.empty() || has_nul(bytes)) return {};
    std::string parent = fs::path(bytes).parent_path().string();
    if (parent.empty()) parent = ".";
    const std::string normal = normalized_path(Storage::decode_utf8_lossy(parent, false));
    if (normal.empty()) return {};
    return sha256_hex(normal).substr(0, kLeaseIdDigits);
}

std::shared_ptr<Owner> acquire() {
    const std::string directory = runtime_directory();
    if (directory.empty()) return nullptr;
    std::shared_ptr<Owner> owner(new Owner());
    owner->impl_->lease_path =
        lease_path_for(Storage::decode_utf8_lossy(own_executable_path(), true), directory);
    if (owner->impl_->lease_path.empty()) return nullptr;
    if (!owner->impl_->owner_lock.try_acquire(owner->impl_->lease_path +
                                              std::string(kOwnerLockSuffix))) {
        return nullptr;
    }
    return owner;
}

std::string ownership_holder() {
    const std::string directory = runtime_directory();
    if (directory.empty()) return "no usable runtime directory";
    const std::string lease =
        lease_path_for(Storage::decode_utf8_lossy(own_executable_path(), true), directory);
    if (lease.empty()) return "the host's own executable path cannot be read";
    return describe_lock_holder(lease + std::string(kOwnerLockSuffix));
}

std::shared_ptr<Owner> lease_of(std::u16string_view executable) {
    const std::string directory = runtime_directory();
    if (directory.empty()) return nullptr;
    std::shared_ptr<Owner> owner(new Owner());
    owner->impl_->lease_path = lease_path_for(executable, directory);
    if (owner->impl_->lease_path.empty()) return nullptr;
    return owner;
}

bool Owner::matches(std::u16string_view executable) const {
    const std::string directory = runtime_directory();
    if (directory.empty()) return false;
    return lease_path_for(executable, directory) == impl_->lease_path;
}

bool Owner::publish(const LeaseRecord& record) const {
    const std::string& path = impl_->lease_path;
    if (path.empty() || has_nul(path) || !record.valid()) return false;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return false;
    fs::create_directories(absolute.parent_path(), error);
    if (error) return false;

    std::string pattern = absolute.string() + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    // mkostemp creates the file with mode 0600: the record names our
    // challenge, which nobody else may read.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const std::string bytes = Storage::encode_utf8(lease_text(record));
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temp.data(), absolute.c_str()) == 0;
    if (!ok) ::unlink(temp.data());
    return ok;
}

LeaseRead Owner::read() const {
    LeaseRead result;
    const std::string& path = impl_->lease_path;
    if (path.empty() || has_nul(path)) return result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        struct stat link {};
        if (errno == ENOENT && ::lstat(path.c_str(), &link) != 0 && errno == ENOENT) {
            result.status = LeaseRead::Status::missing;
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kLeaseFileLimit) {
        ::close(fd);
        return result;
    }
    result.device = info.st_dev;
    result.inode = info.st_ino;

    std::string bytes;
    char chunk[kReadChunk];
    bool failed = false;
    while (bytes.size() <= kLeaseFileLimit) {
        const std::size_t want = std::min(sizeof chunk, kLeaseFileLimit + 1 - bytes.size());
        const ssize_t got = ::read(fd, chunk, want);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (failed || bytes.size() > kLeaseFileLimit) return result;
    result.record = parse_lease_text(bytes);
    if (result.record) result.status = LeaseRead::Status::valid;
    return result;
}

}  // namespace Tesselink::Linux::HostLifecycle
