/*
 * Reads and writes small files that must belong to the current user and stay below a given root,
 * and derives the identifiers that requests and records carry. Reading opens without following
 * links, checks the opened file, and compares stamps afterwards, so a file that changed meanwhile
 * is refused. Writing goes through a temporary file in the target's directory, which is synced and
 * then renamed over the target, so a reader sees the old content or the new but no mixture.
 * Failures come back as false, an empty string or a capture that is not ok, and callers have to
 * test for that. Temporaries left by a process that died are recognised by name and removed under
 * the slot lock.
 */
#include "dictionary/owner_file_primitives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "common/lock_file.h"
#include "common/unique_fd.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/request_record.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

namespace fs = std::filesystem;
using DictionaryStorage::open_retrying;

namespace {

constexpr std::size_t kChunkBytes = 65'536;
constexpr std::uint64_t kBootIdLimit = 128;
constexpr std::uint64_t kProcessStatLimit = 4096;
constexpr std::string_view kTemporaryPrefix = ".owner-";
// The two words keep the cases apart in the digest: a session file holding the text "absent" is
// hashed as "present:absent", so it differs from having no file.
constexpr std::string_view kAbsentSession = "absent";
constexpr std::string_view kPresentSession = "present:";

bool fstat_stamp(int fd, FileCapture::Stamp& stamp) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    stamp = FileCapture::Stamp::from_stat(status);
    return true;
}

// Asks keep_going before each write, so a long write can be stopped between chunks: 150,000 bytes
// go out as 65,536, 65,536 and 18,928 if no write is cut short. A short write goes on from where
// it stopped, and an interrupted one is tried again.
bool write_all(int fd, std::string_view bytes, const std::function<bool()>& keep_going) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (!keep_going()) return false;
        const std::size_t chunk = std::min(kChunkBytes, bytes.size() - written);
        const ssize_t done = ::write(fd, bytes.data() + written, chunk);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        written += static_cast<std::size_t>(done);
    }
    return true;
}

// Syncing a file does not make its name durable; the rename is held in the directory, which needs
// a sync of its own.
bool sync_parent(const fs::path& directory) {
    const UniqueFd fd(open_retrying(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

FileCapture::Stamp lstat_stamp(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return FileCapture::Stamp::from_stat(status);
    FileCapture::Stamp stamp;
    // A missing path is a plain answer, with exists and error both false. Other failures set
    // error, so that "could not look" is not taken for "not there".
    stamp.error = errno != ENOENT;
    return stamp;
}

// Compares identity alone and not size or times, because publish_private_file stamps its temporary
// while it is still empty. A stamp of a file that did not exist matches nothing.
bool same_file(const fs::path& path, const FileCapture::Stamp& recorded) {
    if (!recorded.exists) return false;
    const FileCapture::Stamp now = lstat_stamp(path);
    return now.exists && !now.error && now.device == recorded.device && now.inode == recorded.inode;
}

fs::path private_directory(const fs::path& path) {
    // The system calls stop at a NUL byte, so a path holding one would be checked under a shorter
    // name than the one given.
    if (!path.has_root_directory() || path.native().find('\0') != std::string::npos) return {};
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) return {};
    struct stat status {};
    if (::stat(canonical.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return {};
    }
    return canonical;
}

bool ensure_private_directory(const fs::path& root, const fs::path& directory) {
    if (!within_root(root, directory)) return false;
    std::error_code error;
    fs::create_directories(directory, error);
    // Checked again now that the directories exist, as a link on the way can be resolved only once
    // the path is there.
    if (error || !within_root(root, directory)) return false;
    const UniqueFd fd(open_retrying(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()) return false;
    // Owner check and mode change use the same descriptor, so both apply to one directory even if
    // its name is changed in between. A directory that existed before is set to 0700 too.
    return ::fchmod(fd.get(), 0700) == 0;
}

// Gives the content with ok set only if the file stayed the same from open to end. The stamp is
// filled in as soon as the file is opened, so a caller can tell a file that was refused from one
// that was not found; without ok the content may be partial.
PrivateCapture capture_private_file(const fs::path& root, const fs::path& file, std::uint64_t limit,
                                    const std::function<bool(std::string_view)>& accept) {
    PrivateCapture capture;
    if (!within_root(root, file)) return capture;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the regular-file
    // test below then refuses the pipe.
    const UniqueFd fd(open_retrying(file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return capture;
    capture.stamp = FileCapture::Stamp::from_stat(status);
    const FileCapture::Stamp& first = capture.stamp;
    if (!S_ISREG(first.mode) || status.st_uid != ::geteuid() || (first.mode & 077) != 0 ||
        first.size < 0 || static_cast<std::uint64_t>(first.size) > limit) {
        return capture;
    }
    capture.content.reserve(static_cast<std::size_t>(first.size));
    std::array<char, kChunkBytes> buffer;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return capture;
        if (got == 0) break;
        // Only bytes actually read count against the limit, so a small limit
        // still reads a small file with a large buffer.
        if (static_cast<std::uint64_t>(got) > limit - capture.content.size()) return capture;
        if (accept && !accept(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return capture;
        capture.content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    FileCapture::Stamp after;
    // Compares the descriptor with its first stamp to catch a change during the read, and the path
    // to catch another file put under the same name.
    capture.ok = fstat_stamp(fd.get(), after) && after == first && lstat_stamp(file) == first &&
                 within_root(root, file);
    return capture;
}

// False does not mean that the target is untouched: once the rename is done, a failed directory
// sync or a last refusal by keep_going still gives false with the new content in place.
bool publish_private_file(const fs::path& root, const fs::path& target, std::string_view bytes,
                          const std::function<bool()>& keep_going, FileCapture::Stamp* published) {
    if (!keep_going || !keep_going() || bytes.size() > kMaxPrivateFileBytes) return false;
    if (!within_root(root, target)) return false;
    const FileCapture::Stamp before = lstat_stamp(target);
    if (before.error) return false;
    // An existing target is replaced only if it could itself be read as a private file, so a link,
    // a directory or a file open to others stays as it is.
    if (before.exists && !capture_private_file(root, target, kMaxPrivateFileBytes).ok) {
        return false;
    }
    const std::string token = random_token();
    if (token.empty()) return false;
    // Placed beside the target because a rename replaces a file in one step only within one file
    // system.
    const fs::path temporary = target.parent_path() / (std::string(kTemporaryPrefix) + token);

    FileCapture::Stamp temporary_stamp;
    const auto result = [&] {
        UniqueFd fd(
            open_retrying(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        temporary_stamp = lstat_stamp(temporary);
        // The data is synced before the rename; otherwise a crash could leave the target's name on
        // a file whose content had not reached the disk.
        if (!write_all(fd.get(), bytes, keep_going) || ::fsync(fd.get()) != 0) return false;
        fd.reset();
        if (!keep_going()) return false;
        // The write took time, so the target must still be what it was at the start, or another
        // writer's file would be overwritten unseen.
        if (lstat_stamp(target) != before || !same_file(temporary, temporary_stamp) ||
            !within_root(root, target)) {
            return false;
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
        // Recorded before the directory sync, so the caller knows its file even when that sync
        // fails.
        if (published) *published = lstat_stamp(target);
        if (!sync_parent(target.parent_path())) return false;
        return keep_going();
    }();
    // After the rename the temporary name is gone and nothing matches. If the open failed, the
    // stamp is still blank, so a file of that name made by someone else is not removed.
    if (same_file(temporary, temporary_stamp)) ::unlink(temporary.c_str());
    return result;
}

// Sixteen random bytes become 32 hexadecimal characters. An empty string means that no random
// bytes could be had, and callers must not use it as a name.
std::string random_token() {
    unsigned char bytes[16];
    if (::RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return DictionaryStorage::hex_lower(
        std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string boot_identity() {
    const FileCapture boot =
        FileCapture::capture("/proc/sys/kernel/random/boot_id", kBootIdLimit, false);
    if (!boot.ok || boot.content.empty()) return {};
    return hex_digest(boot.content, DigestAlgorithm::sha256);
}

std::string process_start_time(int pid) {
    const FileCapture stat =
        FileCapture::capture("/proc/" + std::to_string(pid) + "/stat", kProcessStatLimit, false);
    if (!stat.ok) return {};
    const std::string_view text = stat.content;
    // The command name (field 2) may hold ") " itself; the last ")" ends it.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return {};
    std::size_t at = close + 2;
    // The scan starts at field 3, just after the command name, and 19 spaces further on is field
    // 22, the start time in clock ticks since boot.
    for (int skipped = 0; skipped < 19; ++skipped) {
        const std::size_t space = text.find(' ', at);
        if (space == std::string_view::npos) return {};
        at = space + 1;
    }
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view field = text.substr(at, end - at);
    if (field.empty()) return {};
    std::uint64_t value = 0;
    // The number itself is not used; parsing it shows that the whole field is digits that fit 64
    // bits, and the text is returned as it stands.
    const auto [stop, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || stop != field.data() + field.size()) return {};
    return std::string(field);
}

// An empty result means that the session could not be read, which is kept apart from having no
// session, as that gives a digest of its own.
std::string session_fingerprint(const fs::path& root) {
    const fs::path file = root / kAccountSessionPath;
    if (!within_root(root, file)) return {};
    const FileCapture::Stamp stamp = lstat_stamp(file);
    if (stamp.error) return {};
    if (!stamp.exists) return hex_digest(kAbsentSession, DigestAlgorithm::sha256);
    const PrivateCapture session = capture_private_file(root, file, kMaxAccountSessionBytes);
    if (!session.ok) return {};
    return hex_digest(std::string(kPresentSession) + session.content, DigestAlgorithm::sha256);
}

// Neither a slash nor a dot is in the alphabet, so an accepted token is a single plain path
// component.
bool is_safe_token(std::string_view text, std::size_t max_length) {
    if (text.empty() || text.size() > max_length || text == "." || text == "..") return false;
    for (const char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!safe) return false;
    }
    return true;
}

bool is_sha256_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Matches the names publish_private_file makes: the prefix and then the 32 characters of
// random_token.
bool is_owner_temporary(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    const std::string_view token = name.substr(kTemporaryPrefix.size());
    return token.size() == 32 && is_sha256_hex(token);
}

std::size_t remove_dead_lane_temporaries(const fs::path& owner_dir) {
    LockFile slot;
    // Requesters publish while they hold this lock, so once it is taken here no request of theirs
    // is half written. If it is in use nothing is removed, and it stays held until the function
    // returns.
    if (!slot.try_acquire((owner_dir / kSlotLockFile).string())) return 0;
    std::vector<fs::path> doomed;
    std::error_code error;
    for (fs::directory_iterator it(owner_dir, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code status_error;
        if (is_owner_temporary(it->path().filename().native()) &&
            it->symlink_status(status_error).type() == fs::file_type::regular)
            doomed.push_back(it->path());
    }
    std::size_t removed = 0;
    // Removal waits until the listing is done, because a directory changed while it is read may
    // skip or repeat entries. If the listing broke off with an error, what was found so far is
    // still removed.
    for (const fs::path& path : doomed)
        if (::unlink(path.c_str()) == 0) ++removed;
    return removed;
}

}  // namespace Tesselink::Linux::UserDictionary
