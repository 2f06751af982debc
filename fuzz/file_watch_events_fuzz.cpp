// The inotify event buffer as FileWatchSet drains it: arbitrary bytes stand
// for what the kernel hands over, for
// a set that watches a real directory tree.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/file_watch_set.h"
#include "fuzz/fuzz_files.h"

namespace {

struct Feed {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

Feed g_feed;

// Hands the input over in reads as large as the drain allows.
ssize_t read_from_feed(int, void* buffer, std::size_t room) {
    if (g_feed.size == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::size_t piece = g_feed.size;
    if (piece > room) piece = room;
    std::memcpy(buffer, g_feed.data, piece);
    g_feed.data += piece;
    g_feed.size -= piece;
    return static_cast<ssize_t>(piece);
}

}  // namespace

struct Watched {
    FuzzDirectory dir{"tesselink-watch-fuzz"};
    std::filesystem::path target;
    std::vector<std::unique_ptr<Tesselink::Linux::FileWatchSet>> sets;

    Watched() {
        std::filesystem::create_directories(dir.path / "skin" / "blue");
        target = dir.path / "skin" / "blue" / "skin.ini";
        std::ofstream(target) << "[General]\n";
        // One set per mode for the whole run: making inotify watches up to the
        // root for every input would be most of the work.
        for (const int mode : {0, 1, 2})
            sets.push_back(std::make_unique<Tesselink::Linux::FileWatchSet>(
                mode, Tesselink::Linux::FileWatchSet::Ports{read_from_feed}));
    }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Tesselink::Linux::FileWatchSet;
    static Watched watched;
    for (const auto& watches : watched.sets) {
        if (watches->fd() < 0) return 0;  // out of inotify instances: nothing to drain
        // A drained IN_IGNORED drops a watch; the owner's update brings it back.
        if (!watches->update({watched.target, watched.dir.path / "missing" / "x.ini"},
                             watched.target, true))
            std::abort();
        g_feed = {data, size};
        const FileWatchSet::DrainResult result = watches->drain(watched.target);
        // The primary target is on its own path.
        if (result.target_changed && !result.path_changed) std::abort();
        if (result.path_changed && !result.changed) std::abort();
    }
    return 0;
}
