// How long a desktop settings change and a monitor change hold the X thread:
// refresh_desktop_settings under its server grab with an XSETTINGS manager
// present, and refresh_monitors with the compositor's display configuration
// answering on a private bus, beside one GetInputFocus round trip on the same
// Xvfb in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "display/x11/native_desktop_settings.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"
#include "tests/peers/child_process.h"
#include "tests/peers/mutter_display_config_double.h"
#include "tests/peers/xsettings_manager_double.h"
#include "tests/peers/xvfb_server.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::X11;
using Double = Peers::MutterDisplayConfigDouble;

// One desktop for every case of this file, started on first use and stopped at
// exit: a 3840 x 1080 Xvfb with two RandR monitors, an XSETTINGS manager, a
// session bus and the compositor double on it.
struct Desktop {
    Peers::XvfbServer server;
    Peers::XSettingsManagerDouble manager;
    Peers::ChildProcess bus;
    std::unique_ptr<Double> compositor;
    std::filesystem::path bus_directory;
    bool ok = false;

    Desktop() {
        Peers::XvfbServer::Options options;
        options.screen = "3840x1080x24";
        if (!server.start(options)) return;
        server.export_environment();
        if (!Peers::program_output(
                {"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}) ||
            !Peers::program_output(
                {"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"})) {
            return;
        }
        if (!manager.start(Peers::XSettingsWriter()
                               .integer("Xft/DPI", 96 * 1024)
                               .string("Net/ThemeName", "Adwaita")
                               .integer("Gtk/EnableAnimations", 1)
                               .bytes())) {
            return;
        }
        char pattern[] = "/tmp/tesselink-bench-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        bus_directory = pattern;
        const auto address = Peers::start_and_read(
            bus, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                  std::string("--address=unix:path=") + pattern + "/bus"});
        if (!address) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        compositor = std::make_unique<Double>(*address);
        if (!compositor->ok()) return;
        Double::Monitor one;
        one.connector = "DP-1";
        Double::Monitor two;
        two.connector = "DP-2";
        Double::LogicalMonitor first;
        first.monitors = {Double::Specification{"DP-1"}};
        Double::LogicalMonitor second = first;
        second.x = 1920;
        second.monitors = {Double::Specification{"DP-2"}};
        compositor->set_state({{one, two}, {first, second}, {}});
        ok = true;
    }
    ~Desktop() {
        compositor.reset();
        bus.stop();
        std::error_code ignored;
        if (!bus_directory.empty()) std::filesystem::remove_all(bus_directory, ignored);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
};

Desktop* desktop() {
    static Desktop shared;
    return shared.ok ? &shared : nullptr;
}

std::unique_ptr<NativeXcbConnection> connect(NativeXcbIoWatchdog& watchdog) {
    return NativeXcbConnection::connect(
        1, -1, [&](std::shared_ptr<NativeXcbInterrupt> i) { watchdog.watch(std::move(i)); },
        watchdog.settings());
}

void BM_RefreshDesktopSettings(benchmark::State& state) {
    if (desktop() == nullptr) return state.SkipWithError("desktop did not start");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    auto connection = connect(watchdog);
    if (!connection->is_connected()) return state.SkipWithError("not connected");
    for (auto _ : state) benchmark::DoNotOptimize(refresh_desktop_settings(*connection));
}
BENCHMARK(BM_RefreshDesktopSettings)->Unit(benchmark::kMicrosecond);

void BM_RefreshMonitors(benchmark::State& state) {
    if (desktop() == nullptr) return state.SkipWithError("desktop did not start");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    auto connection = connect(watchdog);
    if (!connection->is_connected()) return state.SkipWithError("not connected");
    const bool randr = xcb_get_extension_data(connection->connection(), &xcb_randr_id)->present;
    NativeMonitorLayout layout;
    for (auto _ : state) {
        if (!refresh_monitors(*connection, randr, layout,
                              [] { return query_logical_monitors(); })) {
            return state.SkipWithError("no monitors");
        }
    }
    if (!layout.mapping.valid) state.SkipWithError("the compositor's layout did not match");
}
BENCHMARK(BM_RefreshMonitors)->Unit(benchmark::kMicrosecond);

void BM_GetInputFocusRoundTrip(benchmark::State& state) {
    if (desktop() == nullptr) return state.SkipWithError("desktop did not start");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    auto connection = connect(watchdog);
    if (!connection->is_connected()) return state.SkipWithError("not connected");
    for (auto _ : state) {
        const auto cookie = xcb_get_input_focus(connection->connection());
        benchmark::DoNotOptimize(
            checked_reply<xcb_get_input_focus_reply_t>(*connection, cookie.sequence));
    }
}
BENCHMARK(BM_GetInputFocusRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
