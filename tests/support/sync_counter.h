#pragma once

// Counts the file and directory syncs the storage layer makes while it lives:
// the figure of what a write promised to make lasting. One at a time.

#include <atomic>

#include "common/atomic_file.h"

namespace Tesselink::Testing {

class SyncCounter {
public:
    SyncCounter() {
        reset();
        Storage::Testing::set_sync_hook(&count);
    }
    ~SyncCounter() { Storage::Testing::set_sync_hook(nullptr); }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

    [[nodiscard]] int files() const { return files_.load(); }
    [[nodiscard]] int directories() const { return directories_.load(); }
    void reset() {
        files_ = 0;
        directories_ = 0;
    }

private:
    static void count(bool directory) { ++(directory ? directories_ : files_); }

    inline static std::atomic<int> files_{0};
    inline static std::atomic<int> directories_{0};
};

}  // namespace Tesselink::Testing
