// read_line over a socketpair fed the input in pieces of sizes drawn from the
// input itself: the lines read, each followed by its line feed, are exactly the
// input up to its last line feed.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "dictionary/daily_phrase_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Ipc = Tesselink::Linux::DailyPhraseIpc;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    Tesselink::Linux::UniqueFd reading(fds[0]);
    std::thread writer([fd = fds[1], data, size] {
        std::uint32_t seed = 2166136261u;
        for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
        std::size_t sent = 0;
        while (sent < size) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t piece = std::min<std::size_t>(size - sent, 1 + (seed >> 16) % 97);
            const ssize_t n = ::send(fd, data + sent, piece, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Ipc::Cancel cancel;
    Ipc::LineBuffer buffer;
    std::string joined;
    while (const auto line = Ipc::read_line(cancel, reading.get(), buffer,
                                            Ipc::Clock::now() + std::chrono::seconds(20))) {
        if (line->find('\n') != std::string::npos) std::abort();
        joined += *line;
        joined += '\n';
    }
    writer.join();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto last = input.rfind('\n');
    if (joined != (last == std::string::npos ? std::string() : input.substr(0, last + 1)))
        std::abort();
    return 0;
}
