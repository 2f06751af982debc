#pragma once

// What the tests of the X thread share: a sink that records and refuses as told, the
// records the port takes, the thread's state from /proc, and a backend on a private
// Xvfb.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/x11/native_x11_surfaces.h"
#include "display/x11/native_xcb_interrupt.h"
#include "display/x11/tests/task_threads.h"
#include "tests/peers/child_process.h"
#include "tests/peers/xsettings_manager_double.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::X11::LoopTesting {

using Linux::NativeSkinBackendEvent;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = std::vector<NativeSkinBackendEvent>;

const auto kPatience = ::Tesselink::Testing::scaled_deadline(20s);  // reached only by a failure

// The controller's side of the sink: records what it takes, refuses as told.
class Recorder {
public:
    NativeX11Surfaces::Sink sink() {
        return [this](NativeSkinBackendEvent event) {
            std::function<void(const NativeSkinBackendEvent&)> hook;
            {
                std::lock_guard lock(mutex_);
                hook = hook_;
            }
            if (hook) hook(event);
            std::lock_guard lock(mutex_);
            ++calls_;
            if (refusals_ > 0) {
                --refusals_;
                refused_.push_back(std::move(event));
                changed_.notify_all();
                return false;
            }
            events_.push_back(std::move(event));
            changed_.notify_all();
            return true;
        };
    }
    void refuse(int count) {
        std::lock_guard lock(mutex_);
        refusals_ = count;
    }
    // Runs first in every call of the sink, on the X thread and outside the
    // recorder's lock; it may block or throw, as a controller in trouble would.
    void intercept(std::function<void(const NativeSkinBackendEvent&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Waits until `done` holds for the events taken so far.
    bool wait_for(const std::function<bool(const Events&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return done(events_); });
    }
    // Waits for the first taken event after `from` that `match` accepts.
    std::optional<NativeSkinBackendEvent> next(
        std::size_t from, const std::function<bool(const NativeSkinBackendEvent&)>& match) {
        std::optional<NativeSkinBackendEvent> found;
        (void)wait_for([&](const Events& events) {
            for (std::size_t i = from; i < events.size(); ++i) {
                if (match(events[i])) {
                    found = events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    Events events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    Events refused() {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Events events_;
    Events refused_;
    std::function<void(const NativeSkinBackendEvent&)> hook_;
    int refusals_ = 0;
    int calls_ = 0;
};

inline bool is_display(const NativeSkinBackendEvent& event) {
    return event.kind == NativeSkinBackendEvent::kDisplay;
}

inline std::shared_ptr<const Linux::HostSkinPublication> publication(std::uint64_t generation,
                                                                     std::uint64_t token) {
    auto owner = std::make_shared<int>(0);
    auto made = std::make_shared<Linux::HostSkinPublication>();
    made->generation = generation;
    made->token = token;
    // Read by nobody here; any object stands in for them.
    made->prepared = std::shared_ptr<const Linux::PreparedNativeSkinGeneration>(
        owner, reinterpret_cast<const Linux::PreparedNativeSkinGeneration*>(owner.get()));
    made->presentation = std::shared_ptr<const Linux::NativeHostPresentation>(
        owner, reinterpret_cast<const Linux::NativeHostPresentation*>(owner.get()));
    return made;
}

inline Linux::NativeInputFrame shown_frame(std::uint64_t revision, Linux::AnchorBody caret = {}) {
    Linux::NativeInputFrame frame;
    frame.session_counter = 1;
    frame.revision = Linux::NativeRevision::from_value(revision);
    frame.shown = true;
    frame.preedit = u"nihao";
    frame.caret_anchor = caret;
    return frame;
}

inline Linux::NativeMenuFrame menu(std::uint64_t ticket) {
    Linux::NativeMenuFrame frame;
    frame.request.ticket = ticket;
    frame.request.items.resize(2);
    return frame;
}

inline Linux::NativePanelFrame panel(std::uint64_t ticket) {
    Linux::NativePanelFrame frame;
    frame.panel_generation = ticket;
    frame.panel_revision = 3;
    frame.alive = Linux::make_shared_flag(true);
    return frame;
}

// The "State:" letter and the two context-switch counts of a thread of this process.
struct ThreadState {
    char state = '?';
    std::string voluntary;
    std::string involuntary;
};
inline ThreadState thread_state(pid_t tid) {
    ThreadState result;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0 && line.size() > 7) result.state = line[7];
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) result.voluntary = line;
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) result.involuntary = line;
    }
    return result;
}

// Polls until `done` holds or the patience runs out.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A backend on a private Xvfb, made and started by each test once the server is up.
class X11Loop : public ::testing::Test {
protected:
    void TearDown() override {
        backend_.reset();
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
    }

    bool start_server(Peers::XvfbServer::Options options = {}) {
        if (!server_.start(std::move(options))) return false;
        server_.export_environment();
        return true;
    }

    NativeX11Surfaces& make(NativeX11Surfaces::Options options = {}) {
        backend_ =
            std::make_unique<NativeX11Surfaces>(store_, recorder_.sink(), std::move(options));
        return *backend_;
    }

    // The display event of the first setup.
    std::optional<NativeSkinBackendEvent> first_display() { return recorder_.next(0, is_display); }

    // The atom `name` on the test's display.
    static std::uint32_t atom(const std::string& name) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const std::uint32_t value = reply != nullptr ? reply->atom : 0;
        std::free(reply);
        xcb_disconnect(c);
        return value;
    }

    // Sends the XSETTINGS MANAGER client message for `screen` to screen 0's root, as
    // an XSETTINGS manager announces itself; returns once the server has sent it on.
    static void send_manager(int screen) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root;
        message.type = atom("MANAGER");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = atom("_XSETTINGS_S" + std::to_string(screen));
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_send_event_checked(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                                        reinterpret_cast<const char*>(&message)));
        EXPECT_EQ(error, nullptr);
        std::free(error);
        xcb_disconnect(c);
    }

    Peers::XvfbServer server_;
    Linux::HostSkinPublicationStore store_;
    Recorder recorder_;
    std::unique_ptr<NativeX11Surfaces> backend_;
};

}  // namespace Tesselink::X11::LoopTesting
