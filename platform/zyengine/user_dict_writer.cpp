#include "platform/zyengine/user_dict_writer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"
#include "platform/zyengine/dict_file.h"

namespace ZY_W {

struct ZYUserDictSave::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable settled;
    // Guarded by mutex.
    bool done = false;
    bool written = false;
};

ZYUserDictSave::ZYUserDictSave() : impl_(std::make_unique<Impl>()) {}
ZYUserDictSave::~ZYUserDictSave() = default;

bool ZYUserDictSave::wait() const {
    std::unique_lock lock(impl_->mutex);
    impl_->settled.wait(lock, [this] { return impl_->done; });
    return impl_->written;
}

void ZYUserDictSave::settle(bool written) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->done) return;
        impl_->done = true;
        impl_->written = written;
    }
    impl_->settled.notify_all();
}

struct UserDictWriter::State {
    std::mutex mutex;
    std::condition_variable wake;  // the writer: files, saves or the stop
    std::condition_variable idle;  // flush: nothing waits and nothing is being written
    // Guarded by mutex.
    std::vector<File> files;  // one per path, in the order first handed over
    std::vector<std::pair<std::shared_ptr<ZYUserDictSave>, bool>> saves;  // and `whole`
    bool writing = false;
    bool stop = false;
    // Set by the writer, taken by the engine.
    std::atomic<bool> failed{false};
};

namespace {

using State = UserDictWriter::State;

// A save that fails on a full or read-only disk must not pass unseen: one line
// names the file and the cause.
bool write_file(const UserDictWriter::File& file) {
    std::string cause;
    try {
        const auto result = Dict::publish_file(file.path, file.bytes());
        if (result.ok()) return true;
        cause = result.cause();
    } catch (const std::exception& failure) {
        cause = failure.what();
    }
    Tesselink::write_stderr_line("Native Host: cannot save learned words: " + file.path + " (" +
                                 cause + ")");
    return false;
}

void run_writer(State& state) {
    for (;;) {
        std::vector<UserDictWriter::File> files;
        std::vector<std::pair<std::shared_ptr<ZYUserDictSave>, bool>> saves;
        {
            std::unique_lock lock(state.mutex);
            state.wake.wait(
                lock, [&] { return state.stop || !state.files.empty() || !state.saves.empty(); });
            // What was handed over before the stop is written first.
            if (state.files.empty() && state.saves.empty()) return;
            files.swap(state.files);
            saves.swap(state.saves);
            state.writing = true;
        }
        bool written = true;
        for (const auto& file : files) written = write_file(file) && written;
        if (!written) state.failed.store(true);
        for (const auto& [save, whole] : saves) save->settle(written && whole);
        // What the files were made from goes with them, outside the lock.
        files.clear();
        saves.clear();
        {
            std::lock_guard lock(state.mutex);
            state.writing = false;
        }
        state.idle.notify_all();
    }
}

}  // namespace

UserDictWriter::UserDictWriter() : state_(std::make_shared<State>()) {
    thread_ = Tesselink::Linux::start_thread("tl-engine-save", [state = state_] {
        try {
            run_writer(*state);
        } catch (...) {
            // Only the allocator can throw here; the saves still waiting are settled
            // so that nobody waits for them without end.
            std::vector<std::pair<std::shared_ptr<ZYUserDictSave>, bool>> saves;
            {
                std::lock_guard lock(state->mutex);
                saves.swap(state->saves);
                state->files.clear();
                state->writing = false;
                state->stop = true;
            }
            state->failed.store(true);
            for (const auto& entry : saves) entry.first->settle(false);
            state->idle.notify_all();
        }
    });
}

UserDictWriter::~UserDictWriter() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

void UserDictWriter::hand_over(std::vector<File> files, std::shared_ptr<ZYUserDictSave> save,
                               bool whole) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stop) {
            // The thread has given up: nothing is written any more.
            if (save) save->settle(false);
            return;
        }
        for (File& file : files) {
            const auto same = std::find_if(state_->files.begin(), state_->files.end(),
                                           [&](const File& f) { return f.path == file.path; });
            if (same != state_->files.end())
                std::swap(same->bytes, file.bytes);  // the older content goes with `files`
            else
                state_->files.push_back(std::move(file));
        }
        if (save) state_->saves.emplace_back(std::move(save), whole);
    }
    state_->wake.notify_one();
}

void UserDictWriter::flush() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] {
        return (state_->files.empty() && state_->saves.empty() && !state_->writing) ||
               (state_->stop && !state_->writing);
    });
}

bool UserDictWriter::take_failure() {
    return state_->failed.exchange(false);
}

}  // namespace ZY_W
