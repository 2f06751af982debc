#pragma once

// The built host on GNOME Wayland without an X display: the fixture gives it a
// private session bus, on which the tests put the shell extension double.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "host/tests/desktop_session_support.h"
#include "host/tests/host_process_fixture.h"

namespace Tesselink::Linux {
namespace {

class HostShellSession : public HostProcess {
protected:
    // `desktop` is what XDG_CURRENT_DESKTOP says.
    explicit HostShellSession(std::string desktop = "GNOME") : desktop_(std::move(desktop)) {}

    void SetUp() override {
        HostProcess::SetUp();
        ASSERT_NO_FATAL_FAILURE(run_host_from_own_folder());
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                 "TESSELINK_LINUX_UI_BACKEND"}) {
            ::unsetenv(name);
        }
        bus_dir_ = runtime_.path() + "-shell-bus";
        std::filesystem::create_directories(bus_dir_);
        const auto address = DesktopTesting::start_session_bus(bus_, bus_dir_ + "/bus");
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        bus_address_ = *address;
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
        ::setenv("XDG_CURRENT_DESKTOP", desktop_.c_str(), 1);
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

    DesktopTesting::ChildProcess bus_;
    std::string bus_dir_;
    std::string bus_address_;

private:
    std::string desktop_;
};

}  // namespace
}  // namespace Tesselink::Linux
