#pragma once

#include <cstdint>
#include <string>

#include "common/shared_flag.h"
#include "panels/handwriting/panel_session.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux {

// The handwriting panel's layout in panel units; the canvas of the session maps
// onto the drawing area.
namespace HandwritingLayout {
inline constexpr double kWidth = 420;
inline constexpr double kHeight = 400;
inline constexpr double kAreaLeft = 79.0 + 1.0 / 3.0;
inline constexpr double kAreaRight = 340.0 + 2.0 / 3.0;
inline constexpr double kAreaTop = 57;
inline constexpr double kAreaBottom = 253;
inline constexpr double kAreaWidth = 261.0 + 1.0 / 3.0;
inline constexpr double kAreaHeight = kAreaBottom - kAreaTop;
inline constexpr double kCanvasWidth = Handwriting::PanelSession::kDefaultWidth;
inline constexpr double kCanvasHeight = Handwriting::PanelSession::kDefaultHeight;
}  // namespace HandwritingLayout

// Button ids of the frame; candidate j is kCandidateBase + j.
namespace HandwritingCommand {
inline constexpr std::int64_t kClose = -1;
inline constexpr std::int64_t kUndo = 1;
inline constexpr std::int64_t kClear = 2;
inline constexpr std::int64_t kRetry = 3;
inline constexpr std::int64_t kCandidateBase = 100;
}  // namespace HandwritingCommand

// What the view is made from: the controller's opening and its session.
struct HandwritingViewInput {
    const Handwriting::PanelSession& session;
    std::uint64_t open_stamp = 0;
    std::uint64_t view_revision = 0;
    SharedFlag alive;
    bool dark = false;
    double scale = 1.0;
    const std::string& message;  // overrides the status line when not empty
};

// The frame of the panel, built afresh on every call.
[[nodiscard]] NativePanelFrame handwriting_panel_view(const HandwritingViewInput& input);

// The status line: the message, the too-much-ink warning, else the session state's.
[[nodiscard]] std::string handwriting_status_text(const Handwriting::PanelSession& session,
                                                  const std::string& message);

}  // namespace Tesselink::Linux
