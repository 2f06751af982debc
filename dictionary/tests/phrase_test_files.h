#pragma once

// Test-side files of the phrase and category sources: phrase dictionaries made
// through the engine's own text import from texts written here, manifests
// written line by line, and an executor whose delayed tasks the test runs one
// at a time on its own thread.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/tests/dictionary_test_files.h"
#include "engine/tests/phrase_dictionary_files.h"
#include "platform/zyengine/zy_engine.h"

namespace DictionaryTest {

// Makes `path` from phrase text ("code,weight=text" records, written after a
// byte order mark); the rows imported.
inline int make_phrase_dictionary(const fs::path& path, const std::string& text) {
    return Tesselink::EngineTesting::make_phrase_dictionary(path, text);
}

struct PhraseItem {
    std::string code;
    std::string text;
    std::int32_t value = 0;
    friend bool operator==(const PhraseItem&, const PhraseItem&) = default;
};

// Every row the engine reads from `path`, in file order; empty when it cannot open it.
inline std::vector<PhraseItem> read_phrase_items(const fs::path& path) {
    ZY_W::ZYPPDictManager reader;
    std::vector<PhraseItem> items;
    if (!reader.Initialize() || !reader.OpenDict(path.string())) return items;
    for (int i = 0; i < reader.GetItemSum(); ++i) {
        ZY_W::ZYPPDictItem item;
        if (reader.GetItemData(i, item)) items.push_back({item.code, item.phrase, item.value});
    }
    reader.CloseDict();
    reader.Terminate();
    return items;
}

// A manifest of groups, each given as its lines ("GUID=A", "Enable=0", ...).
inline std::string manifest_text(const std::string& count_line,
                                 const std::vector<std::vector<std::string>>& groups) {
    std::string text = "[Info]\n" + count_line + "\n";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        text += "[Dict" + std::to_string(i + 1) + "]\n";
        for (const auto& line : groups[i]) text += line + "\n";
    }
    return text;
}

inline std::string manifest_text(const std::vector<std::vector<std::string>>& groups) {
    return manifest_text("Count=" + std::to_string(groups.size()), groups);
}

// Moves the modification time to `seconds` past the epoch; the bytes stay.
inline void set_mtime(const fs::path& path, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A delayed executor whose tasks the test runs in order with run_next.
class ManualExecutor {
public:
    [[nodiscard]] std::function<bool(std::chrono::milliseconds, std::function<void()>)> post() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            delays_.push_back(delay);
            tasks_.push_back(std::move(task));
            return true;
        };
    }
    // Runs the oldest queued task; false when none is queued.
    bool run_next() {
        if (tasks_.empty()) return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
        return true;
    }
    [[nodiscard]] std::size_t queued() const { return tasks_.size(); }
    [[nodiscard]] const std::vector<std::chrono::milliseconds>& delays() const { return delays_; }
    void clear() { tasks_.clear(); }

private:
    std::deque<std::function<void()>> tasks_;
    std::vector<std::chrono::milliseconds> delays_;
};

// The file names directly inside `dir`, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace DictionaryTest

namespace DictionaryTest {

// Counts wakes from another thread and lets the test wait for the next one.
class WakeCounter {
public:
    [[nodiscard]] std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    // True once more than `seen` wakes came, within a patience only a failure reaches.
    bool wait_beyond(int seen) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ > seen; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace DictionaryTest
