#pragma once

// A backend on a private 1920 × 1080 Xvfb drawing real skins: publications made
// for the display the backend announced, "nihao" frames, and what the screen shows
// (the host's windows by title, their map state as xwininfo reports it, the root's
// pixels as xwd dumps them).

#include <xcb/xcb.h>

#include <cstdio>
#include <map>
#include <string>

#include "display/x11/tests/x11_loop_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"

namespace Tesselink::X11::PresentTesting {

using namespace LoopTesting;
namespace Fx = Skin::Fixtures;

inline constexpr char kCandidateTitle[] = "Tesselink Native Candidate";
inline constexpr char kToolbarTitle[] = "Tesselink Native Toolbar";

// "nihao" with its first page, the caret at (300, 400)-(301, 420) in root pixels.
inline Linux::NativeInputFrame nihao_frame(std::uint64_t revision) {
    Linux::NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidate_texts = {u"你好", u"拟好", u"你号", u"泥好", u"逆号", u"你"};
    frame.origin_codes = {0, 0, 0, 0, 0, 0};
    frame.more_pages = true;
    frame.shown = true;
    frame.session_counter = 7;
    frame.context_id = {1, 2};
    frame.host_generation = {3, 4};
    frame.revision = Linux::NativeRevision::from_value(revision);
    frame.caret_anchor = {300, 400, 301, 420, 1.0, 1, 1, 1, 1};
    return frame;
}

struct ShownWindow {
    std::uint32_t id = 0;
    bool mapped = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class X11Present : public X11Loop {
protected:
    void SetUp() override {
        ASSERT_FALSE(Fx::pin_test_fonts().empty());
        Peers::XvfbServer::Options server;
        server.screen = "1920x1080x24";
        ASSERT_TRUE(start_server(std::move(server)));
        probe_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(probe_), 0);
    }
    void TearDown() override {
        X11Loop::TearDown();
        if (probe_ != nullptr) xcb_disconnect(probe_);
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

    static std::shared_ptr<const Linux::PreparedNativeSkin> skin(Fx::PresentedSkin which) {
        static std::map<Fx::PresentedSkin, std::shared_ptr<const Linux::PreparedNativeSkin>> made;
        auto& held = made[which];
        if (!held) {
            std::string error;
            held = Fx::prepare_presented_skin(which, &error);
            EXPECT_TRUE(held) << error;
        }
        return held;
    }

    // A publication of `which` prepared for the display announced last.
    std::shared_ptr<Linux::HostSkinPublication> publication_for(
        std::uint64_t generation, std::uint64_t token, const Linux::NativeInputFrame& frame,
        Fx::PresentedSkin which = Fx::PresentedSkin::builtin_light) {
        const NativeSkinBackendEvent shown = display();
        auto presentation = std::make_shared<Linux::NativeHostPresentation>(
            Fx::presentation_of(skin(which), shown.candidate_target.scale));
        presentation->serial = generation;
        auto made = std::make_shared<Linux::HostSkinPublication>();
        made->generation = generation;
        made->token = token;
        made->surfaces.candidate = shown.candidate_target;
        made->surfaces.toolbar = shown.toolbar_target;
        // Read by nobody here; any object stands in for it.
        made->prepared = std::shared_ptr<const Linux::PreparedNativeSkinGeneration>(
            presentation,
            reinterpret_cast<const Linux::PreparedNativeSkinGeneration*>(presentation.get()));
        made->presentation = presentation;
        made->frame = frame;
        made->activated = true;
        made->revision = frame.revision.value();
        return made;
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

    // The top-level windows titled `title`, in stacking order.
    std::vector<ShownWindow> windows(const std::string& title) {
        std::vector<ShownWindow> found;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(probe_)).data->root;
        auto* tree = xcb_query_tree_reply(probe_, xcb_query_tree(probe_, root), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* name = xcb_get_property_reply(
                probe_,
                xcb_get_property(probe_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
                nullptr);
            const std::string text =
                name ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                   xcb_get_property_value_length(name))
                     : std::string();
            std::free(name);
            if (text != title) continue;
            ShownWindow window{children[i]};
            auto* attributes = xcb_get_window_attributes_reply(
                probe_, xcb_get_window_attributes(probe_, children[i]), nullptr);
            window.mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            std::free(attributes);
            auto* geometry =
                xcb_get_geometry_reply(probe_, xcb_get_geometry(probe_, children[i]), nullptr);
            if (geometry) {
                window.x = geometry->x;
                window.y = geometry->y;
                window.width = geometry->width;
                window.height = geometry->height;
            }
            std::free(geometry);
            found.push_back(window);
        }
        std::free(tree);
        return found;
    }
    // The one mapped window titled `title`.
    std::optional<ShownWindow> shown(const std::string& title) {
        std::optional<ShownWindow> result;
        for (const ShownWindow& window : windows(title)) {
            if (!window.mapped) continue;
            if (result) return std::nullopt;
            result = window;
        }
        return result;
    }
    // The "Map State:" xwininfo reports for a window ("IsViewable", "IsUnMapped").
    static std::string map_state(std::uint32_t id) {
        char command[64];
        std::snprintf(command, sizeof command, "xwininfo -id 0x%x 2>/dev/null", id);
        FILE* pipe = ::popen(command, "r");
        if (pipe == nullptr) return {};
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
        const std::size_t at = output.find("Map State: ");
        if (at == std::string::npos) return {};
        const std::size_t end = output.find('\n', at);
        return output.substr(at + 11, end - at - 11);
    }

    xcb_connection_t* probe_ = nullptr;
};

}  // namespace Tesselink::X11::PresentTesting
