/*
 * Sends a finished reply to standard output, coping with short writes and a full non-blocking
 * pipe. The deadline is set once, after the hook has run, and is looked at only when a write would
 * block, so progress does not extend it.
 */
#include "resolver/reply_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "resolver/library_loader.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr int kPollMilliseconds = 10;
constexpr std::chrono::seconds kBlockedBudget{1};

}  // namespace

bool write_reply(const char* bytes, std::size_t length) {
    run_reply_hook();
    const auto give_up = std::chrono::steady_clock::now() + kBlockedBudget;
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (std::chrono::steady_clock::now() > give_up) return false;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        // Ready, timed out or interrupted, the loop goes back to write, which settles what happens
        // next.
        if (::poll(&out, 1, kPollMilliseconds) < 0 && errno != EINTR) return false;
    }
    return true;
}

}  // namespace Tesselink::Linux::Resolver
