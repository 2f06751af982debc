// The handwriting panel shown by the X11 backend on a private Xvfb, over the
// installed model: a character drawn at a mouse's pace, whose pointer events the
// display thread takes from its queue in one batch once the drawing is done, is
// read as it was drawn.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/monotonic_clock.h"
#include "display/x11/native_x11_panel_window.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "panels/handwriting/handwriting_panel_view.h"
#include "panels/handwriting/native_handwriting_panel.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "skin/tests/support/pinned_fonts.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {
namespace {

using Handwriting::SessionState;

constexpr UI::MenuRect kWorkArea{0, 0, 1280, 800};
// A mouse reports a steady drag as a motion every 2 pixels, 8 ms apart.
constexpr double kStepUnits = 2;
constexpr std::uint32_t kStepMs = 8;

// A point of the drawing area, panel units from its top-left corner.
struct Point {
    double x = 0;
    double y = 0;
};
// A stroke as its corners.
using Corners = std::vector<Point>;

// A press, release or motion as the server reports it to `window` at server time
// `time`, the pointer at window pixel (x, y).
xcb_generic_event_t pointer(std::uint8_t type, std::uint8_t button,
                            const X11::NativeX11Window& window, std::int16_t x, std::int16_t y,
                            std::uint16_t state, std::uint32_t time) {
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = button;
    event.time = time;
    event.root = window.connection->root();
    event.event = window.window;
    event.root_x = static_cast<std::int16_t>(window.x + x);
    event.root_y = static_cast<std::int16_t>(window.y + y);
    event.event_x = x;
    event.event_y = y;
    event.state = state;
    event.same_screen = 1;
    xcb_generic_event_t generic{};
    static_assert(sizeof generic >= sizeof event);
    std::memcpy(&generic, &event, sizeof event);
    return generic;
}

// What the server reports while `strokes` are drawn on the panel shown at `scale`:
// the pointer arriving at the first stroke's start, then for each stroke a press, a
// motion every 2 units along its corners and a release, with motions of the button
// up to the next stroke's start; each event 8 ms after the one before it, the first
// at server time `first`.
std::vector<xcb_generic_event_t> drawing(const std::vector<Corners>& strokes,
                                         const X11::NativeX11Window& window, double scale,
                                         std::uint32_t first) {
    using namespace HandwritingLayout;
    std::vector<xcb_generic_event_t> made;
    std::uint32_t time = first;
    const auto add = [&](std::uint8_t type, std::uint8_t button, Point at, std::uint16_t state) {
        const auto x = static_cast<std::int16_t>(std::lround((kAreaLeft + at.x) * scale));
        const auto y = static_cast<std::int16_t>(std::lround((kAreaTop + at.y) * scale));
        made.push_back(pointer(type, button, window, x, y, state, time));
        time += kStepMs;  // wraps as the server's clock does
    };
    const auto move_along = [&](Point a, Point b, std::uint16_t state) {
        const int steps =
            std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / kStepUnits));
        for (int i = 1; i <= steps; ++i) {
            const double f = static_cast<double>(i) / steps;
            add(XCB_MOTION_NOTIFY, 0, {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}, state);
        }
    };
    add(XCB_MOTION_NOTIFY, 0, strokes.front().front(), 0);
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        if (s > 0) move_along(strokes[s - 1].back(), strokes[s].front(), 0);
        add(XCB_BUTTON_PRESS, XCB_BUTTON_INDEX_1, strokes[s].front(), 0);
        for (std::size_t k = 1; k < strokes[s].size(); ++k) {
            move_along(strokes[s][k - 1], strokes[s][k], XCB_BUTTON_MASK_1);
        }
        add(XCB_BUTTON_RELEASE, XCB_BUTTON_INDEX_1, strokes[s].back(), XCB_BUTTON_MASK_1);
    }
    return made;
}

// Polls the panel as the host does until its session reaches `state`; false when it
// fails first or the generous deadline passes.
bool poll_until(NativeHandwritingPanel& panel, SessionState state) {
    const auto deadline = std::chrono::steady_clock::now() +
                          ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
    while (panel.session().state != state) {
        const bool failed = panel.session().state == SessionState::unavailable ||
                            panel.session().state == SessionState::no_candidates;
        if (failed || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        (void)panel.poll(monotonic_ms());
    }
    return true;
}

std::string candidate_list(const NativeHandwritingPanel& panel) {
    std::string listed;
    for (const Handwriting::Candidate& candidate : panel.session().candidates) {
        listed += (listed.empty() ? "" : " ") + candidate.text;
    }
    return listed;
}

TEST(HandwritingRecognition, AStrokeWhoseMotionsCameInOneBatchIsReadAsDrawn) {
    struct Case {
        const char* name;
        const char* text;
        double scale;
        std::uint32_t first_time;  // the server time of the pointer's arrival
        std::vector<Corners> strokes;
    };
    const Case cases[] = {
        {"一 across the area", "一", 1, 0x10000000, {{{30, 93}, {210, 93}}}},
        {"三 in three strokes",
         "三",
         1,
         0x20000000,
         {{{72, 44}, {186, 44}}, {{90, 98}, {172, 98}}, {{40, 156}, {222, 155}}}},
        {"口 in three strokes at one and a half",
         "口",
         1.5,
         0x30000000,
         {{{62, 40}, {62, 160}}, {{62, 40}, {198, 40}, {198, 160}}, {{64, 156}, {196, 156}}}},
        {"一 while the server's clock wraps", "一", 1, 0xfffffe00, {{{30, 93}, {210, 93}}}},
    };
    ASSERT_FALSE(Skin::Fixtures::pin_test_fonts().empty());
    Peers::XvfbServer server;
    Peers::XvfbServer::Options screen;
    screen.screen = "1280x800x24";
    ASSERT_TRUE(server.start(screen));
    server.export_environment();
    X11::NativeXcbIoWatchdog watchdog{X11::Testing::io_deadline_ms(), {}};
    const X11::Testing::WatchdogServer serving(watchdog);
    const auto model = Handwriting::Testing::installed_model_dir();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each character on a connection of its own, as after the host reconnects.
        const auto connection = X11::Testing::connect_watched(watchdog);
        ASSERT_TRUE(connection->is_connected());
        NativeHandwritingPanel panel(0x1111111111111111ULL, 0x2222222222222222ULL,
                                     fixed_model_info(),
                                     Handwriting::make_backend_factory(
                                         model / "hw_handwriting.onnx", model / "vocab_hz.txt"),
                                     Handwriting::WorkerTiming{std::chrono::milliseconds(300),
                                                               std::chrono::milliseconds(60000)});
        Handwriting::Identity target{};
        target[15] = 9;
        ASSERT_TRUE(
            panel.open({target, 3, 1}, 3, make_shared_flag(true), monotonic_ms(), false, c.scale));
        ASSERT_TRUE(poll_until(panel, SessionState::ready)) << panel.view().footer;

        X11::NativeX11PanelWindow window;
        window.show(*connection, connection->root_visual(), connection->root_depth(),
                    connection->screen()->default_colormap, panel.view(), X11::NativeX11Placement{},
                    kWorkArea, std::nullopt, 6);
        ASSERT_TRUE(window.shown());
        const Linux::PanelRect area = *window.frame().drawing_area;
        ASSERT_EQ(area.x, HandwritingLayout::kAreaLeft);
        ASSERT_EQ(area.y, HandwritingLayout::kAreaTop);
        const std::vector<xcb_generic_event_t> events =
            drawing(c.strokes, window.window(), c.scale, c.first_time);

        // The pointer arrives while the display thread is free; then the thread is
        // busy while the character is drawn, and takes the rest in one go once the
        // last event is in its queue.
        if (auto arrived = window.handle_event(events.front())) (void)panel.handle_event(*arrived);
        const std::uint64_t drawn = monotonic_ms() + (events.size() - 1) * kStepMs + 1;
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::milliseconds(drawn)));
        std::vector<NativePanelEvent> batch;
        for (std::size_t i = 1; i < events.size(); ++i) {
            if (auto made = window.handle_event(events[i])) batch.push_back(std::move(*made));
        }
        ASSERT_FALSE(batch.empty());
        EXPECT_EQ(batch.front().kind, NativePanelEvent::kPointerPress);
        EXPECT_EQ(batch.back().kind, NativePanelEvent::kPointerRelease);
        for (const NativePanelEvent& event : batch) (void)panel.handle_event(event);
        ASSERT_EQ(panel.session().strokes.size(), c.strokes.size());

        ASSERT_TRUE(poll_until(panel, SessionState::candidates)) << panel.view().footer;
        ASSERT_FALSE(panel.session().candidates.empty());
        EXPECT_EQ(panel.session().candidates.front().text, c.text)
            << "candidates: " << candidate_list(panel);
        (void)window.close();
        panel.close();
    }
}

}  // namespace
}  // namespace Tesselink::Linux
