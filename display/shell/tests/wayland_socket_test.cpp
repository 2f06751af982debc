/*
 * Checks which compositor socket connect_wayland_socket picks from WAYLAND_SOCKET, WAYLAND_DISPLAY
 * and XDG_RUNTIME_DIR, and when it refuses. The fixture opens real Unix listeners, and after a
 * call the one with a connection waiting shows which path was used. A second test covers the
 * longest path a socket address can hold. The last one runs in a child process, because a
 * handed-over WAYLAND_SOCKET can be used once per process.
 */
#include "display/shell/wayland_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "display/shell/native_wayland_clipboard.h"
#include "display/shell/tests/wayland_test_support.h"
#include "tests/peers/wayland_compositor_double.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Testing::ScopedEnv;

// Gives an invalid descriptor on any failure, which the fixture checks once for its three
// listeners.
UniqueFd listen_at(const std::string& path) {
    // Non-blocking, so that accepted() returns at once when nobody has connected.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has 108 bytes, and the path needs one for its terminating zero, so 107 is the
    // longest accepted. The zero itself comes from the cleared structure.
    if (path.size() >= sizeof address.sun_path) return {};
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return {};
    return fd;
}

bool accepted(int listener) {
    // A connection to a Unix stream listener waits in its queue before it is accepted, so no delay
    // is needed here. Accepting also takes it out of the queue, which keeps one case from being
    // counted in the next.
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    return peer.valid();
}

// Listeners at <dir>/wayland-0, <dir>/display and <dir>/sub/wayland-1.
class WaylandSocketChoice : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesselink-wls-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "sub");
        default_ = listen_at(dir_ / "wayland-0");
        named_ = listen_at(dir_ / "display");
        nested_ = listen_at(dir_ / "sub" / "wayland-1");
        ASSERT_TRUE(default_.valid() && named_.valid() && nested_.valid());
    }
    // Closing a Unix listener leaves its socket file behind, so the directory is removed with
    // everything in it.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    UniqueFd default_, named_, nested_;
};

TEST_F(WaylandSocketChoice, FollowsTheEnvironment) {
    // An open descriptor that is a socket of the wrong type, kept open so that its number is valid
    // when its case runs.
    UniqueFd datagram(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(datagram.valid());
    const std::string runtime = dir_.string();
    const std::string named = (dir_ / "display").string();
    struct Case {
        const char* name;
        // An empty optional leaves the variable unset, while an empty string sets it to nothing.
        // The table has cases for both.
        std::optional<std::string> socket, display, runtime_dir;
        const UniqueFd* expect;  // the listener that must see the connection; null: refused
    };
    // A WAYLAND_SOCKET that is set but unusable is refused even though the display in the same
    // case works; only an empty one falls through to the display. "sub/wayland-1" is refused
    // although nested_ listens at just that place, so a name may not contain a slash unless it is
    // an absolute path. An absolute path does not need a usable runtime directory.
    const Case cases[] = {
        {"WAYLAND_SOCKET letters beat a good display", "abc", named, runtime, nullptr},
        {"WAYLAND_SOCKET negative", "-3", named, runtime, nullptr},
        {"WAYLAND_SOCKET digits then letters", "3x", named, runtime, nullptr},
        {"WAYLAND_SOCKET a datagram socket", std::to_string(datagram.get()), named, runtime,
         nullptr},
        {"WAYLAND_SOCKET closed descriptor", "999", named, runtime, nullptr},
        {"empty WAYLAND_SOCKET is unset", "", named, runtime, &named_},
        {"no display: wayland-0 in the runtime directory", std::nullopt, std::nullopt, runtime,
         &default_},
        {"empty display: wayland-0", std::nullopt, "", runtime, &default_},
        {"a name with a slash", std::nullopt, "sub/wayland-1", runtime, nullptr},
        {"a relative runtime directory", std::nullopt, "wayland-0", "tmp/run", nullptr},
        {"no runtime directory", std::nullopt, "wayland-0", std::nullopt, nullptr},
        {"an absolute display path", std::nullopt, named, "relative", &named_},
        {"nothing listening", std::nullopt, "wayland-9", runtime, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env{{"WAYLAND_SOCKET", c.socket},
                      {"WAYLAND_DISPLAY", c.display},
                      {"XDG_RUNTIME_DIR", c.runtime_dir}};
        UniqueFd fd(connect_wayland_socket(-1));
        EXPECT_EQ(fd.valid(), c.expect != nullptr);
        // Listeners are compared by address. With a null expectation none of them matches, so all
        // three queues must be empty.
        for (const UniqueFd* listener : {&default_, &named_, &nested_})
            EXPECT_EQ(accepted(listener->get()), listener == c.expect);
        if (fd.valid()) {
            EXPECT_NE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
}

TEST_F(WaylandSocketChoice, RefusesAPathLongerThan107Bytes) {
    // Pads a directory name so that the socket path is exactly 107 or 108 bytes.
    for (const std::size_t length : {std::size_t{107}, std::size_t{108}}) {
        SCOPED_TRACE(length);
        const std::string prefix = (dir_ / "").string();
        const std::string leaf = "/s";
        // The directory prefix ends in a slash and has 26 characters, and the leaf has 2. For 107
        // that leaves 79 letters of padding, for 108 it leaves 80.
        const fs::path padded = prefix + std::string(length - prefix.size() - leaf.size(), 'p');
        fs::create_directory(padded);
        const std::string path = padded.string() + leaf;
        ASSERT_EQ(path.size(), length);
        // At 108 bytes the path would leave no room for the terminating zero, so no listener can
        // be bound there.
        UniqueFd listener = length == 107 ? listen_at(path) : UniqueFd{};
        ScopedEnv env{{"WAYLAND_SOCKET", std::nullopt}, {"WAYLAND_DISPLAY", path}};
        UniqueFd fd(connect_wayland_socket(-1));
        EXPECT_EQ(fd.valid(), length == 107);
        fs::remove_all(padded);
    }
}

// WAYLAND_SOCKET is handed over once per process, so the check runs in a child
// of its own: the first client takes the descriptor and closes the original, the
// second one is refused although WAYLAND_DISPLAY names a working compositor.
[[noreturn]] void use_handed_over_socket_twice() {
    // Each failed step leaves with its own exit code, so the code reported by the parent tells
    // which step went wrong.
    Peers::WaylandCompositorDouble compositor({});
    UniqueFd handed = compositor.add_client_socket();
    if (!compositor.ok() || !handed.valid()) ::_exit(2);
    // Ownership passes to the client, which closes this descriptor itself. A UniqueFd still
    // holding the number would close it a second time.
    const int number = handed.release();
    ScopedEnv env{{"WAYLAND_SOCKET", std::to_string(number)},
                  {"WAYLAND_DISPLAY", compositor.socket_path()}};
    NativeWaylandClipboard first;
    if (!first.connect() || first.status() != "ext_data_control") ::_exit(3);
    // Checked before the second client exists, since a new descriptor could be given the freed
    // number and make it look open again.
    if (::fcntl(number, F_GETFD) != -1 || first.fd() == number) ::_exit(4);
    NativeWaylandClipboard second;
    if (second.connect() || second.status() != "display_unavailable") ::_exit(5);
    // The refused second client must not have disturbed the first one's connection.
    if (!first.copy_history("still here")) ::_exit(6);
    ::_exit(0);
}

TEST(WaylandSocketHandOver, IsUsedByTheFirstClientOnly) {
    // In this style the test binary is started again for the child instead of carrying on from a
    // bare fork, so connections made by earlier tests do not count towards the one use per
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(use_handed_over_socket_twice(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Tesselink::Linux
