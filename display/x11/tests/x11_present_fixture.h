#pragma once

// A backend on a private 1920 × 1080 Xvfb drawing real skins, with publications
// made for the display it announced last and the test's own view of the screen.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "display/x11/tests/x11_loop_fixture.h"
#include "display/x11/tests/x11_screen_probe.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"

namespace Tesselink::X11::PresentTesting {

using namespace LoopTesting;

class X11Present : public X11Loop {
protected:
    void SetUp() override {
        ASSERT_FALSE(Fx::pin_test_fonts().empty());
        ASSERT_TRUE(start_server(server_options()));
        ASSERT_TRUE(screen_.open());
        probe_ = screen_.connection();
    }
    void TearDown() override {
        X11Loop::TearDown();
        screen_.close();
    }
    // The display the fixture starts: one 1920 x 1080 screen.
    virtual Peers::XvfbServer::Options server_options() {
        Peers::XvfbServer::Options server;
        server.screen = "1920x1080x24";
        return server;
    }

    // Starts the backend and waits for its first display event.
    void begin(NativeX11Surfaces::Options options = {}) {
        NativeX11Surfaces& backend = make(std::move(options));
        ASSERT_TRUE(backend.start());
        ASSERT_TRUE(first_display());
    }

    // The display the backend announced last.
    NativeSkinBackendEvent display() {
        const Events events = recorder_.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == NativeSkinBackendEvent::kDisplay) return *it;
        ADD_FAILURE() << "no display event";
        return {};
    }

    // A publication of `which` prepared for the display announced last.
    std::shared_ptr<Linux::HostSkinPublication> publication_for(
        std::uint64_t generation, std::uint64_t token, const Linux::NativeInputFrame& frame,
        Fx::PresentedSkin which = Fx::PresentedSkin::builtin_light) {
        return prepared_publication(display(), generation, token, frame, which);
    }

    // Waits for an event after `from` that `match` accepts.
    std::optional<NativeSkinBackendEvent> wait_event(
        std::size_t from, const std::function<bool(const NativeSkinBackendEvent&)>& match) {
        return recorder_.next(from, match);
    }
    static std::function<bool(const NativeSkinBackendEvent&)> surface(std::uint32_t kind,
                                                                      std::uint64_t generation,
                                                                      std::uint32_t role) {
        return [=](const NativeSkinBackendEvent& e) {
            return e.kind == kind && e.generation == generation && e.role == role;
        };
    }
    std::size_t seen() { return recorder_.events().size(); }

    // Stages `made` and waits for both roles' kind 1.
    void stage(const std::shared_ptr<Linux::HostSkinPublication>& made) {
        const std::size_t from = seen();
        ASSERT_TRUE(backend_->stage(made, made->frame, made->activated, {}));
        ASSERT_TRUE(
            wait_event(from, surface(NativeSkinBackendEvent::kStaged, made->generation, 0)));
        ASSERT_TRUE(
            wait_event(from, surface(NativeSkinBackendEvent::kStaged, made->generation, 1)));
    }
    // Makes `made` current and waits for both roles' kind 2.
    void swap_in(const std::shared_ptr<Linux::HostSkinPublication>& made) {
        const std::size_t from = seen();
        store_.store(made);
        backend_->wake();
        ASSERT_TRUE(
            wait_event(from, surface(NativeSkinBackendEvent::kApplied, made->generation, 0)));
        ASSERT_TRUE(
            wait_event(from, surface(NativeSkinBackendEvent::kApplied, made->generation, 1)));
    }

    std::vector<ShownWindow> windows(const std::string& title) { return screen_.windows(title); }
    std::optional<ShownWindow> shown(const std::string& title) { return screen_.shown(title); }
    static std::string map_state(std::uint32_t id) { return X11Screen::map_state(id); }

    X11Screen screen_;
    xcb_connection_t* probe_ = nullptr;  // the screen's connection
};

// Sets a CARDINAL/32 property of the root window with xprop.
inline void set_root_cardinals(const std::string& name, const std::string& values) {
    const std::string command =
        "xprop -root -f " + name + " 32c -set " + name + " '" + values + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace Tesselink::X11::PresentTesting
