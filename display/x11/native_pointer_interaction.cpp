#include "display/x11/native_pointer_interaction.h"

#include "skin/native_host_presentation.h"

namespace Tesselink::X11 {

Linux::FrameAnchor compose_presented_anchor(std::uint64_t publication_id,
                                            const Linux::NativeInputFrame& frame) {
    return {frame.session_counter, publication_id, frame.context_id, frame.host_generation,
            frame.revision};
}

bool pointer_interaction_valid(const PointerInteractionScene& scene) {
    if (scene.interaction == nullptr) return false;
    const NativeSurfacePair* pair = scene.presented;
    if (pair == nullptr || pair->empty() || scene.presented_frame == nullptr) return false;
    const NativeX11Window& toolbar = pair->window[Linux::SurfaceRole::kToolbar];
    if (!toolbar.mapped) return false;
    if (!scene.current || scene.current->generation != pair->publication_id()) return false;
    const NativePointerInteraction& interaction = *scene.interaction;
    if (!(surface_identity(interaction.hit.ticket) == pair->identity[Linux::SurfaceRole::kToolbar]))
        return false;
    const Linux::FrameAnchor placed = anchor_of(toolbar.placement);
    if (!Linux::equal_placement(interaction.hit.anchor, placed)) return false;
    // As the toolbar was drawn for the frame: with the presentation's serial.
    const Linux::FrameAnchor composed =
        pair->publication->presentation
            ? Linux::compose_frame_anchor(*pair->publication->presentation, *scene.presented_frame)
            : compose_presented_anchor(pair->publication_id(), *scene.presented_frame);
    if (!Linux::equal_placement(placed, composed)) return false;
    if (!Linux::flag_set(pair->alive[Linux::SurfaceRole::kToolbar])) return false;
    if (interaction.motion && !(Linux::flag_set(interaction.motion->handle) &&
                                Linux::flag_set(interaction.motion->cancel)))
        return false;
    return true;
}

}  // namespace Tesselink::X11
