#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "panels/handwriting/native_handwriting_panel.h"
#include "panels/handwriting/tests/fake_backend.h"
#include "panels/handwriting/tests/session_test_support.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Handwriting::Testing {

// Points of the drawing area in panel units.
inline constexpr double kLeft = 79.0 + 1.0 / 3.0;
inline constexpr double kTop = 57;
inline constexpr double kRight = 340.0 + 2.0 / 3.0;
inline constexpr double kBottom = 253;

// A panel over the fake backend, opened for target 7 at steady time 1000, with
// events made for the frame it shows now.
struct PanelHarness {
    static constexpr std::uint64_t kOpenTime = 1000;

    explicit PanelHarness(std::shared_ptr<FakeControl> shared = std::make_shared<FakeControl>(),
                          WorkerTiming timing = {std::chrono::milliseconds(0),
                                                 std::chrono::milliseconds(60000)})
        : control(std::move(shared)),
          panel(0x0123456789abcdefULL, 0xfedcba9876543210ULL, valid_model(), fake_factory(control),
                timing) {}

    static NativeHandwritingPanel::Target target(std::uint64_t stamp) {
        return {identity(7), stamp, 1};
    }

    // Opens with the next stamp and a fresh alive flag.
    bool open(bool dark = false, double scale = 1.0) {
        alive = make_shared_flag(true);
        now = kOpenTime + 10000 * stamp;
        ++stamp;
        return panel.open(target(stamp), stamp, alive, now, dark, scale);
    }

    NativePanelEvent event(std::uint32_t kind) const {
        const NativePanelFrame frame = panel.view();
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = frame.panel_generation;
        made.panel_revision = frame.panel_revision;
        made.time = now;
        return made;
    }

    NativePanelAction pointer(std::uint32_t kind, double x, double y) {
        now += 10;
        NativePanelEvent made = event(kind);
        made.x = x;
        made.y = y;
        made.time = now;
        return panel.handle_event(made);
    }

    NativePanelAction command(std::uint64_t id) {
        NativePanelEvent made = event(NativePanelEvent::kItemActivated);
        made.value = id;
        return panel.handle_event(made);
    }

    // A stroke from (x0, y) to (x1, y) in `steps` moves, pen lifted at the end.
    void stroke(double x0, double x1, double y, int steps = 8) {
        (void)pointer(NativePanelEvent::kPointerPress, x0, y);
        for (int i = 1; i <= steps; ++i) {
            (void)pointer(NativePanelEvent::kPointerMotion, x0 + (x1 - x0) * i / steps, y);
        }
        (void)pointer(NativePanelEvent::kPointerRelease, x1, y);
    }

    // Polls as the host loop does until `done` holds; false after a generous wait.
    bool poll_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() +
                              Tesselink::Testing::scaled_deadline(std::chrono::seconds(30));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            (void)panel.poll(now);
        }
        return true;
    }

    bool reaches(SessionState state) {
        return poll_until([&] { return panel.session().state == state; });
    }

    std::shared_ptr<FakeControl> control;
    NativeHandwritingPanel panel;
    SharedFlag alive;
    std::uint64_t stamp = 0;
    std::uint64_t now = kOpenTime;
};

}  // namespace Tesselink::Linux::Handwriting::Testing
