#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "common/shared_flag.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::Linux {

// The fixed frame of a panel whose subsystem is not built yet: its title, a footer
// saying so and the close button. It answers a close request and Escape with the
// close action and ignores every other event.
class PanelStandIn {
public:
    static constexpr std::uint32_t kEscape = 65307;

    explicit PanelStandIn(NativePanelKind kind, std::string title)
        : kind_(kind), title_(std::move(title)) {}

    [[nodiscard]] static bool scale_usable(double scale) { return UI::surface_scale_usable(scale); }

    // Shows the frame for this opening; the caller has checked its own open rules.
    void show(std::uint64_t generation, SharedFlag alive, bool dark, double scale) {
        frame_ = NativePanelFrame{};
        frame_.kind = kind_;
        frame_.panel_generation = generation;
        frame_.panel_revision = 1;
        frame_.alive = std::move(alive);
        frame_.dark = dark;
        frame_.scale = scale;
        frame_.title = title_;
        frame_.footer = "此面板尚未提供";
        frame_.close_rect = PanelRect{frame_.width - 40, 8, 28, 28};
        frame_.footer_rect = PanelRect{16, frame_.height - 36, frame_.width - 32, 24};
        frame_.drag_rect = PanelRect{0, 0, frame_.width - 48, 44};
        last_generation_ = generation;
    }

    void close() { frame_ = NativePanelFrame{}; }

    [[nodiscard]] bool is_open() const { return frame_.panel_generation != 0; }
    [[nodiscard]] std::uint64_t last_generation() const { return last_generation_; }
    [[nodiscard]] const NativePanelFrame& frame() const { return frame_; }

    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event) const {
        if (!is_open() || event.panel_generation != frame_.panel_generation ||
            event.panel_revision != frame_.panel_revision) {
            return {};
        }
        const bool escape =
            event.kind == NativePanelEvent::kKey && event.down && event.keysym == kEscape;
        if (event.kind == NativePanelEvent::kCloseRequest || escape) {
            NativePanelAction action;
            action.type = NativePanelAction::kClose;
            return action;
        }
        return {};
    }

private:
    NativePanelKind kind_;
    std::string title_;
    NativePanelFrame frame_;
    std::uint64_t last_generation_ = 0;
};

}  // namespace Tesselink::Linux
