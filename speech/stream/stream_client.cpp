/*
 * Sends one request at a time over a local Unix socket from a background thread and hands the
 * answer back through the owner's post function. submit numbers a request and parks it in State;
 * run takes it, exchange_once connects, checks the peer, sends the frame and reads lines until the
 * request_id matches, and a posted task calls the completion. cancel raises a generation counter,
 * which makes work stamped with an older value end in a failure reply. An eventfd interrupts
 * socket waits, while the condition variable wakes the idle thread.
 */
#include "speech/stream/stream_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/runtime_endpoint.h"
#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::NativeAsr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveChunk = 8192;
// Bounds one unfinished line: it is tested only while the buffer holds no line feed.
constexpr std::size_t kMaxBufferedBytes = 1048576;
// Counts the bytes of a whole exchange, skipped lines included.
constexpr std::size_t kMaxReceivedBytes = 2097152;
// The 32nd line with another request_id ends the exchange.
constexpr int kMaxForeignLines = 31;

// Pads to at least six digits: 42 gives "000042", while 1234567 keeps its seven.
std::string padded_number(std::uint64_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 6) {
        digits.insert(0, 6 - digits.size(), '0');
    }
    return digits;
}

// Owns one descriptor, so that the many early returns in exchange_once close it. The -1 of a
// failed socket call is accepted and left alone. Copying is off because two owners would close the
// same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

StreamReply failure_reply(bool write_receipt_unknown) {
    StreamReply reply;
    reply.write_receipt_unknown = write_receipt_unknown;
    return reply;
}

struct Client::State : std::enable_shared_from_this<Client::State> {
    struct Pending {
        StreamRequest request;
        Completion completion;
        std::uint64_t generation = 0;
    };

    // Set once at construction.
    Post post;
    std::string socket_name;
    std::string peer_process;
    std::int64_t uid = 0;
    std::int32_t timeout_ms = 0;
    int wake_fd = -1;
    std::thread thread;

    // Guarded by mutex; the client thread never holds it during an exchange.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Pending> pending;
    // Stays true from acceptance until the posted task runs, not just until the reply arrives, so
    // pending never has to hold two requests.
    bool busy = false;
    std::uint64_t next_request_number = 1;

    // Read without the lock by the exchange and its waits.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> running{true};

    // Runs only after ~Client has joined the thread, so no poll is still using wake_fd.
    ~State() {
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }

    // A request stamped 4 turns stale as soon as cancel moves generation to 5.
    [[nodiscard]] bool current(std::uint64_t request_generation) const {
        return running.load() && generation.load() == request_generation;
    }

    // Makes the eventfd readable for the poll in wait_ready. Callers change generation or running
    // first, so that the woken thread sees the new value.
    void signal_wake() const {
        const std::uint64_t one = 1;
        while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void run();
    bool wait_ready(int fd, short events, Clock::time_point deadline,
                    std::uint64_t request_generation) const;
    StreamReply exchange_once(const Pending& pending) const;
};

Client::Client(Post post, ClientConfiguration configuration) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.post = std::move(post);
    state.socket_name = configuration.socket_name.empty()
                            ? "Tesselink_ASR_Stream_v1_" + std::to_string(::getuid())
                            : std::move(configuration.socket_name);
    state.peer_process = std::move(configuration.peer_process);
    state.uid = configuration.uid < 0 ? static_cast<std::int64_t>(::getuid()) : configuration.uid;
    state.timeout_ms = configuration.timeout_ms;
    state.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts last, when the fields it reads are set. Without an eventfd it is not
    // started, and submit then refuses each request because the thread is not joinable.
    if (state.wake_fd >= 0) {
        state.thread = start_thread("tl-asr-stream", [shared = state_] { shared->run(); });
    }
}

Client::~Client() {
    {
        // Changed under the mutex, so that run cannot test its predicate, miss the change and then
        // sleep through notify_all.
        const std::lock_guard lock(state_->mutex);
        state_->running = false;
    }
    ++state_->generation;
    // Interrupts a socket wait, so that the join need not last until the deadline.
    if (state_->wake_fd >= 0) {
        state_->signal_wake();
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

void Client::submit(StreamRequest request, Completion completion) {
    std::unique_lock lock(state_->mutex);
    // The largest number is never given out, since the increment below would wrap to 0.
    if (state_->busy || !state_->thread.joinable() ||
        state_->next_request_number == ~std::uint64_t{0}) {
        // Unlocked first, so that the completion may itself call submit.
        lock.unlock();
        if (completion) {
            completion(failure_reply(false));
        }
        return;
    }
    const std::string id = padded_number(state_->next_request_number++);
    request.request_id.assign(id.begin(), id.end());
    state_->busy = true;
    // The generation is stamped here, so a later cancel also reaches a request the thread has not
    // picked up yet.
    state_->pending =
        State::Pending{std::move(request), std::move(completion), state_->generation.load()};
    lock.unlock();
    state_->wake.notify_one();
}

// Leaves pending and busy alone: the stale request still passes through run, and its completion
// gets the failure reply. If no wait is active, the signal stays in the eventfd until the next
// wait_ready drains it.
void Client::cancel() {
    ++state_->generation;
    if (state_->wake_fd >= 0) {
        state_->signal_wake();
    }
}

void Client::set_next_request_number(std::uint64_t number) {
    const std::lock_guard lock(state_->mutex);
    state_->next_request_number = number;
}

void Client::State::run() {
    for (;;) {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !running.load() || pending.has_value(); });
        if (!running.load()) {
            return;  // an unsent request is dropped without its completion
        }
        Pending request = std::move(*pending);
        pending.reset();
        lock.unlock();

        StreamReply reply = exchange_once(request);
        if (!running.load()) {
            return;
        }
        // The task holds only a weak reference, so one still queued at the owner does not keep
        // State alive.
        const bool posted =
            post && post([weak = weak_from_this(), completion = std::move(request.completion),
                          generation = request.generation, reply = std::move(reply)] {
                const std::shared_ptr<State> state = weak.lock();
                if (!state || !state->running.load()) {
                    return;
                }
                {
                    // Cleared before the completion is called, so that the completion can submit
                    // the next request.
                    const std::lock_guard guard(state->mutex);
                    state->busy = false;
                }
                if (!completion) {
                    return;
                }
                // Tested again because a cancel may come between the reply's arrival and this
                // task.
                completion(state->current(generation) ? reply : failure_reply(false));
            });
        // No task will run to clear busy, so it is cleared here; the completion is not called.
        if (!posted) {
            const std::lock_guard guard(mutex);
            busy = false;
        }
    }
}

// False means cancelled, shut down, out of time or a failed poll. An error or hang-up on fd counts
// as ready, because the caller's next socket call reports it.
bool Client::State::wait_ready(int fd, short events, Clock::time_point deadline,
                               std::uint64_t request_generation) const {
    while (current(request_generation) && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        // The cast drops fractions: with 0.4 ms left, poll would get 0 and the loop would spin;
        // with the added 1 it sleeps.
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            continue;
        }
        // Reading resets the counter; otherwise poll would return at once on each round. The
        // signal may be left over from an earlier cancel, so the generation test below decides,
        // not the signal.
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            while (::read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (!current(request_generation)) {
            return false;
        }
        if ((fds[0].revents & POLLNVAL) != 0) {
            return false;
        }
        if ((fds[0].revents & (events | POLLERR | POLLHUP)) != 0) {
            return true;
        }
    }
    return false;
}

StreamReply Client::State::exchange_once(const Pending& pending) const {
    const StreamRequest& request = pending.request;
    const std::optional<std::string> path = runtime_endpoint_path(socket_name);
    const std::string frame = encode_stream_request(request);
    if (!path || frame.empty() || wake_fd < 0 || timeout_ms < 1 || timeout_ms > 1500 ||
        peer_process.empty() || !current(pending.generation)) {
        return failure_reply(false);
    }
    // Connecting, sending and reading share this deadline, so a slow step leaves less time for the
    // next.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    // Keeps one byte free, so that the zeroed address ends the path with a zero.
    if (socket.fd() < 0 || path->size() > sizeof(address.sun_path) - 1) {
        return failure_reply(false);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            return failure_reply(false);
        }
        int error = 0;
        socklen_t error_size = sizeof error;
        if (!wait_ready(socket.fd(), POLLOUT, deadline, pending.generation) ||
            ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &error_size) != 0 ||
            error != 0) {
            return failure_reply(false);
        }
    }

    ucred credentials{};
    socklen_t credentials_size = sizeof credentials;
    // The user and name tests come before the first send, so a peer that fails them gets no byte
    // of the request.
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &credentials, &credentials_size) != 0 ||
        credentials_size != sizeof credentials || credentials.pid <= 0 ||
        static_cast<std::int64_t>(credentials.uid) != uid) {
        return failure_reply(false);
    }
    // The link's own file name: a replaced executable ends in " (deleted)" and fails.
    const std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    std::string name;
    // readlink adds no final zero and cuts silently, so a full 4096 bytes may be a cut path and
    // gives no name. "/usr/bin/fcitx5" gives "fcitx5".
    if (length >= 1 && length <= 4095) {
        const std::string_view whole(target, static_cast<std::size_t>(length));
        const std::size_t slash = whole.rfind('/');
        name = std::string(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
    }
    if (name != peer_process) {
        return failure_reply(false);
    }

    std::size_t sent = 0;
    // send may take only part of the frame, and sent marks where to go on. A failure in this loop
    // leaves the frame incomplete, and decode_stream_frame refuses a frame shorter than its length
    // prefix, hence the false.
    while (sent < frame.size()) {
        if (!current(pending.generation) || Clock::now() >= deadline) {
            return failure_reply(false);
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, which by
        // default ends the process.
        const ssize_t n =
            ::send(socket.fd(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(socket.fd(), POLLOUT, deadline, pending.generation)) {
                return failure_reply(false);
            }
            continue;
        }
        if (n <= 0) {
            return failure_reply(false);
        }
        sent += static_cast<std::size_t>(n);
    }

    // The frame reached the peer: from here an update or end has an unknown effect.
    const bool receipt_unknown = request.op == StreamOp::update || request.op == StreamOp::end;
    std::string buffer;
    std::uint64_t received = 0;
    int skipped = 0;
    for (;;) {
        // Lines already buffered are used up before more is received, since one recv may bring
        // several.
        const std::size_t feed = buffer.find('\n');
        if (feed != std::string::npos) {
            std::optional<StreamReply> reply =
                decode_stream_reply(std::string_view(buffer).substr(0, feed + 1));
            // Only a valid reply with another id is skipped; a line that does not decode ends the
            // exchange.
            if (!reply) {
                return failure_reply(receipt_unknown);
            }
            if (reply->request_id == request.request_id) {
                return std::move(*reply);
            }
            buffer.erase(0, feed + 1);
            if (++skipped > kMaxForeignLines) {
                return failure_reply(receipt_unknown);
            }
            continue;
        }
        if (buffer.size() > kMaxBufferedBytes ||
            !wait_ready(socket.fd(), POLLIN, deadline, pending.generation)) {
            return failure_reply(receipt_unknown);
        }
        char chunk[kReceiveChunk];
        const ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // 0 means the peer closed before a matching line came.
        if (n <= 0) {
            return failure_reply(receipt_unknown);
        }
        received += static_cast<std::uint64_t>(n);
        if (received > kMaxReceivedBytes) {
            return failure_reply(receipt_unknown);
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace Tesselink::Linux::NativeAsr
