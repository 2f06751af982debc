/*
 * Queues each load and save as a job, folds a waiting save into a newer one, and drains the queue
 * with a single run loop on the worker. For each job the loop checks the directory, the lock and
 * the link, in that order, before the document is read or written, then posts the callback to the
 * main port. The posted closure shares ownership of the state, so queued work finishes even if the
 * Store is gone. The remaining functions turn errors into user messages and log causes, and
 * messages back into errors.
 */
#include "adventure/progress_store.h"

#include <stdexcept>
#include <utility>

namespace Tesselink::Adventure {
namespace {

// One byte above the maximum, so a document of 100001 bytes can be told from one that just fits.
constexpr std::size_t kReadLimit = kMaxProgressBytes + 1;
constexpr std::size_t kRecoveryDigits = 16;

}  // namespace

// Each message must stay distinct, because store_error_of finds an error by comparing these texts.
std::string store_error_message(StoreError error) {
    switch (error) {
        case StoreError::Directory:
            return "无法创建旅行团存档目录";
        case StoreError::Locked:
            return "旅行团存档正在被另一个进程使用，本次保存未写入";
        case StoreError::Link:
            return "旅行团存档文件为链接，已保留原文件并停止写入";
        case StoreError::Unreadable:
            return "旅行团存档无法读取或超过大小限制，原文件已保留";
        case StoreError::TooLarge:
            return "旅行团进度超过大小限制，未写入";
        case StoreError::PreservePrevious:
            return "无法保全旧存档，已停止替换";
        case StoreError::BackupMismatch:
            return "旧存档备份校验失败，已停止替换";
        case StoreError::WriteFailed:
            return "旅行团进度保存失败，请检查本地目录权限";
        case StoreError::ReadFailed:
            return "旅行团存档暂时无法读取，稍后自动重试，本轮进度尚未保存";
        case StoreError::ReadOnly:
            return "旅行团存档目录无法写入，本轮进度不会保存";
        case StoreError::None:
            break;
    }
    return {};
}

StoreError store_error_of(std::string_view message) {
    // Relies on the values running without a gap from 1 to ReadOnly; an error numbered above
    // ReadOnly would not be found.
    for (std::int32_t value = 1; value <= static_cast<std::int32_t>(StoreError::ReadOnly);
         ++value) {
        const auto error = static_cast<StoreError>(value);
        // A value without a message yields an empty text, so an empty input must not be compared
        // with it.
        if (!message.empty() && store_error_message(error) == message) return error;
    }
    return StoreError::None;
}

// The views point at string literals, so they stay valid after the call.
std::string_view store_error_cause(StoreError error) {
    switch (error) {
        case StoreError::Directory:
            return "the progress folder cannot be made or is not a folder";
        case StoreError::Locked:
            return "locked by another process";
        case StoreError::Link:
            return "a symbolic link";
        case StoreError::Unreadable:
            return "not a file or over 100000 bytes";
        case StoreError::TooLarge:
            return "progress over 100000 bytes";
        case StoreError::PreservePrevious:
            return "the old document cannot be read for its recovery copy";
        case StoreError::BackupMismatch:
            return "a different recovery copy of the old document exists";
        case StoreError::WriteFailed:
            return "writing failed";
        case StoreError::ReadFailed:
            return "cannot be read";
        case StoreError::ReadOnly:
            return "read-only or not permitted";
        case StoreError::None:
            break;
    }
    return {};
}

Store::Store(std::shared_ptr<StoreFiles> files, Ports ports) {
    if (!files || !ports.post_to_worker || !ports.post_to_main) {
        throw std::invalid_argument("Adventure store requires file and dispatch ports");
    }
    state_ = std::make_shared<State>();
    state_->files = std::move(files);
    state_->post_to_worker = std::move(ports.post_to_worker);
    state_->post_to_main = std::move(ports.post_to_main);
}

void Store::load(std::function<void(std::string, StoreError)> on_loaded) {
    State::Job job;
    job.kind = State::kLoad;
    job.on_loaded = std::move(on_loaded);
    state_->enqueue(std::move(job));
}

void Store::save(std::string text, bool preserve_previous,
                 std::function<void(StoreError)> on_saved) {
    State::Job job;
    job.kind = State::kSave;
    job.preserve_previous = preserve_previous;
    job.text = std::move(text);
    job.on_saved = std::move(on_saved);
    state_->enqueue(std::move(job));
}

void Store::State::enqueue(Job job) {
    {
        std::unique_lock lock(mutex);
        // Only the last waiting job is considered, so a save never moves across a load: save,
        // load, save stays three jobs. A job already running has left the queue and cannot be
        // replaced.
        if (job.kind == kSave && !jobs.empty() && jobs.back().kind == kSave) {
            Job& queued = jobs.back();
            // The flag is kept from either save: the replaced one never ran, so its request to
            // preserve the old document still stands.
            queued.preserve_previous = queued.preserve_previous || job.preserve_previous;
            queued.text = std::move(job.text);
            queued.on_loaded = std::move(job.on_loaded);
            queued.on_saved = std::move(job.on_saved);
        } else {
            jobs.push_back(std::move(job));
        }
        // The flag is tested and set under the mutex, so at most one run is posted or active at a
        // time.
        if (running) return;
        running = true;
    }
    // Posted after the mutex is released, because run takes the same mutex and a port that calls
    // the closure at once would deadlock.
    post_to_worker([self = shared_from_this()] { self->run(); });
}

void Store::State::run() {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex);
            // The empty test and the flag change share one lock. A job queued at the same moment
            // is either seen here or finds running false and posts a new run.
            if (jobs.empty()) {
                running = false;
                return;
            }
            // The job is taken out under the lock but carried out without it, so callers can queue
            // more during file work.
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        std::string result;
        StoreError error = StoreError::None;
        if (!files->ensure_directory()) {
            error = StoreError::Directory;
        } else if (auto lock = files->try_lock(); !lock.held && !lock.read_only) {
            error = StoreError::Locked;
        } else if (files->is_link(std::string(kProgressFile))) {
            error = StoreError::Link;
        } else if (!lock.held) {
            // In a folder that cannot be written, a load still reads without a lock, while a save
            // is refused without touching a file.
            error = job.kind == kLoad ? load_unlocked(result) : StoreError::ReadOnly;
        } else {
            error = job.kind == kLoad ? load(result) : save(job, result);
        }
        if (job.kind == kLoad) {
            // The text is filled only for None and ReadOnly; with any other error the callback
            // gets an empty string.
            post_to_main([done = std::move(job.on_loaded), text = std::move(result), error] {
                if (done) done(text, error);
            });
        } else {
            post_to_main([done = std::move(job.on_saved), error] {
                if (done) done(error);
            });
        }
    }
}

StoreError Store::State::load(std::string& result) {
    auto read = files->read(std::string(kProgressFile), kReadLimit);
    // Tested before ok, since a refused read is not ok either, and only the other failures count
    // as ReadFailed. A missing file reads as ok, giving empty text and None.
    if (read.refused || read.bytes.size() > kMaxProgressBytes) return StoreError::Unreadable;
    if (!read.ok) return StoreError::ReadFailed;
    result = std::move(read.bytes);
    return StoreError::None;
}

// A folder that cannot be written holds no lock, but nobody can replace the
// document there either: it is read, and the error says saving is off.
StoreError Store::State::load_unlocked(std::string& result) {
    const StoreError error = load(result);
    return error == StoreError::None ? StoreError::ReadOnly : error;
}

StoreError Store::State::save(const Job& job, std::string& /*result*/) {
    // Checked before any file is touched, so an oversized save leaves no recovery copy behind.
    if (job.text.size() > kMaxProgressBytes) return StoreError::TooLarge;
    if (job.preserve_previous) {
        const auto old = files->read(std::string(kProgressFile), kReadLimit);
        // With no old document there is nothing to preserve, and the save goes straight to the
        // write.
        if (old.exists) {
            if (!old.ok || old.bytes.size() > kMaxProgressBytes) {
                return StoreError::PreservePrevious;
            }
            // Without a digest every old document would share one recovery name.
            const std::string digest = files->sha256(old.bytes);
            if (digest.size() < kRecoveryDigits) return StoreError::PreservePrevious;
            const std::string name =
                "travel-party.recovery-" + digest.substr(0, kRecoveryDigits) + ".json";
            // The name comes from the content, so saving over the same old document again finds
            // its copy and skips the write. A file of that name with other bytes stops the save
            // rather than being overwritten.
            const auto existing = files->read(name, kReadLimit);
            if (existing.exists) {
                if (!existing.ok || existing.bytes != old.bytes) return StoreError::BackupMismatch;
            } else if (!files->write_atomically(name, old.bytes)) {
                return StoreError::WriteFailed;
            }
        }
    }
    // Reached only once any requested recovery copy is in place, so a failure before this leaves
    // the old document untouched.
    if (!files->write_atomically(std::string(kProgressFile), job.text)) {
        return StoreError::WriteFailed;
    }
    return StoreError::None;
}

}  // namespace Tesselink::Adventure
