#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_anchor.h"
#include "skin/native_scene_hit.h"
#include "skin/toolbar_draw_context.h"
#include "skin/toolbar_layout.h"

namespace Tesselink::StaticSkin {
struct ToolbarMetadata;
}

namespace Tesselink::Linux {

struct PreparedNativeSkin;

// One clickable toolbar button, in device pixels.
struct ToolbarHit {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t code = 0;    // toolbar item, -1 edit, -2 the skin's own
    std::int32_t widget = 0;  // status-bar widget code
    std::u16string tooltip;
    std::int32_t skin_item = -1;  // index into the skin's toolbar items
    bool available = false;

    friend bool operator==(const ToolbarHit&, const ToolbarHit&) = default;
};

struct NativeToolbarImage {
    FrameAnchor anchor;
    std::int32_t width = 0;  // device pixels
    std::int32_t height = 0;
    std::int32_t stride = 0;
    // Premultiplied ARGB32 at cairo's stride, paid for by the skin's admission
    // until the last holder lets go.
    std::shared_ptr<std::vector<unsigned char>> pixels;
    std::vector<ToolbarHit> hits;
    std::vector<NativeSceneHit> scene_hits;  // filled by the frame composition
};

// Whether the window can act on a button now: panels for the soft keyboard,
// symbols and toolbox, an editable skin for the edit button, the skin's own
// function for its widget; "account" never.
[[nodiscard]] bool is_toolbar_item_available(const ToolbarDrawContext& context,
                                             const StaticSkin::ToolbarMetadata& customization,
                                             std::int32_t code, std::int32_t widget);

// The toolbar of `skin` for `state` at `scale` (0.5 to 4), with the hovered and
// pressed widgets marked, and one hit per clickable button. Empty when the
// overrides belong to another skin, the skin has no images, the scale is out
// of range, the image would exceed 8192 pixels a side or 4 Mi pixels, a budget
// refuses, an icon is missing or cairo fails (an image-only item the hook
// answers false for is left out); nothing
// stays reserved then and nothing is written to stderr. The thread that
// renders frames.
[[nodiscard]] std::optional<NativeToolbarImage> draw_toolbar(
    const PreparedNativeSkin& skin, ToolbarState state, std::int32_t hovered_widget,
    std::int32_t pressed_widget, const ToolbarDrawContext& context, double scale,
    const FrameAnchor& anchor);

}  // namespace Tesselink::Linux
