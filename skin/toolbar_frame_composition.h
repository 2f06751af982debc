#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "skin/toolbar_drawing.h"
#include "skin/toolbar_layout.h"

namespace Tesselink::Linux {

// The toolbar state a frame's mode summary stands for.
[[nodiscard]] ToolbarState toolbar_state_of(const NativeModeStatus& status);

struct NativeHostPresentation;

// What the toolbar drawing of one input frame is given besides the skin.
struct ToolbarFrameRequest {
    ToolbarState state;
    ToolbarDrawContext context;  // its hook appends to the hits it was made with
    double scale = 1.0;
};

// The state, context and scale compose_toolbar_frame draws with (the
// arguments as there); the context's motion painter appends to `hits`, which
// must outlive it.
[[nodiscard]] ToolbarFrameRequest toolbar_frame_request(const NativeHostPresentation& presentation,
                                                        const NativeInputFrame& frame,
                                                        bool panels_available, ToolbarState state,
                                                        std::vector<NativeSceneHit>& hits);

// The toolbar for `frame` in `presentation`: `state` carries the frame's
// toolbar flags and is completed with the configured items, orientation and
// icon colour. `hovered_widget` and `pressed_widget` are status-bar widget
// codes; `panels_available` says whether the panel windows can be opened.
// Empty when the drawing refuses; nothing is written to stderr. The thread
// that renders frames.
[[nodiscard]] std::optional<NativeToolbarImage> compose_toolbar_frame(
    const NativeHostPresentation& presentation, const NativeInputFrame& frame,
    std::int32_t hovered_widget, std::int32_t pressed_widget, bool panels_available,
    ToolbarState state);

}  // namespace Tesselink::Linux
