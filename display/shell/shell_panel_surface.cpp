// Panels as shell surfaces: showing a panel while it still belongs to the presented
// frame, reusing its surface for newer revisions, holding back a revision while the
// surface awaits an answer, redrawing hover and press, and withdrawing it.

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/native_host_presentation.h"
#include "ui/port/panel_renderer.h"

namespace Tesselink::Linux {
namespace {

ShellPanelDescription describe_panel(const NativePanelFrame& frame) {
    return {frame.kind,     frame.panel_generation, frame.panel_revision, frame.title,
            frame.origin.x, frame.origin.y,         frame.stay_on_top};
}

}  // namespace

void NativeShellSurfaces::Impl::show_panel_surface(ShellPanelRequest request) {
    const NativePanelFrame& frame = request.frame;
    if (!flag_set(frame.alive) || !held_frame || !held_frame->toolbar_wanted) return;
    const auto published = store.load();
    if (!published || !published->presentation ||
        !equal_placement(compose_frame_anchor(*published->presentation, held_frame->frame),
                         request.anchor)) {
        return;
    }

    ShellSurface* surface = book.find(current_panel);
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
    if (surface->awaiting_answer) {
        deferred_panel = std::move(request);
        return;
    }

    ShellPanelState& panel = *surface->panel_state;
    panel.hovered = 0;
    panel.pressed = 0;
    panel.dirty = false;
    panel.frame = std::move(request.frame);
    panel.frame_texts_valid = UI::panel_texts_valid(panel.frame);
    surface->frame_anchor = request.anchor;
    surface->scale = panel.frame.scale;
    surface->panel = describe_panel(panel.frame);
    if (!render_panel(*surface)) {
        fail_surface(*surface);
        discard_unsent(*surface);
        return;
    }
    surface->visible = true;
    const char* method = surface->staged ? ShellProtocol::kPresent : ShellProtocol::kStage;
    if (!send_surface_call(*surface, method)) {
        fail_surface(*surface);
        discard_unsent(*surface);
    }
}

void NativeShellSurfaces::Impl::report_panel_closed(std::uint64_t panel_ticket,
                                                    std::uint64_t panel_revision) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = NativePanelEvent::kCloseRequest;
    event.panel.panel_generation = panel_ticket;
    event.panel.panel_revision = panel_revision;
    emit(std::move(event));
}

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
        deferred_panel.reset();
        show_panel_surface(std::move(*taken.panel));
    } else if (deferred_panel) {
        const ShellSurface* surface = book.find(current_panel);
        if (surface == nullptr || !surface->awaiting_answer) {
            ShellPanelRequest request = std::move(*deferred_panel);
            deferred_panel.reset();
            show_panel_surface(std::move(request));
        }
    }
    if (taken.panel_close) {
        ShellSurface* surface = book.find(current_panel);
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
        if (!flag_set(panel.frame.alive)) {
            begin_retire(*surface);
            continue;
        }
        if (!panel.dirty || surface->awaiting_answer) continue;
        panel.dirty = false;
        if (render_panel(*surface) && !send_surface_call(*surface, ShellProtocol::kPresent)) {
            fail_surface(*surface);
        }
    }
}

}  // namespace Tesselink::Linux
