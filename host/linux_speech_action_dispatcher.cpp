#include "host/linux_speech_action_dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/service_line.h"
#include "common/thread_signal_stack.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kOpenTouchKeyboardLine = "OPEN_TOUCH_KEYBOARD_26";
constexpr std::string_view kSpeechToggleLine = "SPEECH_TOGGLE\n";
constexpr std::string_view kSpeechBeginLine = "SPEECH_BEGIN\n";
constexpr std::string_view kSpeechEndLine = "SPEECH_END\n";
constexpr std::string_view kSpeechPrepareLine = "SPEECH_PREPARE\n";
constexpr std::string_view kSpeechCancelLine = "SPEECH_CANCEL\n";
constexpr std::string_view kSpeechDismissErrorLine = "SPEECH_DISMISS_ERROR\n";

constexpr std::uint32_t kOpenTouchKeyboard = 12;
constexpr std::size_t kQueueLimit = 32;

struct Entry {
    std::string_view line;
    bool keyboard = false;
};

}  // namespace

std::optional<std::string_view> speech_action_line(std::uint32_t code) {
    switch (code) {
        case kOpenTouchKeyboard:
            return kOpenTouchKeyboardLine;
        case kSpeechActionToggle:
            return kSpeechToggleLine;
        case 14:
            return kSpeechBeginLine;
        case 15:
            return kSpeechEndLine;
        case 16:
            return kSpeechPrepareLine;
        case 17:
            return kSpeechCancelLine;
        default:
            return std::nullopt;
    }
}

struct LinuxSpeechActionDispatcher::Impl {
    // Owner's thread only.
    std::thread worker;
    // Read by every caller before locking; cleared once by stop.
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue;  // guarded by mutex

    bool enqueue(Entry entry) {
        if (!running.load()) return false;
        {
            const std::lock_guard lock(mutex);
            if (queue.size() >= kQueueLimit) return false;
            queue.push_back(entry);
        }
        wake.notify_one();
        return true;
    }

    void run() {
        while (running.load()) {
            Entry entry;
            {
                std::unique_lock lock(mutex);
                // Stop takes the lock before it notifies, so the cleared flag is
                // never missed and no deadline is needed.
                wake.wait(lock, [&] { return !queue.empty() || !running.load(); });
                if (!running.load()) return;
                if (queue.empty()) continue;
                entry = queue.front();
                queue.pop_front();
            }
            if (entry.keyboard) {
                (void)send_service_line(entry.line, 100, 100);
            } else {
                (void)send_service_line(entry.line, 500, 200);
            }
        }
    }
};

LinuxSpeechActionDispatcher::LinuxSpeechActionDispatcher() : impl_(std::make_unique<Impl>()) {}

LinuxSpeechActionDispatcher::~LinuxSpeechActionDispatcher() {
    stop();
}

bool LinuxSpeechActionDispatcher::start() {
    if (impl_->running.exchange(true)) return true;
    try {
        impl_->worker = start_thread("tl-speech", [impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        impl_->running.store(false);
        return false;
    }
    return true;
}

void LinuxSpeechActionDispatcher::stop() {
    if (!impl_->running.exchange(false)) return;
    {
        // Taking the lock orders the cleared flag before the worker's next check.
        const std::lock_guard lock(impl_->mutex);
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
    const std::lock_guard lock(impl_->mutex);
    impl_->queue.clear();
}

bool LinuxSpeechActionDispatcher::dispatch(std::uint32_t code) {
    const auto line = speech_action_line(code);
    if (!line) return false;
    return impl_->enqueue(Entry{*line, code == kOpenTouchKeyboard});
}

bool LinuxSpeechActionDispatcher::dismiss_error() {
    return impl_->enqueue(Entry{kSpeechDismissErrorLine, false});
}

}  // namespace Tesselink::Linux
