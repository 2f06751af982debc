#include "tests/peers/wayland_compositor_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <wayland-client.h>

namespace Tesselink::Peers {
namespace {

using Globals = std::vector<std::pair<std::string, std::uint32_t>>;

void on_global(void* data, wl_registry*, std::uint32_t, const char* interface,
               std::uint32_t version) {
    static_cast<Globals*>(data)->emplace_back(interface, version);
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kListener{on_global, on_global_remove};

// What a plain libwayland client sees in the registry.
Globals announced(const std::string& socket) {
    Globals globals;
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) return globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &globals);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    std::sort(globals.begin(), globals.end());
    return globals;
}

TEST(WaylandCompositorDouble, AnnouncesTheGlobalsItWasGiven) {
    struct Case {
        const char* name;
        WaylandCompositorDouble::Options options;
        Globals expected;
    };
    const Case cases[] = {
        {"default", {}, {{"ext_data_control_manager_v1", 1}, {"wl_seat", 1}}},
        {"wlr above our version",
         {.ext_version = 0, .wlr_version = 3},
         {{"wl_seat", 1}, {"zwlr_data_control_manager_v1", 3}}},
        {"both, no seat",
         {.seat = false, .ext_version = 1, .wlr_version = 2},
         {{"ext_data_control_manager_v1", 1}, {"zwlr_data_control_manager_v1", 2}}},
        {"nothing", {.seat = false, .ext_version = 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaylandCompositorDouble compositor(c.options);
        ASSERT_TRUE(compositor.ok());
        EXPECT_EQ(announced(compositor.socket_path()), c.expected);
        EXPECT_TRUE(compositor.binds().empty());
    }
}

TEST(WaylandCompositorDouble, HasNothingToPasteOrShowWithoutASelection) {
    WaylandCompositorDouble compositor({});
    ASSERT_TRUE(compositor.ok());
    EXPECT_FALSE(compositor.paste("text/plain").valid());
    EXPECT_TRUE(compositor.selection_mime_types().empty());
    // Another client's selection has no source of ours to paste from either.
    compositor.take_selection({"text/plain"});
    EXPECT_EQ(compositor.selection_mime_types(), std::vector<std::string>{"text/plain"});
    EXPECT_FALSE(compositor.paste("text/plain").valid());
}

}  // namespace
}  // namespace Tesselink::Peers
