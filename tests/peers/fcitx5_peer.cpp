// A stand-in for the fcitx5 front end: connects to the host's line server and
// exchanges frames, driven by commands given as arguments and then on standard
// input, one per line. Every line the host sends is printed on standard output
// (UTF-8, one per line).
//
//   fcitx5 [--socket PATH] [COMMAND...]
//
//   send TEXT            one normal frame
//   send-priority TEXT   one priority frame (priority lines only)
//   burst N TEXT         N normal frames "TEXT1".."TEXTN", written at once
//   raw HEX              the bytes given in hexadecimal, as they are
//   pause | resume       stop or start reading from the host
//   drain                wait until the host has read everything sent
//   unread               print "unread N": bytes from the host not read yet
//   echo TEXT            print TEXT (shows that earlier commands are done)
//   keep-alive MS        as a real front end does, send "NATIVE_PING" whenever
//                        nothing was sent for MS milliseconds (0: never); the
//                        host's "NATIVE_PONG" to those is not printed, so what
//                        a test reads is only what its own commands caused
//   hand-over PATH       pass the connection to the Unix socket listening at
//                        PATH (one byte with the descriptor), print
//                        "handed-over" and exit; refused while part of a frame
//                        from the host is buffered
//   quit                 close the connection and exit
//
//   fcitx5 --speech-stream SCRIPT
//
// serves the speech stream instead (tests/peers/speech_stream_server.h).
//
// Without --socket the path is the runtime endpoint of "Tesselink_ime_v1".
// Exit status: 0 when the host closed the connection or after quit, 1 when
// connecting or a command failed, 2 when the host sent a broken frame.
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_frame.h"
#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "tests/peers/frame_reader.h"
#include "tests/peers/speech_stream_server.h"

namespace {

using Tesselink::Peers::FrameReader;

constexpr int kExitClosed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBrokenFrame = 2;
constexpr auto kDrainTimeout = std::chrono::seconds(10);
constexpr std::string_view kHandedOver = "handed-over";
constexpr std::string_view kPing = "NATIVE_PING";

void fail(const std::string& message) {
    const std::string line = "fcitx5: " + message + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void print_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> parse_hex(std::string_view text) {
    std::string bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (error != std::errc() || end != digits.data() + i + 2) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::optional<std::string> frame_of(std::string_view text, bool priority) {
    const std::u16string line = Tesselink::Storage::decode_utf8_lossy(text, false);
    if (Tesselink::Linux::is_priority_line(line) != priority) return std::nullopt;
    return Tesselink::Linux::encode_frame(line, priority);
}

class Peer {
public:
    explicit Peer(int socket_fd) : socket_fd_(socket_fd) {}

    // Runs one command; false when it was malformed or could not be carried out.
    bool run_command(std::string_view line) {
        const std::size_t space = line.find(' ');
        const std::string_view verb = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
        if (verb == "send" || verb == "send-priority") {
            const auto frame = frame_of(rest, verb == "send-priority");
            if (!frame) return refuse("cannot frame line for " + std::string(verb));
            if (rest == kPing) pings_.push_back(false);
            return transmit(*frame);
        }
        if (verb == "burst") {
            const std::size_t gap = rest.find(' ');
            unsigned count = 0;
            const std::string_view number = rest.substr(0, gap);
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), count);
            if (error != std::errc() || end != number.data() + number.size() ||
                gap == std::string_view::npos) {
                return refuse("burst needs a count and a text");
            }
            std::string frames;
            for (unsigned i = 1; i <= count; ++i) {
                const auto frame =
                    frame_of(std::string(rest.substr(gap + 1)) + std::to_string(i), false);
                if (!frame) return refuse("cannot frame burst line");
                frames += *frame;
            }
            return transmit(frames);
        }
        if (verb == "raw") {
            const auto bytes = parse_hex(rest);
            if (!bytes) return refuse("raw needs hexadecimal bytes");
            return transmit(*bytes);
        }
        if (verb == "pause" || verb == "resume") {
            reading_ = verb == "resume";
            return true;
        }
        if (verb == "drain") return drain();
        if (verb == "unread") {
            int unread = 0;
            if (::ioctl(socket_fd_, FIONREAD, &unread) != 0)
                return refuse("cannot count unread bytes");
            print_line("unread " + std::to_string(unread));
            return true;
        }
        if (verb == "keep-alive") {
            unsigned milliseconds = 0;
            const auto [end, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), milliseconds);
            if (error != std::errc() || end != rest.data() + rest.size())
                return refuse("keep-alive needs milliseconds");
            keep_alive_ = std::chrono::milliseconds(milliseconds);
            return true;
        }
        if (verb == "echo") {
            print_line(rest);
            return true;
        }
        if (verb == "hand-over") {
            if (reader_.buffered() != 0) return refuse("a frame from the host is half read");
            if (!hand_over(std::string(rest))) return false;
            print_line(kHandedOver);
            quit_ = true;
            return true;
        }
        if (verb == "quit") {
            quit_ = true;
            return true;
        }
        return refuse("unknown command: " + std::string(verb));
    }

    // Commands from standard input and lines from the host until the host
    // closes, quit, or a failure.
    int serve() {
        if (quit_) return kExitClosed;
        std::string input;
        bool input_open = true;
        for (;;) {
            pollfd watch[2] = {{input_open ? STDIN_FILENO : -1, POLLIN, 0},
                               {reading_ ? socket_fd_ : -1, POLLIN, 0}};
            if (::poll(watch, 2, keep_alive_wait()) < 0) {
                if (errno == EINTR) continue;
                fail(std::string("cannot wait: ") + std::strerror(errno));
                return kExitFailed;
            }
            if (keep_alive_due()) {
                const auto frame = frame_of(kPing, false);
                pings_.push_back(true);
                (void)transmit(*frame);
            }
            if (watch[1].revents != 0) {
                const std::optional<int> ended = read_host();
                if (ended) return *ended;
            }
            if (watch[0].revents != 0) {
                char chunk[4096];
                const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    input_open = false;
                    reading_ = true;  // no command can resume reading any more
                    continue;
                }
                input.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
                    const std::string line = input.substr(0, end);
                    input.erase(0, end + 1);
                    if (line.empty()) continue;
                    if (!run_command(line)) return kExitFailed;
                    if (quit_) return kExitClosed;
                }
            }
        }
    }

private:
    bool refuse(const std::string& why) {
        fail(why);
        return false;
    }

    // Milliseconds until the next keep-alive ping is due, -1 for none.
    [[nodiscard]] int keep_alive_wait() const {
        if (keep_alive_.count() == 0) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            last_sent_ + keep_alive_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    [[nodiscard]] bool keep_alive_due() const {
        return keep_alive_.count() != 0 &&
               std::chrono::steady_clock::now() >= last_sent_ + keep_alive_;
    }

    // A host that has gone away is not the peer's failure: the connection's end
    // is reported when reading reaches it.
    bool transmit(std::string_view bytes) {
        last_sent_ = std::chrono::steady_clock::now();
        if (!write_all(socket_fd_, bytes))
            fail(std::string("host closed while sending: ") + std::strerror(errno));
        return true;
    }

    // The kernel counts sent bytes until the receiver has taken them.
    bool drain() {
        const auto deadline = std::chrono::steady_clock::now() + kDrainTimeout;
        for (;;) {
            int unread = 0;
            if (::ioctl(socket_fd_, SIOCOUTQ, &unread) != 0) {
                return refuse(std::string("cannot see the send queue (") + std::strerror(errno) +
                              ")");
            }
            if (unread == 0) return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return refuse("the host does not read");
            ::poll(nullptr, 0, 1);
        }
    }

    // The receiver's copy keeps the connection open after this process exits:
    // the host checked who connected when it accepted, and never again.
    bool hand_over(const std::string& path) {
        sockaddr_un address{};
        if (path.empty() || path.size() >= sizeof address.sun_path)
            return refuse("hand-over needs a socket path");
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return refuse(std::string("cannot create socket (") + std::strerror(errno) + ")");
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (ok) {
            char byte = 'h';
            iovec part{&byte, 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &socket_fd_, sizeof(int));
            ok = ::sendmsg(fd, &message, MSG_NOSIGNAL) == 1;
        }
        const int saved = errno;
        ::close(fd);
        if (!ok) return refuse("cannot hand over to " + path + " (" + std::strerror(saved) + ")");
        return true;
    }

    // Exit status once the connection has ended, otherwise none.
    std::optional<int> read_host() {
        char chunk[65536];
        const ssize_t n = ::recv(socket_fd_, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
        if (n <= 0) {
            if (reader_.buffered() != 0) fail("host closed inside a frame");
            return kExitClosed;
        }
        reader_.append(std::string_view(chunk, static_cast<std::size_t>(n)));
        std::u16string line;
        for (;;) {
            const FrameReader::Status status = reader_.next(line);
            if (status == FrameReader::Status::need_more) return std::nullopt;
            if (status == FrameReader::Status::broken) {
                fail("host sent a broken frame");
                return kExitBrokenFrame;
            }
            // The host answers pings in order: a pong is the keep-alive's when the
            // oldest unanswered ping was.
            if (line == u"NATIVE_PONG" && !pings_.empty()) {
                const bool ours = pings_.front();
                pings_.pop_front();
                if (ours) continue;
            }
            print_line(Tesselink::Storage::encode_utf8(line));
        }
    }

    int socket_fd_;
    FrameReader reader_;
    bool reading_ = true;
    bool quit_ = false;
    std::chrono::milliseconds keep_alive_{0};
    std::chrono::steady_clock::time_point last_sent_ = std::chrono::steady_clock::now();
    // Who sent each ping the host has not answered yet: true for the keep-alive.
    std::deque<bool> pings_;
};

int connect_to(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        fail("socket path too long: " + path);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(std::string("cannot create socket (") + std::strerror(errno) + ")");
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot connect: " + path + " (" + std::strerror(errno) + ")");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--speech-stream") {
        return Tesselink::Peers::serve_speech_stream(argv[2]);
    }
    std::vector<std::string> commands;
    std::optional<std::string> path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--socket" && i + 1 < argc) {
            path = argv[++i];
        } else {
            commands.emplace_back(argument);
        }
    }
    if (!path) path = Tesselink::Linux::runtime_endpoint_path(Tesselink::Linux::kFrontEndEndpoint);
    if (!path) {
        fail("no runtime endpoint path (XDG_RUNTIME_DIR unusable)");
        return kExitFailed;
    }
    const int fd = connect_to(*path);
    if (fd < 0) return kExitFailed;
    Peer peer(fd);
    for (const auto& command : commands) {
        if (!peer.run_command(command)) return kExitFailed;
    }
    const int status = peer.serve();
    ::close(fd);
    return status;
}
