// Drawing one pair of windows for one frame: which of the two is visible, the
// candidate and toolbar images composed with the publication's presentation,
// where each window goes, and the upload. Nothing is sent for a window whose
// picture and position did not change, so a keystroke costs one round trip for
// the candidate window and none for an unchanged toolbar.

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "display/x11/native_display_publisher.h"
#include "display/x11/native_event_outbox.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_frame_sequence.h"
#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_desktop.h"
#include "display/x11/native_x11_pointer.h"
#include "display/x11/native_x11_popups.h"
#include "display/x11/native_x11_screen.h"
#include "display/x11/native_x11_tooltip.h"
#include "display/x11/native_x11_windows.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/xcb_reply_routines.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/toolbar_frame_composition.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

constexpr std::uint64_t kAnimationStepNs = 16'000'000;
constexpr std::int32_t kToolbarInset = 16;
constexpr std::uint32_t kHitStrokeKey = Input::HostIntentKind::kStrokeKey;

std::int32_t clamp_into(std::int64_t value, std::int64_t low, std::int64_t high) {
    return static_cast<std::int32_t>(std::clamp(value, low, std::max(low, high)));
}

std::int32_t round_to_int32(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int32_t>(
        std::clamp(std::lround(value), long{INT32_MIN}, long{INT32_MAX}));
}

bool same_display(const Linux::NativeSurfaceTarget& prepared, const NativeDisplayPart& published) {
    return prepared.key == published.monitor_identity && prepared.scale == published.scale &&
           prepared.revision == published.window_serial &&
           prepared.epoch == published.connection_number &&
           static_cast<std::int64_t>(prepared.depth) == published.screen_depth;
}

// Uploads `picture` unless the window already shows these very pixels there.
void upload(NativeX11Window& window, const NativePixelImage& picture, std::int32_t x,
            std::int32_t y, const NativeX11Placement& placement) {
    if (window.image.pixels && window.image.pixels == picture.pixels &&
        window.image.width == picture.width && window.image.height == picture.height &&
        window.x == x && window.y == y) {
        window.placement = placement;
        return;
    }
    window.present_image(picture, x, y, placement);
}

}  // namespace

std::pair<std::int32_t, std::int32_t> toolbar_origin(
    std::optional<std::pair<std::int32_t, std::int32_t>> dragged, std::int32_t last_x,
    std::int32_t last_y, std::int32_t last_width, std::int32_t last_height, std::int32_t width,
    std::int32_t height,
    const std::function<std::array<std::int32_t, 4>(std::int32_t, std::int32_t)>& work_at) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    if (dragged) {
        x = dragged->first;
        y = dragged->second;
    } else {
        x = std::int64_t{last_x} + last_width - width - kToolbarInset;
        y = std::int64_t{last_y} + last_height - height - kToolbarInset;
    }
    const std::int32_t px = clamp_into(x, INT32_MIN, INT32_MAX);
    const std::int32_t py = clamp_into(y, INT32_MIN, INT32_MAX);
    const auto [wx, wy, ww, wh] = work_at(px, py);
    return {clamp_into(x, wx, std::int64_t{wx} + ww - width),
            clamp_into(y, wy, std::int64_t{wy} + wh - height)};
}

std::pair<std::int32_t, std::int32_t> keyboard_clear_origin(
    std::pair<std::int32_t, std::int32_t> origin, std::int32_t width, std::int32_t height,
    const std::array<std::int32_t, 4>& keyboard, const std::array<std::int32_t, 4>& work) {
    const auto [ox, oy] = origin;
    const std::int64_t w = width;
    const std::int64_t h = height;
    const auto [kx, ky, kw, kh] = keyboard;
    const auto [wx, wy, ww, wh] = work;
    const bool overlaps =
        ox + w > kx && ox < std::int64_t{kx} + kw && oy + h > ky && oy < std::int64_t{ky} + kh;
    if (!overlaps || ww < w || wh < h) return origin;
    const std::int64_t cx = std::clamp<std::int64_t>(ox, wx, wx + ww - w);
    const std::int64_t cy = std::clamp<std::int64_t>(oy, wy, wy + wh - h);
    // Above, below, left, right: on equal distances the earlier one wins.
    const std::int64_t sides[4][2] = {{cx, std::int64_t{ky} - h},
                                      {cx, std::int64_t{ky} + kh},
                                      {std::int64_t{kx} - w, cy},
                                      {std::int64_t{kx} + kw, cy}};
    std::optional<std::pair<std::int32_t, std::int32_t>> best;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const auto& side : sides) {
        const bool inside = side[0] >= wx && side[1] >= wy &&
                            side[0] + w <= std::int64_t{wx} + ww &&
                            side[1] + h <= std::int64_t{wy} + wh;
        if (!inside) continue;
        const std::int64_t distance = std::abs(side[0] - ox) + std::abs(side[1] - oy);
        if (distance < best_distance) {
            best_distance = distance;
            best =
                std::pair{static_cast<std::int32_t>(side[0]), static_cast<std::int32_t>(side[1])};
        }
    }
    return best ? *best : origin;
}

NativePixelImage pixel_image_of(const Linux::NativeCandidateImage& image) {
    return {image.width, image.height, image.stride, image.pixels};
}

NativePixelImage pixel_image_of(const Linux::NativeToolbarImage& image) {
    return {image.width, image.height, image.stride, image.pixels};
}

NativeMonitor NativeX11Windows::work_area(std::int32_t x, std::int32_t y) {
    return scene_.desktop.work_area(*scene_.connection, x, y);
}

bool NativeX11Windows::toolbar_visible(const Linux::NativeHostPresentation& presentation,
                                       bool wanted) {
    ToolbarVisibility state;
    state.applies_as_wanted = presentation.status_type_applies(wanted);
    state.toolbar_mapped = !presented_.empty() && presented_.window[1].mapped;
    state.applies_when_wanted = presentation.status_type_applies(true);
    return toolbar_stays_visible(
        state, [this] { return scene_.desktop.settings_window_focused(*scene_.connection); });
}

std::optional<Linux::NativeCandidateImage> NativeX11Windows::compose_candidate(
    NativeSurfacePair& pair, const NativeX11Pending::Present& record, std::int32_t pressed) {
    const Linux::HostSkinPublication& publication = *pair.publication;
    const bool reuse =
        scene_.desktop.settings().animations_wanted &&
        scene_.screen.depth == NativeX11Screen::kArgbDepth && record.sequence != 0 &&
        record.sequence == scene_.frames.current() && !is_screen_caret(record.frame.caret_anchor) &&
        same_display(publication.surfaces.candidate, scene_.publisher.published().candidate);
    NativeSurfaceDrawing& drawing = pair.drawing;
    if (!reuse || record.sequence != pair.composed_sequence) {
        if (drawing.cache_holds_layout()) drawing.empty_cache();
        pair.composed_sequence = record.sequence;
    }
    std::optional<Linux::NativeCandidateImage> image = Linux::compose_candidate_frame(
        *publication.presentation, record.frame, scene_.pointer.state().highlighted_region, pressed,
        reuse ? &drawing.glide : nullptr);
    if (image && image->gliding) {
        pair.animation_deadline_ns = ports_.now_ns() + kAnimationStepNs;
        pair.animation_armed = true;
    } else {
        pair.animation_armed = false;
    }
    return image;
}

void NativeX11Windows::compose_toolbar(NativeSurfacePair& pair,
                                       const NativeX11Pending::Present& record) {
    const Linux::NativeHostPresentation& presentation = *pair.publication->presentation;
    NativeSurfaceDrawing& drawing = pair.drawing;
    // The pointer keeps region indices; the drawing marks status-bar widgets.
    const auto widget_of = [&drawing](std::int32_t index) {
        if (index < 0 || !drawing.toolbar ||
            static_cast<std::size_t>(index) >= drawing.toolbar->hits.size())
            return -1;
        return drawing.toolbar->hits[static_cast<std::size_t>(index)].widget;
    };
    ToolbarDrawKey key{&presentation,
                       widget_of(scene_.pointer.state().hovered_toolbar_item),
                       widget_of(scene_.pointer.state().pressed_toolbar_item),
                       scene_.panels_available,
                       toolbar_state_of(record.mode_status),
                       presentation.surfaces ? 0.0 : record.frame.caret_anchor.scale};
    const Linux::FrameAnchor anchor = Linux::compose_frame_anchor(presentation, record.frame);
    if (drawing.toolbar && drawing.toolbar_key == key) {
        // The same pixels serve the new frame; only the anchor they stand for moves.
        drawing.toolbar->anchor = anchor;
        return;
    }
    std::optional<Linux::NativeToolbarImage> previous = std::exchange(drawing.toolbar, {});
    drawing.toolbar = Linux::compose_toolbar_frame(presentation, record.frame, key.hovered,
                                                   key.pressed, key.panels_available, key.state);
    // A new picture of the skin's motion mostly leaves the toolbar as it was: the
    // pixels on screen then stand for it, and nothing is uploaded again.
    if (drawing.toolbar && previous && previous->pixels && drawing.toolbar->pixels &&
        previous->width == drawing.toolbar->width && previous->height == drawing.toolbar->height &&
        *previous->pixels == *drawing.toolbar->pixels)
        drawing.toolbar->pixels = previous->pixels;
    if (drawing.toolbar)
        drawing.toolbar_key = key;
    else
        drawing.toolbar_key.reset();
}

PointerPosition NativeX11Windows::place_candidate(const NativeSurfacePair& pair,
                                                  const NativeX11Pending::Present& record) {
    const Linux::NativeCandidateImage& image = *pair.drawing.candidate;
    const ScreenCaret caret =
        caret_in_screen_space(record.frame.caret_anchor, scene_.desktop.layout().mapping);
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t caret_top = 0;
    if (caret.valid) {
        x = round_to_int32(caret.left);
        y = round_to_int32(caret.bottom + caret.coordinate_scale);
        caret_top = round_to_int32(caret.top);
    } else {
        // With the pointer on another screen the window goes where the display
        // state says it is: the monitor at the root's origin.
        const PointerPosition at =
            scene_.publisher.pointer_for(scene_.frames.current(), record.sequence)
                .value_or(PointerPosition{});
        x = at.x;
        y = at.y;
        caret_top = y;
    }
    const NativeMonitor* monitor = monitor_at(scene_.desktop.layout().monitors, x, y);
    const Linux::WorkArea area =
        monitor ? Linux::WorkArea{monitor->x, monitor->y, monitor->width, monitor->height}
                : Linux::WorkArea{};
    const auto [ox, oy] =
        Linux::unpack_toolbar_position(pair.publication->presentation->place_toolbar(
            Linux::ToolbarSurface{image.width, image.height, 0, 0}, x, y, caret_top,
            pair.publication->surfaces.candidate.scale, area));
    const PointerPosition origin{ox, oy};

    // Keeping clear of the soft keyboard opened for this very frame.
    const std::optional<UI::MenuRect> keyboard = scene_.popups.panel().keyboard_rect();
    if (!keyboard || !scene_.popups.panel().shown() ||
        !Linux::flag_set(scene_.popups.panel().frame().alive))
        return origin;
    const NativeX11Placement opened_for = placement_of(scene_.popups.panel_anchor());
    const Linux::NativeInputFrame& frame = record.frame;
    if (opened_for[1] != pair.publication_id() || opened_for[0] != frame.session_counter ||
        opened_for[2] != frame.context_id.high || opened_for[3] != frame.context_id.low ||
        opened_for[4] != frame.host_generation.high || opened_for[5] != frame.host_generation.low)
        return origin;
    const NativeMonitor work = work_area(x, y);
    const auto [cx, cy] =
        keyboard_clear_origin({origin.x, origin.y}, image.width, image.height,
                              {keyboard->x, keyboard->y, keyboard->width, keyboard->height},
                              {work.x, work.y, work.width, work.height});
    return {cx, cy};
}

void NativeX11Windows::redraw_pair() {
    if (!scene_.connection || presented_.empty() || !presented_frame_) return;
    draw_pair(presented_, *presented_frame_, true, false);
}

void NativeX11Windows::redraw_for_settings_focus() {
    // Only a toolbar the frame does not ask for was kept for the settings program:
    // whether it stays is decided again now that the program lost the focus.
    if (!presented_frame_ || presented_frame_->activated || presented_.empty() ||
        !presented_.window[Linux::SurfaceRole::kToolbar].mapped)
        return;
    redraw_pair();
}

void NativeX11Windows::draw_pair(NativeSurfacePair& pair, const NativeX11Pending::Present& record,
                                 bool show, bool rethrow, bool only_changes) {
    if (pair.empty()) return;
    if (show) {
        const std::shared_ptr<const Linux::HostSkinPublication> current = scene_.store.load();
        if (!current || current->generation != pair.publication_id()) return;
    }
    // The publication is held for the whole drawing, whatever the pair turns into.
    const std::shared_ptr<const Linux::HostSkinPublication> publication = pair.publication;
    const Linux::NativeHostPresentation& presentation = *publication->presentation;
    const bool toolbar_shown = toolbar_visible(presentation, record.activated);

    const Linux::FrameAnchor anchor = Linux::compose_frame_anchor(presentation, record.frame);
    const NativeX11Placement placement = placement_of(anchor);
    // A tooltip belongs to the toolbar it was shown by, as placed then.
    if (show && scene_.tooltip.window().window != 0 &&
        (!toolbar_shown || scene_.tooltip.window().placement != placement))
        scene_.tooltip.hide();
    NativeSurfaceDrawing& drawing = pair.drawing;
    if (!drawing.candidate || drawing.candidate->anchor != Linux::frame_anchor_words(anchor))
        scene_.pointer.state().highlighted_region = 0;
    const auto& press = scene_.pointer.state().pending_press;
    const std::int32_t pressed =
        press && placement_of(press->anchor) == placement && press->intent.kind == kHitStrokeKey &&
                press->intent.value == scene_.pointer.state().highlighted_region
            ? scene_.pointer.state().highlighted_region
            : 0;
    CandidateDrawKey key{&presentation, record.frame, scene_.pointer.state().highlighted_region,
                         pressed};
    const bool unchanged = drawing.candidate && !drawing.candidate->gliding &&
                           drawing.candidate_key == key &&
                           record.sequence == pair.composed_sequence;
    if (unchanged) {
        pair.animation_armed = false;
    } else {
        drawing.candidate = compose_candidate(pair, record, pressed);
        if (drawing.candidate)
            drawing.candidate_key = std::move(key);
        else
            drawing.candidate_key.reset();
    }
    compose_toolbar(pair, record);

    for (std::uint32_t role = 0; role < 2; ++role) {
        NativeX11Window& window = pair.window[role];
        if (window.window == 0) continue;
        // What the last report of this surface said: its placement and whether it
        // showed.
        const NativeX11Placement reported = window.placement;
        const bool reported_mapped = window.mapped;
        bool target = false;
        try {
            NativeXcbInterrupt::Guard guard(scene_.connection->interrupt());
            std::optional<PointerPosition> origin;
            std::optional<NativePixelImage> picture;
            if (role == 1) {
                if (!drawing.toolbar) {
                    if (toolbar_shown) throw NativeXcbResourceFailed{};
                } else {
                    target = toolbar_shown;
                    const Linux::NativeToolbarImage& image = *drawing.toolbar;
                    std::optional<std::pair<std::int32_t, std::int32_t>> dragged;
                    if (scene_.pointer.state().dragged_toolbar)
                        dragged = std::pair{scene_.pointer.state().dragged_toolbar->x,
                                            scene_.pointer.state().dragged_toolbar->y};
                    const NativeMonitor last = scene_.desktop.layout().monitors.empty()
                                                   ? NativeMonitor{}
                                                   : scene_.desktop.layout().monitors.back();
                    const auto [x, y] = toolbar_origin(
                        dragged, last.x, last.y, last.width, last.height, image.width, image.height,
                        [this](std::int32_t at_x, std::int32_t at_y) {
                            const NativeMonitor work = work_area(at_x, at_y);
                            return std::array{work.x, work.y, work.width, work.height};
                        });
                    origin = PointerPosition{x, y};
                    picture = pixel_image_of(image);
                }
            } else {
                target = record.frame.shown;
                if (drawing.candidate || record.frame.shown) {
                    if (is_screen_caret(record.frame.caret_anchor)) {
                        target = false;
                    } else if (!drawing.candidate) {
                        throw NativeXcbResourceFailed{};
                    }
                    if (drawing.candidate) {
                        origin = place_candidate(pair, record);
                        picture = pixel_image_of(*drawing.candidate);
                    }
                }
            }
            if (picture) {
                upload(window, *picture, origin->x, origin->y, placement);
                if (show && target && !window.mapped) {
                    check_request(
                        *scene_.connection,
                        xcb_map_window_checked(scene_.connection->connection(), window.window)
                            .sequence);
                    window.mapped = true;
                }
            }
            if (show && (!picture || !target)) {
                target = false;
                window.hide();
                window.placement = placement;
            }
            if (scene_.connection->pending_checks() > 0) {
                // A new picture for a window that stays as it was shown.
                if (only_changes && show && &pair == &presented_ && reported_mapped &&
                    window.mapped)
                    deferred_.defer(*scene_.connection, role, window.window, ports_.now_ns());
                else
                    scene_.connection->flush_checked();
            }
        } catch (const NativeXcbResourceFailed&) {
            if (show && role == Linux::SurfaceRole::kToolbar) scene_.tooltip.hide();
            if (pair.alive[role]) pair.alive[role]->store(false);
            window.destroy();
            scene_.connection->flush_checked();
            if (rethrow) throw;
            scene_.outbox.emit(
                make_surface_event(NativeSkinBackendEvent::kFailed, pair, role, true));
            fail_serial(role);
            continue;
        }
        if (only_changes && window.placement == reported && window.mapped == reported_mapped)
            continue;
        if (show)
            scene_.outbox.emit(
                make_surface_event(NativeSkinBackendEvent::kApplied, pair, role, !target));
    }
}

}  // namespace Tesselink::X11
