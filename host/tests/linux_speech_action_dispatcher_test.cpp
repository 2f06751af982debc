#include "host/linux_speech_action_dispatcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/runtime_endpoint.h"
#include "host/tests/health_test_loop.h"

namespace Tesselink::Linux {
namespace {

using Testing::ScopedRuntimeDirectory;

// The service program's socket: accepts connections and reads each to its end.
class ServiceListener {
public:
    explicit ServiceListener(int backlog = 64) {
        const auto path = runtime_endpoint_path(kServiceEndpoint);
        if (!path) return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path->data(), path->size());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ServiceListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool listening() const { return fd_ >= 0; }

    // The bytes of the next connection until its writer shut down; none when no
    // connection came within `timeout_ms`.
    std::optional<std::string> next_line(int timeout_ms = 10000) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) != 1) return std::nullopt;
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return std::nullopt;
        std::string bytes;
        char buffer[256];
        for (;;) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1) break;
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(connection);
        return bytes;
    }

private:
    int fd_ = -1;
};

TEST(SpeechActionLine, HasALineForCodesTwelveToSeventeenOnly) {
    struct Case {
        std::uint32_t code;
        std::optional<std::string_view> line;
    };
    const Case cases[] = {
        {11, std::nullopt},      {12, "OPEN_TOUCH_KEYBOARD_26"},
        {13, "SPEECH_TOGGLE\n"}, {14, "SPEECH_BEGIN\n"},
        {15, "SPEECH_END\n"},    {16, "SPEECH_PREPARE\n"},
        {17, "SPEECH_CANCEL\n"}, {18, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(speech_action_line(c.code), c.line);
    }
}

TEST(LinuxSpeechActionDispatcher, DeliversEachActionInOrderOverItsOwnConnection) {
    const ScopedRuntimeDirectory runtime;
    ServiceListener listener;
    ASSERT_TRUE(listener.listening());
    LinuxSpeechActionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.start());
    EXPECT_TRUE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_TRUE(dispatcher.dispatch(12));
    EXPECT_TRUE(dispatcher.dismiss_error());
    EXPECT_TRUE(dispatcher.dispatch(17));
    EXPECT_EQ(listener.next_line(), "SPEECH_TOGGLE\n");
    EXPECT_EQ(listener.next_line(), "OPEN_TOUCH_KEYBOARD_26");
    EXPECT_EQ(listener.next_line(), "SPEECH_DISMISS_ERROR\n");
    EXPECT_EQ(listener.next_line(), "SPEECH_CANCEL\n");
    EXPECT_EQ(listener.next_line(300), std::nullopt);
}

TEST(LinuxSpeechActionDispatcher, RefusesUnknownCodesAndRequestsOutsideStartAndStop) {
    const ScopedRuntimeDirectory runtime;
    ServiceListener listener;
    ASSERT_TRUE(listener.listening());
    LinuxSpeechActionDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_FALSE(dispatcher.dismiss_error());
    ASSERT_TRUE(dispatcher.start());
    EXPECT_FALSE(dispatcher.dispatch(11));
    EXPECT_FALSE(dispatcher.dispatch(18));
    dispatcher.stop();
    dispatcher.stop();
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_EQ(listener.next_line(300), std::nullopt);
    ASSERT_TRUE(dispatcher.start());
    EXPECT_TRUE(dispatcher.dispatch(14));
    EXPECT_EQ(listener.next_line(), "SPEECH_BEGIN\n");
}

TEST(LinuxSpeechActionDispatcher, HoldsAtMostThirtyTwoPendingLines) {
    const ScopedRuntimeDirectory runtime;
    // A listener whose backlog fills keeps the worker waiting on its first
    // connection, so the queue fills behind it.
    ServiceListener listener(0);
    ASSERT_TRUE(listener.listening());
    LinuxSpeechActionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.start());
    int queued = 0;
    while (queued < 64 && dispatcher.dispatch(kSpeechActionToggle)) ++queued;
    // One or two lines may already be with the worker; never more than 32 wait.
    EXPECT_GE(queued, 32);
    EXPECT_LE(queued, 34);
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    ASSERT_EQ(listener.next_line(), "SPEECH_TOGGLE\n");
    bool accepted_again = false;
    for (int attempt = 0; attempt < 200 && !accepted_again; ++attempt) {
        accepted_again = dispatcher.dispatch(kSpeechActionToggle);
        if (!accepted_again) (void)listener.next_line(50);
    }
    EXPECT_TRUE(accepted_again);
}

TEST(SendServiceLine, FailsWithoutAListenerAndWithoutARuntimeDirectory) {
    {
        const ScopedRuntimeDirectory runtime;
        EXPECT_FALSE(send_service_line("SPEECH_TOGGLE\n", 500, 200));
        LinuxSpeechActionDispatcher dispatcher;
        ASSERT_TRUE(dispatcher.start());
        EXPECT_TRUE(dispatcher.dispatch(kSpeechActionToggle));
    }
    const ScopedRuntimeDirectory runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(send_service_line("SPEECH_TOGGLE\n", 500, 200));
}

}  // namespace
}  // namespace Tesselink::Linux
