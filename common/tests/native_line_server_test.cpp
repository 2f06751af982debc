/*
 * Drives a line server over real Unix sockets and checks the order of its handler calls, what the
 * peer receives and how the connection ends. The fixture gives each test a private runtime
 * directory and runs the server's loop on its own thread. Handlers there write to a shared
 * journal, and the test thread waits on that journal to learn how far the loop has come. Peers are
 * child processes steered by text commands, or connections taken over from one so that the test
 * can handle raw bytes. A loop has to be stopped and joined before its server is destroyed,
 * because the handlers hold a reference to that server.
 */
#include "common/native_line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/line_frame.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "tests/peers/direct_front_end.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Peers::DirectFrontEnd;
using Peers::FrontEndPeerProcess;
using Strings = std::vector<std::string>;

// Bounds how long a wait may last before the test fails; a condition that is met ends the wait at
// once.
const auto kTimeout = ::Tesselink::Testing::scaled_deadline(10s);

// Counts a latch down once: when called, at the latest when the test ends early, so
// a handler waiting on it lets the loop stop.
struct LatchRelease {
    // Held by reference, so the latch has to be declared before this object and thus destroyed
    // after it.
    std::latch& latch;
    // Counting a latch below zero is undefined behaviour, so the destructor must not count again
    // after an explicit call.
    bool done = false;
    void operator()() {
        if (!done) latch.count_down();
        done = true;
    }
    ~LatchRelease() { (*this)(); }
};
// It only has to differ from root, as which the test that uses it runs.
constexpr uid_t kOtherUid = 65534;

// The server's interface takes UTF-16 lines, while the journal and the peers use UTF-8; this
// function and the next convert between them.
std::string utf8(std::u16string_view text) {
    return Storage::encode_utf8(text);
}
std::u16string utf16(std::string_view text) {
    return Storage::decode_utf8_lossy(text, false);
}

// Writes two digits per byte, high half first, for the peer's raw command. The unsigned loop
// variable matters: a byte from 0x80 up would otherwise give a negative index where char is
// signed.
std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xF]);
    }
    return out;
}

// Handler calls in the order the loop made them.
class Journal {
public:
    // Notifies under the lock: the waiter may destroy the journal as soon as it wakes.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Returns the whole journal, which may be longer than asked for, or shorter after a timeout.
    // Callers compare the content or the size, so a timeout shows as a mismatch.
    Strings wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kTimeout, [&] { return entries_.size() >= count; });
        return entries_;
    }
    // Every entry up to and including `entry`, once it was added.
    Strings wait_for_entry(const std::string& entry) {
        std::unique_lock lock(mutex_);
        // An entry that is already present ends the wait as well, so this suits text that has not
        // occurred earlier in the test.
        changed_.wait_for(lock, kTimeout, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
        return entries_;
    }
    // A snapshot without waiting. It is final only once the loop is joined or nothing more can
    // arrive.
    Strings entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Strings entries_;
};

// What a test adds to the journal handlers; each runs on the loop thread.
struct Hooks {
    // The empty initialisers let a test name just the hook it needs; run_loop skips hooks that are
    // empty.
    std::function<void(NativeLineServer&)> on_connected{};
    std::function<void(NativeLineServer&, std::u16string_view)> on_line{};
    std::function<void(NativeLineServer&, std::u16string_view)> on_posted{};
};

// Lines with which the tests steer the server's handlers.
constexpr std::u16string_view kPriorityOn = u"PRIORITY_ON";
// PRIORITY_ON acts when the peer sends it. This line and DROP act when the test posts them, so the
// server can be changed without input from the peer.
constexpr std::u16string_view kPriorityOff = u"PRIORITY_OFF";
constexpr std::u16string_view kDrop = u"DROP";

// Sets the endpoint and the one program accepted as peer, and leaves the rest at the defaults;
// tests change the copy they get.
NativeLineServer::Options front_end_options() {
    NativeLineServer::Options options;
    options.endpoint = std::string(kFrontEndEndpoint);
    options.peer_executable = std::string(kFrontEndExecutable);
    return options;
}

// A private runtime directory, a started server and its loop on a thread of
// the fixture, which the fixture stops and joins.
class LineServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_ = old;
        // Kept short because a Unix socket address holds a path of little more than a hundred
        // bytes, and the endpoint's name still has to fit behind it.
        char pattern[] = "/tmp/tl-ls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        // The umask can take bits away from the mode mkdtemp asks for; this sets it exactly.
        ASSERT_EQ(chmod(runtime_.c_str(), 0700), 0);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }

    // The order matters: the loop is joined before its server goes, and the server goes while its
    // directory still exists, so it can remove its own socket. A test that has already stopped its
    // loop passes through stop_loop without effect.
    void TearDown() override {
        stop_loop();
        server_.reset();
        if (saved_runtime_) {
            setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(runtime_);
    }

    // Resolves the socket path with the same function and endpoint name the test configured, so
    // peers connect where the server listens. Callers that start a second server first stop the
    // loop and destroy the old one, which frees the endpoint.
    void start_server(NativeLineServer::Options options = front_end_options()) {
        server_ = std::make_unique<NativeLineServer>(options);
        ASSERT_TRUE(server_->start());
        const auto path = runtime_endpoint_path(options.endpoint);
        ASSERT_TRUE(path.has_value());
        socket_path_ = *path;
    }

    // Each handler writes its journal entry first, then applies the built-in reaction, then calls
    // the hook. Entries caused by a reaction therefore follow their trigger: posting DROP gives
    // "posted:DROP" and then "disconnected". Hooks that capture a test's locals by reference must
    // not fire after the test body has returned, because TearDown stops the loop only then.
    void run_loop(Hooks hooks = {}) {
        NativeLineServer::Handlers handlers;
        NativeLineServer& server = *server_;
        handlers.on_connected = [this, &server, hook = hooks.on_connected] {
            journal_.add("connected");
            if (hook) hook(server);
        };
        handlers.on_line = [this, &server, hook = hooks.on_line](std::u16string_view line) {
            journal_.add("line:" + utf8(line));
            if (line == kPriorityOn) server.enable_priority(true);
            if (hook) hook(server, line);
        };
        handlers.on_posted = [this, &server, hook = hooks.on_posted](std::u16string_view line) {
            journal_.add("posted:" + utf8(line));
            if (line == kPriorityOff) server.enable_priority(false);
            if (line == kDrop) server.drop_client();
            if (hook) hook(server, line);
        };
        // The time passed in is ignored; tests look at how many ticks come and where they stand
        // among other entries.
        handlers.on_tick = [this](std::chrono::steady_clock::time_point) { journal_.add("tick"); };
        handlers.on_disconnected = [this] { journal_.add("disconnected"); };
        // The handlers move into the thread's closure and so live as long as the run that uses
        // them.
        loop_ = std::thread(
            [this, handlers = std::move(handlers)] { loop_result_ = server_->run(handlers); });
    }

    // May be called repeatedly, since a joined thread is no longer joinable. The result is read
    // after the join, which makes the loop thread's write visible here.
    void stop_loop() {
        if (!loop_.joinable()) return;
        server_->request_stop();
        loop_.join();
        EXPECT_TRUE(loop_result_);
    }

    // The commands go on the program's command line behind the socket path; more can follow later
    // through command(). A failed start is reported with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<FrontEndPeerProcess> spawn_peer(
        Strings commands = {}, const std::string& executable = TESSELINK_FCITX5_PEER) {
        Strings arguments = {"--socket", socket_path_};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        auto peer = std::make_unique<FrontEndPeerProcess>(executable, arguments);
        EXPECT_TRUE(peer->started());
        return peer;
    }

    // A connection the server accepted from the fcitx5 peer, now driven by the
    // test itself; `seen` journal entries came before it.
    std::optional<DirectFrontEnd> direct_peer(std::size_t seen = 0) {
        auto peer = spawn_peer();
        // Waits for the new "connected" entry, so the server has judged the real peer program
        // before the test takes its connection. Any count other than one new entry means the
        // connection cannot be told apart, and nothing is returned.
        if (journal_.wait_for(seen + 1).size() != seen + 1) return std::nullopt;
        return DirectFrontEnd::take_over(*peer, runtime_);
    }

    // The same program under another file name.
    std::string copy_of_peer(const std::string& name) {
        const std::string path = runtime_ + "/" + name;
        fs::copy_file(TESSELINK_FCITX5_PEER, path);
        // The copy has to be executable to be started as a peer.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::optional<std::string> saved_runtime_;
    std::string runtime_;
    std::string socket_path_;
    // One journal spans the whole test, including tests that start several servers, which is why
    // those compare from an offset. It is declared before the server and the thread and so is
    // destroyed after them.
    Journal journal_;
    std::unique_ptr<NativeLineServer> server_;
    std::thread loop_;
    bool loop_result_ = false;  // written by the loop thread, read after join
};

TEST_F(LineServer, ExchangesLinesWithTheFrontEnd) {
    start_server();
    run_loop({.on_line = [](NativeLineServer& server, std::u16string_view line) {
        EXPECT_TRUE(server.send(u"echo " + std::u16string(line)));
    }});
    // The first line is not ASCII, so it also checks the conversion between UTF-8 and UTF-16 in
    // both directions.
    auto peer = spawn_peer({"send \xe4\xb8\xad\xe6\x96\x87", "send NATIVE_PING"});
    EXPECT_EQ(peer->read_line(kTimeout), "echo \xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(peer->read_line(kTimeout), "echo NATIVE_PING");
    // Quitting comes after both answers are read, so the peer cannot leave while one is still on
    // its way.
    ASSERT_TRUE(peer->command("quit"));
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
    EXPECT_EQ(journal_.wait_for(4), (Strings{"connected", "line:\xe4\xb8\xad\xe6\x96\x87",
                                             "line:NATIVE_PING", "disconnected"}));
}

TEST_F(LineServer, DeliversSixteenPeerLinesPerTurn) {
    start_server();
    std::latch release(1);
    // Holding the loop in on_connected lets the burst and a posted line be
    // ready for the same wait: the posted line is delivered in the turn that
    // takes the first 16 lines, before the wake that takes the other 4.
    run_loop({.on_connected = [&](NativeLineServer&) { release.wait(); }});
    auto peer = spawn_peer();
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    ASSERT_TRUE(peer->command("burst 20 L"));
    ASSERT_TRUE(peer->command("echo sent"));
    // The peer takes its commands in order, so this echo proves that all 20 frames are written.
    // Only then is the line posted and the loop released.
    ASSERT_EQ(peer->read_line(kTimeout), "sent");
    ASSERT_TRUE(server_->post(u"between"));
    release.count_down();

    // 22 entries in all: the connection, 16 lines, the posted line and the last 4 lines.
    Strings want = {"connected"};
    for (int i = 1; i <= 16; ++i) want.push_back("line:L" + std::to_string(i));
    want.push_back("posted:between");
    for (int i = 17; i <= 20; ++i) want.push_back("line:L" + std::to_string(i));
    EXPECT_EQ(journal_.wait_for(want.size()), want);
}

TEST_F(LineServer, ClosesPeersOfAnotherExecutableWithoutHandlerCalls) {
    start_server();
    run_loop();
    // The names are longer than, shorter than and an extension of the accepted one. Linux appends
    // " (deleted)" to the /proc link of a removed executable, so a file that really bears such a
    // name is tried too.
    for (const char* name : {"fcitx5d", "fcitx", "fcitx5 (deleted)"}) {
        SCOPED_TRACE(name);
        auto impostor = spawn_peer({"send hello"}, copy_of_peer(name));
        EXPECT_EQ(impostor->wait_exit(kTimeout), 0) << "the host did not close the connection";
    }
    // Each of these peers has been closed by now, so an empty journal shows that neither the
    // connect nor the disconnect handler ran for it.
    EXPECT_EQ(journal_.entries(), Strings{});

    // A genuine peer afterwards shows that the refusals left the loop accepting.
    auto peer = spawn_peer({"send hello"});
    EXPECT_EQ(journal_.wait_for(2), (Strings{"connected", "line:hello"}));
}

// A child process that connects to `path` as `uid` and ends once the host
// closes the connection. The file-system uid stays 0 so that it can reach the
// private socket at all; the credentials the host sees carry `uid`.
pid_t connect_as(uid_t uid, const std::string& path) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (uid != 0) {
        // The saved uid stays 0, which is what permits the next call to set the file-system uid
        // back to 0; changing the effective uid had moved it along.
        if (syscall(SYS_setresuid, uid, uid, 0) != 0) _exit(10);
        syscall(SYS_setfsuid, 0);
        // setfsuid reports no errors but returns the previous value. Passing the invalid -1
        // changes nothing and so reads the current one, which has to be 0.
        if (syscall(SYS_setfsuid, -1) != 0 || geteuid() != uid) _exit(11);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so a path shorter than the field ends in a NUL without copying one.
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(12);
    char byte;
    // Blocks until the host acts. A read of 0 bytes means it closed the connection; data or an
    // error gives 13. The codes 10 to 12 name the earlier step that failed.
    _exit(read(fd, &byte, 1) == 0 ? 0 : 13);
}

// Retries when a signal interrupts the wait. A child that did not exit normally gives -1, which no
// real exit code can equal.
int exit_status_of(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LineServer, ClosesPeersOfAnotherUserWithoutHandlerCalls) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    NativeLineServer::Options options = front_end_options();
    options.peer_executable.clear();  // any program: only the user decides
    start_server(options);
    // Forked before the loop thread exists; the connection waits in the backlog.
    const pid_t stranger = connect_as(kOtherUid, socket_path_);
    run_loop();
    EXPECT_EQ(exit_status_of(stranger), 0);
    EXPECT_EQ(journal_.entries(), Strings{});

    // The second half repeats the setup with the same user as the server. With the program check
    // off in both halves, the uid is the only difference between being refused and being accepted.
    stop_loop();
    server_.reset();
    start_server(options);
    const pid_t same_user = connect_as(0, socket_path_);
    run_loop();
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    // The child ends only when the host closes the connection, so the accepted one has to be
    // dropped explicitly.
    ASSERT_TRUE(server_->post(std::u16string(kDrop)));
    EXPECT_EQ(exit_status_of(same_user), 0);
    EXPECT_EQ(journal_.wait_for(3), (Strings{"connected", "posted:DROP", "disconnected"}));
}

TEST_F(LineServer, SecondPeerReplacesTheFirst) {
    start_server();
    run_loop();
    auto first = spawn_peer();
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    auto second = spawn_peer();
    // The old connection is reported gone before the new one is reported, so handlers never see
    // two peers at once.
    EXPECT_EQ(journal_.wait_for(3), (Strings{"connected", "disconnected", "connected"}));
    EXPECT_EQ(first->wait_exit(kTimeout), 0);
    // Shows that the connection which remains is the second one and that it works.
    ASSERT_TRUE(second->command("send from second"));
    EXPECT_EQ(journal_.wait_for(4),
              (Strings{"connected", "disconnected", "connected", "line:from second"}));
}

TEST_F(LineServer, DropsPeersThatBreakTheProtocol) {
    // A four-byte length, low byte first, precedes the text. "KEY_RESULT2:1" has 13 units, so 26
    // bytes or 0x1a. The priority frame's own header is cut off with substr(4) and replaced by
    // this normal one, leaving a priority line in the wrong kind of frame.
    std::string normal_frame_with_priority_line = "1a000000";
    normal_frame_with_priority_line += hex_of(encode_frame(u"KEY_RESULT2:1", true)->substr(4));
    struct Case {
        const char* name;
        Strings commands;
        Strings want;
    };
    // The raw lengths read low byte first: 03000000 is 3 bytes, which cannot hold whole UTF-16
    // units. 02000200 is 0x20002, one unit above the limit of 0x20000 bytes. 0a000000 promises 10
    // bytes, of which 2 arrive before the peer quits.
    const Case cases[] = {
        {"priority frame before priority mode",
         {"send-priority COMMIT_ACK2:1"},
         {"connected", "disconnected"}},
        {"odd length after a good line",
         {"send hello", "raw 03000000410042"},
         {"connected", "line:hello", "disconnected"}},
        {"zero length", {"raw 00000000"}, {"connected", "disconnected"}},
        {"normal frame too long", {"raw 02000200"}, {"connected", "disconnected"}},
        {"priority line in a normal frame",
         {"raw " + normal_frame_with_priority_line},
         {"connected", "disconnected"}},
        {"priority frame after priority mode was switched off",
         {"send PRIORITY_ON", "send PRIORITY_OFF", "send-priority COMMIT_ACK2:1"},
         {"connected", "line:PRIORITY_ON", "line:PRIORITY_OFF", "disconnected"}},
        {"peer leaves inside a frame", {"raw 0a0000004100", "quit"}, {"connected", "disconnected"}},
    };
    start_server();
    // The common handlers switch priority off for a posted line only. Here the peer sends it, so
    // the switch takes effect between two frames of the same stream.
    run_loop({.on_line = [](NativeLineServer& server, std::u16string_view line) {
        if (line == kPriorityOff) server.enable_priority(false);
    }});
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Commands only once accepted: a peer gone before its check is refused unseen.
        auto peer = spawn_peer();
        ASSERT_EQ(journal_.wait_for(seen + 1).size(), seen + 1);
        for (const auto& command : c.commands) ASSERT_TRUE(peer->command(command));
        EXPECT_EQ(peer->wait_exit(kTimeout), 0);
        const Strings entries = journal_.wait_for(seen + c.want.size());
        EXPECT_EQ(
            Strings(entries.begin() + static_cast<std::ptrdiff_t>(std::min(seen, entries.size())),
                    entries.end()),
            c.want);
        // The journal keeps growing across cases, so the next one compares only what is added from
        // here on.
        seen = entries.size();
    }
}

TEST_F(LineServer, AcceptsPriorityFramesOnlyInPriorityMode) {
    struct Case {
        const char* name;
        // The handler asks for priority mode in both cases; this option alone decides whether the
        // priority frame is taken or costs the peer its connection.
        bool allow_priority;
        Strings want;
    };
    const Case cases[] = {
        {"allowed", true, {"connected", "line:PRIORITY_ON", "line:COMMIT_ACK2:1", "line:after"}},
        {"not allowed", false, {"connected", "line:PRIORITY_ON", "disconnected"}},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeLineServer::Options options = front_end_options();
        options.allow_priority = c.allow_priority;
        start_server(options);
        run_loop();
        auto peer = spawn_peer({"send PRIORITY_ON", "send-priority COMMIT_ACK2:1", "send after"});
        const Strings entries = journal_.wait_for(seen + c.want.size());
        EXPECT_EQ(Strings(entries.begin() + static_cast<std::ptrdiff_t>(seen), entries.end()),
                  c.want);
        stop_loop();
        server_.reset();
        // Counted after the loop is joined, so that a "disconnected" entry made while stopping is
        // not mistaken for part of the next case.
        seen = journal_.entries().size();
    }
}

TEST_F(LineServer, PriorityModeOffWithAPartPriorityFrameBufferedDropsThePeer) {
    start_server();
    run_loop();
    auto peer = spawn_peer({"send PRIORITY_ON"});
    ASSERT_EQ(journal_.wait_for(2), (Strings{"connected", "line:PRIORITY_ON"}));
    // More than a whole normal frame of a priority frame that is not complete yet.
    std::string partial("\x00\x44\x03\x80", 4);
    partial += "KEY_RESULT2:";
    // Brings the total to 0x30000 + 4 bytes, header included. That is above the 0x20004 a whole
    // normal frame takes and below the announced length, so the frame stays incomplete in the
    // server's buffer.
    partial.append(0x30000 - partial.size() + 4, '1');
    ASSERT_TRUE(peer->command("raw " + hex_of(partial)));
    ASSERT_TRUE(peer->command("drain"));
    ASSERT_TRUE(peer->command("echo buffered"));
    // The echo follows the raw and drain commands, so reading it shows that the peer is done with
    // both before the mode changes.
    ASSERT_EQ(peer->read_line(kTimeout), "buffered");
    ASSERT_TRUE(server_->post(std::u16string(kPriorityOff)));
    ASSERT_EQ(journal_.wait_for(3).size(), 3u);
    // The next read finds more buffered than a normal frame may take.
    ASSERT_TRUE(peer->command("raw 3131"));
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
    EXPECT_EQ(journal_.wait_for(4),
              (Strings{"connected", "line:PRIORITY_ON", "posted:PRIORITY_OFF", "disconnected"}));
}

TEST_F(LineServer, SendDropsThePeerForLinesThatCannotBeFramed) {
    struct Case {
        const char* name;
        std::u16string line;
    };
    // The second line is one unit longer than the 65536 a normal frame holds. The third is an
    // ordinary length and fails only because of the mode.
    const Case cases[] = {
        {"empty line", u""},
        {"normal line of 65537 units", std::u16string(65537, u'a')},
        {"priority line while priority mode is off", u"COMMIT_REQUEST2:1"},
    };
    start_server();
    run_loop({.on_posted = [&](NativeLineServer& server, std::u16string_view line) {
        // The posted text carries the case number behind its colon: "SEND:2" selects the third
        // case.
        const std::size_t index = std::stoul(utf8(line.substr(line.find(u':') + 1)));
        const bool sent = server.send(cases[index].line);
        journal_.add(sent ? "sent" : "refused");
    }});
    std::size_t seen = 0;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        auto peer = spawn_peer();
        ASSERT_EQ(journal_.wait_for(seen + 1).size(), seen + 1);
        const std::string posted = "SEND:" + std::to_string(index);
        ASSERT_TRUE(server_->post(utf16(posted)));
        EXPECT_EQ(peer->read_line(kTimeout), std::nullopt) << "the peer received a line";
        EXPECT_EQ(peer->wait_exit(kTimeout), 0);
        const Strings entries = journal_.wait_for(seen + 4);
        // "disconnected" stands before "refused" because the peer is dropped inside send, before
        // it returns false to the handler.
        EXPECT_EQ(Strings(entries.begin() + static_cast<std::ptrdiff_t>(seen), entries.end()),
                  (Strings{"connected", "posted:" + posted, "disconnected", "refused"}));
        seen = entries.size();
    }
}

TEST_F(LineServer, FullOutgoingQueueDropsThePeer) {
    start_server();
    run_loop({.on_posted = [this](NativeLineServer& server, std::u16string_view) {
        // The paused peer reads nothing: once its socket is full, frames queue.
        int accepted = 0;
        while (server.send(u"F" + utf16(std::to_string(accepted + 1)))) ++accepted;
        journal_.add("accepted " + std::to_string(accepted));
    }});
    auto peer = spawn_peer({"pause"});
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    ASSERT_TRUE(server_->post(u"FILL"));
    const Strings entries = journal_.wait_for(4);
    ASSERT_EQ(entries.size(), 4u);
    // The count comes last because the refused send has already dropped the peer when the handler
    // writes it.
    ASSERT_EQ(Strings(entries.begin(), entries.begin() + 3),
              (Strings{"connected", "posted:FILL", "disconnected"}));
    const int accepted = std::stoi(entries[3].substr(std::string("accepted ").size()));

    ASSERT_TRUE(peer->command("resume"));
    Strings received;
    while (auto line = peer->read_line(kTimeout)) received.push_back(*line);
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
    // What reached the socket before it filled, then exactly 256 queued frames
    // that were discarded with the connection.
    ASSERT_EQ(static_cast<int>(received.size()) + 256, accepted);
    // The received lines have to be F1, F2 and so on without a gap, so what was discarded is the
    // tail and nothing from the middle.
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], "F" + std::to_string(i + 1));
    }
}

TEST_F(LineServer, PendingPriorityLineIsQueuedOnceAndNoOtherJoinsIt) {
    struct Case {
        const char* name;
        std::u16string second;
        Strings want;  // journal entries after the fill
        bool delivered;
    };
    // Sending a pending priority line again returns true without adding a second copy. A different
    // one while the first still waits returns false and drops the peer, which puts "disconnected"
    // before the handler's own entry.
    const Case cases[] = {
        {"the same line again", u"COMMIT_ACK2:1", {"posted:PRIORITY", "sent true true"}, true},
        {"another priority line",
         u"COMMIT_ACK2:2",
         {"posted:PRIORITY", "disconnected", "sent true false"},
         false},
    };
    const std::u16string big(2000, u'b');
    // 4 bytes of header and 2000 units of 2 bytes make 4004 bytes per big line.
    const std::size_t big_frame = encode_frame(big, false)->size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries of the previous case stay in the journal; positions below count from here.
        const std::size_t base = journal_.entries().size();
        start_server();
        run_loop({.on_posted = [&](NativeLineServer& server, std::u16string_view line) {
            if (line == u"BIG") journal_.add(server.send(big) ? "big sent" : "big refused");
            if (line == u"PRIORITY") {
                const bool first = server.send(u"COMMIT_ACK2:1");
                const bool second = server.send(c.second);
                journal_.add(std::string("sent ") + (first ? "true" : "false") + " " +
                             (second ? "true" : "false"));
            }
            if (line == u"END") journal_.add(server.send(u"end") ? "end sent" : "end refused");
        }});
        auto peer = spawn_peer({"pause"});
        ASSERT_EQ(journal_.wait_for(base + 1).back(), "connected");
        ASSERT_TRUE(peer->command("send PRIORITY_ON"));
        ASSERT_EQ(journal_.wait_for(base + 2).back(), "line:PRIORITY_ON");

        // Big lines until the peer's socket holds less than was sent: the rest
        // waits in the server's queue, and so will the priority line.
        std::size_t sent_bytes = 0;
        std::size_t big_lines = 0;
        for (;;) {
            ASSERT_LT(big_lines, 1000u) << "the socket never filled";
            // Frames sent by a handler leave once it returns: the next line
            // shows that the big one has been written as far as it goes.
            ASSERT_TRUE(server_->post(u"BIG"));
            ASSERT_TRUE(server_->post(u"SYNC"));
            // Each round adds three entries: "posted:BIG", "big sent" and "posted:SYNC". Together
            // with "connected" and "line:PRIORITY_ON" the first round ends at base + 5.
            const Strings filled = journal_.wait_for(base + 5 + 3 * big_lines);
            ASSERT_EQ(filled.size(), base + 5 + 3 * big_lines);
            ASSERT_EQ(filled.back(), "posted:SYNC");
            ASSERT_EQ(filled[filled.size() - 2], "big sent");
            ++big_lines;
            sent_bytes += big_frame;
            ASSERT_TRUE(peer->command("unread"));
            const auto unread = peer->read_line(kTimeout);
            ASSERT_TRUE(unread.has_value());
            // The paused peer reports the bytes waiting in its socket. As long as they equal what
            // was sent, the server's queue is empty; the first shortfall means that part of the
            // latest big line is still queued.
            if (std::stoul(unread->substr(std::string("unread ").size())) < sent_bytes) break;
        }
        const std::size_t before = base + 2 + 3 * big_lines;
        ASSERT_TRUE(server_->post(u"PRIORITY"));
        const Strings entries = journal_.wait_for(before + c.want.size());
        EXPECT_EQ(Strings(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()),
                  c.want);

        ASSERT_TRUE(peer->command("resume"));
        if (c.delivered) {
            for (std::size_t i = 0; i < big_lines; ++i) {
                ASSERT_EQ(peer->read_line(kTimeout), std::string(2000, 'b')) << i;
            }
            EXPECT_EQ(peer->read_line(kTimeout), "COMMIT_ACK2:1");
            // "end" as the very next line proves that the priority line was delivered once, not
            // twice.
            ASSERT_TRUE(server_->post(u"END"));
            EXPECT_EQ(peer->read_line(kTimeout), "end");
        } else {
            // The line that did not fit went with the queue.
            std::size_t received = 0;
            while (auto line = peer->read_line(kTimeout)) {
                ASSERT_EQ(*line, std::string(2000, 'b'));
                ++received;
            }
            // The loop above stopped at the first big line that did not fit whole. That one was
            // cut short by the drop, so one fewer than was sent arrives complete.
            EXPECT_EQ(received, big_lines - 1);
            EXPECT_EQ(peer->wait_exit(kTimeout), 0);
        }
        stop_loop();
        server_.reset();
    }
}

TEST_F(LineServer, RefusesThe33rdPostWhileTheLoopIsBusy) {
    start_server();
    std::latch release(1);
    run_loop({.on_posted = [&](NativeLineServer&, std::u16string_view line) {
        if (line == u"HOLD") release.wait();
    }});
    ASSERT_TRUE(server_->post(u"HOLD"));
    // HOLD has left the queue once its handler runs, so it does not count towards the 32 lines
    // that follow.
    ASSERT_EQ(journal_.wait_for(1), Strings{"posted:HOLD"});
    for (int i = 1; i <= 32; ++i) {
        ASSERT_TRUE(server_->post(u"P" + utf16(std::to_string(i)))) << i;
    }
    // The lines are a few bytes each, so it is the number of queued lines that is exhausted here
    // and not their size.
    EXPECT_FALSE(server_->post(u"P33"));
    release.count_down();

    Strings want = {"posted:HOLD"};
    for (int i = 1; i <= 32; ++i) want.push_back("posted:P" + std::to_string(i));
    EXPECT_EQ(journal_.wait_for(want.size()), want);
}

// A loop busy in a handler has not read what the peer sent meanwhile; whoever judges
// the peer's silence there asks first.
TEST_F(LineServer, InputThePeerSentWhileTheLoopWasBusyIsUnreadUntilTheLoopTakesIt) {
    start_server();
    std::latch sent(1);
    // If an assertion ends the test early, this releases the handler, which would otherwise keep
    // TearDown waiting for the loop for good.
    LatchRelease release{sent};
    EXPECT_FALSE(server_->has_unread_input()) << "no peer";
    const auto unread = [this](NativeLineServer& server) {
        journal_.add(server.has_unread_input() ? "unread" : "nothing unread");
    };
    // Asks once for each posted line, and for HOLD a second time after the wait, within the same
    // handler call. The two answers differ only by what the peer sent in between.
    run_loop({.on_posted = [&](NativeLineServer& server, std::u16string_view line) {
        unread(server);
        if (line == u"HOLD") {
            sent.wait();
            unread(server);
        }
    }});
    auto peer = spawn_peer();
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    ASSERT_TRUE(server_->post(u"HOLD"));
    // The peer may send only after the first answer is in the journal, or that answer could
    // already be "unread".
    ASSERT_EQ(journal_.wait_for(3), (Strings{"connected", "posted:HOLD", "nothing unread"}));
    // The peer prints the echo once the frame before it is written.
    ASSERT_TRUE(peer->command("send NATIVE_PING"));
    ASSERT_TRUE(peer->command("echo sent"));
    EXPECT_EQ(peer->read_line(kTimeout), "sent");
    release();
    // The line itself comes after "unread" because the loop reads the socket only when the handler
    // has returned.
    ASSERT_EQ(journal_.wait_for(5), (Strings{"connected", "posted:HOLD", "nothing unread", "unread",
                                             "line:NATIVE_PING"}));
    // Asking again after the line was taken shows that the answer falls back to "nothing unread".
    ASSERT_TRUE(server_->post(u"AFTER"));
    EXPECT_EQ(journal_.wait_for(7),
              (Strings{"connected", "posted:HOLD", "nothing unread", "unread", "line:NATIVE_PING",
                       "posted:AFTER", "nothing unread"}));
    ASSERT_TRUE(peer->command("quit"));
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
}

// A handler that has more to do after its answer (a dictionary switch, say) sends the
// answer first: the peer has it while the handler is still busy.
TEST_F(LineServer, AFlushedAnswerLeavesBeforeItsHandlerReturns) {
    start_server();
    std::latch answered(1);
    LatchRelease release{answered};
    run_loop({.on_line = [&](NativeLineServer& server, std::u16string_view line) {
        if (line != u"HOLD") return;
        EXPECT_TRUE(server.send(u"ANSWER"));
        // Without this the answer would stay queued until the handler returns. The handler waits
        // for the test and the test for the answer, so the read below would time out.
        server.flush();
        answered.wait();
        // A send after a flush works as usual and leaves when the handler returns.
        EXPECT_TRUE(server.send(u"LATER"));
    }});
    auto peer = spawn_peer();
    ASSERT_EQ(journal_.wait_for(1), Strings{"connected"});
    ASSERT_TRUE(peer->command("send HOLD"));
    EXPECT_EQ(peer->read_line(kTimeout), "ANSWER");
    release();
    EXPECT_EQ(peer->read_line(kTimeout), "LATER");
    ASSERT_TRUE(peer->command("quit"));
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
}

TEST_F(LineServer, PostRefusesWhatTheQueueCannotTake) {
    // No loop runs in this test, so nothing drains the queue and each result depends only on the
    // posts before it.
    start_server();
    EXPECT_FALSE(server_->post(u""));
    // One unit more than the longest line that is taken.
    EXPECT_FALSE(server_->post(std::u16string(65537, u'x')));
    // 0x20000 bytes in all: one line of 65536 units fills the byte budget.
    EXPECT_TRUE(server_->post(std::u16string(65536, u'x')));
    // The line before used 65536 x 2 = 0x20000 bytes, so not even one more unit fits.
    EXPECT_FALSE(server_->post(u"y"));
    server_->request_stop();
    EXPECT_TRUE(server_->stop_requested());
    EXPECT_FALSE(server_->post(u"z"));
    // With the stop requested beforehand, run returns true without waiting for anything, even with
    // no handlers set and a line still queued.
    EXPECT_TRUE(server_->run({}));

    // A server that was never started refuses both to queue lines and to run.
    NativeLineServer unstarted(front_end_options());
    EXPECT_FALSE(unstarted.post(u"x"));
    EXPECT_FALSE(unstarted.run({}));
}

TEST_F(LineServer, TicksAtTheDeadlineAndOnItsPeriod) {
    NativeLineServer::Options options = front_end_options();
    options.tick_interval_ms = 5;
    start_server(options);
    run_loop();
    // The period keeps ticking until the loop stops, so only the first three are certain.
    Strings periodic = journal_.wait_for(3);
    // After a timeout, resize fills the missing places with empty strings, so the comparison still
    // fails as it should.
    periodic.resize(3);
    EXPECT_EQ(periodic, (Strings{"tick", "tick", "tick"}));
    stop_loop();
    server_.reset();
    // Taken after the join, so no late periodic tick can shift the offset.
    const std::size_t before = journal_.entries().size();

    // This server has no tick period set by the test, so the tick expected below is the one from
    // the deadline.
    start_server();
    bool armed = false;
    run_loop({.on_posted = [&](NativeLineServer& server, std::u16string_view) {
        // A time already past makes the deadline due at once, so the test does not have to wait
        // for it.
        armed = server.set_deadline(std::chrono::steady_clock::now() - 1h, true);
    }});
    ASSERT_TRUE(server_->post(u"ARM"));
    Strings deadline = journal_.wait_for(before + 2);
    deadline.erase(deadline.begin(), deadline.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(deadline, (Strings{"posted:ARM", "tick"}));
    // Reading the flag is ordered: the hook wrote it before the "tick" entry, and the journal's
    // mutex passes that write on to this thread.
    EXPECT_TRUE(armed);
}

TEST_F(LineServer, TheSameDeadlineAskedAgainTicksAgainOnceItFired) {
    start_server();
    const auto past = std::chrono::steady_clock::now() - 1h;
    const auto far = std::chrono::steady_clock::now() + 1h;
    std::vector<bool> armed;
    run_loop({.on_posted = [&](NativeLineServer& server, std::u16string_view line) {
        if (line == u"ARM") {
            armed.push_back(server.set_deadline(past, true));
        } else if (line == u"AWAY") {
            // Moved away and back before it could fire, then disarmed and armed again.
            armed.push_back(server.set_deadline(far, true));
            armed.push_back(server.set_deadline(past, true));
            // The false argument disarms the deadline, whatever time goes with it.
            armed.push_back(server.set_deadline({}, false));
            armed.push_back(server.set_deadline(past, true));
        }
    }});
    ASSERT_TRUE(server_->post(u"ARM"));
    ASSERT_EQ(journal_.wait_for(2).back(), "tick");
    ASSERT_TRUE(server_->post(u"ARM"));
    ASSERT_EQ(journal_.wait_for(4).back(), "tick") << "the spent expiry was not armed again";
    ASSERT_TRUE(server_->post(u"AWAY"));
    // AWAY sets the deadline four times in one handler call and yields one tick: what counts is
    // the state left when the handler returns.
    EXPECT_EQ(journal_.wait_for(6),
              (Strings{"posted:ARM", "tick", "posted:ARM", "tick", "posted:AWAY", "tick"}));
    // The loop thread fills the vector, so it is joined before the results are read: two from ARM
    // and four from AWAY.
    stop_loop();
    EXPECT_EQ(armed, std::vector<bool>(6, true));
}

TEST_F(LineServer, StartRefusesBadOptionsAndAHeldEndpoint) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(NativeLineServer::Options&);
    };
    // The values lie just outside what is accepted: 3 is below the 4 bytes of a header, 0x20005 is
    // one above 4 + 0x20000, and 257 is one above 256.
    const Case cases[] = {
        {"negative tick", [](auto& o) { o.tick_interval_ms = -1; }},
        {"pending bytes below 4", [](auto& o) { o.max_pending_bytes = 3; }},
        {"pending bytes above a frame", [](auto& o) { o.max_pending_bytes = 0x20005; }},
        {"no pending frames", [](auto& o) { o.max_pending_frames = 0; }},
        {"more than 256 pending frames", [](auto& o) { o.max_pending_frames = 257; }},
        {"empty endpoint", [](auto& o) { o.endpoint.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeLineServer::Options options = front_end_options();
        c.change(options);
        NativeLineServer server(options);
        EXPECT_FALSE(server.start());
    }

    start_server();
    EXPECT_FALSE(server_->start()) << "started twice";
    // A separate object with the same endpoint fails because of what the first server holds, not
    // because of its own state.
    NativeLineServer second(front_end_options());
    EXPECT_FALSE(second.start()) << "the endpoint's lease is held";
}

TEST_F(LineServer, DestructionRemovesOnlyTheSocketItBound) {
    start_server();
    server_.reset();
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path_)));
    EXPECT_FALSE(fs::exists(socket_path_ + ".lease"));

    start_server();
    // Another process takes the path over with a socket of its own.
    const pid_t child = fork();
    // The child leaves through _exit, so the server object it inherited is not destroyed there.
    // Its socket file stays on disk after it ends, since a bound path goes away only when it is
    // unlinked.
    if (child == 0) {
        if (unlink(socket_path_.c_str()) != 0) _exit(1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
        _exit(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : 2);
    }
    ASSERT_EQ(exit_status_of(child), 0);
    struct stat replaced {};
    ASSERT_EQ(lstat(socket_path_.c_str(), &replaced), 0);
    server_.reset();
    struct stat after {};
    ASSERT_EQ(lstat(socket_path_.c_str(), &after), 0) << "the other process's socket was removed";
    // The same inode proves that the file is the child's socket and not a new one under the old
    // name.
    EXPECT_EQ(after.st_ino, replaced.st_ino);
    EXPECT_FALSE(fs::exists(socket_path_ + ".lease"));
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

// The lines the host answers one key with, its result last; the first is about
// the size of a candidate snapshot.
Strings answer_of(const std::string& key) {
    // Five lines for each key; for key 7 the first has 3 + 600 = 603 characters. Tests below rely
    // on the number five and on this order.
    return {"S" + key + ":" + std::string(600, 'c'), "T" + key, "L" + key, "P" + key, "R" + key};
}

// Lines that do not start with K get no answer. A refused send means the peer has been dropped, so
// the remaining lines are pointless.
void answer_key(NativeLineServer& server, std::u16string_view line) {
    if (!line.starts_with(u"K")) return;
    for (const std::string& answer : answer_of(utf8(line.substr(1)))) {
        if (!server.send(utf16(answer))) return;
    }
}

// Joins the frames K1 to Kn into one string, so that a whole burst can be written in one go.
std::string key_frames(int count) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) bytes += DirectFrontEnd::frame("K" + std::to_string(n));
    return bytes;
}

// Writes the whole burst on a thread of its own while the test reads; a write
// the server never takes is ended by shutting the socket down.
class BurstWriter {
public:
    // The thread uses the front end by reference, which therefore has to outlive the writer. The
    // thread is the last member, so the result flag is initialised before the thread can write to
    // it.
    BurstWriter(const DirectFrontEnd& peer, std::string bytes)
        : fd_(peer.fd()),
          thread_([this, &peer, bytes = std::move(bytes)] { written_ = peer.write_bytes(bytes); }) {
    }
    ~BurstWriter() {
        // True only if finish was not called, for instance after a failed assertion. Shutting the
        // socket down makes a blocked write fail; otherwise the join could wait forever.
        if (thread_.joinable()) {
            ::shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
    }
    // To be called once, since joining a second time would throw. True means that the whole burst
    // was written.
    bool finish() {
        thread_.join();
        return written_;
    }

private:
    int fd_;
    bool written_ = false;  // read after join
    std::thread thread_;
};

TEST_F(LineServer, AnswerOfOneLineLeavesInOneWrite) {
    start_server();
    run_loop({.on_line = answer_key});
    auto peer = direct_peer();
    ASSERT_TRUE(peer.has_value());
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        const std::string key = std::to_string(n);
        // The five frames back to back. For key 1 that is 4 + 603 x 2 = 1210 bytes and four times
        // 4 + 2 x 2 = 8, so 1242 in all.
        std::string want;
        for (const std::string& line : answer_of(key)) want += DirectFrontEnd::frame(line);
        ASSERT_TRUE(peer->send("K" + key));
        pollfd entry{peer->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 10'000), 1);
        // Whatever the first wake-up finds is all there is of the answer.
        std::string got(2 * want.size(), '\0');
        const ssize_t n_read = recv(peer->fd(), got.data(), got.size(), 0);
        ASSERT_GT(n_read, 0);
        got.resize(static_cast<std::size_t>(n_read));
        EXPECT_EQ(got, want);
    }
}

// A read that finds the socket empty ends the turn's reading: bytes that come after
// it, the rest of a frame or whole frames, are taken on the turns they wake.
TEST_F(LineServer, TakesTheRestOfAFrameThatCameAfterTheRead) {
    start_server();
    run_loop();
    auto peer = direct_peer();
    ASSERT_TRUE(peer.has_value());
    // 16 bytes: 4 of header and 12 of text. The cuts at 2 and 7 fall inside the header and in the
    // middle of a two-byte unit, so neither boundary helps the server.
    const std::string second = DirectFrontEnd::frame("SECOND");
    struct Piece {
        const char* name;
        std::string bytes;
        Strings want;  // the journal once the piece is taken
    };
    const Piece pieces[] = {
        {"a whole frame and a header's first half",
         DirectFrontEnd::frame("FIRST") + second.substr(0, 2),
         {"connected", "line:FIRST"}},
        {"the header's other half and part of the text", second.substr(2, 5), {}},
        {"the rest of the text and a whole frame",
         second.substr(7) + DirectFrontEnd::frame("THIRD"),
         {"connected", "line:FIRST", "line:SECOND", "line:THIRD"}},
        {"a frame on its own",
         DirectFrontEnd::frame("FOURTH"),
         {"connected", "line:FIRST", "line:SECOND", "line:THIRD", "line:FOURTH"}},
    };
    for (const Piece& piece : pieces) {
        SCOPED_TRACE(piece.name);
        ASSERT_TRUE(peer->write_bytes(piece.bytes));
        // A piece that completes no frame leaves nothing to wait for, so the next one is written
        // straight away.
        if (!piece.want.empty()) EXPECT_EQ(journal_.wait_for(piece.want.size()), piece.want);
    }
    EXPECT_EQ(journal_.entries().size(), 5u) << "nothing more came";
}

// A peer that writes its last frame and closes has the frame taken before it is gone,
// whether the loop reads the frame before the close or with it.
TEST_F(LineServer, TakesTheLastFrameOfAPeerThatClosedBeforeDroppingIt) {
    start_server();
    run_loop();
    for (const bool closed_with_it : {false, true}) {
        SCOPED_TRACE(closed_with_it ? "closed with the frame" : "closed after it was taken");
        const std::size_t seen = journal_.entries().size();
        auto peer = direct_peer(seen);
        ASSERT_TRUE(peer.has_value());
        Strings want = journal_.wait_for(seen + 1);
        ASSERT_EQ(want.size(), seen + 1);
        ASSERT_TRUE(peer->send("FIRST"));
        want.push_back("line:FIRST");
        // Waiting here makes the loop take FIRST before the rest is sent. In the other case both
        // frames and the close may be ready in the same turn.
        if (!closed_with_it) ASSERT_EQ(journal_.wait_for(want.size()), want);
        ASSERT_TRUE(peer->send("LAST"));
        // Ends the test's side of the connection right behind the last frame.
        peer.reset();
        want.push_back("line:LAST");
        want.push_back("disconnected");
        EXPECT_EQ(journal_.wait_for(want.size()), want);
    }
}

TEST_F(LineServer, BurstsAreAnsweredInOrderWhateverThePaceOfTheReader) {
    struct Case {
        const char* name;
        int keys;
        int pause_every;  // answers read between pauses; 0: never pauses
    };
    const Case cases[] = {
        {"10,000 keys written at once while reading", 10'000, 0},
        {"a reader that pauses 200 ms every 100 answers", 1'000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t seen = journal_.entries().size();
        // The reader here is the test thread, which a loaded machine can keep
        // from running for longer than the 1.2 s a silent front end is given;
        // that rule has tests of its own, so only its limit is scaled here.
        NativeLineServer::Options options = front_end_options();
        options.stall_limit_ms =
            ::Tesselink::Testing::scaled_deadline(std::chrono::milliseconds(options.stall_limit_ms))
                .count();
        start_server(options);
        run_loop({.on_line = answer_key});
        auto peer = direct_peer(seen);
        ASSERT_TRUE(peer.has_value());
        {
            // The writing has to run beside the reading. Answers to 10,000 keys come to more than
            // 12 MB, so a test that wrote everything first could block with both directions full.
            BurstWriter writer(*peer, key_frames(c.keys));
            for (int n = 1; n <= c.keys; ++n) {
                for (const std::string& want : answer_of(std::to_string(n))) {
                    const auto line = peer->read_line(kTimeout);
                    ASSERT_TRUE(line.has_value()) << "answer " << n << " did not come";
                    // Compares the start first, so a wrong or misplaced answer fails with a short
                    // message instead of one with 600 letters.
                    ASSERT_EQ(line->substr(0, 16), want.substr(0, 16)) << "answer " << n;
                    ASSERT_EQ(*line, want);
                }
                // Makes ten pauses for 1,000 keys; the answers that pile up meanwhile must neither
                // be lost nor cost the peer its connection.
                if (c.pause_every != 0 && n % c.pause_every == 0)
                    std::this_thread::sleep_for(200ms);
            }
            // All answers have been read, so the writing must have ended in full. After this join
            // the writer's destructor has nothing left to do.
            ASSERT_TRUE(writer.finish());
        }
        // Still the same connection, and nothing beyond the answers.
        ASSERT_TRUE(peer->send("K0"));
        for (const std::string& want : answer_of("0")) EXPECT_EQ(peer->read_line(kTimeout), want);
        // A short silence stands for the end of the output; a duplicate or stray line would be
        // read here.
        EXPECT_EQ(peer->read_line(50ms), std::nullopt);
        // Stopping first adds "disconnected" and makes the journal final before it is compared.
        stop_loop();
        server_.reset();

        Strings want = {"connected"};
        for (int n = 1; n <= c.keys; ++n) want.push_back("line:K" + std::to_string(n));
        want.push_back("line:K0");
        want.push_back("disconnected");
        const Strings entries = journal_.entries();
        EXPECT_EQ(Strings(entries.begin() + static_cast<std::ptrdiff_t>(seen), entries.end()),
                  want);
    }
}

TEST_F(LineServer, PeerThatNeverReadsIsDroppedOnceItsQueueStalls) {
    constexpr int kKeys = 10'000;
    start_server();
    run_loop({.on_line = answer_key});
    auto peer = direct_peer();
    ASSERT_TRUE(peer.has_value());
    // Taken before the writing starts, so the measured time cannot be shorter than the stall
    // itself.
    const auto started = std::chrono::steady_clock::now();
    BurstWriter writer(*peer, key_frames(kKeys));

    const Strings entries = journal_.wait_for_entry("disconnected");
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries.back(), "disconnected");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms)
        << "dropped before the queue could have stalled for the whole period";
    // Reading stopped long before the burst ended.
    const std::size_t taken = entries.size() - 2;
    EXPECT_LT(taken, static_cast<std::size_t>(kKeys) / 2);
    // The lines taken are a prefix of the burst, without a gap or a swap.
    for (std::size_t i = 0; i < taken; ++i) {
        ASSERT_EQ(entries[i + 1], "line:K" + std::to_string(i + 1));
    }

    // What reached the socket is whole answers in order, then the end.
    int answered = 0;
    for (;;) {
        const auto line = peer->read_line(kTimeout);
        if (!line) break;
        // Five lines belong to each key: with 7 lines read, 7 / 5 + 1 = 2 is the key and 7 % 5 = 2
        // the index, so "L2" is expected.
        const Strings want = answer_of(std::to_string(answered / 5 + 1));
        ASSERT_EQ(*line, want[static_cast<std::size_t>(answered % 5)]);
        ++answered;
    }
    // Tells a closed connection from a read that merely timed out.
    EXPECT_TRUE(peer->closed());
    // Fewer lines arrived than the taken keys call for; the difference was still queued when the
    // peer was dropped.
    EXPECT_LT(answered, 5 * static_cast<int>(taken)) << "no answer waited in the queue";
}

}  // namespace
}  // namespace Tesselink::Linux
