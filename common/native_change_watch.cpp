/*
 * Holds back delayed tasks until something changes in the directories they look at, and posts
 * others when a descriptor becomes readable. One thread waits in epoll for inotify events,
 * registered descriptors and a stop signal. gate() wraps an executor: a delayed task posted
 * through it is kept in the Gate when nothing changed since the last task, and note_changes later
 * passes it to that executor. post_when_readable() registers a one-time wait that take_readable
 * ends. The State is shared by the object, the thread and the wrapped functions; its mutex guards
 * the lists, and executors are called outside it.
 */
#include "common/native_change_watch.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                           IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint64_t kStopTag = 0;
constexpr std::uint64_t kInotifyTag = 1;
// Descriptor n is tagged n + 2, so descriptor 0 cannot be taken for the stop signal.
constexpr std::uint64_t kFirstDescriptorTag = 2;

struct Held {
    Clock::time_point due;
    std::function<void()> task;
};

// One gate's watches and what it holds back.
struct Gate {
    std::vector<fs::path> directories;
    NativeChangeWatch::PostAfter executor;
    // Guarded by the watch's mutex.
    std::set<int> watches;   // inotify descriptors, of the directories or their parents
    // Starts true, so the first task goes straight to the executor.
    bool changed = true;     // since the last task was handed on
    std::vector<Held> held;  // tasks waiting for a change
};

struct Readable {
    NativeChangeWatch::PostAfter executor;
    std::function<void()> task;
};

// The nearest directory at or above `directory` that exists; the root at worst.
fs::path nearest_existing(const fs::path& directory) {
    fs::path at = directory;
    std::error_code error;
    while (!fs::is_directory(at, error) && at.has_relative_path()) at = at.parent_path();
    return at;
}

// Callers must not hold the watch's mutex: an executor may post through a gate again, which locks
// it.
void hand_on(std::vector<std::pair<NativeChangeWatch::PostAfter, Held>>& released) {
    const auto now = Clock::now();
    for (auto& [executor, held] : released) {
        // What is left of the delay, rounded up so the task is not early: 1.2 ms becomes 2, an
        // overdue task gets 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(Clock::duration::zero(), held.due - now));
        try {
            (void)executor(left, std::move(held.task));
        } catch (...) {
            // A refused or failing executor drops the task, as a refused post does.
        }
    }
    released.clear();
}

}  // namespace

struct NativeChangeWatch::State {
    int inotify_fd = -1;
    int epoll_fd = -1;
    int stop_fd = -1;

    std::mutex mutex;
    // Guarded by mutex.
    bool stopped = false;
    // Weak, so this list does not keep a gate alive; the function returned by gate() and its
    // copies do.
    std::vector<std::weak_ptr<Gate>> gates;
    std::map<int, Readable> readables;

    ~State() {
        for (const int fd : {inotify_fd, epoll_fd, stop_fd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // Watches each of the gate's directories, or its nearest existing parent. A
    // directory made below that parent before its watch was in place told nobody:
    // the watch goes on down until no deeper one exists once it is placed. Under
    // mutex.
    void watch_locked(Gate& gate) const {
        // Only the gate's numbers are forgotten. The kernel keeps its watches, and adding one for
        // the same directory gives the same number again, which other gates may share.
        gate.watches.clear();
        for (const fs::path& directory : gate.directories) {
            // Bounded: a tree made and removed without end keeps it from settling.
            const auto depth = std::distance(directory.begin(), directory.end());
            int wd = -1;
            fs::path at = nearest_existing(directory);
            // /a/b/c has 4 parts with the root, which allows 9 rounds.
            for (std::ptrdiff_t step = 0; step <= 2 * depth; ++step) {
                wd = ::inotify_add_watch(inotify_fd, at.c_str(), kDirectoryEvents);
                fs::path now = nearest_existing(directory);
                // The same answer after the watch is in place means that anything made deeper from
                // now on raises an event.
                if (now == at) break;
                at = std::move(now);
            }
            if (wd >= 0) gate.watches.insert(wd);
        }
    }

    // Marks the gates that watch one of `touched` (all of them when events were lost)
    // as changed, watches their directories again (one may have appeared or gone) and
    // takes out what they held.
    void note_changes(const std::set<int>& touched, bool overflow) {
        std::vector<std::pair<PostAfter, Held>> released;
        {
            const std::lock_guard lock(mutex);
            std::erase_if(gates, [](const std::weak_ptr<Gate>& gate) { return gate.expired(); });
            for (const auto& weak : gates) {
                const auto gate = weak.lock();
                if (!gate) continue;
                const bool hit =
                    overflow || std::any_of(gate->watches.begin(), gate->watches.end(),
                                            [&](int wd) { return touched.contains(wd); });
                if (!hit) continue;
                watch_locked(*gate);
                // With nothing held the change is remembered for the next task. With held tasks it
                // is used up by releasing them, so changed stays false.
                if (gate->held.empty()) {
                    gate->changed = true;
                    continue;
                }
                for (Held& held : gate->held)
                    released.emplace_back(gate->executor, std::move(held));
                gate->held.clear();
            }
        }
        hand_on(released);
    }

    void read_inotify() {
        alignas(inotify_event) char buffer[8192];
        std::set<int> touched;
        bool overflow = false;
        for (;;) {
            const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // The descriptor is non-blocking: the loop drains the queue until read reports that it
            // is empty.
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0) overflow = true;
                if (event->wd >= 0) touched.insert(event->wd);
                // Events vary in size: a name of len bytes, padding included, follows each header.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (overflow || !touched.empty()) note_changes(touched, overflow);
    }

    void take_readable(int fd) {
        std::vector<std::pair<PostAfter, Held>> released;
        {
            const std::lock_guard lock(mutex);
            const auto found = readables.find(fd);
            // The destructor may have taken the entry after epoll reported it.
            if (found == readables.end()) return;
            (void)::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
            // The wait is over before the task is posted, so the task can register the same
            // descriptor anew.
            released.emplace_back(std::move(found->second.executor),
                                  Held{Clock::now(), std::move(found->second.task)});
            readables.erase(found);
        }
        hand_on(released);
    }

    void run() {
        epoll_event events[16];
        for (;;) {
            const int ready = ::epoll_wait(epoll_fd, events, 16, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                write_stderr_line("change watch: cannot wait (" +
                                  std::system_category().message(errno) + ")");
                return;
            }
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kStopTag) return;
                if (tag == kInotifyTag) {
                    read_inotify();
                } else {
                    take_readable(static_cast<int>(tag - kFirstDescriptorTag));
                }
            }
        }
    }
};

NativeChangeWatch::NativeChangeWatch() : state_(std::make_shared<State>()) {
    const auto fail = [](const char* what) {
        // Reads errno, so it must follow the failed call directly. The descriptors opened so far
        // are closed by ~State.
        throw std::system_error(errno, std::system_category(), what);
    };
    state_->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->inotify_fd < 0) fail("change watch inotify");
    state_->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (state_->epoll_fd < 0) fail("change watch epoll");
    state_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stop_fd < 0) fail("change watch eventfd");
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    epoll_event changes{};
    changes.events = EPOLLIN;
    changes.data.u64 = kInotifyTag;
    if (::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->stop_fd, &stop) != 0 ||
        ::epoll_ctl(state_->epoll_fd, EPOLL_CTL_ADD, state_->inotify_fd, &changes) != 0)
        fail("change watch epoll_ctl");
    // Started last, when all descriptors are in place. The thread owns a share of State rather
    // than using this object.
    thread_ = start_thread("tl-change-watch", [state = state_] {
        try {
            state->run();
        } catch (...) {
            write_stderr_line("change watch: thread failed");
        }
        // Nothing is held from here on: what waits goes on now, as if it had changed.
        std::vector<std::pair<PostAfter, Held>> released;
        {
            const std::lock_guard lock(state->mutex);
            // From here gates stop holding tasks, also when run() ended through an error;
            // otherwise tasks would wait for changes that nobody reads.
            state->stopped = true;
            for (const auto& weak : state->gates) {
                if (const auto gate = weak.lock()) {
                    for (Held& held : gate->held)
                        released.emplace_back(gate->executor, std::move(held));
                    gate->held.clear();
                }
            }
        }
        hand_on(released);
    });
}

NativeChangeWatch::~NativeChangeWatch() {
    std::map<int, Readable> dropped;
    std::vector<Held> held;
    {
        const std::lock_guard lock(state_->mutex);
        // Waiting tasks are dropped, not run. Emptying the gates first leaves the ending thread
        // nothing to pass on.
        state_->stopped = true;
        dropped.swap(state_->readables);
        for (const auto& weak : state_->gates) {
            if (const auto gate = weak.lock()) {
                for (Held& one : gate->held) held.push_back(std::move(one));
                gate->held.clear();
            }
        }
    }
    const std::uint64_t one = 1;
    while (::write(state_->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (thread_.joinable()) thread_.join();
    // The tasks' captures go here, outside the lock.
    dropped.clear();
    held.clear();
}

NativeChangeWatch::PostAfter NativeChangeWatch::gate(std::vector<fs::path> directories,
                                                     PostAfter executor) {
    auto gate = std::make_shared<Gate>();
    gate->directories = std::move(directories);
    gate->executor = executor;
    {
        const std::lock_guard lock(state_->mutex);
        // Once stopped, the gate goes unwatched and its function passes everything through.
        if (!state_->stopped) {
            state_->watch_locked(*gate);
            state_->gates.push_back(gate);
        }
    }
    // The returned function shares ownership of State, so it can still be called after the watch
    // is gone and then posts directly.
    return [state = state_, gate](std::chrono::milliseconds delay, std::function<void()> task) {
        {
            std::unique_lock lock(state->mutex);
            // A task without delay is never held, and it too marks the directories as looked at.
            if (delay.count() > 0 && !state->stopped && !gate->changed) {
                // Held for longer than the delay if nothing changes. With a delay of 500 ms, a
                // change after 200 ms posts it with 300 left, one after 700 ms with none.
                gate->held.push_back(Held{Clock::now() + delay, std::move(task)});
                return true;
            }
            // What changes from here on comes after the task's look.
            gate->changed = false;
        }
        return gate->executor(delay, std::move(task));
    };
}

bool NativeChangeWatch::post_when_readable(int fd, PostAfter executor, std::function<void()> task) {
    if (fd < 0 || !executor || !task) return false;
    Readable replaced;  // released outside the lock
    // Held until the entry is stored: an event arriving at once makes take_readable wait for the
    // lock rather than miss the task.
    const std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    epoll_event event{};
    // One-shot: reported once, then silent until armed again.
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = static_cast<std::uint64_t>(fd) + kFirstDescriptorTag;
    const auto known = state_->readables.find(fd);
    // A descriptor already waited for is re-armed and its task replaced; if epoll refuses, the
    // stored entry stays as it was.
    if (::epoll_ctl(state_->epoll_fd,
                    known != state_->readables.end() ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd,
                    &event) != 0)
        return false;
    if (known != state_->readables.end()) replaced = std::move(known->second);
    state_->readables[fd] = Readable{std::move(executor), std::move(task)};
    return true;
}

}  // namespace Tesselink::Linux
