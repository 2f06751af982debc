/*
 * Makes the hook through which a motion frame's layers are painted in place of static images,
 * recording where clickable scenes land.
 */
#include "skin/motion_painter.h"

#include <cairo.h>

#include "skin/native_skin_motion_frame.h"

namespace Tesselink::Linux {

CandidateImageHook motion_painter(const std::shared_ptr<const NativeSkinMotionFrame>& frame,
                                  const NativeSkinFonts* fonts, const char* surface,
                                  std::vector<NativeSceneHit>& hits) {
    if (!frame) return {};
    // The frame is shared, so it lives as long as the hook; `fonts`, `surface` and `hits` are held
    // as bare pointers.
    return [frame, fonts, surface, hits = &hits](
               cairo_t* cr, const UI::CandidateImageDraw& draw) -> std::optional<bool> {
        if (!frame->resources) {
            // A layer without the resources to paint it is left out rather
            // than letting the static image stand in for an animation.
            if (frame->layer(surface, draw.control) != nullptr) return false;
            return std::nullopt;
        }
        const std::optional<bool> result = frame->resources->paint(
            *frame, cr, surface, draw.control, fonts, draw.x0, draw.y0, draw.x1, draw.y1);
        // A layer that was not painted leaves no hit behind.
        if (!result || !*result) return result;
        const Motion::LayerFrame* layer = frame->layer(surface, draw.control);
        if (layer == nullptr || !clickable_scene(*layer)) return result;
        // The corners go through the matrix in force during painting, since a later one could
        // place them elsewhere.
        double x0 = draw.x0, y0 = draw.y0, x1 = draw.x1, y1 = draw.y1;
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        hits->push_back({draw.control, float(x0), float(y0), float(x1), float(y1), frame});
        return result;
    };
}

}  // namespace Tesselink::Linux
