/*
 * Runs a separate program with its standard output on a pipe and collects what it reports. The
 * constructor forks, starts a reader thread and waits for the ready line, the end of the stream or
 * ten seconds. The reader fills the path and messages under the mutex, where the accessors copy
 * them out, also after stop(). The reader holds its own share of the state.
 */
#include "tests/peers/service_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/thread_signal_stack.h"
#include "common/unique_fd.h"
#include "tests/peers/service_peer_record.h"

namespace Tesselink::Peers {
namespace {

const char* mode_argument(ServicePeer::Mode mode) {
    switch (mode) {
        case ServicePeer::Mode::normal:
            return "normal";
        case ServicePeer::Mode::never_accepting:
            return "never-accept";
        case ServicePeer::Mode::closing_unread:
            return "close-unread";
        case ServicePeer::Mode::stalling:
            return "stall";
    }
    return "normal";
}

}  // namespace

struct ServicePeer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by mutex.
    std::string path;
    bool ready = false;
    // Also set after a read error or a bad record; messages taken before that remain.
    bool ended = false;  // the record stream ended
    std::vector<Message> messages;

    // Owner's thread only.
    pid_t pid = -1;
    std::thread reader;

    // Reader thread: splits the program's output into the ready line and records.
    void read(Linux::UniqueFd fd) {
        // Bytes not yet used up: a read may end inside a record or hold several, so the rest waits
        // here for the next read.
        std::string stream;
        char buffer[65536];
        bool bad = false;
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            stream.append(buffer, static_cast<std::size_t>(got));
            // Taken after the blocking read, so accessors are not held up while the program is
            // silent.
            const std::lock_guard lock(mutex);
            if (!ready) {
                const auto end = stream.find('\n');
                if (end == std::string::npos) continue;
                if (stream.starts_with(ServicePeerRecord::kReady)) {
                    // The path lies between the prefix and the newline: with a prefix of 6 bytes
                    // and the newline at offset 20, it is the 14 bytes from offset 6.
                    path = stream.substr(ServicePeerRecord::kReady.size(),
                                         end - ServicePeerRecord::kReady.size());
                    ready = true;
                }
                // Records may follow the line in the same read, so it is removed to put them at
                // the front.
                stream.erase(0, end + 1);
            }
            while (auto message = ServicePeerRecord::take_message(stream, bad)) {
                messages.push_back(
                    Message{Clock::time_point(std::chrono::nanoseconds(message->nanoseconds)),
                            std::move(message->bytes)});
            }
            changed.notify_all();
            if (bad) break;
        }
        const std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

ServicePeer::ServicePeer(Options options) : state_(std::make_shared<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    Linux::UniqueFd read_end(fds[0]);
    Linux::UniqueFd write_end(fds[1]);
    const std::string program = TESSELINK_SERVICE_PEER_PROGRAM;
    // These strings are named locals because args keeps only pointers into them, which must last
    // until execv. Building everything before the fork leaves the child no memory to allocate.
    const std::string runtime_dir = options.runtime_dir.string();
    const std::string stall = std::to_string(options.stall.count());
    std::vector<const char*> args{program.c_str(),
                                  "--runtime-dir",
                                  runtime_dir.c_str(),
                                  "--mode",
                                  mode_argument(options.mode),
                                  "--stall-ms",
                                  stall.c_str(),
                                  nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        // The signal mask survives exec, so it is emptied to let the SIGTERM from stop() through.
        // The copy on descriptor 1 loses close-on-exec, while the original pipe ends close at
        // exec.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(write_end.get(), 1);
        ::execv(args[0], const_cast<char* const*>(args.data()));
        ::_exit(127);
    }
    state_->pid = pid;
    // A write end left open here would keep the reader from ever seeing the end of the stream, and
    // stop() would hang in join().
    write_end.reset();
    state_->reader = Linux::start_thread(
        "tl-peer-service",
        [state = state_, fd = std::move(read_end)]() mutable { state->read(std::move(fd)); });
    std::unique_lock lock(state_->mutex);
    // Testing `ended` too cuts the wait short when the program cannot be run: the child exits, the
    // pipe closes and started() stays false.
    state_->changed.wait_for(lock, std::chrono::seconds(10),
                             [&] { return state_->ready || state_->ended; });
}

ServicePeer::~ServicePeer() {
    stop();
}

bool ServicePeer::started() const {
    const std::lock_guard lock(state_->mutex);
    return state_->ready;
}

std::string ServicePeer::path() const {
    const std::lock_guard lock(state_->mutex);
    return state_->path;
}

std::optional<std::vector<ServicePeer::Message>> ServicePeer::wait_for_messages(
    std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->messages.size() >= count; }))
        return std::nullopt;
    // Returns the first `count` messages since the start, even if more came: 2 asked with 5
    // received gives the oldest two.
    return std::vector<Message>(state_->messages.begin(),
                                state_->messages.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<ServicePeer::Message> ServicePeer::messages() const {
    const std::lock_guard lock(state_->mutex);
    return state_->messages;
}

// The program must end before the join, since its exit closes the pipe and lets the reader finish.
// Resetting pid makes a second call, such as the destructor's, harmless.
void ServicePeer::stop() {
    if (state_->pid > 0) {
        ::kill(state_->pid, SIGTERM);
        ::waitpid(state_->pid, nullptr, 0);
        state_->pid = -1;
    }
    if (state_->reader.joinable()) state_->reader.join();
}

}  // namespace Tesselink::Peers
