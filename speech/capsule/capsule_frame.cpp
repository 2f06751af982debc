// The capsule's frame on its display thread: the skin is captured when asked,
// the picture composed, the window created, placed and mapped, the pixels
// uploaded and the pointer regions handed to the tracker.
#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "display/x11/xcb_reply_routines.h"
#include "speech/capsule/capsule_composition.h"
#include "speech/capsule/capsule_skin.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kWindowName = "TesselinkASR Voice";
constexpr std::string_view kWindowType = "_NET_WM_WINDOW_TYPE_UTILITY";
// The length is given because the text holds NUL characters: 12 letters and a NUL, then 15 letters
// and a NUL, make 29. A view built from the bare literal would stop at the first NUL and lose the
// second name.
constexpr std::string_view kWindowClass("TesselinkASR\0TesselinkSpeech\0", 29);
constexpr std::int32_t kBottomMargin = 24;

}  // namespace

void NativeSpeechDesktop::State::render_frame() {
    open();
    // The capture reads packages and decodes images: outside the I/O guard, so
    // that a slow disk never looks like a hung X server to the watchdog.
    if (needs_skin) {
        // Read before the skin is replaced, so that the opening animation restarts only on a
        // change to the glass look and not when one glass skin follows another.
        const bool was_glass = skin.builtin_glass;
        if (ports.capturing_skin) ports.capturing_skin();
        skin = capture_capsule_skin(config_path, program_dir, desktop_dark);
        probed_at = 0;
        needs_skin = false;
        if (skin.builtin_glass && !was_glass) intro_started_at = timeline_now();
    }
    // Held until the function returns, so the display probe and the X requests below all run under
    // it.
    const auto armed = X11::arm_io_guard(*connection);
    probe_display();

    const CapsuleGlassPainter glass = [this](cairo_t* cr, std::int32_t width, std::int32_t top) {
        return paint_glass_body(cr, width, top);
    };
    // Only the glass painter writes the counter text, so another look must drop what an earlier
    // glass frame left there.
    if (!skin.builtin_glass) counts.counter.clear();
    CapsuleFramePicture composed = compose_capsule_frame(presentation.snapshot, skin, glass);
    {
        // Taken after composing, so the lock is not held during the slow drawing. The early return
        // uploads nothing and leaves the tracker's regions as they were, matching the picture
        // still on screen.
        std::lock_guard lock(mutex);
        if (pending || hide_requested || refresh_requested) {
            // A newer state is waiting: the next pass shows that instead.
            needs_render = false;
            return;
        }
    }

    // Must come before the upload, since it rewrites in place the same buffer that the image below
    // refers to.
    if (!argb) unpremultiply_to_opaque(*composed.pixels);
    const std::int32_t width = composed.width;
    const std::int32_t height = composed.height;

    X11::NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    if (window.window == 0) {
        // X requires a colormap that fits the window's visual, so a colormap of our own goes
        // before the screen's default one.
        const std::uint32_t map = colormap != 0 ? colormap : on.screen()->default_colormap;
        window.create(on, visual, depth, map, kWindowName, kWindowType, false, kWindowClass);
    }
    const std::int32_t screen_width = on.screen()->width_in_pixels;
    const std::int32_t screen_height = on.screen()->height_in_pixels;
    // Centred, with the body kept on screen: a 300 wide picture on a 1920 wide screen starts at
    // 810, and one wider than the screen starts at 0. Likewise a height of 100 on 1080 gives y =
    // 956.
    const std::int32_t x = screen_width - width > 1 ? (screen_width - width) / 2 : 0;
    const std::int32_t y = std::max(0, screen_height - height - kBottomMargin);
    // Position and size are set before mapping, so the window first appears in its place. Once it
    // is mapped, the position goes along with the image instead.
    if (!window.mapped) {
        const std::uint32_t geometry[] = {
            static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        track_or_throw(xcb_configure_window_checked(c, window.window,
                                                    XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                        XCB_CONFIG_WINDOW_WIDTH |
                                                        XCB_CONFIG_WINDOW_HEIGHT,
                                                    geometry)
                           .sequence);
        window.x = x;
        window.y = y;
        track_or_throw(xcb_map_window_checked(c, window.window).sequence);
        window.mapped = true;
        on.flush_checked();
    }
    update_blur_region(composed.glass_body);
    const NativePixelImage picture{width, height, width * 4, composed.pixels};
    window.present_image(picture, x, y, {});
    on.flush_checked();

    // Handed over after the picture is sent, so clicks are judged by the regions of the frame
    // being shown. The stamp ties a press to this frame's state.
    gesture.set_regions(window.window, {presentation.stamp.generation, presentation.stamp.round},
                        composed.regions, composed.outside_cancel, composed.outside_press);
    // Reached only when the upload went through; an exception above leaves these flags as they
    // were.
    needs_render = false;
    exposed = false;
    last_frame_at = capsule_now_ns();
    ++counts.frames;
    counts.frame_stamp = presentation.stamp;
}

}  // namespace Tesselink::Linux::Asr
