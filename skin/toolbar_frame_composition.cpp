/*
 * Turns one input frame and the host's presentation into a finished toolbar image.
 * compose_toolbar_frame gets the state, drawing context and scale from toolbar_frame_request,
 * passes them to draw_toolbar with the frame anchor and then attaches the scene hits. Those hits
 * collect in a vector owned by compose_toolbar_frame, which the context's image hook appends to,
 * so they may be moved out only once the drawing is done. toolbar_state_of supplies the mode flags
 * of the state, and the configuration supplies its items, orientation and colour.
 */
#include "skin/toolbar_frame_composition.h"

#include <algorithm>
#include <vector>

#include "skin/motion_painter.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {
namespace {

constexpr char kToolbarSurface[] = "toolbar";

// A missing motion frame, resource set or definition gives 0 instead of a null access.
std::int32_t variant_control(const NativeHostPresentation& presentation) {
    if (!presentation.motion_frame || !presentation.motion_frame->resources) return 0;
    const auto definition = presentation.motion_frame->resources->definition();
    return definition ? definition->variant_control_id : 0;
}

}  // namespace

ToolbarFrameRequest toolbar_frame_request(const NativeHostPresentation& presentation,
                                          const NativeInputFrame& frame, bool panels_available,
                                          ToolbarState state, std::vector<NativeSceneHit>& hits) {
    const NativeSkinConfiguration& configuration = presentation.configuration;
    ToolbarFrameRequest request;
    request.state = state;
    request.state.visible_items = std::uint32_t(configuration.status_items);
    request.state.horizontal = configuration.status_horizontal;
    // Cleared first so that a colour already in the caller's state can't survive when none is
    // configured.
    request.state.icon_color.reset();
    if (configuration.status_colour) {
        // Only the low 24 bits are kept: 0xFF336699 becomes 0x336699.
        request.state.icon_color = std::uint32_t(*configuration.status_colour) & 0xFFFFFFu;
    }
    request.context.hotkeys = configuration.shortcuts;
    request.context.skin_feature_id = variant_control(presentation);
    request.context.panels_available = panels_available;
    const NativeSkinFonts* fonts = presentation.skin ? presentation.skin->fonts.get() : nullptr;
    request.context.image_hook =
        motion_painter(presentation.motion_frame, fonts, kToolbarSurface, hits);
    // The scale of the prepared surfaces comes first; the caret's scale counts only when there are
    // none.
    request.scale = presentation.surfaces ? presentation.surfaces->second.scale
                                          : drawing_scale(frame.caret_anchor.scale);
    return request;
}

std::optional<NativeToolbarImage> compose_toolbar_frame(const NativeHostPresentation& presentation,
                                                        const NativeInputFrame& frame,
                                                        std::int32_t hovered_widget,
                                                        std::int32_t pressed_widget,
                                                        bool panels_available, ToolbarState state) {
    if (!presentation.skin) return std::nullopt;
    std::vector<NativeSceneHit> hits;
    std::optional<NativeToolbarImage> image;
    {
        // The block ends the request, and the hook it holds, before the hits are moved away below.
        const ToolbarFrameRequest request =
            toolbar_frame_request(presentation, frame, panels_available, state, hits);
        image =
            draw_toolbar(*presentation.skin, request.state, hovered_widget, pressed_widget,
                         request.context, request.scale, compose_frame_anchor(presentation, frame));
    }
    if (!image) return std::nullopt;
    image->scene_hits = std::move(hits);
    return image;
}

ToolbarState toolbar_state_of(const NativeModeStatus& status) {
    ToolbarState state;
    state.english_mode = status.english;
    state.half_width = status.half_width;
    state.english_punctuation = status.english_punctuation;
    // The status holds the opposite sense, so traditional off means simplified on.
    state.simplified = !status.traditional;
    state.double_pinyin = status.double_pinyin;
    state.wubi = status.wubi;
    state.caps_lock = status.caps_lock;
    state.show_chinese_icon = status.show_chinese_icon;
    return state;
}

}  // namespace Tesselink::Linux
