/*
 * Performs the file calls of the progress store in one real directory, and adapts that store to
 * the storage interface the game talks to. A load or save enters through Progress, passes to the
 * store, and reaches the disk through ProgressFiles. A write goes to a fresh temporary that is
 * synced and then renamed over the target, so a reader finds either the old content or the new.
 * Symlinks and other irregular entries in place of a file are turned down. The first lock an
 * instance takes also clears away the temporaries of dead processes.
 */
#include "motion/progress_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

#include "common/sha256.h"

namespace Tesselink::Linux {
namespace {

using Adventure::StoreFiles;

constexpr std::size_t kReadBuffer = 65536;
// Each attempt draws a new number, so a clash with a leftover file costs one attempt and not the
// whole write.
constexpr int kWriteAttempts = 8;
constexpr std::string_view kTempPrefix = ".travel-party-";
constexpr std::string_view kTempSuffix = ".tmp";

// Shared by the whole process: two instances on the same directory cannot pick the same name, and
// the pid keeps processes apart.
std::atomic<std::uint64_t> temporary_counter{0};

// The pid of a temporary name of ours, or -1.
long temporary_owner(std::string_view name) {
    // Parsed strictly because the sweep deletes what passes here. ".travel-party-41-7.tmp" gives
    // 41; "41x-7", "41-" or a number that overflows between prefix and suffix gives -1.
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return -1;
    name.remove_prefix(kTempPrefix.size());
    name.remove_suffix(kTempSuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return -1;
    long pid = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || end != name.data() + dash || pid <= 0) return -1;
    std::uint64_t n = 0;
    const auto rest = name.substr(dash + 1);
    const auto [end2, ec2] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec2 != std::errc() || end2 != rest.data() + rest.size()) return -1;
    return pid;
}

class ProgressFiles final : public StoreFiles {
public:
    explicit ProgressFiles(std::filesystem::path directory) : directory_(std::move(directory)) {}

    bool ensure_directory() override {
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        if (error) return false;
        struct stat info {};
        // lstat looks at the entry itself, so a symlink that leads to a directory still counts as
        // failure.
        return ::lstat(directory_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    LockAttempt try_lock() override {
        class Lease final : public Lock {
        public:
            explicit Lease(int fd) : fd_(fd) {}
            ~Lease() override {
                // LOCK_UN frees the lock even if a forked child still holds a copy of the
                // descriptor; closing ours alone would not.
                if (fd_ >= 0) {
                    ::flock(fd_, LOCK_UN);
                    ::close(fd_);
                }
            }

        private:
            int fd_ = -1;
        };
        // O_NOFOLLOW fails on a symlink, and O_NONBLOCK keeps the open from hanging on a FIFO;
        // fstat below then rejects whatever is not a regular file.
        const int fd = ::open(entry("travel-party.lock").c_str(),
                              O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Not made for want of the right to write, or on a read-only disk.
            const bool read_only = errno == EACCES || errno == EPERM || errno == EROFS;
            return {nullptr, read_only};
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return {};
        }
        // Returns at once when the lock is taken. flock belongs to the open file, so a second open
        // within this process conflicts as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return {};
        }
        // Must stay behind the lock. The exchange lets one call per instance through, whether or
        // not that sweep could open the directory.
        if (!swept_.exchange(true)) sweep_dead_temporaries();
        return {std::make_unique<Lease>(fd), false};
    }

    bool is_link(const std::string& name) override {
        struct stat info {};
        return ::lstat(entry(name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    ReadResult read(const std::string& name, std::size_t limit) override {
        const int fd = ::open(entry(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // A missing file gets a result of its own, distinct from an open that failed for other
            // reasons.
            if (errno == ENOENT || errno == ENOTDIR) return {false, true, {}};
            return {true, false, {}};
        }
        ReadResult result{true, false, {}};
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return result;
        }
        // Checked before the reserve below, so an oversized file costs no memory.
        if (!S_ISREG(info.st_mode) || info.st_size < 0 ||
            static_cast<std::uint64_t>(info.st_size) > limit) {
            ::close(fd);
            result.refused = true;
            return result;
        }
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[kReadBuffer];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return result;
            }
            if (got == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
            // The file may have grown since fstat, so the limit is tested again after each chunk;
            // at most one buffer is held beyond it.
            if (bytes.size() > limit) {
                ::close(fd);
                result.refused = true;
                return result;
            }
        }
        ::close(fd);
        result.ok = true;
        result.bytes = std::move(bytes);
        return result;
    }

    bool write_atomically(const std::string& name, std::string_view bytes) override {
        const std::filesystem::path target = entry(name);
        struct stat info {};
        bool existed = true;
        if (::lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            existed = false;
        } else if (!S_ISREG(info.st_mode)) {
            // The rename would replace a symlink or other special entry, so these end the write
            // before anything is created.
            return false;
        }
        int fd = -1;
        std::filesystem::path temp;
        for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
            const std::uint64_t n = temporary_counter.fetch_add(1) + 1;
            temp = entry(progress_temporary_name(::getpid(), n));
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) break;
            if (errno != EEXIST) return false;
        }
        if (fd < 0) return false;
        // Closes the descriptor if it is still open and removes the temporary. Usable only until
        // the rename succeeds.
        const auto fail = [&] {
            if (fd >= 0) ::close(fd);
            ::unlink(temp.c_str());
            return false;
        };
        // A replaced file keeps its permission bits, such as 0644; a new one stays at 0600.
        if (existed && ::fchmod(fd, info.st_mode & 0777) != 0) return fail();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return fail();
            done += static_cast<std::size_t>(wrote);
        }
        // The data must be on disk before the rename, or a crash could leave the target's name on
        // an empty or partial file.
        if (::fsync(fd) != 0) return fail();
        const int closed = ::close(fd);
        // The descriptor is gone even when close reports an error, so fail must not close it a
        // second time.
        fd = -1;
        if (closed != 0) return fail();
        if (::rename(temp.c_str(), target.c_str()) != 0) return fail();
        // The rename is an entry in the directory, which needs its own sync to survive a power
        // loss. A false from here on means the new content is in place but not confirmed as
        // durable.
        const int dir = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) return false;
        const bool synced = ::fsync(dir) == 0;
        ::close(dir);
        return synced;
    }

    std::string sha256(std::string_view bytes) override { return sha256_hex(bytes); }

private:
    std::filesystem::path entry(std::string_view name) const { return directory_ / name; }

    // A write killed between its open and its rename leaves its temporary; those
    // of processes that no longer run are removed once, under the lock.
    void sweep_dead_temporaries() const {
        DIR* dir = ::opendir(directory_.c_str());
        if (dir == nullptr) return;
        while (const dirent* item = ::readdir(dir)) {
            const long pid = temporary_owner(item->d_name);
            if (pid <= 0 || pid == ::getpid()) continue;
            // Signal 0 only tests for existence. EPERM means the process runs under another user,
            // so ESRCH alone allows the removal.
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                ::unlinkat(::dirfd(dir), item->d_name, 0);
            }
        }
        ::closedir(dir);
    }

    std::filesystem::path directory_;
    std::atomic<bool> swept_{false};
};

// Passes calls on to the store and turns its error codes into the message text that the callbacks
// take.
class Progress final : public Adventure::ProgressStorage {
public:
    explicit Progress(std::shared_ptr<Adventure::Store> store) : store_(std::move(store)) {}

    void load(std::function<void(std::string, std::string)> done) override {
        store_->load([done = std::move(done)](std::string text, Adventure::StoreError error) {
            done(std::move(text), Adventure::store_error_message(error));
        });
    }
    void save(std::string text, bool preserve_previous,
              std::function<void(std::string)> done) override {
        store_->save(std::move(text), preserve_previous,
                     [done = std::move(done)](Adventure::StoreError error) {
                         done(Adventure::store_error_message(error));
                     });
    }

private:
    std::shared_ptr<Adventure::Store> store_;
};

}  // namespace

// temporary_owner must be able to read this form back, or leftovers would stay for good.
std::string progress_temporary_name(std::int64_t pid, std::uint64_t n) {
    return std::string(kTempPrefix) + std::to_string(pid) + "-" + std::to_string(n) +
           std::string(kTempSuffix);
}

std::uint64_t last_progress_temporary_number() {
    return temporary_counter.load();
}

std::shared_ptr<Adventure::StoreFiles> make_progress_files(const std::filesystem::path& directory) {
    const std::string& text = directory.native();
    // A relative path would change meaning with the working directory, and a NUL byte would cut
    // the path short in the system calls.
    if (text.empty() || !directory.has_root_directory() || text.find('\0') != std::string::npos)
        return nullptr;
    return std::make_shared<ProgressFiles>(directory.lexically_normal());
}

std::shared_ptr<Adventure::ProgressStorage> make_progress_storage(
    std::shared_ptr<Adventure::StoreFiles> files, Adventure::Store::Ports ports) {
    if (!files || !ports.post_to_worker || !ports.post_to_main) return nullptr;
    auto store = std::make_shared<Adventure::Store>(std::move(files), std::move(ports));
    return std::make_shared<Progress>(std::move(store));
}

std::shared_ptr<Adventure::ProgressStorage> make_progress_storage(
    const std::filesystem::path& directory, Adventure::Store::Ports ports) {
    // A refused path arrives in the other overload as null files and gives null there.
    return make_progress_storage(make_progress_files(directory), std::move(ports));
}

}  // namespace Tesselink::Linux
