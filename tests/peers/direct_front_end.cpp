/*
 * Takes an open connection from another process and then talks over it directly. take_over()
 * listens on a Unix socket, tells the peer to pass its descriptor there and waits for the peer to
 * exit. After that frame() turns text into wire bytes, write_bytes() sends them, and read_line()
 * feeds what arrives to a frame reader until a whole line comes out.
 */
#include "tests/peers/direct_front_end.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/line_frame.h"
#include "common/utf8.h"
#include "tests/peers/front_end_peer_process.h"

namespace Tesselink::Peers {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHandOverPatience = std::chrono::seconds(20);
constexpr std::string_view kHandedOver = "handed-over";  // the fcitx5 peer's word for it

void report(const std::string& what) {
    const std::string line = "direct front end: " + what + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Never negative, because poll() takes a negative timeout as waiting forever; a deadline already
// past gives 0, a mere look.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The descriptor that came with one byte on `fd`, or -1.
int receive_descriptor(int fd) {
    char byte = 0;
    iovec part{&byte, 1};
    // Room for exactly one descriptor, aligned because the kernel writes a cmsghdr at its start.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = 0;
    while ((n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    // Anything but a single passed descriptor is turned down, as the copy below reads exactly one
    // int.
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int))) {
        return -1;
    }
    int received = -1;
    std::memcpy(&received, CMSG_DATA(header), sizeof received);
    return received;
}

}  // namespace

std::optional<DirectFrontEnd> DirectFrontEnd::take_over(FrontEndPeerProcess& peer,
                                                        const std::string& directory) {
    const std::string path = directory + "/hand-over";
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        report("hand-over path too long: " + path);
        return std::nullopt;
    }
    const Linux::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    // A file left at this path would make bind() fail, hence the unlink before it.
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        report("cannot listen at " + path + " (" + std::strerror(errno) + ")");
        return std::nullopt;
    }
    // One deadline covers both waits: if the peer takes 15 seconds to hand over, 5 remain for its
    // exit.
    const auto deadline = Clock::now() + kHandOverPatience;
    std::optional<DirectFrontEnd> taken;
    // The peer says it is done only once the descriptor waits on the listener;
    // lines from the host it printed before that are skipped.
    bool handed = peer.command("hand-over " + path);
    while (handed) {
        const auto line = peer.read_line(std::chrono::milliseconds(remaining_ms(deadline)));
        if (!line) handed = false;
        if (line == kHandedOver) break;
    }
    pollfd entry{listener.get(), POLLIN, 0};
    // No waiting is needed: the peer's word has been read, so its connection is already queued.
    if (handed && ::poll(&entry, 1, 0) == 1) {
        const Linux::UniqueFd carrier(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const int fd = carrier.valid() ? receive_descriptor(carrier.get()) : -1;
        if (fd >= 0) taken = DirectFrontEnd(Linux::UniqueFd(fd));
    }
    ::unlink(path.c_str());
    const auto status = peer.wait_exit(std::chrono::milliseconds(remaining_ms(deadline)));
    // A clean exit is required as well, since a peer still running could hold its own copy of the
    // descriptor and read from the same stream.
    if (!taken || status != 0) {
        report("the peer did not hand its connection over");
        return std::nullopt;
    }
    return taken;
}

// Gives an empty string when the line cannot be encoded, which write_bytes() then reports as a
// failure.
std::string DirectFrontEnd::frame(std::string_view line) {
    const std::u16string units = Storage::decode_utf8_lossy(line, false);
    return Linux::encode_frame(units, Linux::is_priority_line(units)).value_or(std::string());
}

// Sends the whole text across partial sends; false may therefore come after some bytes have gone
// out. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool DirectFrontEnd::write_bytes(std::string_view bytes) const {
    if (bytes.empty()) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> DirectFrontEnd::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::u16string line;
    for (;;) {
        // Buffered frames come first, so one read holding three lines serves three calls without
        // touching the socket, even with a timeout of 0.
        switch (reader_.next(line)) {
            case FrameReader::Status::line:
                return Storage::encode_utf8(line);
            case FrameReader::Status::broken:
                report("the server sent a broken frame");
                return std::nullopt;
            case FrameReader::Status::need_more:
                break;
        }
        // Checked only after the reader has run dry, so lines that arrived before the close are
        // still delivered.
        if (closed_) return std::nullopt;
        pollfd entry{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return std::nullopt;
        char chunk[65536];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            closed_ = true;
            continue;
        }
        reader_.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
}

}  // namespace Tesselink::Peers
