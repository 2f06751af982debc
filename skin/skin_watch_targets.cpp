/*
 * Converts the paths that matter to the skin source into directory watches, and the raw inotify
 * bytes that come back into flags. The add functions fill a map keyed by path;
 * classify_watch_events expects the same WatchTarget records keyed by watch descriptor. Flags are
 * only raised, so several batches can add up in one WatchEventFlags. merge_menu_entries stands
 * apart and combines two skin lists.
 */
#include "skin/skin_watch_targets.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kGoneMask = IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::string_view kPackageSuffix = ".velskin";

bool is_existing_directory(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void classify(const inotify_event& event, std::string_view name, const ArmedWatches& armed,
              WatchEventFlags& flags) {
    // An overflow event carries no usable descriptor and means events were lost, so it is tested
    // before the lookup and asks for everything.
    if (event.mask & IN_Q_OVERFLOW) {
        flags = {true, true, true};
        return;
    }
    const auto found = armed.find(event.wd);
    if (found == armed.end()) return;
    const WatchTarget& entry = found->second;
    const std::string key(name);
    const bool gone = (event.mask & kGoneMask) != 0;
    bool package_event = false;
    if (entry.package_directory && name.size() >= kPackageSuffix.size() &&
        name.substr(name.size() - kPackageSuffix.size()) == kPackageSuffix) {
        flags.rescan = true;
        package_event = true;
    } else if (entry.directory_names.contains(key)) {
        flags.rescan = true;
    } else if (entry.package_directory && gone) {
        flags.rescan = true;
    }
    // An empty name means the event is about the watched path itself, which counts only for a self
    // target or when the watch is gone.
    if ((name.empty() && entry.self) || entry.names.contains(key) || package_event || gone) {
        flags.change = true;
        flags.rebuild = true;
    }
}

}  // namespace

void add_file_target(WatchTargets& targets, const std::filesystem::path& path) {
    if (path.empty()) return;
    struct stat status {};
    // A path that does not exist cannot be watched, so its name in the directory is what reports
    // its creation.
    if (::stat(path.c_str(), &status) == 0) targets[path.string()].self = true;
    add_name_target(targets, path.parent_path(), path.filename().string(), false);
}

void add_name_target(WatchTargets& targets, std::filesystem::path directory, std::string name,
                     bool leads_to_skins) {
    // With only /home/u existing, "x.ini" in /home/u/.skins/a climbs two steps and becomes
    // ".skins" in /home/u. A relative path with no existing part adds nothing.
    while (!is_existing_directory(directory)) {
        std::filesystem::path parent = directory.parent_path();
        if (parent.empty() || parent == directory) return;
        name = directory.filename().string();
        directory = std::move(parent);
    }
    WatchTarget& entry = targets[directory.string()];
    entry.names.insert(name);
    if (leads_to_skins) entry.directory_names.insert(std::move(name));
}

void classify_watch_events(const unsigned char* data, std::size_t size, const ArmedWatches& armed,
                           WatchEventFlags& flags) {
    std::size_t at = 0;
    // `at` never passes `size`, so the subtraction cannot wrap.
    while (size - at >= sizeof(inotify_event)) {
        inotify_event event{};
        std::memcpy(&event, data + at, sizeof event);
        at += sizeof event;
        if (event.len > size - at) return;
        const char* name = reinterpret_cast<const char*>(data + at);
        // The kernel pads names with zero bytes up to `len`, so the length is measured.
        classify(event, std::string_view(name, ::strnlen(name, event.len)), armed, flags);
        at += event.len;
    }
}

std::vector<MenuSkinEntry> merge_menu_entries(const std::vector<MenuSkinEntry>& base,
                                              const std::vector<MenuSkinEntry>& found) {
    std::vector<MenuSkinEntry> merged;
    merged.reserve(base.size() + found.size());
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& entry : base) {
        // The position is taken before the push, so it is the new entry's index. Base ids "Blue"
        // and "blue" keep the first; a found "BLUE" then replaces it at index 0.
        if (positions.emplace(ascii_lower(entry.id), merged.size()).second) {
            merged.push_back(entry);
        }
    }
    for (const auto& entry : found) {
        const auto [where, inserted] = positions.emplace(ascii_lower(entry.id), merged.size());
        if (inserted) {
            merged.push_back(entry);
        } else {
            merged[where->second] = entry;
        }
    }
    return merged;
}

}  // namespace Tesselink::Linux
