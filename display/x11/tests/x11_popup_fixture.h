#pragma once

// What the menu popup and panel window tests share: a private Xvfb (with openbox
// when a test needs a window manager), a connection made as the X thread makes it,
// the pointer driven with xdotool, window geometry from xwininfo, an X client
// double that holds the focus or the pointer, and events read back and offered.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/tests/support/pinned_fonts.h"
#include "tests/peers/child_process.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11::PopupTesting {

using namespace std::chrono_literals;

inline std::string hex_id(std::uint32_t window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

// Absolute position and size as xwininfo reports them, and whether it is viewable.
struct Geometry {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    bool viewable = false;
    friend bool operator==(const Geometry&, const Geometry&) = default;
};

inline std::optional<Geometry> xwininfo(std::uint32_t window) {
    const auto text = Peers::program_output({"xwininfo", "-id", hex_id(window)});
    if (!text) return std::nullopt;
    Geometry g;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&](const char* key, int& out) {
            const auto at = line.find(key);
            if (at != std::string::npos) out = std::stoi(line.substr(at + std::strlen(key)));
        };
        value("Absolute upper-left X:", g.x);
        value("Absolute upper-left Y:", g.y);
        value("Width:", g.width);
        value("Height:", g.height);
        if (line.find("Map State: IsViewable") != std::string::npos) g.viewable = true;
    }
    return g;
}

// Runs xdotool with `arguments`; it has flushed everything when it returns.
inline bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return Peers::run_program(arguments) == 0;
}

// The screen colour at a root point, 0xRRGGBB.
inline std::optional<std::uint32_t> screen_rgb(std::int32_t x, std::int32_t y) {
    const auto image = Peers::dump_root();
    if (!image) return std::nullopt;
    return image->rgb(x, y);
}

class PopupFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)Skin::Fixtures::pin_test_fonts();
        server_ = new Peers::XvfbServer;
        Peers::XvfbServer::Options options;
        options.screen = "1280x800x24";
        ASSERT_TRUE(server_->start(options));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        server_->export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
        // Every test starts with the pointer in a corner and the focus on the root.
        ASSERT_TRUE(xdotool({"mousemove", "1279", "799"}));
        xcb_set_input_focus(c(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        round_trip();
        while (auto* event = xcb_poll_for_event(c())) std::free(event);
    }
    void TearDown() override { client_.reset(); }

    [[nodiscard]] xcb_connection_t* c() const { return connection_->connection(); }
    NativeXcbConnection& on() { return *connection_; }
    [[nodiscard]] std::uint32_t visual() const { return connection_->root_visual(); }
    [[nodiscard]] std::uint8_t depth() const { return connection_->root_depth(); }
    [[nodiscard]] std::uint32_t colormap() const { return connection_->screen()->default_colormap; }

    // Every event another client caused before this call is in our queue after it.
    void round_trip() {
        std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr));
    }

    // Reads every event that has arrived, in order.
    std::vector<XcbReply<xcb_generic_event_t>> events() {
        round_trip();
        std::vector<XcbReply<xcb_generic_event_t>> read;
        while (auto* event = xcb_poll_for_event(c())) read.emplace_back(event);
        return read;
    }

    // The client double, started on first use.
    Peers::XClientDouble& client() {
        if (!client_) {
            client_ = std::make_unique<Peers::XClientDouble>();
            EXPECT_TRUE(client_->start(TESSELINK_X_CLIENT_DOUBLE));
        }
        return *client_;
    }
    // A mapped window of the client double that has the focus.
    std::uint32_t focused_client_window() {
        const auto made = client().command("window 900 500 200 150");
        EXPECT_TRUE(made && made->rfind("window ", 0) == 0);
        if (!made || made->rfind("window ", 0) != 0) return 0;
        const auto id = static_cast<std::uint32_t>(std::stoul(made->substr(7), nullptr, 0));
        EXPECT_EQ(client().command("focus " + hex_id(id)), "ok");
        return id;
    }
    // This connection's event selection on a window.
    std::uint32_t our_mask(std::uint32_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(c(), xcb_get_window_attributes(c(), window), nullptr);
        const std::uint32_t mask = reply != nullptr ? reply->your_event_mask : 0xffffffffu;
        std::free(reply);
        return mask;
    }

    static inline Peers::XvfbServer* server_ = nullptr;
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), {}};
    Testing::WatchdogServer watchdog_server_{watchdog_};
    std::unique_ptr<NativeXcbConnection> connection_;
    std::unique_ptr<Peers::XClientDouble> client_;
};

}  // namespace Tesselink::X11::PopupTesting
