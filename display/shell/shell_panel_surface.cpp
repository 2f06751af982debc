// Panels as shell surfaces: showing a panel while it still belongs to the presented
// frame, reusing its surface for newer revisions, holding back a revision while the
// surface awaits an answer, redrawing hover and press, and withdrawing it.

#include <algorithm>
#include <cmath>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/panel_toolbar_placement.h"

namespace Tesselink::Linux {
namespace {

// Takes a panel request through checking, surface reuse or creation, placement by the toolbar,
// drawing and sending. A request that meets a surface still awaiting an answer is parked in
// deferred_panel, and apply_panel_requests tries it again on a later pass unless a newer one has
// arrived. Pointer handling changes just the hovered, pressed and dirty fields of the panel state;
// sweep_panels turns dirty into a redraw and retires panels whose alive flag has dropped. The
// description built here is also where key events get their panel ticket and revision from.
ShellPanelDescription describe_panel(const NativePanelFrame& frame) {
    return {frame.kind,     frame.panel_generation, frame.panel_revision, frame.title,
            frame.origin.x, frame.origin.y,         frame.stay_on_top};
}

constexpr double kLimit = 1 << 24;  // far beyond any screen, far inside int32

// Sizes round up and positions to the nearest: 100.2 becomes 101 with up and 100 without. The
// clamp comes before the cast, which would be undefined for a value outside int32; NaN and
// infinities give 0.
std::int32_t logical_px(double value, bool up) {
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int32_t>(
        std::clamp(up ? std::ceil(value) : std::round(value), -kLimit, kLimit));
}

// `value` where a panel of `size` starting there stays inside origin .. origin + length.
std::int32_t clamp_into(std::int64_t value, std::int32_t origin, std::int32_t length,
                        std::int32_t size) {
    // The max keeps the upper bound from falling below origin, which std::clamp requires; a panel
    // larger than the area therefore sits at origin. With origin 0, length 1920 and size 600, a
    // value of 1500 becomes 1320.
    const std::int64_t last = std::max<std::int64_t>(origin, std::int64_t{origin} + length - size);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, origin, last));
}

}  // namespace

void NativeShellSurfaces::Impl::place_by_toolbar(NativePanelFrame& frame) const {
    if (!frame.toolbar_slot) return;
    const ShellSurface* toolbar = book.find(current[ShellRole::kToolbar]);
    std::optional<std::pair<double, double>> at;
    // A position held in the context wins; toolbar_seen, worked out from pointer reports by
    // note_toolbar_origin, is the fallback.
    if (context.toolbar_position) {
        at = std::pair{context.toolbar_position->x, context.toolbar_position->y};
    } else if (toolbar_seen) {
        at = std::pair{toolbar_seen->x, toolbar_seen->y};
    }
    std::optional<UI::ToolbarBox> box;
    // The picture is in device pixels, so it is divided by the scale: 300 pixels at 1.5 make a box
    // 200 wide. The scale check keeps zero and NaN out of that division, and the box stays empty
    // without a visible toolbar or a known position.
    if (toolbar != nullptr && toolbar->visible && at && std::isfinite(toolbar->scale) &&
        toolbar->scale > 0) {
        box = UI::ToolbarBox{logical_px(at->first, false), logical_px(at->second, false),
                             logical_px(toolbar->image.width / toolbar->scale, true),
                             logical_px(toolbar->image.height / toolbar->scale, true)};
    }
    const Area work = toolbar_seen && toolbar_seen->work_area ? *toolbar_seen->work_area : area;
    const UI::MenuRect shown_in{work.x, work.y, work.width, work.height};
    // Logical pixels throughout: the extension scales the panel's picture itself.
    const auto placed = UI::place_panel_frame(frame, 1.0, box,
                                              [&](std::int32_t, std::int32_t) { return shown_in; });
    if (!placed) return;  // no toolbar to stand by: where the toolbar was clicked
    const std::int32_t width = logical_px(frame.width, true);
    const std::int32_t height = logical_px(frame.height, true);
    // Clamped against the work area that came back with the placement, using sizes rounded up so
    // that a fractional edge stays inside too.
    frame.origin = {
        clamp_into(placed->origin.x, placed->work_area.x, placed->work_area.width, width),
        clamp_into(placed->origin.y, placed->work_area.y, placed->work_area.height, height)};
}

void NativeShellSurfaces::Impl::show_panel_surface(ShellPanelRequest request) {
    const NativePanelFrame& frame = request.frame;
    // Requests that are withdrawn, have no held frame wanting a toolbar, or were made for another
    // placement are dropped without a close event.
    if (!flag_set(frame.alive) || !held_frame || !held_frame->toolbar_wanted) return;
    const auto published = store.load();
    if (!published || !published->presentation ||
        !equal_placement(compose_frame_anchor(*published->presentation, held_frame->frame),
                         request.anchor)) {
        return;
    }

    ShellSurface* surface = book.find(current_panel);
    // The generation decides, not the revision: generation 5 revision 3 reuses the surface of
    // generation 5 revision 2, while generation 6 retires it and gets its own.
    const bool reuse = surface != nullptr && surface->panel_state && !surface->retiring &&
                       surface->panel_state->frame.panel_generation == frame.panel_generation;
    if (!reuse) {
        if (surface != nullptr && !surface->retiring) begin_retire(*surface);
        current_panel = 0;
        if (book.full()) {
            // The budget refuses this panel alone; the controller hears it closed.
            report_panel_closed(frame.panel_generation, frame.panel_revision);
            return;
        }
        surface = &book.create_surface(context, ShellRole::kPanel, frame.panel_generation, 0);
        surface->panel_state = std::make_unique<ShellPanelState>();
        current_panel = surface->ticket;
    }
    // One slot is enough, as a later request simply replaces the parked one. The state of the
    // surface is left untouched until the request is tried again.
    if (surface->awaiting_answer) {
        deferred_panel = std::move(request);
        return;
    }

    ShellPanelState& panel = *surface->panel_state;
    // Hover and press belong to the items of the earlier frame, so they start afresh. The full
    // drawing below also covers any pending redraw.
    panel.hovered = 0;
    panel.pressed = 0;
    panel.dirty = false;
    // From here on the local frame reference points at a moved-from object; read panel.frame
    // instead.
    panel.frame = std::move(request.frame);
    // Checked once per frame and remembered, so render_panel need not repeat it for each hover
    // redraw.
    panel.frame_texts_valid = UI::panel_texts_valid(panel.frame);
    surface->frame_anchor = request.anchor;
    surface->scale = panel.frame.scale;
    // Has to run before describe_panel, which copies the origin that this may change.
    place_by_toolbar(panel.frame);
    surface->panel = describe_panel(panel.frame);
    if (!render_panel(*surface)) {
        fail_surface(*surface);
        discard_unsent(*surface);
        return;
    }
    surface->visible = true;
    // A surface must be staged once before further pictures can go out as kPresent.
    const char* method = surface->staged ? ShellProtocol::kPresent : ShellProtocol::kStage;
    if (!send_surface_call(*surface, method)) {
        fail_surface(*surface);
        discard_unsent(*surface);
    }
}

// Used where no panel event from the pointer path carries the close: a panel refused for lack of
// room and a close click on an older frame.
void NativeShellSurfaces::Impl::report_panel_closed(std::uint64_t panel_ticket,
                                                    std::uint64_t panel_revision) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = NativePanelEvent::kCloseRequest;
    event.panel.panel_generation = panel_ticket;
    event.panel.panel_revision = panel_revision;
    emit(std::move(event));
}

// Needs panel_state to be set. On failure the surface keeps its previous picture, and it is up to
// the caller whether that fails the surface.
bool NativeShellSurfaces::Impl::render_panel(ShellSurface& surface) {
    const ShellPanelState& panel = *surface.panel_state;
    std::optional<UI::SurfaceImage> image =
        panel.frame_texts_valid
            ? UI::render_checked_panel_surface(panel.frame, panel.hovered, panel.pressed)
            : std::nullopt;
    if (!image) return false;
    surface.image = std::move(*image);
    return true;
}

void NativeShellSurfaces::Impl::apply_panel_requests(ShellPending& taken) {
    if (taken.panel) {
        // A new request supersedes the parked one, which would otherwise bring back an older
        // revision later.
        deferred_panel.reset();
        show_panel_surface(std::move(*taken.panel));
    } else if (deferred_panel) {
        const ShellSurface* surface = book.find(current_panel);
        if (surface == nullptr || !surface->awaiting_answer) {
            // Moved out and cleared before the call, because show_panel_surface may park the
            // request again; clearing afterwards would lose it.
            ShellPanelRequest request = std::move(*deferred_panel);
            deferred_panel.reset();
            show_panel_surface(std::move(request));
        }
    }
    if (taken.panel_close) {
        ShellSurface* surface = book.find(current_panel);
        // The generation must match, so a late close for an earlier panel does not take down the
        // current one. Coming after the show, it can also close a panel shown in this same pass.
        if (surface != nullptr && surface->panel_state && !surface->retiring &&
            surface->panel_state->frame.panel_generation == *taken.panel_close) {
            begin_retire(*surface);
        }
    }
}

void NativeShellSurfaces::Impl::sweep_panels() {
    std::vector<ShellSurface*> panels;
    for (auto& [ticket, surface] : book.surfaces()) {
        if (surface->panel_state) panels.push_back(surface.get());
    }
    for (ShellSurface* surface : panels) {
        if (surface->retiring) continue;
        ShellPanelState& panel = *surface->panel_state;
        // Withdrawn panels are retired without a close event.
        if (!flag_set(panel.frame.alive)) {
            begin_retire(*surface);
            continue;
        }
        // dirty stays set while an answer is pending, so hover and press changes made meanwhile
        // end up in one later redraw.
        if (!panel.dirty || surface->awaiting_answer) continue;
        panel.dirty = false;
        // A failed drawing leaves the shown picture in place; a failed send fails the surface.
        if (render_panel(*surface) && !send_surface_call(*surface, ShellProtocol::kPresent)) {
            fail_surface(*surface);
        }
    }
}

}  // namespace Tesselink::Linux
