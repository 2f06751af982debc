// The candidate window and the toolbar of a frame request, drawn on the link thread
// with the presentation of the surface's publication: the pictures Stage and Present
// send, what the pointer handling hit-tests, and the glide that animates a selected
// candidate.

#include "display/shell/shell_composition.h"

#include "common/random_uuid.h"
#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::Linux {
namespace {

NativePixelImage image_of(std::int32_t width, std::int32_t height, std::int32_t stride,
                          std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    return {width, height, stride, std::move(pixels)};
}

}  // namespace

std::vector<ShellToolbarItem> shell_toolbar_items(const NativeToolbarImage& image) {
    std::vector<ShellToolbarItem> items;
    items.reserve(image.hits.size());
    for (const ToolbarHit& hit : image.hits) {
        items.push_back({hit.left, hit.top, hit.right, hit.bottom, hit.widget, hit.tooltip,
                         hit.code, hit.skin_item, hit.available});
    }
    return items;
}

std::optional<std::uint64_t> shell_refresh_deadline(const ShellSurface* candidate) {
    if (candidate == nullptr || candidate->awaiting_answer || candidate->retiring) {
        return std::nullopt;
    }
    return candidate->refresh_at_ns;
}

bool NativeShellSurfaces::Impl::compose_surface(ShellSurface& surface,
                                                const ShellFrameRequest& request) {
    if (!surface.publication || !surface.publication->presentation) return false;
    const HostSkinPublication& publication = *surface.publication;
    surface.frame_revision = request.frame_revision;
    surface.pointer_revision = pointer_revision;
    surface.frame_anchor = compose_frame_anchor(*publication.presentation, request.frame);
    surface.scale = surface.role == ShellRole::kToolbar ? publication.surfaces.toolbar.scale
                                                        : publication.surfaces.candidate.scale;
    if (seam.composer) return compose_with_seam(surface, request);
    return surface.role == ShellRole::kToolbar ? compose_toolbar(surface, request)
                                               : compose_candidate(surface, request);
}

bool NativeShellSurfaces::Impl::compose_toolbar(ShellSurface& surface,
                                                const ShellFrameRequest& request) {
    const NativeHostPresentation& presentation = *surface.publication->presentation;
    surface.toolbar_content = compose_toolbar_frame(
        presentation, request.frame, context.hovered_toolbar_item, pressed_toolbar_item,
        options.toolbar_switch, toolbar_state_of(request.toolbar_args));
    surface.visible = presentation.status_type_applies(request.toolbar_wanted);
    if (!surface.toolbar_content) {
        surface.toolbar_items.reset();
        if (surface.visible) return false;
        surface.image = blank_shell_image();
        return true;
    }
    const NativeToolbarImage& content = *surface.toolbar_content;
    surface.toolbar_items = shell_toolbar_items(content);
    surface.image = image_of(content.width, content.height, content.stride, content.pixels);
    return true;
}

bool NativeShellSurfaces::Impl::compose_candidate(ShellSurface& surface,
                                                  const ShellFrameRequest& request) {
    const NativeHostPresentation& presentation = *surface.publication->presentation;
    const NativeInputFrame& frame = request.frame;
    surface.visible = frame.shown && !is_screen_caret(frame.caret_anchor);

    // A hover belongs to the window it was seen on: another anchor starts without one.
    if (!surface.candidate_content ||
        surface.candidate_content->anchor != frame_anchor_words(surface.frame_anchor)) {
        hovered_page_button = 0;
    }
    // A page button is drawn pressed while the press held on it is still under the
    // pointer on this very window.
    const FrameAnchor anchor = compose_frame_anchor(presentation, frame);
    const std::optional<StampedHostIntent>& press = pointer.held_press;
    const std::int32_t pressed_key =
        press && press->role == ShellRole::kCandidate &&
                press->intent.kind == static_cast<std::uint32_t>(ShellHit::kPageButton) &&
                press->intent.value == hovered_page_button && equal_placement(press->anchor, anchor)
            ? hovered_page_button
            : 0;

    // The glide may carry over only while the extension animates the selection on the
    // display the surface was made for and nothing dismissed the window meanwhile.
    const bool cache_usable = surface.visible && request.toolbar_wanted && selection_motion &&
                              surface.display_epoch == context.display_epoch[ShellRole::kCandidate];
    const std::uint64_t dismissals = dismissal_count.load();
    if (!cache_usable || dismissals != surface.cache_dismissals) surface.split_cache.reset();
    surface.cache_dismissals = dismissals;
    NativeHighlightGlide* glide = nullptr;
    if (cache_usable) {
        if (!surface.split_cache) surface.split_cache.emplace();
        glide = &*surface.split_cache;
    }

    surface.candidate_content =
        compose_candidate_frame(presentation, frame, hovered_page_button, pressed_key, glide);
    if (!surface.candidate_content && glide != nullptr) {
        // A glide the drawing cannot continue must not cost the window.
        surface.split_cache.reset();
        surface.candidate_content =
            compose_candidate_frame(presentation, frame, hovered_page_button, pressed_key, nullptr);
    }
    if (surface.candidate_content && surface.candidate_content->gliding) {
        surface.refresh_at_ns = now_ns() + kShellGlideRefreshNs;
    } else {
        surface.refresh_at_ns.reset();
    }

    if (!surface.candidate_content) {
        if (surface.visible) return false;
        surface.image = blank_shell_image();
        return true;
    }
    const NativeCandidateImage& content = *surface.candidate_content;
    surface.image = image_of(content.width, content.height, content.stride, content.pixels);
    return true;
}

bool NativeShellSurfaces::Impl::compose_with_seam(ShellSurface& surface,
                                                  const ShellFrameRequest& request) {
    bool visible = surface.role == ShellRole::kToolbar
                       ? request.toolbar_wanted
                       : request.frame.shown && !is_screen_caret(request.frame.caret_anchor);
    std::optional<ShellComposition> composition =
        seam.composer(surface.role, *surface.publication, request);
    if (composition && surface.role == ShellRole::kCandidate) {
        composition->visible = composition->visible && visible;
    }
    if (composition) visible = composition->visible;
    surface.visible = visible;
    surface.refresh_at_ns.reset();
    if (surface.role == ShellRole::kToolbar) {
        surface.toolbar_items = composition ? composition->toolbar_items
                                            : std::optional<std::vector<ShellToolbarItem>>{};
    }
    if (!composition) {
        if (visible) return false;
        surface.image = blank_shell_image();
        return true;
    }
    surface.image = composition->image;
    return true;
}

StampedHostIntent NativeShellSurfaces::Impl::make_action(const ShellSurface& surface,
                                                         std::int32_t code,
                                                         std::int32_t value) const {
    StampedHostIntent action;
    action.role = surface.role;
    action.ticket = {surface.ticket, surface.display_epoch, surface.link_epoch,
                     surface.identity_flag};
    action.anchor = surface.frame_anchor;
    action.intent.kind = static_cast<std::uint32_t>(code);
    action.intent.value = value;
    const FrameAnchor& anchor = surface.frame_anchor;
    action.intent.stamp = {{anchor.session_counter, anchor.context_id.high, anchor.context_id.low,
                            anchor.host_generation.high, anchor.host_generation.low},
                           anchor.revision};
    action.intent.id = random_uuid_id(kernel_random_bytes());
    return action;
}

void NativeShellSurfaces::Impl::refuse_selection_motion(
    std::optional<NativeSelectionMotion>& motion) {
    if (!motion) return;
    if (motion->cancel) motion->cancel->store(false);
    motion.reset();
}

}  // namespace Tesselink::Linux
