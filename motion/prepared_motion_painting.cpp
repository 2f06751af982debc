// What one motion layer paints over its skin image: an atlas cell or a scene.

#include "motion/prepared_motion_resources.h"

#include <limits>
#include "motion/scene_frame_painter.h"
#include "skin/native_bitmaps.h"
#include "skin/native_skin_motion_frame.h"

namespace Tesselink::Linux {

std::optional<bool> PreparedMotionResources::paint(const NativeSkinMotionFrame& frame, cairo_t* cr,
                                                   std::string_view surface, std::int32_t control,
                                                   const NativeSkinFonts* fonts, float x0, float y0,
                                                   float x1, float y1) const {
    const Motion::LayerFrame* layer = frame.layer(surface, control);
    if (layer == nullptr || !layer->shown) return std::nullopt;
    // From here the layer claims the image's area, painted or not. The frame's
    // resources paint it: its media are the ones its clips were made from.
    if (frame.resources && frame.resources.get() != this)
        return frame.resources->paint(frame, cr, surface, control, fonts, x0, y0, x1, y1);
    const bool resourced = frame.resources != nullptr;
    if (layer->scene) {
        if (!resourced || !scene_media) return false;
        return paint_scene_frame(*scene_media, cr, *layer->scene, fonts, {x0, y0}, {x1, y1});
    }
    // An atlas pose without a clip leaves the area empty on purpose.
    if (layer->media_key.empty()) return true;
    if (!resourced) return false;
    const std::shared_ptr<NativeBitmaps> bitmaps = find_bitmaps(layer->media_key);
    if (!bitmaps || layer->cell > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        return false;
    return draw_motion_bitmap(*bitmaps, cr, layer->columns, layer->rows,
                              static_cast<std::int32_t>(layer->cell),
                              BitmapRect{{x0, y0}, {x1, y1}});
}

}  // namespace Tesselink::Linux
