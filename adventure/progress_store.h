#pragma once

// The adventure's progress store: loads and saves of "travel-party.json" run one
// job at a time on a worker, behind the directory's lock, and every result goes
// back through the main port. Queueing on any thread; runs on the worker.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Tesselink::Adventure {

enum class StoreError : std::int32_t {
    None = 0,
    Directory = 1,
    Locked = 2,
    Link = 3,
    Unreadable = 4,
    TooLarge = 5,
    PreservePrevious = 6,
    BackupMismatch = 7,
    WriteFailed = 8,
    ReadFailed = 9,  // a call reading the document failed; the next try may pass
    ReadOnly = 10,   // the folder cannot be written; a load still reads the document
};

// The user's message of an error; empty for None and unknown values.
[[nodiscard]] std::string store_error_message(StoreError error);
// The error whose user message `message` is; None for an empty or unknown text.
[[nodiscard]] StoreError store_error_of(std::string_view message);
// Why an error happened, in a few English words for a log line; empty for None.
[[nodiscard]] std::string_view store_error_cause(StoreError error);

inline constexpr std::size_t kMaxProgressBytes = 100000;
inline constexpr std::string_view kProgressFile = "travel-party.json";

// One progress directory. Names are plain file names inside it.
class StoreFiles {
public:
    // Held for one job; destroying it releases the directory.
    class Lock {
    public:
        virtual ~Lock() = default;
    };
    struct ReadResult {
        bool exists = false;  // false only when the file or a parent is missing
        bool ok = false;      // read in full, or missing
        std::string bytes;
        // Not ok for what the file is (not a regular file, or over the limit)
        // rather than for a call that failed.
        bool refused = false;
    };
    struct LockAttempt {
        std::unique_ptr<Lock> held;  // null: not locked
        // Not locked because the folder cannot be written: the lock file can be
        // neither made nor opened for writing. Nobody else writes there either.
        bool read_only = false;
    };

    virtual ~StoreFiles() = default;
    virtual bool ensure_directory() = 0;
    virtual LockAttempt try_lock() = 0;
    virtual bool is_link(const std::string& name) = 0;
    virtual ReadResult read(const std::string& name, std::size_t limit) = 0;
    virtual bool write_atomically(const std::string& name, std::string_view bytes) = 0;
    // 64 lower-case hexadecimal digits; empty when no digest could be made.
    virtual std::string sha256(std::string_view bytes) = 0;
};

class Store {
public:
    using Closure = std::function<void()>;
    struct Ports {
        std::function<void(Closure)> post_to_worker;
        std::function<void(Closure)> post_to_main;
    };

    struct State : std::enable_shared_from_this<State> {
        struct Job {
            std::uint8_t kind = 0;  // kSave or kLoad
            bool preserve_previous = false;
            std::string text;
            std::function<void(std::string, StoreError)> on_loaded;
            std::function<void(StoreError)> on_saved;
        };
        static constexpr std::uint8_t kSave = 0;
        static constexpr std::uint8_t kLoad = 1;

        std::shared_ptr<StoreFiles> files;
        std::function<void(Closure)> post_to_worker;
        std::function<void(Closure)> post_to_main;
        std::mutex mutex;
        std::deque<Job> jobs;  // guarded by mutex
        bool running = false;  // guarded by mutex: a run is posted or active

        void enqueue(Job job);
        void run();

    private:
        StoreError save(const Job& job, std::string& result);
        StoreError load(std::string& result);
        StoreError load_unlocked(std::string& result);
    };

    // Throws std::invalid_argument when `files` or a port is empty.
    Store(std::shared_ptr<StoreFiles> files, Ports ports);

    // `on_loaded` gets the document (empty when there is none) and the error.
    void load(std::function<void(std::string, StoreError)> on_loaded);
    // A save queued behind another save that has not started replaces it; the
    // replaced callback is never called.
    void save(std::string text, bool preserve_previous, std::function<void(StoreError)> on_saved);

private:
    std::shared_ptr<State> state_;
};

// What the game sees of its storage. An empty message means success.
class ProgressStorage {
public:
    virtual ~ProgressStorage() = default;
    virtual void load(std::function<void(std::string text, std::string message)> done) = 0;
    virtual void save(std::string text, bool preserve_previous,
                      std::function<void(std::string message)> done) = 0;
};

}  // namespace Tesselink::Adventure
