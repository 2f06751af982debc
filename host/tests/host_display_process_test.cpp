// The real host with its X11 display backend: typing never depends on the display.
// Without one, after losing it, or while it is frozen the host types and stops as
// always, and a new server on the same display number gets its X clients back.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include "host/tests/host_process_fixture.h"
#include "host/tests/root_key_watcher.h"
#include "tests/peers/child_process.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/idle_threads.h"

namespace Tesselink::Linux {
namespace {

const std::string kTradOff =
    "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=0\n\n[Key]\nEnableTradInput=1\n";
const std::string kTradOn =
    "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=1\n\n[Key]\nEnableTradInput=1\n";

// Whether the host sleeps on every thread once its start-up has settled: no
// thread switches at all in one of three windows of 10 s (a loaded machine may
// preempt a stray one; a timer shows in every window).
::testing::AssertionResult stays_idle(pid_t pid, const std::string& figures) {
    if (!::Tesselink::Testing::wait_until_settled(pid, kPatience))
        return ::testing::AssertionFailure() << "the host never settled";
    ::Tesselink::Testing::IdleRule rule;
    rule.window = std::chrono::seconds(10);
    return ::Tesselink::Testing::stays_idle(pid, rule, figures);
}

// How many X clients the process `pid` has on DISPLAY, by the X-Resource extension's
// client ids; -1 when the server cannot be asked.
int clients_of(pid_t pid) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    int count = -1;
    if (xcb_connection_has_error(c) == 0) {
        xcb_res_client_id_spec_t every_pid{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        auto* reply =
            xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &every_pid), nullptr);
        if (reply != nullptr) {
            count = 0;
            for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
                 xcb_res_client_id_value_next(&it)) {
                if (xcb_res_client_id_value_value_length(it.data) == 1 &&
                    static_cast<pid_t>(*xcb_res_client_id_value_value(it.data)) == pid) {
                    ++count;
                }
            }
            std::free(reply);
        }
    }
    xcb_disconnect(c);
    return count;
}

class HostDisplay : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(run_host_from_own_folder());
        // No session at all: no display, no compositor, no bus.
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"}) {
            ::unsetenv(name);
        }
        config_ = data_ + "/Tesselink/config/Tesselink-config.ini";
        std::filesystem::create_directories(config_.parent_path());
    }
    void TearDown() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
        HostProcess::TearDown();
    }

    // A cookie-protected Xvfb named to the host in DISPLAY and XAUTHORITY.
    bool start_x() {
        Peers::XvfbServer::Options options;
        options.cookie_hex = "6c8bd2f5a0e94417b3de19a25c0f7e31";
        if (!xvfb_.start(options)) return false;
        xvfb_.export_environment();
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        return true;
    }

    static void send_and_settle(FrontEndPeerProcess& peer, const std::string& line) {
        ASSERT_TRUE(peer.command("send " + line));
        ASSERT_TRUE(peer.command("send NATIVE_PING"));
        EXPECT_EQ(last_of(read_until(peer, "NATIVE_PONG")), "NATIVE_PONG");
    }

    // Presses Control+Shift+F until the host takes it, then waits for the saved file.
    void flip_traditional(FrontEndPeerProcess& peer, const std::string& before,
                          const std::string& after) {
        RootKeyWatcher keys;
        const xcb_keycode_t f = keys.keycode_of('f');
        ASSERT_TRUE(keys.ok() && f != 0);
        // Taken when the press does not reach the root.
        ASSERT_TRUE(ping_until(peer, [&] {
            EXPECT_EQ(Peers::run_program({"xdotool", "key", "ctrl+shift+f"}), 0);
            return !keys.pressed_since(f);
        }));
        ASSERT_TRUE(ping_until(peer, [&] { return file_text(config_) != before; }));
        EXPECT_EQ(file_text(config_), after);
    }

    Peers::XvfbServer xvfb_;
    std::filesystem::path config_;
};

TEST_F(HostDisplay, TypesWithNoDisplayAndSleepsOnEveryThread) {
    auto host = start_host();
    EXPECT_TRUE(stays_idle(host->pid(), "no_display"));
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
    commit_and_acknowledge(*peer, generation, kSpace, "你好");
}

TEST_F(HostDisplay, KeepsTypingWhenTheServerDiesAndComesBackToANewOne) {
    ASSERT_TRUE(start_x());
    std::ofstream(config_, std::ios::binary) << kTradOff;
    auto host = start_host();
    // The display backend and the shortcut grabber.
    int clients = 0;
    const auto settle = std::chrono::steady_clock::now() + kPatience;
    while ((clients = clients_of(host->pid())) < 2 && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(clients, 2);
    EXPECT_TRUE(stays_idle(host->pid(), "x11"));

    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    // Killing and restarting the server may keep the test from speaking for longer
    // than the host waits for a silent front end.
    keep_alive(*peer);
    send_and_settle(*peer, "IME_ACTIVATED:1");
    flip_traditional(*peer, kTradOff, kTradOn);

    (void)type(*peer, generation, "ni");
    xvfb_.kill();
    EXPECT_EQ(snapshot_head(type(*peer, generation, "hao")).second, base64_encode("你好"));
    commit_and_acknowledge(*peer, generation, kSpace, "你好");

    ASSERT_TRUE(xvfb_.restart());
    ASSERT_TRUE(ping_until(*peer, [&] { return clients_of(host->pid()) == 2; }));
    flip_traditional(*peer, kTradOn, kTradOff);
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
}

TEST_F(HostDisplay, StopsAtOnceWhileTheServerIsFrozen) {
    ASSERT_TRUE(start_x());
    // Frozen before the host comes: its display thread is caught in a handshake that
    // only its deadline or the stop can end.
    ASSERT_TRUE(xvfb_.freeze());
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihao")).second, base64_encode("你好"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    (void)xvfb_.thaw();
}

}  // namespace
}  // namespace Tesselink::Linux
