#pragma once

// When pixels reach a window: DamageNotify on the benchmark's own connection to
// DISPLAY, for a window of the host's found by its title or for a window of the
// benchmark's own that takes a bare PutImage.

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/x11/tests/x11_screen.h"

namespace Tesselink::Bench {

// One connection, watching the damage of one window at a time.
class DamageWatch {
public:
    DamageWatch() = default;
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

    // Connects and checks for DAMAGE 1.1; false without it.
    bool start() {
        if (!screen_.open()) return false;
        xcb_connection_t* c = screen_.connection();
        auto* version =
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
        const bool there = version != nullptr;
        std::free(version);
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (!there || damage == nullptr || !damage->present) return false;
        notify_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
        return true;
    }

    // Watches `window` from now on, instead of the window watched before.
    void watch(xcb_window_t window) {
        xcb_connection_t* c = screen_.connection();
        if (damage_ != 0) xcb_damage_destroy(c, damage_);
        damage_ = xcb_generate_id(c);
        window_ = window;
        xcb_damage_create(c, damage_, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        sync();
        (void)drain();
    }
    // Watches the one mapped top-level window titled `title`; false when there is none.
    bool watch(const std::string& title) {
        const auto shown = screen_.shown(title);
        if (!shown) return false;
        watch(shown->id);
        return true;
    }

    // One round trip: every event the server sent before it has arrived.
    void sync() {
        xcb_connection_t* c = screen_.connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Drops what already arrived; how many of it were the watched window's damage.
    std::size_t drain() {
        std::size_t damaged = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(screen_.connection())) {
            if (is_watched(event)) ++damaged;
            std::free(event);
        }
        return damaged;
    }
    // Waits for the watched window's next DamageNotify; false after `patience`
    // or once the connection broke.
    bool wait(std::chrono::milliseconds patience) {
        xcb_connection_t* c = screen_.connection();
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const bool hit = is_watched(event);
                std::free(event);
                if (hit) return true;
            }
            if (xcb_connection_has_error(c) != 0) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{xcb_get_file_descriptor(c), POLLIN, 0};
            (void)::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
        }
    }

    // The watched window's damage until none came for `quiet` (at most `limit`
    // in all): how many, and when the last arrived (none: `since`).
    struct Settled {
        std::size_t damaged = 0;
        std::chrono::steady_clock::time_point last;
    };
    Settled settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                   std::chrono::steady_clock::time_point since) {
        Settled settled{0, since};
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (!wait(std::min(quiet, left))) break;
            ++settled.damaged;
            settled.last = std::chrono::steady_clock::now();
        }
        return settled;
    }

    xcb_connection_t* connection() const { return screen_.connection(); }
    X11::PresentTesting::X11Screen& screen() { return screen_; }
    xcb_window_t window() const { return window_; }

private:
    bool is_watched(const xcb_generic_event_t* event) const {
        if ((event->response_type & 0x7f) != notify_) return false;
        return reinterpret_cast<const xcb_damage_notify_event_t*>(event)->damage == damage_;
    }

    X11::PresentTesting::X11Screen screen_;
    std::uint8_t notify_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_window_t window_ = 0;
};

// A mapped window of the benchmark's own at the screen's top left, and the
// bare upload of an image into it: one PutImage of width × height 32-bit pixels.
class PutImageWindow {
public:
    PutImageWindow(xcb_connection_t* c, std::uint16_t width, std::uint16_t height)
        : c_(c), width_(width), height_(height) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        depth_ = screen->root_depth;
        window_ = xcb_generate_id(c);
        const std::uint32_t values[] = {1};
        xcb_create_window(c, depth_, window_, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window_);
        gc_ = xcb_generate_id(c);
        xcb_create_gc(c, gc_, window_, 0, nullptr);
        pixels_.assign(std::size_t(width) * height * 4, 0x40);
    }
    ~PutImageWindow() {
        xcb_free_gc(c_, gc_);
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }
    PutImageWindow(const PutImageWindow&) = delete;
    PutImageWindow& operator=(const PutImageWindow&) = delete;

    // Queues the PutImage of the image's top-left width × height, within the
    // window; the caller flushes.
    void put(std::uint16_t width, std::uint16_t height) {
        width = std::min(width, width_);
        height = std::min(height, height_);
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, width, height, 0, 0, 0, depth_,
                      std::uint32_t(width) * height * 4, pixels_.data());
    }
    xcb_window_t window() const { return window_; }

private:
    xcb_connection_t* c_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::uint8_t depth_ = 0;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace Tesselink::Bench
