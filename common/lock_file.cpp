/*
 * Makes lock files that name their owner, and removes those whose owner is gone. Two things guard
 * a lock: the exclusive creation of the file and an flock on the open descriptor, which ends with
 * its process. LockFile::acquire tries create_lock_file first; when the file exists, it takes a
 * second lock at the removal path, has remove_stale_lock judge and unlink the old file, and
 * creates its own. judge_lock_owner reads the record that lock_owner_record wrote. The path may be
 * replaced at any moment, so the descriptor is compared with it before a file is kept or unlinked.
 */
#include "common/lock_file.h"

#include "common/system_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kRemovalLockSuffix = ".rmlock";
constexpr std::string_view kMachineIdPath = "/etc/machine-id";
constexpr std::string_view kBootIdPath = "/proc/sys/kernel/random/boot_id";
constexpr std::size_t kRecordLimit = 4096;
constexpr std::int64_t kWaitLimitMs = 100;
constexpr std::int64_t kStaleAgeLimitMs = 0x80000000LL;

std::string host_name() {
    // The last byte stays zero, so a name cut short by gethostname is still terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name);
}

bool has_nul(const std::string& path) {
    // c_str() would end at the NUL and the system calls would act on a shorter, different path.
    return path.find('\0') != std::string::npos;
}

std::string_view after_last_slash(std::string_view text) {
    const auto slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Whether `pid` is a zombie or dead: its state in /proc/<pid>/stat, the letter
// after the command's closing parenthesis.
bool process_has_exited(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) return false;
    const std::string_view stat(buffer, static_cast<std::size_t>(got));
    // The command may itself contain parentheses, so the last one counts: in "42 (a) b) Z 1" the
    // state is the Z two places after it.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string_view::npos || close_paren + 2 >= stat.size()) return false;
    const char state = stat[close_paren + 2];
    return state == 'Z' || state == 'X';
}

// Milliseconds from `then` to now on the wall clock, saturating so that a
// forged far-off time stamp cannot overflow.
std::int64_t age_ms(const timespec& then) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(now.tv_sec),
                               static_cast<std::int64_t>(then.tv_sec), &seconds)) {
        return now.tv_sec > then.tv_sec ? INT64_MAX : INT64_MIN;
    }
    std::int64_t ms = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &ms)) {
        return seconds > 0 ? INT64_MAX : INT64_MIN;
    }
    // The fraction may be negative: from 8.9 s to 10.2 s the seconds give 2000 ms and the fraction
    // -700, together 1300.
    const std::int64_t fraction_ms =
        (static_cast<std::int64_t>(now.tv_nsec) - then.tv_nsec) / 1000000;
    if (__builtin_add_overflow(ms, fraction_ms, &ms))
        return fraction_ms > 0 ? INT64_MAX : INT64_MIN;
    return ms;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            // A write of zero bytes sets no errno, so one is supplied for the callers that report
            // it.
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Gives up a descriptor we created at `path`, removing the file only while the
// path still leads to it.
// Keeps errno: callers report why the lock could not be made.
void discard_lock_file(int fd, const std::string& path) {
    const int saved = errno;
    // After a takeover the path may lead to another process's file, which must stay.
    if (fd_matches_path(fd, path)) unlink(path.c_str());
    close(fd);
    errno = saved;
}

}  // namespace

std::optional<LockOwnerRecord> parse_lock_owner_record(std::string_view text) {
    std::vector<std::string_view> lines;
    // Text after the fifth line is ignored, and a last line without a newline still counts.
    while (!text.empty() && lines.size() < 5) {
        const auto newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    }
    if (lines.size() < 3) return std::nullopt;

    std::int64_t pid = 0;
    const std::string_view pid_text = lines[0];
    // The whole line must be a number: "12x" stops early and is refused. Zero and negative ids
    // must go too, since kill() reads them as process groups.
    const auto [end, error] =
        std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid < 1 ||
        pid > INT32_MAX) {
        return std::nullopt;
    }
    LockOwnerRecord record;
    record.pid = static_cast<pid_t>(pid);
    record.executable = lines[1];
    record.host_name = lines[2];
    if (lines.size() > 3) record.machine_id = lines[3];
    if (lines.size() > 4) record.boot_id = lines[4];
    return record;
}

std::string lock_owner_record() {
    const pid_t pid = getpid();
    std::string record = std::to_string(pid);
    record += '\n';
    record += process_executable_name(pid);
    record += '\n';
    record += host_name();
    record += '\n';
    record += read_first_line(std::string(kMachineIdPath));
    record += '\n';
    record += read_first_line(std::string(kBootIdPath));
    record += '\n';
    return record;
}

LockOwnerVerdict judge_lock_owner(int fd, std::int64_t stale_age_ms) {
    struct stat info {};
    // An age of 0 skips this test, and so does a failing fstat; the record then decides.
    if (stale_age_ms >= 1 && fstat(fd, &info) == 0 && age_ms(info.st_mtim) > stale_age_ms) {
        return {true, 0, "not renewed for " + std::to_string(stale_age_ms) + " ms"};
    }

    // One byte beyond the limit, so that a longer record shows by its size instead of being cut
    // unseen.
    char buffer[kRecordLimit + 1];
    ssize_t got = 0;
    do {
        got = pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > kRecordLimit)
        return {false, 0, "its owner record is unreadable"};
    const auto record = parse_lock_owner_record({buffer, static_cast<std::size_t>(got)});
    if (!record) return {false, 0, "its owner record is unreadable"};
    const pid_t pid = record->pid;

    // A lock written on another machine (a shared home, say) says nothing about
    // processes here.
    const std::string machine_id = read_first_line(std::string(kMachineIdPath));
    // The host name is consulted only when either machine id is unknown; with neither to compare,
    // the record is taken as local.
    if (!record->machine_id.empty() && !machine_id.empty()) {
        if (record->machine_id != machine_id) return {false, pid, "written on another machine"};
    } else if (!record->host_name.empty() && record->host_name != host_name()) {
        return {false, pid, "written on host " + record->host_name};
    }

    const std::string boot_id = read_first_line(std::string(kBootIdPath));
    // Process ids are handed out afresh after a boot, so the recorded pid would mean nothing here.
    if (!record->boot_id.empty() && !boot_id.empty() && record->boot_id != boot_id)
        return {true, pid, "written before this boot"};

    // Signal 0 only tests for existence. EPERM is a failure too, but it proves that the process
    // exists.
    if (kill(pid, 0) != 0 && errno == ESRCH) return {true, pid, "no longer runs"};
    // A killed owner stays a zombie until its parent reaps it; its locks are gone.
    if (process_has_exited(pid)) return {true, pid, "has exited"};

    // Another user's process hides its executable from us: give it the benefit of the doubt.
    const std::string name = process_executable_name(pid);
    if (name.empty()) return {false, pid, "is running; its program cannot be read"};
    // A pid can be reused: a different program name counts as an owner that is gone, the same name
    // as one still alive.
    if (name != after_last_slash(record->executable)) return {true, pid, "now runs " + name};
    return {false, pid, "is running " + name};
}

bool lock_owner_is_stale(int fd, std::int64_t stale_age_ms) {
    return judge_lock_owner(fd, stale_age_ms).stale;
}

std::string describe_lock_holder(const std::string& path) {
    if (path.empty() || has_nul(path)) return "no lock path";
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return path + " cannot be opened (" + std::strerror(errno) + ")";
    // The shared lock fails while an owner has its exclusive one; if it succeeds, the close below
    // drops it again.
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    const LockOwnerVerdict verdict = judge_lock_owner(fd, 0);
    close(fd);
    std::string text = path + ": ";
    text +=
        verdict.pid > 0 ? "pid " + std::to_string(verdict.pid) + " " + verdict.why : verdict.why;
    if (locked) text += ", and its lock is held";
    return text;
}

bool lock_is_held(const std::string& path) {
    if (path.empty() || has_nul(path)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

int create_lock_file(const std::string& path) {
    if (path.empty() || has_nul(path)) return -1;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Between open and flock another process may lock the new file; a failure here counts as not
    // created.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, lock_owner_record())) {
        discard_lock_file(fd, path);
        return -1;
    }
    // A remover may have unlinked the file before our flock, leaving us a lock on a nameless file.
    // EEXIST makes acquire try again.
    if (!fd_matches_path(fd, path)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

bool remove_stale_lock(const std::string& path, std::int64_t stale_age_ms) {
    if (path.empty() || has_nul(path)) return false;
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool removed = false;
    // The order matters: the flock comes after the verdict and shows that no one else has the file
    // locked, and the path is compared last, under that flock, so a fresh file made meanwhile is
    // not unlinked.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        lock_owner_is_stale(fd, stale_age_ms) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fd_matches_path(fd, path)) {
        removed = unlink(path.c_str()) == 0;
    }
    close(fd);
    return removed;
}

struct LockFile::Impl {
    int fd = -1;         // the open, flocked lock file; -1 when none is held
    std::string path;    // the path it was taken at; empty when none is held
    int last_error = 0;  // why the last acquire could not make the file; 0 when it could
};

LockFile::LockFile() : impl_(std::make_unique<Impl>()) {}

LockFile::~LockFile() {
    release();
}

// The moved-from object has no Impl; the other methods check for that, and acquire makes a new
// one.
LockFile::LockFile(LockFile&& other) noexcept : impl_(std::move(other.impl_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

bool LockFile::acquire(const std::string& path, std::int64_t stale_age_ms, std::int64_t wait_ms) {
    if (!impl_) impl_ = std::make_unique<Impl>();
    // These refusals come before last_error is reset, so it keeps its former value.
    if (impl_->fd >= 0 || path.empty() || has_nul(path)) return false;
    if (wait_ms < 0 || wait_ms > kWaitLimitMs || stale_age_ms < 0 ||
        stale_age_ms >= kStaleAgeLimitMs) {
        return false;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    const std::string removal_path = path + std::string(kRemovalLockSuffix);
    int fd = -1;
    impl_->last_error = 0;
    for (;;) {
        fd = create_lock_file(path);
        if (fd >= 0) break;
        // Anything but a file already there means the lock cannot be made at
        // all (a full or read-only disk, no permission): waiting cannot help.
        if (errno != EEXIST && errno != EWOULDBLOCK && errno != EINTR) {
            impl_->last_error = errno;
            return false;
        }

        // Only the holder of the removal lock may remove a stale lock, so two
        // processes never both find the old file stale and then remove each
        // other's fresh one.
        int removal = create_lock_file(removal_path);
        if (removal < 0 && errno != EEXIST && errno != EWOULDBLOCK && errno != EINTR) {
            impl_->last_error = errno;
            return false;
        }
        // The removal lock can itself be left by a dead process; age 0 lets only its record
        // decide.
        if (removal < 0 && remove_stale_lock(removal_path, 0)) {
            removal = create_lock_file(removal_path);
        }
        if (removal >= 0) {
            // Another process may still win the path between the removal and the creation; fd is
            // then -1 and the loop goes on.
            if (remove_stale_lock(path, stale_age_ms)) fd = create_lock_file(path);
            discard_lock_file(removal, removal_path);
        }
        if (fd >= 0) break;

        const auto now = Clock::now();
        // Tested after the attempt, so a wait of 0 still gets one full pass.
        if (now >= deadline) return false;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Sleeps 5 ms at most: with 12 ms left 5, with 3 left 3, with less than 2 left 1.
        const int pause = remaining >= 5 ? 5 : remaining < 2 ? 1 : static_cast<int>(remaining);
        poll(nullptr, 0, pause);
    }
    impl_->fd = fd;
    impl_->path = path;
    return true;
}

// With age 0 the file's age does not count, so a live owner keeps its lock however old the file
// is.
bool LockFile::try_acquire(const std::string& path) {
    return acquire(path, 0, 0);
}

void LockFile::release() {
    if (!impl_ || impl_->fd < 0) return;
    // Unlinked while still locked, so nobody can flock the old file after we let go.
    discard_lock_file(impl_->fd, impl_->path);
    impl_->fd = -1;
    impl_->path.clear();
}

int LockFile::last_error() const {
    return impl_ ? impl_->last_error : 0;
}

bool LockFile::held() const {
    return impl_ && impl_->fd >= 0;
}

const std::string& LockFile::path() const {
    static const std::string kNone;
    return impl_ ? impl_->path : kNone;
}

}  // namespace Tesselink::Linux
