/*
 * Looks up top-level windows over a separate client connection to the display and reports which
 * are mapped and where they lie. A successful open() must come before windows() or shown(), as
 * both read through that connection. windows() asks the server about the root's children one by
 * one, and shown() narrows that list to a single mapped window. map_state() stands apart: it runs
 * xwininfo and needs no open connection.
 */
#pragma once

// The host's windows as a client of the same X server sees them: by title, with
// their map state and geometry. Free of the test framework, so that the benchmarks
// find the windows the same way.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::X11::PresentTesting {

inline constexpr char kCandidateTitle[] = "Tesselink Native Candidate";
inline constexpr char kToolbarTitle[] = "Tesselink Native Toolbar";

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
        // xcb_connect returns an object even when it fails, so the result is judged by its error
        // state, and close() still has to release it after a failed open().
        c_ = xcb_connect(nullptr, nullptr);
        return xcb_connection_has_error(c_) == 0;
    }
    void close() {
        if (c_ != nullptr) xcb_disconnect(c_);
        // Cleared so that the destructor does nothing after an explicit close().
        c_ = nullptr;
    }
    xcb_connection_t* connection() const { return c_; }

    // The top-level windows titled `title`, in stacking order.
    std::vector<ShownWindow> windows(const std::string& title) {
        std::vector<ShownWindow> found;
        // The root of the first screen only; windows on other screens are not searched.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        if (tree == nullptr) return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            // The length 64 counts 32-bit units, so at most 256 bytes of a title are compared. A
            // window that is gone by now, or whose name is not of type STRING, yields an empty
            // text.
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
            // A window that is mapped below an unmapped ancestor counts as mapped too, since only
            // the unmapped state is excluded.
            window.mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
            std::free(attributes);
            auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, children[i]), nullptr);
            // Without a geometry reply the window is still listed, with zeros for position and
            // size.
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
            // A second mapped window makes the answer empty, just as none does, so a duplicate
            // cannot pass for the one expected.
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
        // A missing xwininfo or an unknown window leaves no such line, and the result is empty.
        if (at == std::string::npos) return {};
        const std::size_t end = output.find('\n', at);
        // 11 is the length of "Map State: ", so "Map State: IsViewable" gives "IsViewable".
        return output.substr(at + 11, end - at - 11);
    }

private:
    xcb_connection_t* c_ = nullptr;
};

}  // namespace Tesselink::X11::PresentTesting
