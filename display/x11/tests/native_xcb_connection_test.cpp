/*
 * Drives NativeXcbConnection through connecting, reply waits, atoms, checked requests and forced
 * breaks, mostly against a real Xvfb server. A connection finds its server through DISPLAY and
 * XAUTHORITY, which belong to the whole process, so a test sets what it needs before it connects.
 * Deadlines come from a NativeXcbIoWatchdog, and a WatchdogServer serves it where one must fire
 * during a blocked call. The Connected fixture hands out an open connection, and its tests compare
 * counters() before and after a step to see what was sent. Tests that look at the SIGPIPE mask run
 * on threads of their own, because the mask is per thread.
 */
#include "display/x11/native_xcb_connection.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "display/x11/native_x11_window.h"
#include "display/x11/tests/xcb_test_support.h"
#include "display/x11/xcb_reply_routines.h"
#include "display/x11/xcb_sigpipe_guard.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

using namespace std::chrono_literals;
using Peers::XvfbServer;
using Testing::connect_watched;
using Testing::WatchdogServer;
using Clock = std::chrono::steady_clock;

// Overwrites the variable for the whole process and does not restore it, so a later test must set
// its own value before it connects.
void set_display(const std::string& display) {
    ::setenv("DISPLAY", display.c_str(), 1);
}

// A TCP listener the kernel completes connections for, which never answers:
// a server that accepts and then hangs in the setup.
struct SilentListener {
    // The port in the address stays zero, so bind takes any free one and parallel runs do not
    // collide. Nothing calls accept: the backlog alone lets a client's connect succeed.
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        // Reads back which port the kernel chose; it comes in network byte order, hence the ntohs
        // below.
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

// A name lookup that does not answer until the test lets it.
struct StalledResolver {
    // Guards the three values below, which the lookup and the test touch from different threads.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool finished = false;
    int calls = 0;

    // The returned function holds a pointer to this object, so the object has to outlive a lookup
    // that is still running; release() is what waits for that. The empty address list means a
    // lookup that found nothing.
    NativeXcbConnection::Resolver resolver() {
        return [this](const std::string&, const std::string&) {
            std::unique_lock lock(mutex);
            ++calls;
            // Once released is set the predicate holds at once, so a lookup that starts after
            // release() does not stall.
            changed.wait(lock, [&] { return released; });
            finished = true;
            changed.notify_all();
            return std::vector<NativeXcbAddress>{};
        };
    }
    // Lets a running lookup finish and waits until it did.
    void release() {
        std::unique_lock lock(mutex);
        released = true;
        changed.notify_all();
        // With no call made there is nothing that would set finished, and waiting for it would
        // hang the test.
        if (calls > 0) changed.wait(lock, [&] { return finished; });
    }
};

// Starts from the default options and applies one edit, so a table entry names only what differs.
// The parameter is a plain function pointer: a lambda passed here cannot capture.
XvfbServer::Options options_with(void (*edit)(XvfbServer::Options&)) {
    XvfbServer::Options options;
    edit(options);
    return options;
}

struct ConnectCase {
    const char* name;
    XvfbServer::Options server;
    std::string display;  // "{N}" stands for the server's number
    // The expected is_connected(); a false row must yield a connection object that reports
    // failure, not an exception.
    bool connected;
};

TEST(NativeXcbConnection, ConnectsByEachFormOfTheDisplayName) {
    const ConnectCase cases[] = {
        {":N, both local sockets", {}, ":{N}", true},
        {":N, abstract socket only", options_with([](auto& o) {
             o.extra = {"-nolisten", "unix"};
         }),
         ":{N}", true},
        {":N, filesystem socket only", options_with([](auto& o) { o.listen_local = false; }),
         ":{N}", true},
        {"unix:N", {}, "unix:{N}", true},
        {"screen 0 by name", {}, ":{N}.0", true},
        {"screen 3 on a one-screen server", {}, ":{N}.3", false},
        {"IPv6 literal over TCP", options_with([](auto& o) { o.listen_tcp = true; }), "[::1]:{N}",
         true},
        {"IPv4 literal over TCP", options_with([](auto& o) { o.listen_tcp = true; }),
         "127.0.0.1:{N}", true},
        {"TCP to a server that does not listen there", {}, "127.0.0.1:{N}", false},
        {"malformed", {}, "no-colon", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer server;
        ASSERT_TRUE(server.start(c.server));
        std::string display = c.display;
        // The 3 is the length of "{N}": with server number 99, ":{N}.3" becomes ":99.3". The
        // "no-colon" row has no placeholder and goes through unchanged.
        if (const auto at = display.find("{N}"); at != std::string::npos) {
            display.replace(at, 3, std::to_string(server.number()));
        }
        set_display(display);
        SCOPED_TRACE(display);
        // Generous: a loaded machine may be slow to answer the setup.
        NativeXcbIoWatchdog watchdog(5000, nullptr);
        // Declared after the watchdog it refers to, so it is destroyed first.
        WatchdogServer served(watchdog);
        const auto connection = connect_watched(watchdog);
        EXPECT_EQ(connection->is_connected(), c.connected);
        if (c.connected) {
            EXPECT_NE(connection->root(), 0u);
        }
    }
}

// Display N is reached at TCP port 6000 + N. Here 6000 + 59536 = 65536, one more than a port can
// hold; cut to 16 bits it would be port 0.
TEST(NativeXcbConnection, MakesNoAttemptBeyondTheLastTcpPort) {
    StalledResolver stalled;
    // Released in advance, so that a lookup made by mistake shows up in calls and does not hang
    // the test.
    stalled.release();
    set_display("somehost:59536");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    const auto connection = connect_watched(watchdog, stalled.resolver());
    EXPECT_FALSE(connection->is_connected());
    // No socket was ever opened, so there is nothing to interrupt. A connection that fails after
    // its socket was connected does have an interrupt, as the next test shows.
    EXPECT_EQ(connection->interrupt(), nullptr);
    EXPECT_EQ(stalled.calls, 0);
}

TEST(NativeXcbConnection, GivesUpOnAPeerThatNeverAnswersTheSetup) {
    SilentListener listener;
    // The name can only express ports from 6000 up, so the listener's port is turned back into a
    // display number: port 40000 becomes display 34000. A lower port would give a negative number.
    ASSERT_GT(listener.port, 6000);
    set_display("127.0.0.1:" + std::to_string(listener.port - 6000));
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    WatchdogServer served(watchdog);
    const auto started = Clock::now();
    const auto connection = connect_watched(watchdog);
    EXPECT_FALSE(connection->is_connected());
    EXPECT_LT(Clock::now() - started, 10s);  // bounded: an unbounded setup never returns
    // The interrupt exists because the TCP connect succeeded, and its fired state shows that the
    // deadline ended the setup, not a refusal by the peer.
    ASSERT_NE(connection->interrupt(), nullptr);
    EXPECT_TRUE(connection->interrupt()->interrupted());
}

TEST(NativeXcbConnection, GivesUpOnANameLookupThatMissesTheDeadline) {
    StalledResolver stalled;
    set_display("stalled-host.invalid:1");
    // No WatchdogServer runs here: the bound on the lookup has to hold without anyone serving the
    // watchdog.
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    const auto started = Clock::now();
    const auto connection = connect_watched(watchdog, stalled.resolver());
    const auto took = Clock::now() - started;
    EXPECT_FALSE(connection->is_connected());
    // The lower bound shows that the lookup was really waited for; 100 ms below the 1000 ms
    // deadline leaves room for clock rounding.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s);
    // The lookup is still running; it finishes into a block nobody reads.
    stalled.release();
    // One call means the name was not looked up again after the deadline passed. The count is read
    // after release(), when the lookup is done with it.
    EXPECT_EQ(stalled.calls, 1);
}

TEST(NativeXcbConnection, ConnectsOnlyWithTheServersCookie) {
    XvfbServer server;
    ASSERT_TRUE(server.start(
        options_with([](auto& o) { o.cookie_hex = "00112233445566778899aabbccddeeff"; })));
    server.export_environment();
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    WatchdogServer served(watchdog);
    EXPECT_TRUE(connect_watched(watchdog)->is_connected());

    XvfbServer other;  // its authority file holds a cookie of its own for the same number
    ASSERT_TRUE(other.start(
        options_with([](auto& o) { o.cookie_hex = "ffeeddccbbaa99887766554433221100"; })));
    // A file of its own, so that other's real authority file is not altered.
    const std::string wrong_file = other.authority().string() + ".wrong";
    // Files the second server's cookie under the first server's display, so a lookup by display
    // finds an entry, but one with the wrong value. The "." is xauth's short form for
    // MIT-MAGIC-COOKIE-1.
    ASSERT_EQ(Peers::run_program({"xauth", "-q", "-f", wrong_file, "add", server.display(), ".",
                                  "ffeeddccbbaa99887766554433221100"}),
              0);
    struct Case {
        const char* name;
        std::string authority;
    };
    // Only XAUTHORITY differs between the rows; the missing file leaves the client with no cookie
    // to send.
    const Case cases[] = {{"wrong cookie", wrong_file}, {"no cookie", "/nonexistent/Xauthority"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("XAUTHORITY", c.authority.c_str(), 1);
        EXPECT_FALSE(connect_watched(watchdog)->is_connected());
    }
    ::unsetenv("XAUTHORITY");
}

// Gives each test a server and an open connection of its own, so a test may freeze the one and
// break the other without touching the next.
class Connected : public ::testing::Test {
protected:
    // A failed ASSERT only leaves SetUp; GoogleTest then skips the test body but still runs
    // TearDown, which therefore has to cope with a null connection_.
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_.export_environment();
        connection_ = connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
    }
    void TearDown() override {
        // The connection goes before the server wakes, and both go before the members are
        // destroyed. The thaw is here because a test may end with its server still frozen.
        connection_.reset();
        server_.thaw();
    }

    XvfbServer server_;
    NativeXcbIoWatchdog watchdog_{300, nullptr};
    // Declared last, so it is destroyed before the watchdog and the server it was made with.
    std::unique_ptr<NativeXcbConnection> connection_;
};

TEST_F(Connected, AReplyWaitThatRunsOutBreaksTheConnection) {
    // A frozen server keeps its sockets open, so the request can still be written but no reply
    // comes.
    ASSERT_TRUE(server_.freeze());
    const auto cookie = xcb_get_input_focus(connection_->connection());
    const auto before = connection_->counters();
    EXPECT_EQ(connection_->wait_for_reply(cookie.sequence, 200), nullptr);
    // The round trip counts when the wait is made, even though it ended without a reply.
    EXPECT_EQ(connection_->counters().round_trips, before.round_trips + 1);
    EXPECT_TRUE(connection_->interrupt()->interrupted());
    std::free(xcb_poll_for_event(connection_->connection()));  // libxcb sees the shut-down socket
    EXPECT_FALSE(connection_->is_connected());
    std::vector<XcbRequestError> errors;
    // The two ways of settling checks report a lost connection differently: sync() returns false,
    // flush_checked() throws.
    EXPECT_FALSE(connection_->sync(1000, errors));
    EXPECT_THROW(connection_->flush_checked(), NativeXcbConnectionLost);
}

TEST_F(Connected, AWakeDuringAReplyWaitIsTakenAndTheWaitGoesOn) {
    // Nonblocking matters for the read at the end: on an emptied eventfd it fails at once where a
    // blocking one would hang.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    // The fixture's connection was made without this wake descriptor, so it is replaced by one
    // that has it.
    connection_.reset();
    // The fixture's 300 ms I/O deadline would end this 400 ms wait early on a slow
    // machine; the wake, not the deadline, is what this case is about.
    const NativeXcbIoWatchdog patient{60000, nullptr};
    connection_ = NativeXcbConnection::connect(2, wake, nullptr, patient.settings());
    ASSERT_TRUE(connection_->is_connected());
    ASSERT_TRUE(server_.freeze());
    // Writes 50 ms into a 400 ms wait, so a wait that mistook the wake for its end would return
    // far too early.
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wake_thread(wake);
    });
    const auto started = Clock::now();
    const auto cookie = xcb_get_input_focus(connection_->connection());
    EXPECT_EQ(connection_->wait_for_reply(cookie.sequence, 400), nullptr);
    // The server is frozen, so the wait has to last its full 400 ms; the 10 ms less allow for
    // rounding.
    EXPECT_GE(Clock::now() - started, 390ms);
    waker.join();
    std::uint64_t value = 0;
    EXPECT_LT(::read(wake, &value, sizeof value), 0);  // drained by the wait
    // The connection still refers to the wake descriptor, so it goes first. The test opened the
    // descriptor and closes it itself.
    connection_.reset();
    ::close(wake);
}

TEST_F(Connected, CountsOneRoundTripPerReplyWait) {
    const auto before = connection_->counters();
    const auto cookie = xcb_get_input_focus(connection_->connection());
    xcb_generic_error_t* error = nullptr;
    void* reply = connection_->wait_for_reply(cookie.sequence, 1000, &error);
    EXPECT_NE(reply, nullptr);
    EXPECT_EQ(error, nullptr);
    // libxcb allocates replies with malloc, and the caller of wait_for_reply owns the one it gets.
    std::free(reply);
    const auto after = connection_->counters();
    EXPECT_EQ(after.round_trips - before.round_trips, 1u);
    EXPECT_EQ(after.requests - before.requests, 1u);
    // Nothing here flushes explicitly: the request was only queued, and the wait itself sent it.
    EXPECT_EQ(after.flushes - before.flushes, 1u);
    // Sequence 0 stands for no request, and a zero timeout leaves no time to wait. Both return
    // null at once, and the count below shows neither was taken for a round trip.
    EXPECT_EQ(connection_->wait_for_reply(0, 1000), nullptr);
    EXPECT_EQ(connection_->wait_for_reply(cookie.sequence, 0), nullptr);
    EXPECT_EQ(connection_->counters().round_trips, after.round_trips);
}

TEST_F(Connected, InternsAtomsWithinItsLimits) {
    EXPECT_THROW((void)connection_->intern_atom(""), NativeXcbResourceFailed);
    EXPECT_THROW((void)connection_->intern_atom(std::string(257, 'A')), NativeXcbResourceFailed);
    // 256 characters is the longest name accepted, one less than the name refused above.
    const std::uint32_t longest = connection_->intern_atom(std::string(256, 'A'));
    EXPECT_NE(longest, 0u);
    const std::uint32_t wm_name = connection_->intern_atom("WM_NAME");
    // WM_NAME is predefined by the X protocol, so the server must answer with the constant from
    // the XCB headers.
    EXPECT_EQ(wm_name, XCB_ATOM_WM_NAME);
    const auto before = connection_->counters();
    EXPECT_EQ(connection_->intern_atom("WM_NAME"), wm_name);
    EXPECT_EQ(connection_->counters().requests, before.requests);  // cached: nothing sent
    // Fills the table to 128 names: the 256-character one, WM_NAME, and the 126 made here for i
    // from 2 to 127. The two refused names took no place.
    for (int i = 2; i < 128; ++i)
        (void)connection_->intern_atom("TESSELINK_TEST_" + std::to_string(i));
    EXPECT_THROW((void)connection_->intern_atom("TESSELINK_TEST_129"), NativeXcbResourceFailed);
    // A full table still answers for the names it holds; only a new one is refused.
    EXPECT_EQ(connection_->intern_atom("WM_NAME"), wm_name);
}

TEST_F(Connected, RefusesTheCheckedRequestBeyond4096) {
    xcb_connection_t* c = connection_->connection();
    const xcb_window_t root = connection_->root();
    const char value = 'x';
    // Each pass sends a one-byte property change and leaves its check unsettled, until the list is
    // exactly full.
    for (std::size_t i = 0; i < NativeXcbConnection::kMaxPending; ++i) {
        ASSERT_TRUE(connection_->track_checked(
            xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_CUT_BUFFER0,
                                        XCB_ATOM_STRING, 8, 1, &value)
                .sequence));
    }
    // The request itself is sent before track_checked() sees its sequence; what is refused is
    // keeping its check.
    EXPECT_FALSE(connection_->track_checked(
        xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_CUT_BUFFER0,
                                    XCB_ATOM_STRING, 8, 1, &value)
            .sequence));
    EXPECT_FALSE(connection_->track_checked(0));
    const auto before = connection_->counters();
    EXPECT_NO_THROW(connection_->flush_checked());
    // A single round trip settles the whole list, however many checks it holds.
    EXPECT_EQ(connection_->counters().round_trips, before.round_trips + 1);
    EXPECT_EQ(connection_->pending_checks(), 0u);
    EXPECT_TRUE(connection_->is_connected());
}

TEST_F(Connected, SyncReportsTheBadWindowOfACheckedRequest) {
    xcb_connection_t* c = connection_->connection();
    // The id is reserved on the client but no window is created with it, so mapping it earns a
    // BadWindow error.
    const xcb_window_t missing = xcb_generate_id(c);
    ASSERT_TRUE(connection_->track_checked(xcb_map_window_checked(c, missing).sequence));
    ASSERT_TRUE(
        connection_->track_checked(xcb_map_window_checked(c, connection_->root()).sequence));
    std::vector<XcbRequestError> errors;
    EXPECT_TRUE(connection_->sync(1000, errors));
    // 3 is the protocol's code for BadWindow, followed by the id at fault. The root's request
    // succeeded and adds no entry, and sync() still returned true, because an error reply is not a
    // lost connection.
    EXPECT_EQ(errors, (std::vector<XcbRequestError>{{3, missing}}));
    EXPECT_EQ(connection_->pending_checks(), 0u);

    ASSERT_TRUE(connection_->track_checked(xcb_map_window_checked(c, missing).sequence));
    // The same error through flush_checked() becomes an exception, and of the kind for a failed
    // request, so the connection stays usable.
    EXPECT_THROW(connection_->flush_checked(), NativeXcbResourceFailed);
    EXPECT_TRUE(connection_->is_connected());
}

// An animation's pictures go out without a round trip of their own: their checks
// wait for the next one, whoever asks for it, and their errors stay apart from
// those of the request that asked.
TEST_F(Connected, DeferredChecksAreSettledByTheNextRoundTripAndKeptApart) {
    xcb_connection_t* c = connection_->connection();
    const xcb_window_t missing = xcb_generate_id(c);
    ASSERT_TRUE(connection_->track_checked(xcb_map_window_checked(c, missing).sequence));
    const auto before = connection_->counters();
    // Writes the queue out and moves the checks from pending to deferred: the counters below show
    // one more flush and no round trip.
    connection_->flush_deferred();
    EXPECT_EQ(connection_->counters().round_trips, before.round_trips);
    EXPECT_EQ(connection_->counters().flushes, before.flushes + 1);
    EXPECT_EQ(connection_->pending_checks(), 0u);
    EXPECT_TRUE(connection_->has_deferred());
    EXPECT_TRUE(connection_->take_deferred_errors().empty()) << "nothing is known yet";

    // Mapping the root succeeds, so if flush_checked() throws, it can only be for the deferred
    // request.
    ASSERT_TRUE(
        connection_->track_checked(xcb_map_window_checked(c, connection_->root()).sequence));
    EXPECT_NO_THROW(connection_->flush_checked()) << "the deferred error is not its own";
    EXPECT_FALSE(connection_->has_deferred());
    EXPECT_EQ(connection_->take_deferred_errors(), (std::vector<XcbRequestError>{{3, missing}}));
    // Taking the errors empties the list, so none is reported twice.
    EXPECT_TRUE(connection_->take_deferred_errors().empty());

    // Past the bound of checks kept, a deferred flush makes its round trip first.
    const char value = 'x';
    // Runs kMaxPending + 1 times. After the pass that fills the pending list, flush_deferred()
    // moves all of it to the deferred list; the last pass then adds one more pending check.
    for (std::size_t i = 0; i <= NativeXcbConnection::kMaxPending; ++i) {
        ASSERT_TRUE(connection_->track_checked(
            xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, connection_->root(),
                                        XCB_ATOM_CUT_BUFFER0, XCB_ATOM_STRING, 8, 1, &value)
                .sequence));
        if (i + 1 == NativeXcbConnection::kMaxPending) connection_->flush_deferred();
    }
    const auto full = connection_->counters();
    EXPECT_TRUE(connection_->has_deferred());
    // The deferred list is full and one check is pending, so there is no room to move it. The
    // round trip made to get room settles both lists.
    connection_->flush_deferred();
    EXPECT_EQ(connection_->counters().round_trips, full.round_trips + 1);
    EXPECT_FALSE(connection_->has_deferred());
    EXPECT_EQ(connection_->pending_checks(), 0u);
    EXPECT_TRUE(connection_->take_deferred_errors().empty());
    EXPECT_TRUE(connection_->is_connected());
}

TEST_F(Connected, WatchedFlagsFallWithTheConnection) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(connection_->watch_flag(flag));
    // Fires the interrupt directly, the same end a missed deadline leads to.
    connection_->interrupt()->interrupt();
    EXPECT_FALSE(flag->load());
    auto late = std::make_shared<std::atomic<bool>>(true);
    // A flag offered after the break is refused and also cleared, so its owner learns of the loss
    // from the flag as well.
    EXPECT_FALSE(connection_->watch_flag(late));
    EXPECT_FALSE(late->load());
}

// An image big enough that its upload fills the socket of a frozen server.
NativePixelImage large_image() {
    constexpr std::int32_t side = 1024;
    // 1024 x 1024 pixels of 4 bytes are 4 MiB, in rows of 4096 bytes.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(side) * side * 4, 0xff);
    return {side, side, side * 4, pixels};
}

// A signal shows up as pending only while it is blocked; one that was not blocked would already
// have been delivered.
bool sigpipe_pending() {
    sigset_t pending;
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

struct BreakCase {
    const char* name;
    bool by_watchdog;     // else by another thread's interrupt()
    bool blocked_before;  // the thread blocked SIGPIPE itself before connecting
    bool pending_before;  // and had one pending
};

TEST(NativeXcbConnectionBreak, EndsAnUploadBlockedInAWrite) {
    const BreakCase cases[] = {
        {"interrupt from another thread", false, false, false},
        {"watchdog expire", true, false, false},
        {"thread had SIGPIPE blocked", false, true, false},
        {"thread had SIGPIPE pending", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer server;
        ASSERT_TRUE(server.start());
        server.export_environment();
        // The mask and the pending signal belong to this thread and end with it, so the cases
        // cannot affect one another. An ASSERT in here leaves only the lambda.
        std::thread([&] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            if (c.blocked_before) ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            // Sent to this thread alone. The row that asks for it also blocks SIGPIPE first;
            // unblocked, the signal would end the process.
            if (c.pending_before) ::pthread_kill(::pthread_self(), SIGPIPE);
            NativeXcbIoWatchdog watchdog(300, nullptr);
            {
                // An inner scope, so that window and connection are gone before the signal state
                // is looked at below.
                auto connection = connect_watched(watchdog);
                ASSERT_TRUE(connection->is_connected());
                NativeX11Window window;
                window.create_surface_window(*connection, connection->root_visual(),
                                             connection->root_depth(), 0, false);
                ASSERT_TRUE(server.freeze());
                std::atomic<bool> done{false};
                // The upload blocks this thread inside a write, so the break has to come from
                // another one.
                std::thread breaker([&] {
                    if (c.by_watchdog) {
                        WatchdogServer served(watchdog);
                        while (!done.load()) std::this_thread::sleep_for(5ms);
                    } else {
                        // Gives the upload time to fill the socket. Nobody serves the watchdog in
                        // this branch, so only the interrupt can end the write.
                        std::this_thread::sleep_for(200ms);
                        connection->interrupt()->interrupt();
                    }
                });
                bool lost = false;
                try {
                    // One guard over the whole upload sets the deadline that the watchdog can
                    // expire.
                    const auto armed = arm_io_guard(*connection);
                    // 64 images of 4 MiB are 256 MiB, far beyond what a socket buffers while the
                    // server reads nothing.
                    for (int i = 0; i < 64; ++i) {
                        window.present_image(large_image(), 0, 0, {});
                    }
                    connection->flush_checked();
                } catch (const NativeXcbConnectionLost&) {
                    lost = true;
                }
                // The breaker uses done and connection by reference, so it has to be joined before
                // either goes out of scope.
                done.store(true);
                breaker.join();
                EXPECT_TRUE(lost);
                EXPECT_FALSE(connection->is_connected());
                // The window outlives the break, and cleaning it up must not throw just because
                // the server can no longer be told.
                EXPECT_NO_THROW(window.destroy());
            }
            // Ours was drained; a thread that blocked SIGPIPE itself keeps what came.
            if (!c.blocked_before) {
                EXPECT_FALSE(sigpipe_pending());
            }
            if (c.pending_before) {
                EXPECT_TRUE(sigpipe_pending());
            }
            const timespec zero{0, 0};
            // Takes what is still pending before the signal is unblocked, or the unblocking would
            // deliver it and end the process. The zero timeout ends the loop once nothing is left.
            while (::sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
            }
            ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
        }).join();
        server.thaw();
    }
}

TEST(NativeXcbConnectionGuard, TwoConnectionsFreedOutOfOrderKeepSigpipeBlocked) {
    XvfbServer server;
    ASSERT_TRUE(server.start());
    server.export_environment();
    std::thread([] {
        NativeXcbIoWatchdog watchdog(1000, nullptr);
        auto older = connect_watched(watchdog);
        auto newer = connect_watched(watchdog);
        ASSERT_TRUE(older->is_connected());
        ASSERT_TRUE(newer->is_connected());
        // Freed in the order they were made, not the reverse. If the older one simply put back the
        // mask it had found, SIGPIPE would be unblocked under the newer one.
        older.reset();
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGPIPE), 1);
        // The newer connection's socket is shut down under it and written to:
        // without SIGPIPE blocked this would end the process.
        newer->interrupt()->interrupt();
        (void)xcb_get_input_focus(newer->connection());
        (void)xcb_flush(newer->connection());
        EXPECT_FALSE(newer->is_connected());
        newer.reset();
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        // The last connection on the thread restores the mask, and the signal raised by the write
        // above has been drained by then.
        EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
        EXPECT_FALSE(sigpipe_pending());
    }).join();
}

TEST(NativeXcbConnection, RefusesAZeroDeadlineAndClosesTheSocket) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NativeXcbConnection::Target target;
    target.fd = fds[0];
    try {
        // The target passes its descriptor on, and that holds even when the constructor throws:
        // the test does not close fds[0] itself.
        NativeXcbConnection connection(std::move(target), 1, -1, nullptr, {0, nullptr});
        ADD_FAILURE() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "nonzero XCB I/O deadline required");
    }
    char byte = 0;
    // End of file reads as 0; had the other end stayed open, the nonblocking read would return -1.
    EXPECT_EQ(::recv(fds[1], &byte, 1, MSG_DONTWAIT), 0);  // the target's end is closed
    ::close(fds[1]);
}

}  // namespace
}  // namespace Tesselink::X11
