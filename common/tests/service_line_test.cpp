#include "common/service_line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/runtime_endpoint.h"
#include "common/unique_fd.h"
#include "tests/peers/service_peer.h"
#include "tests/support/private_runtime_dir.h"

namespace Tesselink::Linux {
namespace {

using Clock = std::chrono::steady_clock;
using Peers::ServicePeer;
using std::chrono::milliseconds;

// What listens on the service endpoint while a case sends.
enum class Service {
    none,            // no socket file
    no_runtime_dir,  // XDG_RUNTIME_DIR unset
    stale_socket,    // a socket file nobody listens on any more
    normal,          // the double, reading everything
    full_backlog,    // the double, never accepting
    closing_unread,  // the double, closing each connection unread
    stalling,        // the double, reading nothing for longer than the send budget
};

// Leaves a socket file behind, as a service that died without cleaning up does.
bool leave_stale_socket() {
    const auto path = runtime_endpoint_path(kServiceEndpoint);
    if (!path) return false;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path->data(), path->size());
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd.get(), 1) == 0;
}

// Larger than every socket buffer on the way, so a peer that does not read leaves
// the sender waiting for room.
std::string larger_than_socket_buffers() {
    return std::string(8 << 20, 'x');
}

TEST(SendServiceLine, DeliversWholeMessagesAndFailsWithinItsBudgets) {
    // A peer that closes its end must not kill the sender with SIGPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const std::string event = "VEMO_EVENT:" + std::string(2048, 'e');
    struct Case {
        const char* name;
        Service service;
        std::string message;
        bool delivered;
        milliseconds at_least;  // how long a failure must have waited for its deadline
    };
    const Case cases[] = {
        {"active line", Service::normal, "ASR_SESSION_ACTIVE:1\n", true, milliseconds(0)},
        {"inactive line", Service::normal, "ASR_SESSION_ACTIVE:0\n", true, milliseconds(0)},
        {"largest usage event", Service::normal, event, true, milliseconds(0)},
        {"empty message", Service::normal, "", true, milliseconds(0)},
        {"no runtime directory", Service::no_runtime_dir, "ASR_SESSION_ACTIVE:1\n", false,
         milliseconds(0)},
        {"no socket file", Service::none, "ASR_SESSION_ACTIVE:1\n", false, milliseconds(0)},
        {"stale socket file", Service::stale_socket, "ASR_SESSION_ACTIVE:1\n", false,
         milliseconds(0)},
        {"full backlog", Service::full_backlog, "ASR_SESSION_ACTIVE:1\n", false, milliseconds(0)},
        {"closed unread", Service::closing_unread, larger_than_socket_buffers(), false,
         milliseconds(0)},
        {"never read", Service::stalling, larger_than_socket_buffers(), false, milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::PrivateRuntimeDir runtime;
        std::unique_ptr<ServicePeer> peer;
        switch (c.service) {
            case Service::none:
                break;
            case Service::no_runtime_dir:
                ::unsetenv("XDG_RUNTIME_DIR");
                break;
            case Service::stale_socket:
                ASSERT_TRUE(leave_stale_socket());
                break;
            case Service::normal:
            case Service::full_backlog:
            case Service::closing_unread:
            case Service::stalling: {
                const auto mode =
                    c.service == Service::normal           ? ServicePeer::Mode::normal
                    : c.service == Service::full_backlog   ? ServicePeer::Mode::never_accepting
                    : c.service == Service::closing_unread ? ServicePeer::Mode::closing_unread
                                                           : ServicePeer::Mode::stalling;
                peer = std::make_unique<ServicePeer>(
                    ServicePeer::Options{runtime.path(), mode, std::chrono::seconds(30)});
                ASSERT_TRUE(peer->started());
                break;
            }
        }

        const auto began = Clock::now();
        EXPECT_EQ(send_service_line(c.message, 100, 100), c.delivered);
        const auto took = Clock::now() - began;
        // 100 ms to connect and 100 ms to send, with room for a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_GE(took, c.at_least);

        if (c.delivered) {
            const auto messages = peer->wait_for_messages(1);
            ASSERT_TRUE(messages);
            EXPECT_EQ(messages->front().bytes.size(), c.message.size());
            EXPECT_EQ(messages->front().bytes, c.message);
        }
        if (peer) peer->stop();
        if (c.service == Service::full_backlog || c.service == Service::closing_unread) {
            EXPECT_TRUE(peer->messages().empty());
        }
    }
    std::signal(SIGPIPE, previous);
}

TEST(SendServiceLine, GivesEveryMessageItsOwnConnectionInOrder) {
    const Testing::PrivateRuntimeDir runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    const std::string lines[] = {"ASR_SESSION_ACTIVE:1\n", "VEMO_EVENT:{}",
                                 "ASR_SESSION_ACTIVE:0\n"};
    for (const auto& line : lines) ASSERT_TRUE(send_service_line(line, 100, 100));
    const auto messages = peer.wait_for_messages(3);
    ASSERT_TRUE(messages);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*messages)[i].bytes, lines[i]);
}

}  // namespace
}  // namespace Tesselink::Linux
