#pragma once

// Writes the engine's user dictionaries on a thread of its own, so that no key
// waits for a whole dictionary written and synced. Files are written in the order
// they were handed over, each through the one atomic publication (a temporary file
// beside it, a sync, a rename, a sync of its folder). A file handed over again
// while it still waits is written once, with the newest content, so an older
// content never lands after a newer one.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/zyengine/zy_engine.h"

namespace ZY_W {

class UserDictWriter {
public:
    struct File {
        std::string path;
        // The file's bytes, made on the writer's thread from what the engine handed
        // over: data no later change of the engine touches.
        std::function<std::string()> bytes;
    };

    // Starts the writer's thread.
    UserDictWriter();
    // Writes everything handed over, then stops and joins the thread.
    ~UserDictWriter();
    UserDictWriter(const UserDictWriter&) = delete;
    UserDictWriter& operator=(const UserDictWriter&) = delete;

    // Engine thread. `save` is settled once these files and every one handed over
    // before them were tried: true when all of them were written and `whole` holds
    // (false: the engine left a file out that it should have written).
    void hand_over(std::vector<File> files, std::shared_ptr<ZYUserDictSave> save, bool whole);
    // Engine thread: waits until everything handed over so far was tried.
    void flush();
    // Whether a write failed since the last call; any thread.
    [[nodiscard]] bool take_failure();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ZY_W
