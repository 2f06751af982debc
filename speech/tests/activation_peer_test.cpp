/*
 * Runs check_activation_peer against Unix sockets in a temporary directory and expects true only
 * for a listener of the same program and user that answers exactly. Server plays that listener on
 * a thread of the test process, reading the request to its end before a script replies. Forked
 * children play a listener that has become another program and one that belongs to another user.
 * The last test covers environment_directory, which needs no socket.
 */
#include "speech/runtime/activation_peer.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "speech/runtime/native_speech_paths.h"
#include "speech/tests/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;
using Tesselink::Testing::TempDir;

// The caller owns the descriptor. A failure is recorded without ending the test, and the
// descriptor is returned all the same, possibly as -1. The zeroed address keeps the copied path
// terminated.
int listen_at(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
        ADD_FAILURE() << "cannot listen at " << path;
    }
    return fd;
}

// True also when the other end has closed, since poll reports a hang-up without being asked; the
// client_done pipe relies on this. A timeout or a failed poll gives false.
bool readable_within(int fd, int ms) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) == 1;
}

// Everything the client sends until it ends its sending direction.
std::string read_to_end(int fd) {
    std::string bytes;
    char piece[64];
    // The limit holds for each wait, not for the whole read; bytes gathered before a timeout are
    // still returned.
    while (readable_within(fd, 20000)) {
        const ssize_t got = ::read(fd, piece, sizeof piece);
        if (got <= 0) break;
        bytes.append(piece, static_cast<std::size_t>(got));
    }
    return bytes;
}

void send_all(int fd, std::string_view bytes) {
    if (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into a failed expectation instead of a SIGPIPE that
        // would kill the test binary.
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
}

// One served connection on a thread of this process, so the peer's executable is
// this test binary.
class Server {
public:
    using Script = std::function<void(int connection)>;
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    Server(const fs::path& path, Script script) : listener_(listen_at(path)) {
        thread_ = std::jthread([this, script = std::move(script)] {
            // Bounded, so that the join in the destructor still ends when no client ever connects.
            if (!readable_within(listener_, 20000)) return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            script(connection);
            ::close(connection);
        });
    }
    ~Server() {
        // The thread polls and accepts on the listener, so it must be finished before the
        // descriptor is closed.
        thread_.join();
        ::close(listener_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    int listener_;
    std::jthread thread_;
};

TEST(CheckActivationPeer, OnlyAnExactReadyInOnePieceCounts) {
    struct Case {
        const char* name;
        // After the client's whole request was read; `client_done` turns readable once
        // the check has returned.
        std::function<void(int fd, int client_done)> reply;
        bool want;
    };
    const Case cases[] = {
        {"ready", [](int fd, int) { send_all(fd, "READY\n"); }, true},
        {"no line feed", [](int fd, int) { send_all(fd, "READY"); }, false},
        {"more bytes", [](int fd, int) { send_all(fd, "READY\nX"); }, false},
        {"lower case", [](int fd, int) { send_all(fd, "ready\n"); }, false},
        {"carriage return", [](int fd, int) { send_all(fd, "READY\r\n"); }, false},
        {"closed without reply", [](int, int) {}, false},
        {"two pieces",
         [](int fd, int client_done) {
             send_all(fd, "REA");
             // The client reads once; the rest only follows once it has given up.
             readable_within(client_done, 20000);
             ::send(fd, "DY\n", 3, MSG_NOSIGNAL);
         },
         false},
        {"silent",
         [](int, int client_done) {
             // Holds the connection until the client gives up after its 500 ms.
             readable_within(client_done, 20000);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("activation-peer");
        const fs::path path = dir.path() / "endpoint";
        std::string request;
        // Nothing is ever written to this pipe: closing its write end is the signal that the check
        // has returned.
        int client_done[2];
        ASSERT_EQ(::pipe2(client_done, O_CLOEXEC), 0);
        {
            // The inner block sets the order. The write end closes first, which releases a script
            // waiting on client_done; then the destructor joins the thread. Only after that may
            // the read end be closed and request, written by the thread, be compared.
            Server server(path, [&](int fd) {
                request = read_to_end(fd);
                c.reply(fd, client_done[0]);
            });
            EXPECT_EQ(check_activation_peer(path.string()), c.want);
            ::close(client_done[1]);
        }
        ::close(client_done[0]);
        EXPECT_EQ(request, "PING\n");
    }
}

TEST(CheckActivationPeer, NoUsableEndpointIsNoInstance) {
    TempDir dir("activation-peer");
    ASSERT_TRUE(Tesselink::Testing::write_file(dir.path() / "regular", "x"));
    // The kernel completes a connection into the backlog without an accept, so the client connects
    // here but gets no reply.
    const int never_accepted = listen_at(dir.path() / "backlog");
    // The path of 1 + 107 = 108 characters fills sun_path on Linux and leaves no room for a
    // terminator.
    const std::string cases[] = {
        "",
        (dir.path() / "missing").string(),
        (dir.path() / "regular").string(),
        dir.path().string(),
        "/" + std::string(107, 'p'),
        (dir.path() / "backlog").string(),
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(check_activation_peer(path));
    }
    ::close(never_accepted);
}

TEST(CheckActivationPeer, AnotherExecutableIsNotAskedAtAll) {
    TempDir dir("activation-peer");
    const fs::path path = dir.path() / "endpoint";
    // The listening socket outlives the exec, so its credentials name a process
    // that now runs another program.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through exec or _exit only, so it never runs the destructor of dir, which
    // the parent still uses.
    if (child == 0) {
        ::close(ready[0]);
        // Linux records a listening socket's peer credentials at the listen call, so the child has
        // to make it, not the parent.
        if (::listen(listener, 8) != 0) ::_exit(2);
        ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(3);
    }
    ::close(ready[1]);
    // The pipe closes at the exec.
    char ignored = 0;
    // End of file needs every write end closed, which is why the parent gave up its own copy
    // first.
    ASSERT_EQ(::read(ready[0], &ignored, 1), 0);
    ::close(ready[0]);
    ::close(listener);
    EXPECT_FALSE(check_activation_peer(path.string()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(CheckActivationPeer, AnotherUsersInstanceIsNotAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user";
    TempDir dir("activation-peer");
    // The child creates its socket here after giving up root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path path = dir.path() / "endpoint";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Groups go before the user id, because after setuid the process no longer has the right
        // to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int listener = listen_at(path);
        // The byte tells the parent that the socket is listening; a child that exits early gives
        // end of file instead, and the parent's assertion on the read fails.
        if (::write(ready[1], "y", 1) != 1) ::_exit(2);
        const int connection = ::accept(listener, nullptr, nullptr);
        // The child runs the same executable and would give the right answer, so the user is what
        // sets it apart from an accepted peer.
        if (connection >= 0) {
            read_to_end(connection);
            ::send(connection, "READY\n", 6, MSG_NOSIGNAL);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(check_activation_peer(path.string()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Unset, empty and relative values all give the fallback; an absolute one is returned as it is,
// even the bare root.
TEST(EnvironmentDirectory, TakesOnlyAbsoluteValues) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        fs::path want;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/fallback"}, {"empty", "", "/fallback"},
        {"relative", "data", "/fallback"},    {"dot", "./data", "/fallback"},
        {"absolute", "/x/data", "/x/data"},   {"root", "/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tesselink::Testing::ScopedEnvironment environment;
        environment.set("TESSELINK_TEST_DIRECTORY", c.value);
        EXPECT_EQ(environment_directory("TESSELINK_TEST_DIRECTORY", "/fallback"), c.want);
    }
}

}  // namespace
