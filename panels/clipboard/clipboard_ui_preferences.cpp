/*
 * Loads the panel's settings from an INI file and saves them by replacing the file whole. A save
 * takes a lock, reads the old text with its stamp, edits it in memory, writes and syncs a
 * temporary sibling, checks that the original is unchanged, then renames over it. That order means
 * a failure at any step before the rename leaves the original in place, while the local owners
 * close descriptors and remove the temporary file. Loading takes no lock.
 */
#include "panels/clipboard/clipboard_ui_preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_capture.h"
#include "common/ini_document.h"
#include "common/ini_preferences.h"
#include "common/lock_file.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

// Sole owner of a descriptor, closed on every return path; a negative value means it holds none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TempName {
public:
    ~TempName() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    std::string& name() { return name_; }
    void release() { name_.clear(); }

private:
    std::string name_;
};

// True means go on, and a throw counts as a refusal.
bool ask(const std::function<bool()>& keep_going) {
    if (!keep_going) return true;
    try {
        return keep_going();
    } catch (...) {
        return false;
    }
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, or the loop could spin forever; a short write
        // just continues from `done`.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    int rc;
    // Synced before the caller renames, so that a crash should not leave the real name on data
    // that never reached the disk.
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// The old text of an existing file, or nullopt when it may not be edited.
std::optional<std::string> read_old(int fd, FileCapture::Stamp& stamp) {
    struct stat first {};
    // The replacement will belong to the effective user, so a file owned by someone else is
    // refused rather than changing hands.
    if (::fstat(fd, &first) != 0 || !S_ISREG(first.st_mode) || first.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(first.st_size) > ClipboardUiPreferences::kMaxBytes) {
        return std::nullopt;
    }
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(block, static_cast<std::size_t>(n));
        // The size checked above was only a snapshot; the file may grow while it is read.
        if (text.size() > ClipboardUiPreferences::kMaxBytes) return std::nullopt;
    }
    struct stat second {};
    if (::fstat(fd, &second) != 0) return std::nullopt;
    stamp = FileCapture::Stamp::from_stat(first);
    // Differing stamps mean the file changed during the read, so the text could mix two versions.
    if (!(stamp == FileCapture::Stamp::from_stat(second))) return std::nullopt;
    return text;
}

}  // namespace

Storage::IniCodec preference_codec() {
    Storage::IniCodec codec;
    codec.decode = [](std::string_view bytes) { return Storage::decode_utf8_lossy(bytes, false); };
    codec.encode = [](std::u16string_view text) { return Storage::encode_utf8(text); };
    codec.fold_case = [](std::string_view text) { return Storage::ini_fold_case(text); };
    codec.is_space = [](char16_t unit) { return Storage::is_unicode_space(unit); };
    return codec;
}

namespace ClipboardUiPreferences {

Loaded read(const std::filesystem::path& path) {
    Loaded loaded;
    const FileCapture capture = FileCapture::capture(path, kMaxBytes, false);
    if (!capture.ok) return loaded;
    const std::string_view text =
        capture.stamp.exists ? std::string_view(capture.content) : std::string_view();
    const Storage::IniDocument document(text, Storage::IniDocument::Utf8Mode::replace);
    if (!document.valid()) return loaded;
    loaded.ok = true;
    // Any nonzero number selects tab 1, so a stored 7 loads as 1.
    loaded.tab = document.int32_value(kTabKey, 1) != 0 ? 1 : 0;
    loaded.continuous = document.bool_value(kContinuousKey, false);
    return loaded;
}

}  // namespace ClipboardUiPreferences

bool write_ui_preferences(const std::filesystem::path& path, std::int32_t tab, bool continuous,
                          const std::function<bool()>& keep_going, std::string_view scope,
                          std::string_view group, bool manager_keys,
                          const ClipboardUiPreferences::BeforeReplace& before_replace,
                          FileCapture::Stamp* written) {
    const std::string name = path.string();
    if (name.empty()) return true;
    // The system calls stop at a NUL and would act on a different, shorter path.
    if (!path.is_absolute() || name.find('\0') != std::string::npos) return false;

    LockFile lock;
    // The lock is a separate file because the rename swaps the preferences file for a new one, and
    // a lock on the old one would no longer guard the name.
    if (!lock.try_acquire(name + ".lock")) return false;

    bool existed = true;
    FileCapture::Stamp old_stamp;
    std::string old_text;
    {
        // A symbolic link fails to open, since the rename would replace the link and not its
        // target. Without O_NONBLOCK, a FIFO at this path could hang the open.
        Fd file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        if (file.get() < 0) {
            // Only a missing file may be started afresh; after any other error one may exist that
            // would be overwritten unread.
            if (errno != ENOENT) return false;
            existed = false;
        } else {
            auto text = read_old(file.get(), old_stamp);
            if (!text) return false;
            old_text = std::move(*text);
        }
    }
    // The codec decodes lossily, so malformed bytes would be altered on saving; such a file is
    // refused.
    if (!Storage::decode_utf8(old_text)) return false;

    std::string new_text;
    try {
        Storage::IniPreferences document(old_text, preference_codec(), 0,
                                         ClipboardUiPreferences::kMaxBytes);
        if (!document.valid()) return false;
        if (!document.set_int64(ClipboardUiPreferences::kTabKey, tab != 0 ? 1 : 0) ||
            !document.set_string(ClipboardUiPreferences::kContinuousKey,
                                 continuous ? "true" : "false")) {
            return false;
        }
        if (manager_keys && (!document.set_string(ClipboardUiPreferences::kScopeKey, scope) ||
                             !document.set_string(ClipboardUiPreferences::kGroupKey, group))) {
            return false;
        }
        new_text = document.content();
    } catch (...) {
        return false;
    }

    TempName temp;
    // A sibling stays in the same directory, which the rename needs to replace the file in one
    // step.
    temp.name() = name + ".clipboard-ui-XXXXXX";
    Fd out(::mkstemp(temp.name().data()));
    if (out.get() < 0) {
        // No file was created, so there is nothing for the destructor to unlink.
        temp.release();
        return false;
    }
    // The mask keeps only the permission bits, so 0100644 becomes 0644; a new file is private to
    // its owner.
    const mode_t mode = existed ? static_cast<mode_t>(old_stamp.mode & 0777) : 0600;
    if (::fcntl(out.get(), F_SETFD, FD_CLOEXEC) != 0 || ::fchmod(out.get(), mode) != 0)
        return false;
    if (!write_all(out.get(), new_text)) return false;

    if (before_replace) before_replace();
    struct stat now {};
    // Checked after the slow write and sync to keep the gap before the rename short. A file that
    // appeared, vanished or changed since it was read stops the save.
    if (::lstat(name.c_str(), &now) == 0) {
        if (!existed || !(FileCapture::Stamp::from_stat(now) == old_stamp)) return false;
    } else if (errno != ENOENT || existed) {
        return false;
    }
    if (!ask(keep_going)) return false;
    if (::rename(temp.name().c_str(), name.c_str()) != 0) return false;
    // The temporary name is gone after the rename, so it must not be unlinked.
    temp.release();
    // Taken on the descriptor: whatever replaces the name afterwards is another's.
    struct stat placed {};
    // A failed fstat leaves `written` untouched, yet the save still counts as done.
    if (written && ::fstat(out.get(), &placed) == 0)
        *written = FileCapture::Stamp::from_stat(placed);
    return true;
}

}  // namespace Tesselink::Linux
