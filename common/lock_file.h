#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The owner record, the whole content of a lock file: five lines, each ended by
// "\n": process id, executable file name, host name, machine id, boot id.
struct LockOwnerRecord {
    pid_t pid = 0;           // 1..2147483647
    std::string executable;  // as written; callers compare the part after its last '/'
    std::string host_name;   // empty when gethostname failed
    std::string machine_id;  // empty when it was not known
    std::string boot_id;     // empty when it was not known
};

// Reads an owner record. None when one of the first three lines is missing or
// the first is not a decimal process id in 1..2147483647; the last two lines
// may be missing and then read as empty.
[[nodiscard]] std::optional<LockOwnerRecord> parse_lock_owner_record(std::string_view text);

// The owner record of the calling process.
[[nodiscard]] std::string lock_owner_record();

// Whether the lock file open on `fd` was left by an owner that is gone. With
// `stale_age_ms` of 1 or more, a file not modified for longer than that is
// stale whatever it says. Otherwise the record decides: an unreadable record,
// one longer than 4096 bytes, or one written on another machine (by machine id,
// else host name) means alive; another boot, a process that no longer exists,
// or a pid now running another program means stale. The flock is not looked
// at: a holder that still has it must never be removed, whatever this says.
// A zombie (killed, not yet reaped) counts as gone.
[[nodiscard]] bool lock_owner_is_stale(int fd, std::int64_t stale_age_ms);

// What makes the owner of the lock file open on `fd` alive or gone: the
// judgement of lock_owner_is_stale with its reason, for a message.
struct LockOwnerVerdict {
    bool stale = false;
    pid_t pid = 0;    // 0 when the record named none
    std::string why;  // e.g. "is running TesselinkHost", "has exited"
};
[[nodiscard]] LockOwnerVerdict judge_lock_owner(int fd, std::int64_t stale_age_ms);

// One line on who holds the lock file at `path` and why that holder counts as
// alive: its path, pid and reason, and whether its flock is held.
[[nodiscard]] std::string describe_lock_holder(const std::string& path);

// Whether a process holds the lock file at `path` now (its flock, as LockFile
// takes it); false for a missing file, one nobody holds, or a path that cannot
// be opened.
[[nodiscard]] bool lock_is_held(const std::string& path);

// Creates `path` exclusively (mode 0600), flocks it and writes the owner record.
// Returns the locked descriptor, or -1 with nothing left behind that we made.
[[nodiscard]] int create_lock_file(const std::string& path);

// Removes the lock file at `path` when it is a regular file of the effective
// uid, stale by lock_owner_is_stale, and nobody holds its flock. True when it
// was removed.
[[nodiscard]] bool remove_stale_lock(const std::string& path, std::int64_t stale_age_ms);

// An exclusive lock file carrying its owner's record. Exclusion between
// processes, and between LockFile objects, comes from O_EXCL creation and
// flock; a lock left by a dead owner is taken over under "<path>.rmlock".
// One thread uses an object at a time.
class LockFile {
public:
    LockFile();   // holds no lock
    ~LockFile();  // release()
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;  // releases what this held
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock at `path`, taking over a stale one (see remove_stale_lock)
    // and retrying for up to `wait_ms`. False when a lock is already held, the
    // path is empty or holds a NUL byte, wait_ms is outside 0..100 or
    // stale_age_ms outside 0..0x7fffffff, or the lock stayed taken.
    // With wait 0 exactly one attempt is made. A lock file that cannot be
    // created for any reason but an existing one (ENOSPC, EROFS, EACCES...)
    // ends the attempt at once; last_error() then names it.
    [[nodiscard]] bool acquire(const std::string& path, std::int64_t stale_age_ms,
                               std::int64_t wait_ms);

    // acquire(path, 0, 0).
    [[nodiscard]] bool try_acquire(const std::string& path);

    // Gives the lock up, removing the file only while it is still the one locked.
    void release();

    // errno of the last acquire that failed because the lock file could not
    // be made; 0 after a success or when the lock was held by another owner.
    [[nodiscard]] int last_error() const;

    [[nodiscard]] bool held() const;
    // The path of the held lock; empty when none is held.
    [[nodiscard]] const std::string& path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
