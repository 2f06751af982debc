// The real host on GNOME Wayland without an X display: it draws through the shell
// extension double on a private session bus, and typing never waits for it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/tests/desktop_session_support.h"
#include "host/tests/host_process_fixture.h"
#include "tests/peers/shell_extension_double.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using DesktopTesting::ChildProcess;
using DesktopTesting::start_and_read;

class HostShellBackend : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        bus_dir_ = runtime_.path() + "-shell-bus";
        std::filesystem::create_directories(bus_dir_);
        const auto address = DesktopTesting::start_session_bus(bus_, bus_dir_ + "/bus");
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        bus_address_ = *address;
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
        ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("TESSELINK_LINUX_UI_BACKEND");
    }
    void TearDown() override {
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
            ::unsetenv(name);
        }
        bus_.stop();
        std::error_code ignored;
        std::filesystem::remove_all(bus_dir_, ignored);
        HostProcess::TearDown();
    }

    void expect_nihao(FrontEndPeerProcess& peer, const std::string& generation) {
        const auto head = snapshot_head(type(peer, generation, "nihao"));
        EXPECT_EQ(head.second, base64_encode("你好"));
        (void)tap(peer, generation, 0xff1b);  // Escape: the composition is dropped
    }

    ChildProcess bus_;
    std::string bus_dir_;
    std::string bus_address_;
};

TEST_F(HostShellBackend, TypesOnWhileTheExtensionComesAndGoes) {
    auto shell = std::make_unique<Peers::ShellExtensionDouble>(bus_address_);
    ASSERT_TRUE(shell->ok());
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    EXPECT_TRUE(shell->wait_for_hellos(1, 10s));
    expect_nihao(*peer, generation);

    shell.reset();  // the shell goes away
    expect_nihao(*peer, generation);

    shell = std::make_unique<Peers::ShellExtensionDouble>(bus_address_);
    ASSERT_TRUE(shell->ok());
    EXPECT_TRUE(shell->wait_for_hellos(1, 10s));
    expect_nihao(*peer, generation);
}

}  // namespace
}  // namespace Tesselink::Linux
