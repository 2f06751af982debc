#pragma once

// What tests of the host's windows read of a real X server: the host's windows by
// title with their map state and geometry, the state xwininfo reports, "nihao"
// frames, and publications of real skins prepared for an announced display.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/x11/tests/x11_publication.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/presentation_skins.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11::PresentTesting {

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

// A connection of the test's own to DISPLAY.
class X11Screen {
public:
    ~X11Screen() { close(); }
    bool open() {
        c_ = xcb_connect(nullptr, nullptr);
        return xcb_connection_has_error(c_) == 0;
    }
    void close() {
        if (c_ != nullptr) xcb_disconnect(c_);
        c_ = nullptr;
    }
    xcb_connection_t* connection() const { return c_; }

    // The top-level windows titled `title`, in stacking order.
    std::vector<ShownWindow> windows(const std::string& title) {
        std::vector<ShownWindow> found;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* name = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
                nullptr);
            const std::string text =
                name ? std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                   xcb_get_property_value_length(name))
                     : std::string();
            std::free(name);
            if (text != title) continue;
            ShownWindow window{children[i]};
            auto* attributes = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            window.mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            std::free(attributes);
            auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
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

private:
    xcb_connection_t* c_ = nullptr;
};

// Each skin prepared once per process.
inline std::shared_ptr<const Linux::PreparedNativeSkin> presented_skin(Fx::PresentedSkin which) {
    static std::map<Fx::PresentedSkin, std::shared_ptr<const Linux::PreparedNativeSkin>> made;
    auto& held = made[which];
    if (!held) {
        std::string error;
        held = Fx::prepare_presented_skin(which, &error);
        EXPECT_TRUE(held) << error;
    }
    return held;
}

// A publication of `which` prepared for the display `shown` announced.
inline std::shared_ptr<Linux::HostSkinPublication> prepared_publication(
    const Linux::NativeSkinBackendEvent& shown, std::uint64_t generation, std::uint64_t token,
    const Linux::NativeInputFrame& frame,
    Fx::PresentedSkin which = Fx::PresentedSkin::builtin_light) {
    return publication_of(presented_skin(which), shown, generation, token, frame);
}

}  // namespace Tesselink::X11::PresentTesting
