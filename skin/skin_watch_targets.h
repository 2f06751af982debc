#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/preference_file_names.h"
#include "skin/native_skin_source_records.h"

// What the skin source's watch thread watches, and how it reads what inotify
// reports about it. Nothing here keeps state of its own.
namespace Tesselink::Linux {

// IN_ATTRIB, IN_CLOSE_WRITE, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE,
// IN_DELETE_SELF and IN_MOVE_SELF.
inline constexpr std::uint32_t kSkinWatchMask = 0xFCC;

struct WatchTarget {
    bool self = false;                      // the watched path is itself a target
    bool package_directory = false;         // an installed-skin directory
    std::set<std::string> names;            // children whose changes matter
    std::set<std::string> directory_names;  // children leading to installed-skin directories

    bool operator==(const WatchTarget&) const = default;
};

using WatchTargets = std::map<std::string, WatchTarget>;  // by path text, while collecting
using ArmedWatches = std::map<int, WatchTarget>;          // by watch descriptor

// A file that matters: itself when it exists, and its name in its directory.
void add_file_target(WatchTargets& targets, const std::filesystem::path& path);
// `name` in `directory`; a missing directory is represented by its first
// missing component under the nearest existing ancestor.
void add_name_target(WatchTargets& targets, std::filesystem::path directory, std::string name,
                     bool leads_to_skins);

// What a batch of events calls for.
struct WatchEventFlags {
    bool change = false;   // publish
    bool rebuild = false;  // collect and arm the targets again
    bool rescan = false;   // list the installed skins again

    bool operator==(const WatchEventFlags&) const = default;
};

// Reads the events of one inotify read of `size` bytes and adds what they
// call for to `flags`. An event running past the end ends the reading.
void classify_watch_events(const unsigned char* data, std::size_t size, const ArmedWatches& armed,
                           WatchEventFlags& flags);

// The base entries, then the found ones; an id already present (ASCII case
// ignored) is replaced in place by a found entry, and dropped from the base.
[[nodiscard]] std::vector<MenuSkinEntry> merge_menu_entries(
    const std::vector<MenuSkinEntry>& base, const std::vector<MenuSkinEntry>& found);

}  // namespace Tesselink::Linux
