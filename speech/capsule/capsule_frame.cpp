// The capsule's frame on its display thread: the window is laid out, placed,
// mapped and filled, and the pointer regions go to the tracker. The body is a
// plain fill in the phase's colour; the skin is captured before the X requests
// are guarded.
#include <xcb/xcb.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "display/x11/xcb_reply_routines.h"
#include "speech/capsule/capsule_skin.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kWindowName = "TesselinkASR Voice";
constexpr std::string_view kWindowType = "_NET_WM_WINDOW_TYPE_UTILITY";
constexpr std::int32_t kWidth = 280;
constexpr std::int32_t kHeight = 112;
constexpr std::int32_t kBottomMargin = 24;
constexpr std::int32_t kGlassBodyWidth = 184;
constexpr std::int32_t kGlassBodyHeight = 48;
constexpr std::int32_t kCloseSize = 24;
constexpr std::uint32_t kNormalFill = 0xFF539CEE;
constexpr std::uint32_t kFinishingFill = 0xFF90B8E7;
constexpr std::uint32_t kErrorFill = 0xFFDE5C4E;

std::uint32_t body_fill(OfflinePhase phase) {
    if (phase == OfflinePhase::failed) return kErrorFill;
    if (phase == OfflinePhase::completed) return kFinishingFill;
    return kNormalFill;
}

// A picture of one opaque colour; premultiplied ARGB of an opaque colour is the colour.
NativePixelImage filled(std::int32_t width, std::int32_t height, std::uint32_t argb) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) *
                                                              static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        (*pixels)[i] = static_cast<std::uint8_t>(argb);
        (*pixels)[i + 1] = static_cast<std::uint8_t>(argb >> 8);
        (*pixels)[i + 2] = static_cast<std::uint8_t>(argb >> 16);
        (*pixels)[i + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
    return {width, height, width * 4, std::move(pixels)};
}

}  // namespace

void NativeSpeechDesktop::State::render_frame() {
    open();
    // The capture reads packages and decodes images: outside the I/O guard, so
    // that a slow disk never looks like a hung X server to the watchdog.
    if (needs_skin) {
        const bool was_glass = skin.builtin_glass;
        if (ports.capturing_skin) ports.capturing_skin();
        skin = capture_capsule_skin(config_path, program_dir, desktop_dark);
        probed_at = 0;
        needs_skin = false;
        if (skin.builtin_glass && !was_glass) intro_started_at = capsule_now_ns();
    }
    const auto armed = X11::arm_io_guard(*connection);
    probe_display();

    const std::int32_t top = 0;
    const std::int32_t width = kWidth;
    const std::int32_t height = kHeight;
    const OfflinePhase phase = presentation.snapshot.phase;
    const NativePixelImage picture = filled(width, height, body_fill(phase));
    CapsuleRect body;
    if (skin.builtin_glass) {
        body = {(width - kGlassBodyWidth) / 2, top, kGlassBodyWidth, kGlassBodyHeight};
        last_paint_at = capsule_now_ns();
    }

    {
        std::lock_guard lock(mutex);
        if (pending || hide_requested || refresh_requested) {
            // A newer state is waiting: the next pass shows that instead.
            needs_render = false;
            return;
        }
    }

    X11::NativeXcbConnection& on = *connection;
    xcb_connection_t* c = on.connection();
    if (window.window == 0) {
        const std::uint32_t map = colormap != 0 ? colormap : on.screen()->default_colormap;
        window.create(on, visual, depth, map, kWindowName, kWindowType, false);
    }
    const std::int32_t screen_width = on.screen()->width_in_pixels;
    const std::int32_t screen_height = on.screen()->height_in_pixels;
    const std::int32_t x = screen_width - width > 1 ? (screen_width - width) / 2 : 0;
    const std::int32_t y = std::max(0, screen_height - height - kBottomMargin);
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
    update_blur_region(body);
    window.present_image(picture, x, y, {});
    on.flush_checked();

    CapsulePointerGesture::Regions regions{};
    bool outside_cancel = false;
    bool outside_press = true;
    if (phase == OfflinePhase::failed) {
        // The close mark; an error without buttons cancels on any other click too.
        regions[0] = {width - 32, top + 52, kCloseSize, kCloseSize};
        outside_cancel = true;
    }
    gesture.set_regions(window.window, {presentation.stamp.generation, presentation.stamp.round},
                        regions, outside_cancel, outside_press);
    needs_render = false;
    ++counts.frames;
    counts.frame_stamp = presentation.stamp;
}

}  // namespace Tesselink::Linux::Asr
