#pragma once

// The file primitives of the user dictionary owner and its requesters. Every
// file they handle is private to the user (owned by the effective uid, no
// group or other permission bits), lies inside a canonical data root (the
// `root` of every call), is never followed through a symbolic link and may be
// replaced by another process of the user at any moment. Stateless, callable
// on any thread, blocking on file I/O; nothing throws for a file-system
// reason and nothing is logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/file_capture.h"

namespace Tesselink::Linux::UserDictionary {

// The account session under a data root that the session fingerprint covers.
inline constexpr std::string_view kAccountSessionPath = "config/account_session.json";
inline constexpr std::uint64_t kMaxAccountSessionBytes = 65'536;

// The largest file these primitives read or write.
inline constexpr std::uint64_t kMaxPrivateFileBytes = 268'435'456;  // 256 MiB

// One stable read of a private file. When ok is false the other fields hold
// what was gathered before the failure and must not be used.
struct PrivateCapture {
    FileCapture::Stamp stamp;  // the file as opened
    std::string content;
    bool ok = false;
};

// Status of the path itself (a final link is not followed). A missing path
// gives exists false; any other failure sets error.
[[nodiscard]] FileCapture::Stamp lstat_stamp(const std::filesystem::path& path);

// The path still names the file of `recorded` (same device and inode); size
// and times are not compared.
[[nodiscard]] bool same_file(const std::filesystem::path& path, const FileCapture::Stamp& recorded);

// The canonical form of an absolute path naming a directory owned by the
// effective uid; empty otherwise.
[[nodiscard]] std::filesystem::path private_directory(const std::filesystem::path& path);

// Creates `directory` and its missing parents inside `root` and leaves it
// owned by us with mode 0700; false when any step fails.
[[nodiscard]] bool ensure_private_directory(const std::filesystem::path& root,
                                            const std::filesystem::path& directory);

// Reads a private regular file of at most `limit` bytes that did not change
// while it was read. `accept`, when set, sees the bytes as they are read, a
// chunk at a time; its false ends the capture (not ok) before more is read.
[[nodiscard]] PrivateCapture capture_private_file(
    const std::filesystem::path& root, const std::filesystem::path& file, std::uint64_t limit,
    const std::function<bool(std::string_view)>& accept = {});

// Replaces `target` with `bytes` through a ".owner-<token>" file beside it,
// only while `target` is unchanged since it was first looked at and
// `keep_going` answers true (asked before every step that takes time). An
// existing target must itself be a private file. On true, and on a false that
// comes after the rename (directory sync failed, `keep_going` turned false at
// the end), `published` names the new file so a caller can remove it again;
// no temporary file is ever left behind.
[[nodiscard]] bool publish_private_file(const std::filesystem::path& root,
                                        const std::filesystem::path& target, std::string_view bytes,
                                        const std::function<bool()>& keep_going,
                                        FileCapture::Stamp* published = nullptr);

// 32 lower-case hex digits of 16 random bytes; empty when no randomness.
[[nodiscard]] std::string random_token();

// SHA-256 (hex) of this boot's kernel boot id; empty when it cannot be read.
[[nodiscard]] std::string boot_identity();

// Field 22 of /proc/<pid>/stat (the start time in clock ticks since boot) as
// its decimal text; empty when the process or the field is not there.
[[nodiscard]] std::string process_start_time(int pid);

// SHA-256 (hex) of "absent" when the root has no "config/account_session.json",
// of "present:" + its content when it is a private file; empty when it cannot
// be looked at or read.
[[nodiscard]] std::string session_fingerprint(const std::filesystem::path& root);

// 1 to max_length bytes of A-Z a-z 0-9 '-' '_', and not "." or "..".
[[nodiscard]] bool is_safe_token(std::string_view text, std::size_t max_length);

// Every byte is 0-9 or a-f; the caller checks that there are 64.
[[nodiscard]] bool is_sha256_hex(std::string_view text);

// Whether a file name is the temporary of a publish_private_file: ".owner-"
// and 32 lower-case hex digits.
[[nodiscard]] bool is_owner_temporary(std::string_view name);

// Removes the temporaries that killed writers left in the lane directory.
// Requesters publish only while they hold "slot.lock" and the owner's own
// writers have not started, so the temporaries are dead once this takes the
// slot; with the slot held by a live requester nothing is removed. The
// number of files removed.
std::size_t remove_dead_lane_temporaries(const std::filesystem::path& owner_dir);

}  // namespace Tesselink::Linux::UserDictionary
