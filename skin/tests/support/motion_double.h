#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skin/native_skin_motion_frame.h"

namespace Tesselink::Skin::Fixtures {

// Prepared motion that answers each (surface, control) with a set result and
// records every paint call; it fills its rectangle with a colour when set.
class MotionDouble final : public Linux::NativeSkinMotionResources {
public:
    struct Call {
        std::string surface;
        std::int32_t control = 0;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool with_fonts = false;
    };

    std::map<Linux::NativeSkinMotionLayerKey, std::optional<bool>> answers;
    std::shared_ptr<const Motion::Definition> compiled;
    std::uint32_t fill_rgb = 0;  // painted into every rectangle that answers true, when not 0
    mutable std::vector<Call> calls;
    // Scene actions by surface: each answers a click inside its rectangle
    // (x0, y0)-(x1, y1) of a hit with its control, the first match winning.
    struct SceneElement {
        std::string surface;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        Linux::NativeSceneHitAction action;
    };
    std::vector<SceneElement> scene;

    [[nodiscard]] std::uint64_t retained_bytes() const override { return 0; }
    [[nodiscard]] std::map<const void*, std::uint64_t> referenced_resources() const override {
        return {};
    }
    [[nodiscard]] std::shared_ptr<const Motion::Definition> definition() const override {
        return compiled;
    }
    [[nodiscard]] std::optional<bool> paint(const Linux::NativeSkinMotionFrame& frame, cairo_t* cr,
                                            std::string_view surface, std::int32_t control,
                                            const Linux::NativeSkinFonts* fonts, float x0, float y0,
                                            float x1, float y1) const override;
    [[nodiscard]] std::optional<Linux::NativeSceneHitAction> scene_hit_action(
        const Linux::NativeSceneHit& hit, std::string_view surface, double x,
        double y) const override;
};

// A frame of `motion` with the layers of `layers`.
[[nodiscard]] std::shared_ptr<const Linux::NativeSkinMotionFrame> motion_frame(
    std::shared_ptr<const MotionDouble> motion,
    std::map<Linux::NativeSkinMotionLayerKey, Motion::LayerFrame> layers);

// A shown layer with an atlas cell, and one with an empty 100 x 100 scene whose
// actors take clicks when both flags are set.
[[nodiscard]] Motion::LayerFrame atlas_layer();
[[nodiscard]] Motion::LayerFrame scene_layer(bool actor_clicks = true, bool actor_scene = true);

}  // namespace Tesselink::Skin::Fixtures
