#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/file_capture.h"

namespace Tesselink::Linux {

// Tells its owner when target files change, appear, disappear or are replaced,
// including targets whose directories do not exist yet. One inotify instance
// watches, for every target, the target itself when it exists, its nearest existing
// directory and every ancestor of that directory up to the root, remembering which
// child name of each watched directory leads towards a target.
//
// Not thread-safe: one thread owns the set, polls fd(), drains and updates it. After a
// drain that reports path_changed the owner re-reads its targets and calls update
// again, so that newly created directories get watched.
class FileWatchSet {
public:
    struct Ports {
        // Reads pending events from the inotify descriptor like read(2), errno set on
        // failure; empty means read(2) itself. Called on the owner's thread in drain.
        std::function<ssize_t(int fd, void* buffer, std::size_t size)> read_events;
    };

    struct DrainResult {
        bool changed = false;         // something watched changed
        bool path_changed = false;    // the primary target or a directory on its path; update again
        bool target_changed = false;  // the primary target itself
        friend bool operator==(const DrainResult&, const DrainResult&) = default;
    };

    // One watched directory or directly watched target, as the set holds it.
    struct Entry {
        std::filesystem::path path;
        int wd = -1;               // -1 while the path is not watched
        FileCapture::Stamp stamp;  // when the watch was added
        bool container = false;    // watched as a directory above a target
        // Child names leading towards targets ("" is the path itself), each with
        // whether it leads towards (or is) the primary target.
        std::map<std::string, bool> names;
    };

    // Modes select the event mask: 0 (the default) close-after-write and no plain
    // writes, 1 plain writes instead of close-after-write, anything else both.
    FileWatchSet();
    explicit FileWatchSet(bool modify_events);  // mode 2 when true, 0 otherwise
    FileWatchSet(int mode, Ports ports);
    ~FileWatchSet();
    // A moved-from set may only be destroyed or assigned to.
    FileWatchSet(FileWatchSet&&) noexcept;
    FileWatchSet& operator=(FileWatchSet&&) noexcept;

    // Drops every watch and starts again with a new inotify instance.
    void init(int mode);
    // The inotify descriptor to poll for readability; negative when it could not be made.
    [[nodiscard]] int fd() const;
    [[nodiscard]] int mode() const;

    // Brings the watches in line with the targets. prune removes watches no longer
    // needed; without it the set only grows. watched_dir, when given, receives the
    // nearest existing directory of primary. False when a target has no existing
    // ancestor directory or a watch cannot be added.
    [[nodiscard]] bool update(const std::vector<std::filesystem::path>& targets,
                              const std::filesystem::path& primary, bool prune,
                              std::filesystem::path* watched_dir = nullptr);
    // Watches one path, retrying while directories on its way appear or vanish.
    [[nodiscard]] bool watch(const std::filesystem::path& path);
    // Reads every pending event (bounded: at most 16 reads of 16384 bytes) and
    // classifies them against primary. Every doubt (no descriptor, a read error,
    // malformed data, queue overflow, too many events) reports all three flags.
    [[nodiscard]] DrainResult drain(const std::filesystem::path& primary);

    // The entries in path order.
    [[nodiscard]] std::vector<Entry> entries() const;

    // The closest ancestor of path that is an existing directory (links followed),
    // never path itself; empty when there is none.
    [[nodiscard]] static std::filesystem::path nearest_existing_directory(
        const std::filesystem::path& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
