// The XCB connection layer beside bare libxcb on the same Xvfb, in the same
// run: a bounded reply wait against libxcb's own blocking reply, and a window
// upload with its error check against a bare PutImage followed by one
// GetInputFocus round trip. The counters report each case's requests and
// round trips per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "display/x11/native_x11_window.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"
#include "tests/peers/xvfb_server.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::X11;

// One Xvfb for every case of this file, started on first use and stopped at exit.
Peers::XvfbServer* shared_server() {
    // The initialiser runs once per process. A failed start stores null, so later cases skip at
    // once instead of trying to start the server again.
    static const std::unique_ptr<Peers::XvfbServer> server = [] {
        auto started = std::make_unique<Peers::XvfbServer>();
        if (!started->start()) return std::unique_ptr<Peers::XvfbServer>();
        // xcb_connect with a null display name reads DISPLAY, so the environment has to be in
        // place before any case connects.
        started->export_environment();
        return started;
    }();
    return server.get();
}

// The callback holds the watchdog by reference, so the watchdog must outlive the connect call; the
// cases declare it before the connection, which is therefore destroyed first.
std::unique_ptr<NativeXcbConnection> layer_connection(NativeXcbIoWatchdog& watchdog) {
    return NativeXcbConnection::connect(
        1, -1, [&](std::shared_ptr<NativeXcbInterrupt> i) { watchdog.watch(std::move(i)); },
        watchdog.settings());
}

// Rows are packed at four bytes a pixel without padding: 400 by 120 gives a stride of 1,600 and
// 192,000 bytes in all.
NativePixelImage picture(std::int32_t w, std::int32_t h, std::uint8_t shade) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, shade);
    // Every fourth byte, from index 3 on, becomes 0xff, while the other three of each pixel keep
    // the shade.
    for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 0xff;
    return {w, h, w * 4, pixels};
}

// Divides the growth of the counters by the iterations, so 2,000 more requests over 1,000
// iterations report as 2. Call it after the loop, when the iteration count is final.
void report(benchmark::State& state, const NativeXcbCounters& before,
            const NativeXcbCounters& after) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["requests"] = static_cast<double>(after.requests - before.requests) / n;
    state.counters["round_trips"] = static_cast<double>(after.round_trips - before.round_trips) / n;
}

void BM_XcbWaitForReply(benchmark::State& state) {
    if (shared_server() == nullptr) return state.SkipWithError("Xvfb did not start");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    auto connection = layer_connection(watchdog);
    if (!connection->is_connected()) return state.SkipWithError("not connected");
    // Taken after connecting, so the requests of the connection setup stay out of the
    // per-iteration figures.
    const auto before = connection->counters();
    for (auto _ : state) {
        const auto cookie = xcb_get_input_focus(connection->connection());
        // Only the sequence number identifies the request here. The reply comes back as a plain
        // heap block that this loop has to free.
        void* reply = connection->wait_for_reply(cookie.sequence, 1000);
        if (reply == nullptr) return state.SkipWithError("no reply");
        std::free(reply);
    }
    report(state, before, connection->counters());
}
BENCHMARK(BM_XcbWaitForReply);

void BM_XcbLibxcbBlockingReply(benchmark::State& state) {
    if (shared_server() == nullptr) return state.SkipWithError("Xvfb did not start");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
        return state.SkipWithError("not connected");
    }
    for (auto _ : state) {
        // Sends the same request as the case above but waits in libxcb without a time limit, which
        // gives the figure to compare against.
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        if (reply == nullptr) break;
        std::free(reply);
    }
    xcb_disconnect(c);
}
BENCHMARK(BM_XcbLibxcbBlockingReply);

// Two buffers in turn, so that every iteration uploads.
void BM_XcbPresentImage400x120(benchmark::State& state) {
    if (shared_server() == nullptr) return state.SkipWithError("Xvfb did not start");
    NativeXcbIoWatchdog watchdog(1000, nullptr);
    auto connection = layer_connection(watchdog);
    if (!connection->is_connected()) return state.SkipWithError("not connected");
    NativeX11Window window;
    window.create_surface_window(*connection, connection->root_visual(), connection->root_depth(),
                                 connection->screen()->default_colormap, false);
    // The images differ only in shade and have their own pixel buffers, both built before the
    // timing starts.
    const NativePixelImage images[2] = {picture(400, 120, 0x40), picture(400, 120, 0x80)};
    int next = 0;
    // Read once the window exists, so creating it is not charged to the uploads.
    const auto before = connection->counters();
    for (auto _ : state) {
        window.present_image(images[next], 0, 0, {});
        connection->flush_checked();
        // Flips between 0 and 1, so no image is presented twice in a row.
        next ^= 1;
    }
    report(state, before, connection->counters());
    // The window goes while its connection is still open, and after the final counters were read.
    window.destroy();
}
BENCHMARK(BM_XcbPresentImage400x120);

void BM_XcbBarePutImage400x120(benchmark::State& state) {
    if (shared_server() == nullptr) return state.SkipWithError("Xvfb did not start");
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return state.SkipWithError("not connected");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The single value belongs to the override-redirect bit in the mask below; 1 keeps a window
    // manager from handling the window.
    const std::uint32_t values[] = {1};
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, 400, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const NativePixelImage image = picture(400, 120, 0x40);
    for (auto _ : state) {
        // The 192,000 bytes of pixels fit in one core request, whose 16-bit length in four-byte
        // units ends near 262,140 bytes, so the image needs no splitting.
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 400, 120, 0, 0, 0,
                      screen->root_depth, static_cast<std::uint32_t>(image.pixels->size()),
                      image.pixels->data());
        // The server handles the requests of one connection in order, so this reply shows that the
        // upload before it was processed. Each iteration thus costs two requests and one round
        // trip; freeing a null reply does nothing.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_destroy_window(c, window);
    xcb_disconnect(c);
}
BENCHMARK(BM_XcbBarePutImage400x120);

}  // namespace
