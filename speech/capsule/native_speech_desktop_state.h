#pragma once

// The capsule's shared state and its display thread. Private to the capsule's
// sources; includes XCB through the connection layer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "display/x11/native_x11_window.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "skin/native_appearance_portal.h"
#include "speech/capsule/capsule_composition.h"
#include "speech/capsule/capsule_pointer_gesture.h"
#include "speech/capsule/capsule_skin.h"
#include "speech/capsule/native_speech_desktop.h"

namespace Tesselink::Linux::Asr {

inline constexpr std::uint32_t kCapsuleIoDeadlineMs = 1000;
inline constexpr std::size_t kCapsuleMaxCopies = 32;
inline constexpr std::int64_t kCapsuleCopyBudgetNs = 1'100'000'000;

struct NativeSpeechDesktop::State {
    // One copy request, shared by its caller and the display thread.
    struct Copy {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool succeeded = false;
        bool abandoned = false;
        std::shared_ptr<X11::NativeXcbInterrupt> interrupt;
        std::int64_t deadline = 0;  // steady ns
        std::string text;           // UTF-8
    };

    State(std::filesystem::path config, std::filesystem::path program, Ports with_ports);

    // Any thread: the wake-up protocol. False after setting `closed` on failure.
    [[nodiscard]] bool wake();
    void close_and_interrupt();

    // Display thread.
    void run();
    void loop();
    void x_pass();
    void wait_for_work();
    void finish();
    void restart_timeline(std::int64_t now);
    // Turns a waiting Expose into a render once a frame's time has passed since the
    // last frame; the milliseconds left until then otherwise (-1: nothing waits).
    int take_exposure();
    // The timeline's clock: the port's when given, else the steady clock.
    [[nodiscard]] std::int64_t timeline_now() const;
    // The desktop's colour scheme changed (watcher callback).
    void on_colour_scheme(std::optional<bool> prefers_dark);
    // The X window (capsule_x11_window.cpp).
    void open();
    void probe_display();
    void update_blur_region(const CapsuleRect& rect);
    void pump_events();
    void hide_window();
    void drop_connection();
    void track_or_throw(std::uint32_t sequence);
    void render_frame();
    // Paints the glass body centred in `width` within the 48 px band at `top`.
    CapsuleRect paint_glass_body(cairo_t* cr, std::int32_t width, std::int32_t top);
    // The clipboard (capsule_clipboard.cpp).
    void take_clipboard(Copy& request);
    void serve_selection_request(const void* event);
    void handle_selection_clear(const void* event);
    void release_resources();
    void publish_diagnostics();

    const std::filesystem::path config_path;
    const std::filesystem::path program_dir;
    const Ports ports;
    int wake_fd = -1;
    X11::NativeXcbIoWatchdog io_watchdog;  // shared: safe from any thread
    std::thread thread;

    // Shared under `mutex`.
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<Copy>> copies;
    std::optional<Presentation> pending;
    bool hide_requested = false;
    bool refresh_requested = false;
    CapsuleDiagnostics published;
    std::atomic<bool> closed{false};
    std::atomic<bool> owns_clipboard{false};

    // Display thread only.
    std::unique_ptr<X11::NativeXcbConnection> connection;
    X11::NativeX11Window window;
    std::uint32_t owner_window = 0;
    std::string clipboard_text;
    std::uint32_t colormap = 0;
    std::uint32_t visual = 0;
    std::uint8_t depth = 0;
    bool argb = false;
    Presentation presentation;
    CapsulePointerGesture gesture;
    CapsuleSkin skin;
    bool shown = false;
    bool needs_render = false;
    bool exposed = false;            // an Expose waits for its repaint
    std::int64_t last_frame_at = 0;  // steady ns of the last frame put on screen
    bool needs_skin = true;
    bool desktop_dark = false;
    std::uint32_t blur_atom = 0;
    bool blur_supported = false;
    CapsuleRect blur_region;
    std::int64_t probed_at = 0;
    std::int64_t intro_started_at = 0;
    std::int64_t listening_started_at = 0;
    std::int64_t timer_frozen_at = 0;
    std::int64_t last_paint_at = 0;
    double level_fast = 0;
    double level_slow = 0;
    // Follows the desktop's colour scheme while the glass look is shown.
    std::unique_ptr<NativeAppearancePortal> watcher;
    CapsuleDiagnostics counts;  // copied into `published` at the end of each pass
};

// Steady-clock nanoseconds.
[[nodiscard]] std::int64_t capsule_now_ns();

}  // namespace Tesselink::Linux::Asr
