// The real host in a desktop session of the test's own: its global shortcuts
// under a private Xvfb and through the GNOME Shell extension double on a private
// session bus, its candidate web search through a browser double, and the input
// mode resources it loads at start.

#include "engine/builtin_shuangpin_schemes.h"
#include "host/tests/browser_double_home.h"
#include "host/tests/desktop_session_support.h"
#include "host/tests/host_process_fixture.h"
#include "host/tests/root_key_watcher.h"
#include "tests/peers/shell_extension_double.h"

namespace Tesselink::Linux {
namespace {

using DesktopTesting::ChildProcess;
using DesktopTesting::run_program;
using DesktopTesting::start_and_read;

const std::string kTradBefore =
    "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=0\n\n[Key]\nEnableTradInput=1\n";
const std::string kTradAfter =
    "; kept as written\n[Base]\nCandMaxNum=7\nInitTradInput=1\n\n[Key]\nEnableTradInput=1\n";

class HostDesktop : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        bus_dir_ = runtime_.path() + "-bus";
        std::filesystem::create_directories(bus_dir_);
        const auto address = DesktopTesting::start_session_bus(bus_, bus_dir_ + "/bus");
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        bus_address_ = *address;
        config_ = data_ + "/Tesselink/config/Tesselink-config.ini";
        std::filesystem::create_directories(config_.parent_path());
    }
    void TearDown() override {
        // Later tests in this process must not find a session that is gone.
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
              "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            ::unsetenv(name);
        }
        bus_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(bus_dir_, ignored);
        HostProcess::TearDown();
    }

    void start_x_session() {
        const auto display =
            start_and_read(xvfb_, {"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
                                   "-screen", "0", "640x480x24"});
        ASSERT_TRUE(display) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + *display).c_str(), 1);
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("WAYLAND_SOCKET");
    }

    void write_config(const std::string& text) const {
        std::ofstream(config_, std::ios::binary) << text;
    }

    // Sends `line` and waits until the host has handled it.
    static void send_and_settle(FrontEndPeerProcess& peer, const std::string& line) {
        ASSERT_TRUE(peer.command("send " + line));
        ASSERT_TRUE(peer.command("send NATIVE_PING"));
        EXPECT_EQ(last_of(read_until(peer, "NATIVE_PONG")), "NATIVE_PONG");
    }

    ChildProcess xvfb_;
    ChildProcess bus_;
    std::string bus_dir_;
    std::string bus_address_;
    std::filesystem::path config_;
};

TEST_F(HostDesktop, ControlShiftFOnTheDisplaySavesTraditionalOutput) {
    start_x_session();
    write_config(kTradBefore);
    RootKeyWatcher watcher;
    ASSERT_TRUE(watcher.ok());
    const xcb_keycode_t f = watcher.keycode_of('f');
    ASSERT_NE(f, 0);

    auto host = start_host();
    auto peer = attach_peer();
    ASSERT_FALSE(handshake(*peer).empty());
    send_and_settle(*peer, "IME_ACTIVATED:1");

    // A press that reached the root came before the host's grab: press again.
    bool taken = false;
    ASSERT_TRUE(ping_until(*peer, [&] {
        EXPECT_EQ(run_program({"xdotool", "key", "ctrl+shift+f"}), 0);
        taken = !watcher.pressed_since(f);
        return taken;
    }));
    EXPECT_EQ(changed_text(config_, kTradBefore), kTradAfter);

    // Deactivated, the host lets the combination go, and its presses change nothing.
    send_and_settle(*peer, "IME_ACTIVATED:0");
    ASSERT_TRUE(ping_until(*peer, [&] { return watcher.grab(f); }));
    EXPECT_EQ(run_program({"xdotool", "key", "ctrl+shift+f"}), 0);
    send_and_settle(*peer, "NATIVE_PING");
    EXPECT_EQ(file_text(config_), kTradAfter);
}

TEST_F(HostDesktop, ShellExtensionShortcutSavesTraditionalOutput) {
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    ::unsetenv("DISPLAY");
    write_config(kTradBefore);
    Peers::ShellExtensionDouble shell(bus_address_);
    ASSERT_TRUE(shell.ok());

    auto host = start_host();
    auto peer = attach_peer();
    ASSERT_FALSE(handshake(*peer).empty());
    send_and_settle(*peer, "IME_ACTIVATED:1");
    std::optional<Peers::ShellExtensionDouble::Registration> bound;
    ASSERT_TRUE(ping_until(
        *peer, [&] { return (bound = shell.wait_for_registration(0, 0ms)).has_value(); }));
    // The defaults: traditional output on F and skins on E; screen capture is
    // never offered to the shell.
    EXPECT_EQ(bound->entries,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 'F'}, {4, 'E'}}));

    shell.emit_shortcut(bound->version, 3);
    ASSERT_TRUE(ping_until(*peer, [&] { return file_text(config_) != kTradBefore; }));
    EXPECT_EQ(file_text(config_), kTradAfter);

    send_and_settle(*peer, "IME_ACTIVATED:0");
    std::optional<Peers::ShellExtensionDouble::Registration> released;
    ASSERT_TRUE(ping_until(
        *peer, [&] { return (released = shell.wait_for_registration(1, 0ms)).has_value(); }));
    EXPECT_NE(released->version, bound->version);
    EXPECT_TRUE(released->entries.empty());
}

TEST_F(HostDesktop, CandidateMenuSearchOpensTheDefaultBrowser) {
    const BrowserDoubleHome browser(true, data_);
    ASSERT_TRUE(browser.ok());
    browser.apply_environment();

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    std::vector<std::string> stamp;
    for (const auto& line : type(*peer, generation, "nihao")) {
        if (line.starts_with("CANDIDATE_SNAPSHOT:")) stamp = split(line);
    }
    ASSERT_GE(stamp.size(), 22u);
    ASSERT_EQ(stamp[21], base64_encode("你好"));
    // Menu action 7 on the first candidate.
    send_and_settle(*peer, "CANDIDATE_INTENT:1:" + stamp[2] + ":" + stamp[3] + ":" + stamp[4] +
                               ":" + stamp[5] + ":" + stamp[6] + ":7:0");
    // The mask line is the double's last: once it is there, so is every address.
    ASSERT_TRUE(ping_until(*peer, [&] { return !browser.blocked_signals().empty(); }));
    EXPECT_EQ(browser.uris(),
              std::vector<std::string>{"https://www.baidu.com/s?wd=%E4%BD%A0%E5%A5%BD"});
    // The host blocks its stop signals in every thread; the browser must not
    // inherit that, or it could not be stopped.
    EXPECT_EQ(browser.blocked_signals(), std::vector<std::string>{"SigBlk:\t0000000000000000"});
}

TEST_F(HostDesktop, StartingInWubiMakesTheUserDictionaryAndTypesWubi) {
    write_config("[Base]\nInputMethodType=1\n");
    const std::filesystem::path user_dictionary = data_ + "/Tesselink/dict/wubi/wbuser.lexon";

    auto host = start_host();
    EXPECT_TRUE(std::filesystem::is_regular_file(user_dictionary));
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_EQ(snapshot_head(type(*peer, generation, "wqiy")).second, base64_encode("你"));
}

TEST_F(HostDesktop, StartingInCustomDoublePinyinReadsTheSchemeFile) {
    // The built-in default scheme with "ai" and "ao" swapped: "hl" spells hao
    // only when the file was read.
    std::string scheme = input_engine::builtin_shuangpin_text(3);
    for (auto [from, to] : {std::pair{"ao=k\n", "ao=#\n"}, std::pair{"ai=l\n", "ai=k\n"},
                            std::pair{"ao=#\n", "ao=l\n"}}) {
        const auto at = scheme.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        scheme.replace(at, std::strlen(from), to);
    }
    write_config("[Base]\nInputMethodType=0\nPinyinType=1\nShuangPinType=10\n");
    std::ofstream(config_.parent_path() / "Tesselink-custom-shuangpin.ini", std::ios::binary)
        << scheme;

    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_EQ(snapshot_head(type(*peer, generation, "nihl")).second, base64_encode("你好"));
}

}  // namespace
}  // namespace Tesselink::Linux
