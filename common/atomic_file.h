#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Storage {

// The one way a file of the user's data is replaced or added. A reader sees the
// old file or the whole new one, never a part, and a placed file survives a
// power cut: the content goes to a temporary beside the target (the target's
// path + ".native-" + six letters or digits), is synced, renamed over the
// target (or hard-linked to it in preserve mode), and the directory is synced.
// A temporary left by a killed process is recognised by is_atomic_temporary and
// swept at start-up by the phase that owns the directory.

inline constexpr std::string_view kAtomicTemporaryInfix = ".native-";

// Whether a file name is such a temporary.
[[nodiscard]] bool is_atomic_temporary(std::string_view file_name);

// What a publication makes last across a power cut.
enum class Durability : std::uint8_t {
    // The content is synced before the file is placed and the directory after:
    // the file stands complete once the publication returns.
    full,
    // The content only: a name the directory may still lose until the caller
    // runs sync_directory, so that a run of files pays for one directory sync.
    content,
    // Nothing: for a file whose loss or torn content after a power cut only
    // makes a step that wrote it run again.
    none,
};

// The step a publication stopped at.
enum class PublishStep : std::uint8_t {
    none,       // published: the new file stands at the target
    arguments,  // empty path, NUL byte, or a path ending in '/'
    temporary,  // the temporary could not be created
    setup,      // close-on-exec or permission bits could not be set
    write,      // the writer failed
    sync,       // the temporary could not be synced
    check,      // may_place said no; the target is left as it is
    exists,     // preserve mode found something at the target; not an error of the disk
    place,      // rename or link onto the target failed
    directory,  // placed, but the directory could not be synced
};

struct PublishResult {
    PublishStep failed = PublishStep::none;
    int error = 0;  // errno of the failed step; 0 when none applies
    [[nodiscard]] bool ok() const { return failed == PublishStep::none; }
    // "No space left on device", or a few words for a step without errno.
    [[nodiscard]] std::string cause() const;
};

struct PublishOptions {
    // Permission bits of the new file; none: those of the existing target,
    // else 0600.
    std::optional<mode_t> mode;
    // Place only when nothing is at the target; never overwrite.
    bool preserve = false;
    // Called right before each change to the file system (temporary created,
    // file placed, temporary dropped). Tests stop the process here.
    std::function<void()> before_change;
    // Asked right before placement; false leaves the target untouched.
    std::function<bool()> may_place;
    Durability durability = Durability::full;
};

// Writes the whole content to the temporary's descriptor; false (errno set)
// to give up.
using PublishWriter = std::function<bool(int fd)>;
// Builds the content as a file at the temporary's path (which exists, empty);
// it may replace that file. False (errno set) to give up.
using PublishBuilder = std::function<bool(const std::string& temporary)>;

// Publishes what writer writes at path. On any failure the temporary is gone
// and the target is as it was (except after `directory`, where it is placed).
// Any thread; the caller serialises writers of one path.
[[nodiscard]] PublishResult publish_file(const std::string& path, const PublishWriter& writer,
                                         const PublishOptions& options = {});
[[nodiscard]] PublishResult publish_bytes(const std::string& path, std::string_view bytes,
                                          const PublishOptions& options = {});
[[nodiscard]] PublishResult publish_built_file(const std::string& path,
                                               const PublishBuilder& builder,
                                               const PublishOptions& options = {});

// publish_bytes with new_file_mode for a new target; true when placed.
[[nodiscard]] bool write_file_atomically(const std::string& path, std::string_view bytes,
                                         mode_t new_file_mode = 0600);

// Syncs the directory so that names placed in it last; false with errno set.
[[nodiscard]] bool sync_directory(const std::string& directory);

// Writes all of bytes, repeating short and interrupted writes; false with errno
// set (ENOSPC for a write of nothing).
[[nodiscard]] bool write_all_bytes(int fd, std::string_view bytes);

namespace Testing {

// Called at every step of every publication in the process (before the
// temporary, the write, the sync, the placement and the directory sync).
// Tests stop a forked writer there; null removes it.
void set_publication_step_hook(void (*hook)());

// Called after each sync a publication or sync_directory makes, with whether
// it was a directory's; null removes it.
void set_sync_hook(void (*hook)(bool directory));

}  // namespace Testing

}  // namespace Tesselink::Storage
