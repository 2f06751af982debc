#pragma once

// What the capsule's tests on a real Xvfb share: the server, a capsule whose
// ports record what it said, waits for its state, and the X programs the tests
// run against it.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/capsule/native_speech_desktop.h"
#include "tests/peers/child_process.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr::CapsuleTesting {

using namespace std::chrono_literals;
using Tesselink::Asr::SpeechPresentationAction;

inline constexpr std::string_view kWindowName = "TesselinkASR Voice";
// Where the capsule sits on the 1280 x 800 screen.
inline constexpr int kLeft = 500;
inline constexpr int kTop = 664;

// Reached only by a failure.
inline std::chrono::milliseconds patience() {
    return Testing::scaled_deadline(20s);
}

// What the capsule told its role, in order.
struct PortLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SpeechPresentationAction> actions;
    std::uint64_t changed = 0;
    // Calls of `changed` made with no deadline pending and the clipboard not held.
    std::uint64_t changed_idle_without_clipboard = 0;
    NativeSpeechDesktop* desktop = nullptr;  // set once the capsule exists

    // Waits until `done` holds under the log's lock.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, patience(), done);
    }
};

inline Tesselink::Asr::SpeechPresentation presentation(
    std::uint64_t generation, std::uint64_t round, OfflinePhase phase = OfflinePhase::listening) {
    Tesselink::Asr::SpeechPresentation shown;
    shown.stamp = {generation, round};
    shown.snapshot.id = round;
    shown.snapshot.phase = phase;
    return shown;
}

class CapsuleFixture : public ::testing::Test {
protected:
    // Starts the server with `options`; a test that needs other ones calls it first.
    void start_server(Peers::XvfbServer::Options options = {}) {
        ASSERT_TRUE(server_.start(std::move(options)));
        server_.export_environment();
        // No desktop portal unless a test starts one: the session's own must not
        // change the look under a test.
        const std::string no_bus = "unix:path=" + (dir_.path() / "no-bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
        server_started_ = true;
    }

    void SetUp() override {}

    void TearDown() override {
        // A stopped server would never see the capsule's connection go.
        if (server_started_) server_.thaw();
        desktop_.reset();
    }

    // The capsule, with the host's preferences file at `config`.
    NativeSpeechDesktop& make_desktop(std::filesystem::path config = {}) {
        if (!server_started_) start_server();
        if (config.empty()) config = dir_.path() / "config" / "settings.ini";
        log_ = std::make_shared<PortLog>();
        NativeSpeechDesktop::Ports ports;
        const std::weak_ptr<PortLog> weak = log_;
        ports.action = [weak](SpeechPresentationAction action) {
            if (const auto log = weak.lock()) {
                std::lock_guard lock(log->mutex);
                log->actions.push_back(action);
                log->cv.notify_all();
            }
        };
        ports.changed = [weak] {
            if (const auto log = weak.lock()) {
                std::lock_guard lock(log->mutex);
                ++log->changed;
                if (log->desktop != nullptr && !log->desktop->io_deadline() &&
                    !log->desktop->holds_clipboard())
                    ++log->changed_idle_without_clipboard;
                log->cv.notify_all();
            }
        };
        ports.capturing_skin = capturing_skin_;
        ports.timeline_clock = timeline_clock_;
        desktop_ = std::make_unique<NativeSpeechDesktop>(config, dir_.path(), std::move(ports));
        {
            std::lock_guard lock(log_->mutex);
            log_->desktop = desktop_.get();
        }
        return *desktop_;
    }

    NativeSpeechDesktop& desktop() { return *desktop_; }

    // Where the capsule window sits on the screen now (its height follows the texts).
    std::pair<int, int> origin() {
        const std::uint32_t window = desktop_->diagnostics().window;
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        std::pair<int, int> at{kLeft, kTop};
        if (geometry != nullptr) at = {geometry->x, geometry->y};
        std::free(geometry);
        xcb_disconnect(c);
        return at;
    }
    PortLog& log() { return *log_; }

    // Polls the capsule's diagnostics until `done` holds.
    bool wait_for(const std::function<bool(const CapsuleDiagnostics&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + patience();
        while (!done(desktop_->diagnostics())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Presents and waits until a frame of it is on screen. Each test shows every
    // stamp once, so an earlier presentation's repaint cannot pass for it.
    void show(Tesselink::Asr::SpeechPresentation shown) {
        const std::uint64_t frames = desktop_->diagnostics().frames;
        const auto stamp = shown.stamp;
        ASSERT_TRUE(desktop_->present(std::move(shown)));
        ASSERT_TRUE(wait_for([frames, stamp](const CapsuleDiagnostics& d) {
            return d.frames > frames && d.frame_stamp == stamp && d.shown;
        }));
    }

    // Waits until the display thread has taken a request made now, done all it led
    // to, and gone to sleep.
    void settle() {
        const std::uint64_t refreshes = desktop_->diagnostics().refreshes;
        ASSERT_TRUE(desktop_->request_refresh());
        ASSERT_TRUE(wait_for([refreshes](const CapsuleDiagnostics& d) {
            return d.refreshes > refreshes && d.idle;
        }));
    }

    // Freezes the server and makes the capsule's next pass block on it: the
    // first connection's handshake then waits for as long as the server sleeps.
    void block_in_connect() {
        ASSERT_TRUE(server_.freeze());
        ASSERT_TRUE(desktop_->present(presentation(1, 1)));
        ASSERT_TRUE(log_->wait([this] { return desktop_->io_deadline().has_value(); }));
    }

    // The ids `xdotool search --name` finds for the capsule's name.
    static std::vector<std::uint32_t> windows_named_capsule() {
        std::vector<std::uint32_t> found;
        const auto out = Peers::program_output(
            {"xdotool", "search", "--onlyvisible", "--name", std::string(kWindowName)});
        if (!out) return found;  // xdotool exits with 1 when nothing matched
        std::size_t at = 0;
        while (at < out->size()) {
            const std::size_t end = out->find('\n', at);
            const std::string line = out->substr(at, end - at);
            if (!line.empty()) found.push_back(static_cast<std::uint32_t>(std::stoul(line)));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return found;
    }

    static bool xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Peers::run_program(argv) == 0;
    }

    void start_composited() {
        Peers::XvfbServer::Options options;
        options.extra = {"+extension", "COMPOSITE"};
        start_server(std::move(options));
        ASSERT_TRUE(double_.start(TESSELINK_X_CLIENT_DOUBLE));
        const auto made = double_.command("window 0 0 1 1");
        ASSERT_TRUE(made && made->starts_with("window ")) << made.value_or("none");
        manager_ = made->substr(7);
    }

    // The double becomes (or stops being) the compositing manager as the probe sees it.
    void compositor(bool running) {
        const auto answer =
            double_.command(running ? "own _NET_WM_CM_S0 " + manager_ : "destroy " + manager_);
        ASSERT_EQ(answer, std::optional<std::string>("ok"));
    }

    // The host's preferences choosing the built-in glass skin.
    std::filesystem::path glass_config() {
        const auto config = dir_.path() / "config";
        std::filesystem::create_directories(config);
        std::ofstream(config / "settings.ini") << "[Skin]\nSkinGUID=Builtin.Glass.Portable\n";
        return config / "settings.ini";
    }

    Testing::TempDir dir_{"tesselink-capsule"};
    std::function<void()> capturing_skin_;          // handed to the next capsule made
    std::function<std::int64_t()> timeline_clock_;  // likewise
    Peers::XvfbServer server_;
    bool server_started_ = false;
    std::shared_ptr<PortLog> log_;
    std::unique_ptr<NativeSpeechDesktop> desktop_;
    Peers::XClientDouble double_;
    std::string manager_;
};

class CapsuleGesture : public CapsuleFixture {
protected:
    // Waits until the capsule has handed `count` button events to its tracker.
    void handled(std::uint64_t count) {
        ASSERT_TRUE(
            wait_for([count](const CapsuleDiagnostics& d) { return d.button_events >= count; }));
    }

    std::vector<SpeechPresentationAction> actions() {
        std::lock_guard lock(log().mutex);
        return log().actions;
    }

    // Clicks `button` at window point (x, y) and waits until both events were handled.
    void click(int x, int y, const std::string& button) {
        const std::uint64_t seen = desktop().diagnostics().button_events;
        const auto [left, top] = origin();
        ASSERT_TRUE(xdotool(
            {"mousemove", std::to_string(left + x), std::to_string(top + y), "click", button}));
        handled(seen + 2);
    }
};

// A plain XCB connection of the test's own to DISPLAY.
class RawX {
public:
    RawX() : c_(xcb_connect(nullptr, nullptr)) {}
    ~RawX() { xcb_disconnect(c_); }
    RawX(const RawX&) = delete;
    RawX& operator=(const RawX&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(c_) == 0; }
    [[nodiscard]] xcb_connection_t* c() const { return c_; }
    [[nodiscard]] xcb_screen_t* screen() const {
        return xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    xcb_atom_t atom(const std::string& name) const {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }
    std::uint32_t selection_owner(const std::string& selection) const {
        auto* reply = xcb_get_selection_owner_reply(
            c_, xcb_get_selection_owner(c_, atom(selection)), nullptr);
        const std::uint32_t owner = reply != nullptr ? reply->owner : 0;
        std::free(reply);
        return owner;
    }
    void sync() const {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_;
};

}  // namespace Tesselink::Linux::Asr::CapsuleTesting
