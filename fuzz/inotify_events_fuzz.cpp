// One inotify read as the skin source's watch thread classifies it: arbitrary
// bytes stand for what the kernel hands over, against a fixed table of armed
// watches. The flags must be consistent whatever the bytes say.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skin/skin_watch_targets.h"

namespace {

const Tesselink::Linux::ArmedWatches& armed() {
    static const Tesselink::Linux::ArmedWatches table = [] {
        Tesselink::Linux::ArmedWatches made;
        made[1].self = true;
        made[2].names = {"config.ini", "settings_theme.ini", "request.json"};
        made[3].package_directory = true;
        made[4].names = {"skin"};
        made[4].directory_names = {"skin"};
        made[5].self = true;
        made[5].package_directory = true;
        made[5].names = {"a.velskin"};
        return made;
    }();
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Tesselink::Linux::WatchEventFlags flags;
    Tesselink::Linux::classify_watch_events(data, size, armed(), flags);
    // A change always asks for a rebuild.
    if (flags.change != flags.rebuild) std::abort();
    return 0;
}
