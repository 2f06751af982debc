/*
 * Publishes a file by building it under a temporary name in the target's directory and then giving
 * it the final name in one step, so readers see the old content or the new, never a half-written
 * file. The public functions differ in who fills the temporary; they share one path that picks the
 * mode, creates the temporary, runs the body, syncs, places and cleans up. A failure carries the
 * step it happened in, which also tells whether the new file is already in place.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace Tesselink::Storage {
namespace {

using Linux::UniqueFd;

// Shared by the template handed to mkostemp, which needs six trailing X characters, and by the
// check that recognises leftover temporaries.
constexpr std::size_t kUniqueLength = 6;

std::atomic<void (*)()> g_step_hook{nullptr};
std::atomic<void (*)(bool)> g_sync_hook{nullptr};

void step() {
    if (void (*hook)() = g_step_hook.load(std::memory_order_relaxed)) hook();
}

bool is_unique_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives "a" for "a/b", "/" for "/b" and "." for a bare "b", so the result can always be opened as
// a directory path.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An fsync interrupted by a signal is repeated. The hook hears only of syncs that succeeded.
bool sync_descriptor(int fd, bool directory) {
    for (;;) {
        if (::fsync(fd) == 0) break;
        if (errno != EINTR) return false;
    }
    if (void (*hook)(bool) = g_sync_hook.load(std::memory_order_relaxed)) hook(directory);
    return true;
}

PublishResult failure(PublishStep step, int error) {
    return {step, error};
}

void notify(const PublishOptions& options) {
    if (options.before_change) options.before_change();
}

// Everything after the temporary exists: permission bits, sync, placement and
// the directory sync. `fd` is open on what stands at `temporary`.
PublishResult place(const std::string& path, const std::string& temporary, int fd, mode_t mode,
                    const PublishOptions& options) {
    // The temporary starts out readable by its owner only. fchmod ignores the umask, and setting
    // the mode before the sync lets the sync cover it as well.
    if (::fchmod(fd, mode) != 0) return failure(PublishStep::setup, errno);
    step();
    if (options.durability != Durability::none && !sync_descriptor(fd, false))
        return failure(PublishStep::sync, errno);
    // Asked after the possibly slow sync, close to the placement, so the answer is as fresh as it
    // can be. A refusal carries error 0, which cause() words as "changed meanwhile".
    if (options.may_place && !options.may_place()) return failure(PublishStep::check, 0);
    notify(options);
    step();
    // link fails with EEXIST when the name is taken, so the test and the placement are one
    // operation, whereas rename would replace the existing file. After a link the file has two
    // names, and the temporary one is then removed.
    if (options.preserve) {
        if (::link(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            return failure(error == EEXIST ? PublishStep::exists : PublishStep::place, error);
        }
        notify(options);
        ::unlink(temporary.c_str());
    } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failure(PublishStep::place, errno);
    }
    step();
    // The new name survives a crash only once its directory is synced.
    if (options.durability == Durability::full && !sync_directory(directory_of(path)))
        return failure(PublishStep::directory, errno);
    return {};
}

template <typename Body>
PublishResult publish(const std::string& path, const PublishOptions& options, Body&& body) {
    // An embedded null would cut the path short in the system calls, and a trailing slash names a
    // directory.
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/')
        return failure(PublishStep::arguments, EINVAL);
    mode_t mode = 0600;
    // An explicit mode wins, then the bits of the file being replaced, then 0600. The mask drops
    // the file type: 0100644 becomes 0644.
    if (options.mode) {
        mode = *options.mode & 07777;
    } else if (struct stat target{}; ::stat(path.c_str(), &target) == 0) {
        mode = target.st_mode & 07777;
    }
    // The temporary sits beside the target because rename and link work only within one file
    // system.
    std::string temporary = path;
    temporary += kAtomicTemporaryInfix;
    temporary.append(kUniqueLength, 'X');
    notify(options);
    step();
    // mkostemp writes the chosen characters over the X's in place, so from here on the string
    // holds the real name.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) return failure(PublishStep::temporary, errno);
    step();
    PublishResult result = body(temporary, fd);
    if (result.ok()) result = place(path, temporary, fd.get(), mode, options);
    // When only the directory sync failed, the new file already has its final name and the
    // temporary is gone. After any other failure the temporary is removed, with errno kept across
    // the unlink.
    if (!result.ok() && result.failed != PublishStep::directory) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
    }
    return result;
}

}  // namespace

bool is_atomic_temporary(std::string_view file_name) {
    // Takes the last infix, so a target whose own name contains it is still handled. An infix at
    // the very start is refused, as no target name would precede it.
    const std::size_t at = file_name.rfind(kAtomicTemporaryInfix);
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view unique = file_name.substr(at + kAtomicTemporaryInfix.size());
    if (unique.size() != kUniqueLength) return false;
    for (const char c : unique) {
        if (!is_unique_character(c)) return false;
    }
    return true;
}

std::string PublishResult::cause() const {
    if (error != 0) return std::strerror(error);
    switch (failed) {
        case PublishStep::none:
            return "published";
        case PublishStep::check:
            return "changed meanwhile";
        case PublishStep::exists:
            return "already present";
        default:
            return "failed";
    }
}

bool sync_directory(const std::string& directory) {
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && sync_descriptor(fd.get(), true);
}

bool write_all_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        // A write that makes no progress is reported as a full disk, since repeating it could loop
        // forever.
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest. Empty input
        // succeeds without a write.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

PublishResult publish_file(const std::string& path, const PublishWriter& writer,
                           const PublishOptions& options) {
    return publish(path, options, [&](const std::string&, const UniqueFd& fd) -> PublishResult {
        // Cleared first, so a writer that fails without setting errno yields 0 and not a stale
        // code from an earlier call.
        errno = 0;
        if (!writer(fd.get())) return failure(PublishStep::write, errno);
        return {};
    });
}

PublishResult publish_bytes(const std::string& path, std::string_view bytes,
                            const PublishOptions& options) {
    return publish_file(
        path, [bytes](int fd) { return write_all_bytes(fd, bytes); }, options);
}

PublishResult publish_built_file(const std::string& path, const PublishBuilder& builder,
                                 const PublishOptions& options) {
    // The builder gets the temporary's name and not the descriptor, so it may write the file with
    // code that opens paths itself.
    return publish(path, options, [&](const std::string& temporary, UniqueFd& fd) {
        errno = 0;
        if (!builder(temporary)) return failure(PublishStep::write, errno);
        // The builder may have put a file of its own at the name: sync that one.
        fd.reset(::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return failure(PublishStep::write, errno);
        struct stat status {};
        // O_NOFOLLOW above refuses a symbolic link at the name, and this check refuses anything
        // else that is not a regular file.
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return failure(PublishStep::write, errno);
        return PublishResult{};
    });
}

namespace Testing {

void set_publication_step_hook(void (*hook)()) {
    g_step_hook.store(hook);
}

void set_sync_hook(void (*hook)(bool directory)) {
    g_sync_hook.store(hook);
}

}  // namespace Testing

// The given mode applies only when the target cannot be found by stat; an existing file keeps its
// own bits.
bool write_file_atomically(const std::string& path, std::string_view bytes, mode_t new_file_mode) {
    PublishOptions options;
    if (struct stat target{}; ::stat(path.c_str(), &target) != 0) options.mode = new_file_mode;
    return publish_bytes(path, bytes, options).ok();
}

}  // namespace Tesselink::Storage
