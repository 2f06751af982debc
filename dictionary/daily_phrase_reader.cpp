#include "dictionary/daily_phrase_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/runtime_endpoint.h"
#include "common/thread_signal_stack.h"
#include "dictionary/daily_phrase_channel.h"
#include "dictionary/daily_phrase_snapshot.h"

namespace Tesselink::Linux::DailyPhraseIpc {
namespace {

using IndexPtr = std::shared_ptr<const DailyPhrase::CandidateIndex>;

constexpr std::chrono::milliseconds kFirstBackOff{100};
constexpr std::chrono::milliseconds kLongestBackOff{2000};
// Reloads follow changes at this spacing at least, and at least this many times as
// long as the last reload took, so a service sending "changed" back to back costs
// a tenth of a core at most.
constexpr std::chrono::milliseconds kReloadSpacing{250};
constexpr int kReloadSpacingFactor = 9;
// Between two reloads the reader takes this many changes as they come; past that it
// reads nothing until the reload is due, and then at most this many bytes of what
// came meanwhile, of which it parses only the newest line: a storm of changes waits
// in the service's buffers instead of being parsed line by line.
constexpr int kChangesPerReload = 16;
constexpr std::size_t kBytesPerReload = 1 << 20;

}  // namespace

struct CandidateReader::Impl {
    const std::string text;
    const std::chrono::milliseconds exchange_time;
    std::string scope;  // reader thread only
    std::function<void()> on_change;
    // Touched by both threads, only through the atomic shared_ptr functions (their
    // lock pool is visible to ThreadSanitizer; atomic<shared_ptr>'s pointer-bit
    // lock is not).
    IndexPtr current;
    std::atomic<bool> stop{false};
    int cancel_fd = -1;
    std::thread thread;

    Impl(std::string socket_text, std::function<void()> changed, std::chrono::milliseconds time)
        : text(std::move(socket_text)), exchange_time(time), on_change(std::move(changed)) {}

    [[nodiscard]] Cancel cancel() const { return {&stop, cancel_fd}; }

    void publish(IndexPtr index) {
        const IndexPtr old = std::atomic_exchange(&current, std::move(index));
        if (old != std::atomic_load(&current) && on_change) {
            try {
                on_change();
            } catch (...) {
                // The callback's failure is its own; the reader goes on.
            }
        }
    }

    nlohmann::json exchange(const std::string& path, const nlohmann::json& request) {
        const bool context = string_of(member(request, "operation")) == kOperationContext;
        const auto deadline = Clock::now() + exchange_time;
        nlohmann::json reply;
        {
            UniqueFd socket;
            if (send_request(cancel(), path, request, deadline, socket)) {
                LineBuffer buffer;
                if (auto line = read_line(cancel(), socket.get(), buffer, deadline))
                    reply = parse_reply(*line);
            }
        }
        // Phrases of another account or service epoch vanish before the new snapshot
        // is ready; a failed context exchange reads as another epoch.
        if (const IndexPtr shown = std::atomic_load(&current);
            context && shown &&
            (string_of(member(reply, "epoch")) != shown->epoch ||
             string_of(member(reply, "scope")) != scope))
            publish(nullptr);
        return reply;
    }

    std::optional<LoadedSnapshot> refresh(const std::string& path) {
        return load_snapshot([&](const nlohmann::json& request) { return exchange(path, request); },
                             std::atomic_load(&current), scope);
    }

    // One connection cycle: load, subscribe, reload on every change. Returns when
    // the cycle ends for any reason.
    void follow(std::chrono::milliseconds& back_off) {
        const auto path = runtime_endpoint_path(socket_name(text));
        if (!path) return;
        auto loaded = refresh(*path);
        if (!loaded) return;
        scope = loaded->scope;
        publish(loaded->index);
        if (stop.load()) return;

        const std::string subscribed_epoch = loaded->index->epoch;
        const std::string subscribed_scope = loaded->scope;
        UniqueFd socket;
        const nlohmann::json subscribe = {{"operation", kOperationSubscribe},
                                          {"scope", subscribed_scope},
                                          {"epoch", subscribed_epoch}};
        if (!send_request(cancel(), *path, subscribe, Clock::now() + exchange_time, socket)) return;
        LineBuffer buffer;
        bool acknowledged = false;
        Clock::time_point next_reload = Clock::now();
        while (!stop.load()) {
            const auto line = read_line(
                cancel(), socket.get(), buffer,
                acknowledged ? std::nullopt : std::optional(Clock::now() + exchange_time));
            if (!line) return;
            const nlohmann::json message = parse_reply(*line);
            if (!acknowledged) {
                if (!is_true(member(message, "ok")) || !is_true(member(message, "subscribed")) ||
                    string_of(member(message, "epoch")) != subscribed_epoch)
                    return;
                back_off = kFirstBackOff;
            } else {
                if (!take_change(message)) return;
                // Changes that come before the reload is due join it: one reload
                // runs, one waits, however many the service sends.
                if (!gather_changes(socket.get(), buffer, next_reload)) return;
            }
            const auto started = Clock::now();
            loaded = refresh(*path);
            if (!loaded) {
                publish(nullptr);
                return;
            }
            const auto took = Clock::now() - started;
            next_reload = Clock::now() +
                          std::max<Clock::duration>(kReloadSpacing, kReloadSpacingFactor * took);
            scope = loaded->scope;
            publish(loaded->index);
            acknowledged = true;
            if (loaded->index->epoch != subscribed_epoch || loaded->scope != subscribed_scope)
                return;
        }
    }

    // A "changed" message: clears the index at once when it names another epoch or
    // revision. False for any other message.
    bool take_change(const nlohmann::json& message) {
        if (string_of(member(message, "event")) != kEventChanged) return false;
        if (const IndexPtr shown = std::atomic_load(&current);
            shown && (string_of(member(message, "epoch")) != shown->epoch ||
                      integer_of(member(message, "revision")) != shown->revision))
            publish(nullptr);
        return true;
    }

    // Takes the changes that come until `due`, at the rate above. False when the
    // connection ends meanwhile: the peer closes, sends something else or the reader
    // stops.
    bool gather_changes(int socket, LineBuffer& buffer, Clock::time_point due) {
        int taken = 0;
        while (Clock::now() < due && taken < kChangesPerReload) {
            const auto line = read_line(cancel(), socket, buffer, due);
            if (stop.load()) return false;
            // A wait that ran out is the reload coming due; the next read sees
            // a peer that closed just then.
            if (!line) return Clock::now() + std::chrono::milliseconds(1) >= due;
            if (!take_change(parse_reply(*line))) return false;
            ++taken;
        }
        if (taken < kChangesPerReload) return true;
        // Only a hang-up or the reader's stop ends this wait early.
        if (wait_ready(cancel(), socket, POLLRDHUP, due) || stop.load()) return false;
        std::optional<std::string> newest;
        std::size_t bytes = 0;
        while (bytes < kBytesPerReload) {
            auto line = read_line(cancel(), socket, buffer, Clock::now());
            if (stop.load()) return false;
            if (!line) break;
            bytes += line->size() + 1;
            newest = std::move(line);
        }
        // The reload that follows covers the older ones.
        return !newest || take_change(parse_reply(*newest));
    }

    // Sleeps for the back-off unless the reader stops first. While the service has
    // no socket at all there is nothing to retry: the reader sleeps, with no
    // deadline, until the socket's directory changes.
    void back_off_wait(std::chrono::milliseconds back_off) const {
        const auto path = runtime_endpoint_path(socket_name(text));
        if (path && wait_for_socket(*path)) return;
        (void)wait_ready(cancel(), -1, 0, Clock::now() + back_off);
    }

    // Waits until `socket` exists or the reader stops; false at once when the
    // socket is there or its directory cannot be watched.
    bool wait_for_socket(const std::string& socket) const {
        bool waited = false;
        while (!stop.load()) {
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (watch < 0) return waited;
            // The directory or, while it is missing, the nearest parent that exists.
            std::filesystem::path directory = std::filesystem::path(socket).parent_path();
            std::error_code error;
            while (!std::filesystem::is_directory(directory, error) &&
                   directory.has_relative_path())
                directory = directory.parent_path();
            constexpr std::uint32_t kEvents =
                IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
            struct stat status {};
            const bool watched = ::inotify_add_watch(watch, directory.c_str(), kEvents) >= 0;
            const bool present = ::lstat(socket.c_str(), &status) == 0;
            if (watched && !present) (void)wait_ready(cancel(), watch, POLLIN, std::nullopt);
            ::close(watch);
            if (!watched || present) return waited;
            waited = true;
        }
        return true;
    }

    void run() {
        try {
            auto back_off = kFirstBackOff;
            while (!stop.load()) {
                follow(back_off);
                publish(nullptr);
                if (stop.load()) break;
                back_off_wait(back_off);
                back_off = std::min(2 * back_off, kLongestBackOff);
            }
        } catch (...) {
            // Ends for good; the index stays empty until the reader is destroyed.
        }
        publish(nullptr);
    }
};

CandidateReader::CandidateReader(std::string text, std::function<void()> on_change,
                                 std::chrono::milliseconds exchange_time)
    : impl_(std::make_unique<Impl>(std::move(text), std::move(on_change), exchange_time)) {
    impl_->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->cancel_fd < 0)
        throw std::system_error(errno, std::generic_category(),
                                "DailyPhrase cancellation descriptor");
    try {
        impl_->thread = start_thread("tl-daily-phrase", [impl = impl_.get()] { impl->run(); });
    } catch (...) {
        ::close(impl_->cancel_fd);
        impl_->cancel_fd = -1;
        throw;
    }
}

CandidateReader::~CandidateReader() {
    impl_->stop.exchange(true);
    const std::uint64_t one = 1;
    while (::write(impl_->cancel_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    impl_->thread.join();
    ::close(impl_->cancel_fd);
    std::atomic_store(&impl_->current, IndexPtr());
    impl_->on_change = nullptr;
}

std::shared_ptr<const DailyPhrase::CandidateIndex> CandidateReader::index() const {
    return std::atomic_load(&impl_->current);
}

}  // namespace Tesselink::Linux::DailyPhraseIpc
