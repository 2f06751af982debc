/*
 * Serves line frames to one client at a time over a Unix stream socket, from a single epoll loop
 * that also watches a timer and an eventfd. start takes the lease, binds the socket and registers
 * the descriptors; run then waits and turns events into reads, writes, ticks and deliveries of
 * posted lines. Received bytes gather in a buffer, are cut into frames and go to the handlers,
 * whose replies queue up and leave in gathered writes. A long reply queue pauses reading until the
 * peer catches up. Other threads reach the loop through post and request_stop, which wake it by
 * the eventfd.
 */
#include "common/native_line_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/line_frame.h"
#include "common/lock_file.h"
#include "common/runtime_endpoint.h"

namespace Tesselink::Linux {
namespace {

// These tokens share epoll's data field with the client generations. The generation starts at 3
// and is raised before a client is registered, so the first client carries 4 and none can be
// mistaken for a fixed token.
constexpr std::uint64_t kListenToken = 1;
constexpr std::uint64_t kEventToken = 2;
constexpr std::uint64_t kTimerToken = 3;
constexpr std::uint64_t kFirstGeneration = 3;

// The limits down to kSendPasses bound the work done in one go, so that a busy peer or poster
// cannot keep the loop from its other descriptors.
constexpr int kFrameBudget = 16;
constexpr int kPostedPerWake = 16;
constexpr int kReceivePasses = 16;
constexpr int kSendPasses = 16;
constexpr std::size_t kGatherEntries = 64;  // queued frames handed to one sendmsg
constexpr std::size_t kReceiveChunk = 8192;
constexpr int kMaxEvents = 8;
constexpr int kListenBacklog = 8;

// 0x20000 bytes are 65536 UTF-16 units, so one line of the greatest length uses up the whole byte
// allowance, while short lines run into the count of 32 first.
constexpr std::size_t kMaxPostedLines = 32;
constexpr std::size_t kMaxPostedBytes = 0x20000;
constexpr std::size_t kMaxPostedUnits = 65536;
// Leaves one byte of sun_path for the terminating NUL.
constexpr std::size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void signal_eventfd(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // Writes add up in the eventfd's counter, so several signals before the next read make one
    // wake. An error other than EINTR ends the loop; a full counter is already readable.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Same user, another process and, when a name is expected, that executable.
bool peer_is_trusted(int fd, const std::string& expected_name) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return false;
    }
    if (credentials.uid != ::geteuid()) return false;
    if (credentials.pid <= 0 || credentials.pid == ::getpid()) return false;
    if (expected_name.empty()) return true;

    const std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length < 1) return false;
    // readlink writes no terminator, so the length comes from its result. A target of /opt/a/tool
    // is compared as "tool".
    const std::string_view text(target, static_cast<std::size_t>(length));
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    return name == expected_name;
}

bool options_acceptable(const NativeLineServer::Options& options) {
    return options.tick_interval_ms >= 0 && options.stall_limit_ms >= 1 &&
           options.max_pending_bytes >= 4 && options.max_pending_bytes <= kMaxNormalFrameBytes &&
           options.max_pending_frames >= 1 && options.max_pending_frames <= 256;
}

// 1,500,000,000 ns become 1 s and 500,000,000 ns; timespec needs the second part below one second.
timespec to_timespec(std::int64_t ns) {
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

struct NativeLineServer::State {
    struct Outgoing {
        std::string bytes;
        bool priority = false;
    };

    // The marks round up: a limit of 5 frames gives a mark of 3, a limit of 1 gives 1. They are at
    // least 1 because a mark of 0 would hold back reading even with an empty queue.
    explicit State(Options options_in)
        : options(std::move(options_in)),
          frame_mark(std::max<std::uint64_t>(1, (options.max_pending_frames + 1) / 2)),
          byte_mark(std::max<std::uint64_t>(1, (options.max_pending_bytes + 1) / 2)) {}

    // Set before start, then only read.
    Options options;
    // Half the queue limits: past either, the peer's frames wait unread.
    std::uint64_t frame_mark = 0;
    std::uint64_t byte_mark = 0;
    LockFile lease;
    int listen_fd = -1;
    int epoll_fd = -1;
    int event_fd = -1;
    int timer_fd = -1;
    std::string socket_path;  // as bound; empty before binding
    // Device and inode identify the file this server bound, so the destructor can tell it from a
    // later one at the same path.
    dev_t socket_device = 0;
    ino_t socket_inode = 0;

    // Read and written from any thread.
    std::atomic<bool> stopped{false};

    // Loop thread only.
    int client_fd = -1;
    std::vector<std::uint8_t> receive;  // bytes from receive_start on are unread
    std::size_t receive_start = 0;
    std::deque<Outgoing> outgoing;
    // Bytes of the front frame already written; the frame stays queued until this reaches its
    // size.
    std::size_t front_sent = 0;
    std::uint64_t unsent_normal_bytes = 0;
    // These two mirror the interest registered with epoll, which lets update_watch skip calls that
    // would change nothing.
    bool client_wants_in = true;
    bool client_wants_out = false;
    // When the queue last went above the mark or, above it, last moved.
    std::optional<std::chrono::steady_clock::time_point> stalled_since;
    // What set_deadline last gave the timer (nullopt: disarmed), kept until it fires;
    // unknown before the first call, while only the period may run.
    bool deadline_known = false;
    std::optional<std::chrono::steady_clock::time_point> armed_deadline;
    int dispatch_depth = 0;  // handler calls running; their frames go out together
    bool priority_mode = false;
    // True while a priority frame is queued: send sets it, and consume clears it once the last
    // byte has left.
    bool priority_pending = false;
    int frame_budget = 0;
    std::uint64_t generation = kFirstGeneration;
    Handlers handlers;

    // Posted lines, guarded by posted_mutex.
    std::mutex posted_mutex;
    std::deque<std::u16string> posted;
    std::size_t posted_bytes = 0;

    bool stop() const { return stopped.load(std::memory_order_acquire); }
    bool connected() const { return client_fd >= 0; }
    std::size_t buffered() const { return receive.size() - receive_start; }
    const std::uint8_t* unread() const { return receive.data() + receive_start; }
    // A slow reader slows the exchange: no more of its frames are taken while
    // the answers to earlier ones wait.
    bool above_mark() const {
        return outgoing.size() >= frame_mark || unsent_normal_bytes >= byte_mark;
    }

    // The state is reset before on_disconnected runs, so a send from that handler finds no client
    // and returns false. Calling this without a client just resets the fields and tells nobody.
    void drop_client() {
        const bool was_connected = connected();
        close_fd(client_fd);
        receive.clear();
        receive_start = 0;
        outgoing.clear();
        front_sent = 0;
        unsent_normal_bytes = 0;
        client_wants_in = true;
        client_wants_out = false;
        stalled_since.reset();
        priority_mode = false;
        priority_pending = false;
        if (was_connected && handlers.on_disconnected) dispatch(handlers.on_disconnected);
    }

    // Frames queued by one handler call leave in one write once it returns.
    template <typename Handler, typename... Arguments>
    void dispatch(const Handler& handler, Arguments&&... arguments) {
        // The count goes down even if the handler throws. Handlers can nest, for example
        // on_disconnected inside on_line when a send drops the client; then just the outermost
        // call writes the queue out.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
        };
        {
            const Depth depth(dispatch_depth);
            handler(std::forward<Arguments>(arguments)...);
        }
        if (dispatch_depth == 0 && connected() && !outgoing.empty()) flush();
    }

    // take_frames moves receive_start for each frame and the bytes are shifted once at the end,
    // instead of after every frame.
    void compact_receive() {
        if (receive_start == 0) return;
        receive.erase(receive.begin(),
                      receive.begin() + static_cast<std::ptrdiff_t>(receive_start));
        receive_start = 0;
    }

    // True when the unread bytes start with what taking frames would act on:
    // an invalid header or a complete frame.
    bool frame_work_left() const {
        if (!connected()) return false;
        const FrameHeader header = parse_frame_header(buffered(), unread(), priority_mode);
        if (header.status == FrameStatus::invalid) return true;
        return header.status == FrameStatus::valid &&
               buffered() >= kFrameHeaderBytes + header.length;
    }

    void take_frames() {
        // Every condition is tested again after each handler, since a handler may stop the server,
        // drop the client or queue enough replies to pass the mark.
        while (!stop() && frame_budget >= 1 && connected() && !above_mark()) {
            const FrameHeader header = parse_frame_header(buffered(), unread(), priority_mode);
            if (header.status == FrameStatus::invalid) {
                drop_client();
                return;
            }
            if (header.status == FrameStatus::need_more ||
                buffered() < kFrameHeaderBytes + header.length) {
                break;
            }
            std::optional<std::u16string> line =
                decode_frame_payload(header.length, unread() + kFrameHeaderBytes, header.priority);
            // Must come before the handler runs: a handler that drops the client empties the
            // buffer and sets receive_start to 0, and adding to it afterwards would point past the
            // end.
            receive_start += kFrameHeaderBytes + header.length;
            if (!line) {
                drop_client();
                return;
            }
            --frame_budget;
            if (!stop() && handlers.on_line) dispatch(handlers.on_line, *line);
        }
        // Bytes already in this buffer no longer make the socket readable, so epoll would not
        // report frames left over when the budget ran out. The eventfd signal below brings the
        // loop back to them.
        compact_receive();
        // Above the mark, draining the queue resumes the work instead.
        if (!above_mark() && frame_work_left()) signal_eventfd(event_fd);
    }

    // `hung_up`: the watch reported the peer's end closed, so reading goes on to the
    // end of its bytes. Otherwise a short read took all there was: the level-triggered
    // watch reports the next bytes, and asking again at once would only come back empty.
    void read_client(bool hung_up) {
        std::uint8_t area[kReceiveChunk];
        for (int pass = 0; pass < kReceivePasses; ++pass) {
            if (stop() || frame_budget < 1 || !connected() || above_mark()) return;
            const std::size_t limit = priority_mode ? kMaxPriorityFrameBytes : kMaxNormalFrameBytes;
            // Priority mode may have been switched off with more than a normal
            // frame buffered, so the buffer can exceed the limit.
            if (buffered() >= limit) {
                take_frames();
                if (!connected()) return;
                if (buffered() >= limit) {
                    drop_client();
                    return;
                }
            }
            const std::size_t room = std::min(limit - buffered(), kReceiveChunk);
            const ssize_t n = ::recv(client_fd, area, room, 0);
            if (n > 0) {
                receive.insert(receive.end(), area, area + n);
                take_frames();
                if (!hung_up && static_cast<std::size_t>(n) < room) return;
            } else if (n == 0) {
                drop_client();
                return;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            } else {
                drop_client();
                return;
            }
        }
    }

    bool watch_client(bool want_in, bool want_out) {
        epoll_event event{};
        // EPOLLRDHUP stays in the set while reading is paused, so a peer that closes is still
        // noticed. EPOLL_CTL_MOD replaces the whole registration, so the generation has to be
        // given again.
        event.events = EPOLLRDHUP | (want_in ? EPOLLIN : 0u) | (want_out ? EPOLLOUT : 0u);
        event.data.u64 = generation;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, client_fd, &event) != 0) return false;
        client_wants_in = want_in;
        client_wants_out = want_out;
        return true;
    }

    // Takes `sent` bytes off the front of the queue.
    void consume(std::size_t sent) {
        // With a 10-byte front frame of which 4 bytes are gone, and 8 bytes behind it, `sent` = 9
        // finishes the first frame with 6 and leaves front_sent at 3 in the next. `sent` must not
        // exceed what is queued.
        while (sent > 0) {
            Outgoing& front = outgoing.front();
            const std::size_t part = std::min(sent, front.bytes.size() - front_sent);
            front_sent += part;
            sent -= part;
            if (!front.priority) unsent_normal_bytes -= part;
            if (front_sent == front.bytes.size()) {
                if (front.priority) priority_pending = false;
                outgoing.pop_front();
                front_sent = 0;
            }
        }
    }

    // One gathered write of the queued frames per pass, so the frames of one
    // answer reach the peer together.
    void flush() {
        bool moved = false;
        for (int pass = 0; pass < kSendPasses; ++pass) {
            if (stop() || !connected() || outgoing.empty()) break;
            iovec parts[kGatherEntries];
            std::size_t count = 0;
            for (auto it = outgoing.begin(); it != outgoing.end() && count < kGatherEntries;
                 ++it, ++count) {
                // A part-written frame can only be at the front, so the skip applies to the first
                // entry alone.
                const std::size_t skip = count == 0 ? front_sent : 0;
                parts[count].iov_base = it->bytes.data() + skip;
                parts[count].iov_len = it->bytes.size() - skip;
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, handled below,
            // instead of a SIGPIPE for the process.
            const ssize_t n = ::sendmsg(client_fd, &message, MSG_NOSIGNAL);
            if (n > 0) {
                consume(static_cast<std::size_t>(n));
                moved = true;
            } else if (n == 0) {
                drop_client();
                return;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                drop_client();
                return;
            }
        }
        if (stop() || !connected()) return;
        // Cleared before update_watch, which starts a new stall clock if the queue is still above
        // the mark.
        if (moved) stalled_since.reset();
        update_watch();
    }

    // Reading follows the mark, writing the queue; the stall clock starts when
    // the queue goes above the mark and restarts whenever a byte leaves.
    void update_watch() {
        const bool paused = above_mark();
        if (!paused) {
            stalled_since.reset();
        } else if (!stalled_since) {
            stalled_since = std::chrono::steady_clock::now();
        }
        const bool want_in = !paused;
        // Asked for only while frames wait: a socket with room is writable all the time, and the
        // level-triggered watch would wake the loop without end.
        const bool want_out = !outgoing.empty();
        // Only a change of interest needs a call; the registration is otherwise the same.
        if (want_in == client_wants_in && want_out == client_wants_out) return;
        const bool resumed = want_in && !client_wants_in;
        if (!watch_client(want_in, want_out)) {
            drop_client();
            return;
        }
        // Whole frames may have waited in the buffer while reading was paused.
        if (resumed && frame_work_left()) signal_eventfd(event_fd);
    }

    // A peer that takes nothing while its queue is above the mark is gone.
    void drop_stalled_client(std::chrono::steady_clock::time_point now) {
        if (connected() && stalled_since &&
            now - *stalled_since >= std::chrono::milliseconds(options.stall_limit_ms)) {
            drop_client();
        }
    }

    // Milliseconds the loop may wait before a stalled peer is due to be dropped.
    int wait_timeout() const {
        // -1 lets epoll_wait sleep until an event, as no stall is running.
        if (!connected() || !stalled_since) return -1;
        const auto due = *stalled_since + std::chrono::milliseconds(options.stall_limit_ms);
        // Rounded up, so the loop does not wake a fraction early and spin: 1.2 ms left becomes 2.
        // An overdue stall gives 0, and anything over 60 s is cut to 60 s, after which the loop
        // works out the rest anew.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now())
                .count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }

    void accept_peer() {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!peer_is_trusted(fd, options.peer_executable)) {
            ::close(fd);
            return;
        }
        // No unused token is left for another client, so the server stops rather than let the
        // number wrap onto the fixed tokens.
        if (generation == std::numeric_limits<std::uint64_t>::max()) {
            ::close(fd);
            stopped.store(true, std::memory_order_release);
            signal_eventfd(event_fd);
            return;
        }
        // A newly accepted peer replaces the present one. This runs on_disconnected, which may ask
        // for a stop, hence the test that follows.
        drop_client();
        if (stop()) {
            ::close(fd);
            return;
        }
        client_fd = fd;
        // Events for the previous client may still wait in the batch that run is working through.
        // If it had 4 and this one has 5, an event marked 4 no longer matches and is skipped.
        ++generation;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = generation;
        if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, client_fd, &event) != 0) {
            drop_client();
            return;
        }
        if (!stop() && handlers.on_connected) dispatch(handlers.on_connected);
    }

    void deliver_posted() {
        // After 16 lines, with more waiting, the loop signals itself and returns, so sockets and
        // timer get their turn. The lock covers just the removal from the queue; a handler may
        // therefore call post without deadlock.
        for (int delivered = 0;; ++delivered) {
            std::u16string line;
            {
                std::lock_guard lock(posted_mutex);
                if (posted.empty()) return;
                if (delivered == kPostedPerWake) {
                    if (!stop()) signal_eventfd(event_fd);
                    return;
                }
                line = std::move(posted.front());
                posted.pop_front();
                posted_bytes -= 2 * line.size();
            }
            if (!stop() && handlers.on_posted) dispatch(handlers.on_posted, line);
        }
    }

    void event_work() {
        std::uint64_t count = 0;
        // The read sets the counter back to 0 before the work starts, so a signal raised during
        // the work is kept for the next turn.
        while (::read(event_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        if (connected()) {
            if (frame_budget >= 1) {
                take_frames();
            } else if (!above_mark() && frame_work_left()) {
                // This wake may be the one that taking frames signalled; keep the work alive.
                signal_eventfd(event_fd);
            }
        }
        deliver_posted();
    }

    void timer_work() {
        std::uint64_t count = 0;
        // Without this read the expired timer would stay readable and wake the loop again at once.
        while (::read(timer_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        // A one-shot expiry is spent: the same deadline asked again arms it anew.
        armed_deadline.reset();
        if (!stop() && handlers.on_tick)
            dispatch(handlers.on_tick, std::chrono::steady_clock::now());
    }

    void client_event(std::uint32_t events) {
        // A handler called while reading may drop the client, so the later steps check that the
        // same connection is still there.
        const std::uint64_t token = generation;
        const auto same_client = [&] { return connected() && generation == token; };
        // Reading comes first, so that frames sent just before a hang-up can still reach the
        // handlers, within the limits of read_client; the drop comes last.
        if (events & EPOLLIN) read_client((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        if (!stop() && same_client() && (events & EPOLLOUT)) flush();
        if (same_client() && (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) drop_client();
    }

    bool add_watch(int fd, std::uint64_t token) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
    }

    bool start() {
        if (listen_fd >= 0 || !options_acceptable(options)) return false;
        const std::optional<std::string> path = runtime_endpoint_path(options.endpoint);
        if (!path || path->size() > kMaxSocketPathBytes) return false;
        // Taken before the stale socket is removed, so that the path is touched only with the
        // lease held. The removal in turn has to precede bind, which fails on an existing path.
        if (!lease.try_acquire(*path + ".lease")) return false;
        if (!remove_stale_socket(*path)) return false;

        epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
        event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Descriptors that did open stay in their members, and the destructor closes them. The
        // same holds for the failures below.
        if (epoll_fd < 0 || event_fd < 0 || timer_fd < 0 || listen_fd < 0) return false;

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path->data(), path->size());
        if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        // Set only after bind succeeded, so the destructor never looks for a file that this server
        // did not create.
        socket_path = *path;
        struct stat info {};
        if (::lstat(socket_path.c_str(), &info) != 0) return false;
        socket_device = info.st_dev;
        socket_inode = info.st_ino;
        // Done before listen: until then connections are refused, so no peer gets in under the
        // wider mode that bind may have left.
        if (::chmod(socket_path.c_str(), 0600) != 0) return false;
        if (::listen(listen_fd, kListenBacklog) != 0) return false;

        if (options.tick_interval_ms > 0) {
            // The largest number of milliseconds whose nanoseconds still fit in 64 bits; a longer
            // interval is cut to it instead of overflowing.
            constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
            itimerspec period{};
            period.it_value = to_timespec(std::min(options.tick_interval_ms, kMaxMs) * 1'000'000);
            period.it_interval = period.it_value;
            if (::timerfd_settime(timer_fd, 0, &period, nullptr) != 0) return false;
        }
        return add_watch(listen_fd, kListenToken) && add_watch(event_fd, kEventToken) &&
               add_watch(timer_fd, kTimerToken);
    }

    bool run(Handlers new_handlers) {
        // Refuses to run before start has opened the descriptors.
        if (listen_fd < 0 || epoll_fd < 0) return false;
        handlers = std::move(new_handlers);
        bool result = true;
        epoll_event events[kMaxEvents];
        while (!stop()) {
            const int count = ::epoll_wait(epoll_fd, events, kMaxEvents, wait_timeout());
            if (count < 0) {
                if (errno == EINTR) continue;
                result = false;
                break;
            }
            // One budget for the whole turn: the client event and the eventfd event draw on the
            // same 16 frames.
            frame_budget = kFrameBudget;
            for (int i = 0; i < count && !stop(); ++i) {
                const std::uint64_t token = events[i].data.u64;
                if (token == kListenToken) {
                    accept_peer();
                } else if (token == kEventToken) {
                    event_work();
                } else if (token == kTimerToken) {
                    timer_work();
                } else if (token == generation && connected()) {
                    client_event(events[i].events);
                }
            }
            // After the turn's writes, so a peer that just read is not taken for gone.
            if (!stop()) drop_stalled_client(std::chrono::steady_clock::now());
        }
        // Runs before the handlers are cleared, so a client still connected at the end gets its
        // on_disconnected call. Clearing them then frees whatever they captured.
        drop_client();
        handlers = Handlers{};
        return result;
    }

    bool send(std::u16string_view line) {
        if (stop() || !connected()) return false;
        std::optional<std::string> frame = encode_frame(line, priority_mode);
        if (stop()) return false;
        const bool priority = is_priority_line(line);
        // At most one priority frame waits at a time. Sending the identical one again counts as
        // success without queueing it twice; a different one, or one that could not be encoded,
        // drops the client.
        if (priority && priority_pending) {
            const bool duplicate =
                frame && std::any_of(outgoing.begin(), outgoing.end(), [&](const Outgoing& entry) {
                    return entry.priority && entry.bytes == *frame;
                });
            if (duplicate) return true;
            drop_client();
            return false;
        }
        if (!frame || outgoing.size() >= options.max_pending_frames) {
            drop_client();
            return false;
        }
        if (priority) {
            priority_pending = true;
        } else {
            // Written as a subtraction because unsent_normal_bytes never passes the limit. With a
            // limit of 1000 and 900 unsent, a frame of 100 bytes fits and one of 101 drops the
            // client. Priority frames skip this test but count towards the frame limit above.
            if (options.max_pending_bytes - unsent_normal_bytes < frame->size()) {
                drop_client();
                return false;
            }
            unsent_normal_bytes += frame->size();
        }
        outgoing.push_back(Outgoing{std::move(*frame), priority});
        // Inside a handler the frame waits for the others of its answer, unless
        // the queue is already long enough to be worth writing out now.
        if (dispatch_depth == 0 || above_mark()) flush();
        // The flush may have found the peer gone, so success is read from the connection.
        return connected();
    }

    bool post(std::u16string line) {
        if (line.empty() || line.size() > kMaxPostedUnits || event_fd < 0 || stop()) return false;
        {
            std::lock_guard lock(posted_mutex);
            // The stop flag is tested again under the lock, as it may have been set since the
            // first test. Each unit counts as 2 bytes, so a 100-unit line takes 200.
            if (stop() || posted.size() >= kMaxPostedLines ||
                posted_bytes + 2 * line.size() > kMaxPostedBytes) {
                return false;
            }
            // Counted before the move, which leaves the size of `line` unspecified.
            posted_bytes += 2 * line.size();
            posted.push_back(std::move(line));
        }
        signal_eventfd(event_fd);
        return true;
    }

    bool set_deadline(std::chrono::steady_clock::time_point deadline, bool armed) {
        if (timer_fd < 0 || stop()) return false;
        // Most lines leave the deadline where it was: the timer is not touched then.
        const auto wanted = armed ? std::optional(deadline) : std::nullopt;
        if (deadline_known && armed_deadline == wanted) return true;
        // All zero disarms the timer. The interval is zero in either case, so this call also ends
        // the tick period that start set up.
        itimerspec expiry{};
        if (armed) {
            const std::int64_t remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               deadline - std::chrono::steady_clock::now())
                                               .count();
            // A zero value would disarm the timer, so a deadline that is due or past asks for 1 ns
            // and fires at once.
            expiry.it_value = to_timespec(remaining <= 1 ? 1 : remaining);
        }
        // After a failure the timer's setting counts as unknown, so the next call sets it even for
        // the same deadline.
        deadline_known = ::timerfd_settime(timer_fd, 0, &expiry, nullptr) == 0;
        armed_deadline = wanted;
        return deadline_known;
    }

    ~State() {
        close_fd(client_fd);
        close_fd(listen_fd);
        close_fd(timer_fd);
        close_fd(event_fd);
        close_fd(epoll_fd);
        if (!socket_path.empty()) {
            struct stat info {};
            // Another file may have taken the path since; it is removed only if device and inode
            // are those recorded at bind.
            if (::lstat(socket_path.c_str(), &info) == 0 && info.st_dev == socket_device &&
                info.st_ino == socket_inode) {
                ::unlink(socket_path.c_str());
            }
        }
        // Released last, so the next holder of the lease does not meet this server's cleanup of
        // the socket path.
        lease.release();
    }
};

NativeLineServer::NativeLineServer(Options options)
    : state_(std::make_unique<State>(std::move(options))) {}

NativeLineServer::~NativeLineServer() = default;

bool NativeLineServer::start() {
    return state_->start();
}
bool NativeLineServer::run(Handlers handlers) {
    return state_->run(std::move(handlers));
}
bool NativeLineServer::post(std::u16string line) {
    return state_->post(std::move(line));
}

void NativeLineServer::request_stop() {
    // The flag is set before the signal, so the loop finds it when the signal wakes it.
    state_->stopped.exchange(true, std::memory_order_acq_rel);
    signal_eventfd(state_->event_fd);
}

bool NativeLineServer::has_unread_input() const {
    const State& s = *state_;
    // Above the mark the answer is false even with bytes waiting, because they would not be taken
    // yet.
    if (!s.connected() || s.above_mark()) return false;
    // Any buffered byte counts, even the start of a frame that is not complete.
    if (s.buffered() > 0) return true;
    int waiting = 0;
    return ::ioctl(s.client_fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool NativeLineServer::stop_requested() const {
    return state_->stop();
}
bool NativeLineServer::send(std::u16string_view line) {
    return state_->send(line);
}
void NativeLineServer::flush() {
    // Writes at once, even inside a handler, where send would otherwise hold the frames until the
    // handler returns.
    if (state_->connected() && !state_->outgoing.empty()) state_->flush();
}
void NativeLineServer::drop_client() {
    // What a handler sent before dropping the peer leaves as it would have unbatched.
    flush();
    // If the flush already lost the client, this finds none and on_disconnected does not run a
    // second time.
    state_->drop_client();
}

void NativeLineServer::enable_priority(bool on) {
    // Takes effect only while a client is connected, and drop_client switches it off, so it has to
    // be enabled anew for each connection.
    state_->priority_mode = on && state_->options.allow_priority && state_->connected();
}

bool NativeLineServer::set_deadline(std::chrono::steady_clock::time_point deadline, bool armed) {
    return state_->set_deadline(deadline, armed);
}

}  // namespace Tesselink::Linux
