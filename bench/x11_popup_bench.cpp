// Pointer motion on the X11 panel window and menu popup, each beside a bare
// present_image of a picture of the same size in the same run: motion that moves the
// hover between two items (hit test, render and upload), motion inside one item (hit
// test only), and a menu hover that moves between two rows (render and upload).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/bench_xvfb.h"
#include "display/x11/native_x11_menu_popup.h"
#include "display/x11/native_x11_panel_window.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/tests/support/pinned_fonts.h"
#include "tests/peers/xvfb_server.h"
#include "ui/port/native_menu_frame.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::X11;

constexpr UI::MenuRect kArea{0, 0, 1280, 800};

struct Session {
    NativeXcbIoWatchdog watchdog{1000, nullptr};
    std::unique_ptr<NativeXcbConnection> connection = NativeXcbConnection::connect(
        1, -1, [this](std::shared_ptr<NativeXcbInterrupt> i) { watchdog.watch(std::move(i)); },
        watchdog.settings());
};

// The soft keyboard's 740 × 288 frame with 56 keys.
Linux::NativePanelFrame keyboard() {
    Linux::NativePanelFrame frame;
    frame.kind = Linux::PanelKind::kSoftKeyboard;
    frame.panel_generation = 1;
    frame.panel_revision = 1;
    frame.alive = Linux::make_shared_flag(true);
    frame.width = 740;
    frame.height = 288;
    frame.origin = {100, 100};
    for (int i = 0; i < 56; ++i) {
        Linux::PanelItem key;
        key.id = i + 1;
        key.text = "键";
        key.rect = {10.0 + (i % 14) * 51.0, 60.0 + (i / 14) * 54.0, 48, 48};
        frame.items.push_back(std::move(key));
    }
    return frame;
}

xcb_generic_event_t motion(std::uint32_t window, std::int16_t x, std::int16_t y,
                           std::int16_t root_x, std::int16_t root_y) {
    xcb_motion_notify_event_t event{};
    event.response_type = XCB_MOTION_NOTIFY;
    event.event = window;
    event.event_x = x;
    event.event_y = y;
    event.root_x = root_x;
    event.root_y = root_y;
    xcb_generic_event_t generic{};
    std::memcpy(&generic, &event, sizeof event);
    return generic;
}

NativePixelImage picture(std::int32_t w, std::int32_t h, std::uint8_t shade) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, shade);
    for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 0xff;
    return {w, h, w * 4, pixels};
}

// Pointer motion over the soft keyboard panel, alternating between x = 30 (the first
// key) and `other_x`.
void panel_motion(benchmark::State& state, std::int16_t other_x) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    Session s;
    if (!s.connection->is_connected()) return state.SkipWithError("not connected");
    NativeXcbConnection& on = *s.connection;
    NativeX11PanelWindow panel;
    panel.show(on, on.root_visual(), on.root_depth(), on.screen()->default_colormap, keyboard(), {},
               kArea, std::nullopt, 0);
    const std::uint32_t window = panel.window().window;
    bool first = true;
    for (auto _ : state) {
        const std::int16_t x = first ? 30 : other_x;
        first = !first;
        (void)panel.handle_event(motion(window, x, 80, std::int16_t(100 + x), 180));
    }
    (void)panel.close();
}

// x = 81 is the second key: every motion changes the hovered item.
void BM_PanelMotionBetweenItems(benchmark::State& state) {
    panel_motion(state, 81);
}
BENCHMARK(BM_PanelMotionBetweenItems)->Unit(benchmark::kMillisecond);

// x = 40 is still the first key: nothing to redraw.
void BM_PanelMotionInsideOneItem(benchmark::State& state) {
    panel_motion(state, 40);
}
BENCHMARK(BM_PanelMotionInsideOneItem)->Unit(benchmark::kMillisecond);

void BM_MenuHoverBetweenRows(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    Session s;
    if (!s.connection->is_connected()) return state.SkipWithError("not connected");
    NativeXcbConnection& on = *s.connection;
    Linux::NativeMenuFrame frame;
    frame.request.ticket = 1;
    frame.request.x = 100;
    frame.request.y = 100;
    for (int i = 0; i < 16; ++i) {
        UI::MenuItem item;
        item.label = L"菜单项 " + std::to_wstring(i);
        item.command = static_cast<std::uint64_t>(i) + 1;
        frame.request.items.push_back(std::move(item));
    }
    frame.alive = Linux::make_shared_flag(true);
    frame.candidate_menu = 1;  // no grab: the benchmark's pointer stays free
    NativeX11MenuPopup popup;
    popup.open(on, on.root_visual(), on.root_depth(), on.screen()->default_colormap,
               std::move(frame), kArea);
    const std::uint32_t window = popup.window().window;
    bool first = true;
    for (auto _ : state) {
        const std::int16_t y = first ? 23 : 55;  // the first and the second row
        first = !first;
        (void)popup.handle_event(motion(window, 50, y, 150, std::int16_t(100 + y)));
    }
    (void)popup.close();
}
BENCHMARK(BM_MenuHoverBetweenRows)->Unit(benchmark::kMillisecond);

// A new picture of w × h each time, uploaded and checked.
void BM_BarePresentImage(benchmark::State& state) {
    if (!Bench::use_xvfb()) return state.SkipWithError("Xvfb did not start");
    Session s;
    if (!s.connection->is_connected()) return state.SkipWithError("not connected");
    NativeXcbConnection& on = *s.connection;
    const auto w = static_cast<std::int32_t>(state.range(0));
    const auto h = static_cast<std::int32_t>(state.range(1));
    NativeX11Window window;
    window.create_menu_window(on, on.root_visual(), on.root_depth(), on.screen()->default_colormap);
    const NativePixelImage pictures[2] = {picture(w, h, 0x20), picture(w, h, 0x40)};
    bool first = true;
    for (auto _ : state) {
        const auto armed = arm_io_guard(on);
        window.present_image(pictures[first ? 0 : 1], 100, 100, {});
        first = !first;
        on.flush_checked();
    }
    window.destroy();
}
// The keyboard panel's and the 16-row menu's sizes.
BENCHMARK(BM_BarePresentImage)->Args({740, 288})->Args({202, 526})->Unit(benchmark::kMillisecond);

}  // namespace
