// Pointer motion across the X11 toolbar's items: each motion, sent to the presented
// toolbar window, moves the hover to the other of two items, so the X thread hit
// tests, tells the controller and redraws the toolbar; the time runs until the
// redraw's kind-2 event. Beside it, in the same run, a bare present_image of the
// toolbar's picture on the benchmark's own connection.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_xvfb.h"
#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_surfaces.h"
#include "display/x11/native_x11_window.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/x11_publication.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"
#include "tests/peers/xvfb_server.h"

namespace {

using namespace Tesselink;
using Linux::NativeSkinBackendEvent;
namespace Fx = Skin::Fixtures;

// Bounds each wait for a backend event, so an event that never comes ends the benchmark with an
// error instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(5);
// Compared byte for byte with each window's WM_NAME in window_titled, so it has to match the title
// the toolbar window carries.
constexpr char kToolbarTitle[] = "Tesselink Native Toolbar";

// The controller's side: counts what it takes.
struct Events {
    // Guards `taken`, which the backend's sink appends to while the benchmark thread reads it.
    std::mutex mutex;
    std::condition_variable changed;
    // Only ever appended to, so an index stays valid and a size() taken before an action marks
    // where that action's events can begin.
    std::vector<NativeSkinBackendEvent> taken;

    bool take(NativeSkinBackendEvent event) {
        std::lock_guard lock(mutex);
        taken.push_back(std::move(event));
        changed.notify_all();
        return true;
    }
    // The index of the first event at or after `from` that `match` accepts.
    template <typename Match>
    std::optional<std::size_t> wait(std::size_t from, Match match) {
        // The predicate runs with this mutex held, so `match` must not call take() or size().
        std::unique_lock lock(mutex);
        std::optional<std::size_t> found;
        // The predicate is tested once before sleeping, so an event that has already arrived is
        // found at once. The returned flag can be dropped because `found` stays empty on a
        // timeout.
        changed.wait_for(lock, kPatience, [&] {
            for (std::size_t i = from; i < taken.size(); ++i)
                if (match(taken[i])) {
                    found = i;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return taken.size();
    }
};

// Looks only at direct children of the first screen's root, so a window reparented into a window
// manager's frame would be missed. Returns 0 when nothing matches. Costs one round trip for the
// tree and one more per child examined, so it belongs outside the timed loop.
std::uint32_t window_titled(xcb_connection_t* c, const std::string& title) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::uint32_t found = 0;
    if (tree == nullptr) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        // The length 64 counts 32-bit units, so up to 256 bytes of title are read. A name stored
        // under a type other than STRING comes back with no value and cannot match.
        auto* name = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
            nullptr);
        // The property value has no terminating zero, so the string is built from its reported
        // length.
        if (name != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                           xcb_get_property_value_length(name)) == title)
            found = children[i];
        std::free(name);
    }
    std::free(tree);
    return found;
}

// The pointer moved to (x, y) of `window` as the user moves it: the server makes the
// motion events (the backend ignores events other clients send).
void send_motion(xcb_connection_t* c, std::uint32_t window, std::int16_t x, std::int16_t y) {
    // With no source window the move is unconditional, and x and y count from the target window's
    // origin.
    xcb_warp_pointer(c, XCB_NONE, window, 0, 0, 0, 0, x, y);
    // Without the flush the warp could stay in xcb's output buffer, and the wait for the redraw
    // would time out.
    xcb_flush(c);
}

void BM_X11ToolbarHoverAcrossItems(benchmark::State& state) {
    if (!Bench::use_xvfb("1920x1080x24")) {
        state.SkipWithError("no Xvfb");
        return;
    }
    // Declared before the backend, whose sink refers to it, so it is destroyed after the backend.
    Events events;
    Linux::HostSkinPublicationStore store;
    X11::NativeX11Surfaces backend(store, [&](NativeSkinBackendEvent e) { return events.take(e); });
    if (!backend.start()) {
        state.SkipWithError("backend did not start");
        return;
    }
    const auto display = events.wait(0, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kDisplay;
    });
    if (!display) {
        state.SkipWithError("no display");
        return;
    }
    NativeSkinBackendEvent shown;
    {
        // Copied under the lock because a push_back from the sink may reallocate the vector.
        std::lock_guard lock(events.mutex);
        shown = events.taken[*display];
    }
    std::string error;
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light, &error);
    if (!skin) {
        state.SkipWithError(error.c_str());
        return;
    }
    Linux::NativeInputFrame frame;
    frame.preedit = u"nihao";
    frame.candidate_texts = {u"你好", u"拟好"};
    frame.shown = true;
    frame.session_counter = 7;
    frame.revision = Linux::NativeRevision::from_value(11);
    frame.caret_anchor = {300, 400, 301, 420, 1.0, 1, 1, 1, 1};
    const auto made = X11::PresentTesting::publication_of(skin, shown, 1, 101, frame);
    // Taken before stage(), so a staged event that arrives before the wait begins is still seen.
    const std::size_t staged_from = events.size();
    if (!backend.stage(made, frame, true, {})) {
        state.SkipWithError("stage refused");
        return;
    }
    (void)events.wait(staged_from, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kStaged && e.role == 1;
    });
    const std::size_t applied_from = events.size();
    store.store(made);
    backend.wake();
    // Serves the first presentation and each timed redraw alike. It can't tell which item is
    // hovered, so every wait needs a fresh start index or it would accept an older redraw.
    const auto applied = [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kApplied && e.role == 1 && e.generation == 1;
    };
    if (!events.wait(applied_from, applied)) {
        state.SkipWithError("not presented");
        return;
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::uint32_t toolbar = window_titled(c, kToolbarTitle);
    // Composed here only for its hit rectangles, which give the places to point at. At least three
    // are needed because the loop uses items 1 and 2.
    const auto image = Linux::compose_toolbar_frame(*made->presentation, frame, -1, -1, false,
                                                    Linux::toolbar_state_of({}));
    if (toolbar == 0 || !image || image->hits.size() < 3) {
        state.SkipWithError("no toolbar");
        xcb_disconnect(c);
        return;
    }
    // The middle of an item in toolbar window coordinates: left 40 and right 71 give x = 55.
    const auto centre = [&](std::size_t i) {
        const Linux::ToolbarHit& r = image->hits[i];
        return std::pair{static_cast<std::int16_t>((r.left + r.right) / 2),
                         static_cast<std::int16_t>((r.top + r.bottom) / 2)};
    };
    // The first pass flips this to 2, then 1, then 2 again, so each motion enters a different item
    // and causes a redraw to wait for.
    std::size_t item = 1;
    for (auto _ : state) {
        item = item == 1 ? 2 : 1;
        const std::size_t from = events.size();
        const auto [x, y] = centre(item);
        send_motion(c, toolbar, x, y);
        // The next motion is sent only after this redraw is reported, so each iteration covers
        // exactly one hover change.
        if (!events.wait(from, applied)) {
            state.SkipWithError("no redraw");
            break;
        }
    }
    xcb_disconnect(c);
    backend.stop();
}
// The work happens on the X thread and in the X server, which this thread's CPU time would miss,
// so wall time is measured.
BENCHMARK(BM_X11ToolbarHoverAcrossItems)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: the toolbar's picture uploaded again, alone.
void BM_X11ToolbarPresentImageAlone(benchmark::State& state) {
    if (!Bench::use_xvfb("1920x1080x24")) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::string error;
    const auto skin = Fx::prepare_presented_skin(Fx::PresentedSkin::builtin_light, &error);
    if (!skin) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto presentation = Fx::presentation_of(skin, 1.0);
    Linux::NativeInputFrame frame;
    frame.shown = true;
    const auto image = Linux::compose_toolbar_frame(presentation, frame, -1, -1, false,
                                                    Linux::toolbar_state_of({}));
    if (!image) {
        state.SkipWithError("no toolbar");
        return;
    }
    // Declared before the connection because the connect callback refers to it, so it also
    // outlives the connection.
    X11::NativeXcbIoWatchdog watchdog{1000, nullptr};
    auto connection = X11::NativeXcbConnection::connect(
        1, -1, [&](std::shared_ptr<X11::NativeXcbInterrupt> i) { watchdog.watch(std::move(i)); },
        watchdog.settings());
    X11::NativeX11Window window;
    window.create_surface_window(*connection, connection->root_visual(), connection->root_depth(),
                                 connection->screen()->default_colormap, true);
    // Two buffers in turn: an unchanged one would not be uploaded at all.
    const std::vector<NativePixelImage> pictures = {
        {image->width, image->height, image->stride,
         std::make_shared<const std::vector<std::uint8_t>>(image->pixels->begin(),
                                                           image->pixels->end())},
        {image->width, image->height, image->stride,
         std::make_shared<const std::vector<std::uint8_t>>(image->pixels->begin(),
                                                           image->pixels->end())}};
    std::size_t turn = 0;
    for (auto _ : state) {
        // Lives for one iteration, so it covers both the upload and the flush.
        const auto guard = X11::arm_io_guard(*connection);
        window.present_image(pictures[turn++ % 2], 100, 100, {});
        // Inside the timed loop, so sending the requests is part of the measured cost.
        connection->flush_checked();
    }
    // Destroyed while its connection is still open.
    window.destroy();
}
// Same unit and clock as the hover benchmark, so the two figures compare directly.
BENCHMARK(BM_X11ToolbarPresentImageAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
