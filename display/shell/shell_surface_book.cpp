#include "display/shell/shell_surface_book.h"

#include <systemd/sd-bus.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

#include "common/utf8.h"
#include "display/shell/shell_protocol.h"

namespace Tesselink::Linux {
namespace {

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace

ShellSurface::~ShellSurface() {
    if (call_slot != nullptr) sd_bus_slot_unref(call_slot);
}

NativePixelImage blank_shell_image() {
    static const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(4, 0);
    return {1, 1, 4, pixels};
}

ShellSurface& ShellSurfaceBook::create_surface(const Context& context, std::uint32_t role,
                                               std::uint64_t generation,
                                               std::uint64_t retire_generation) {
    if (surfaces_.size() >= kShellSurfaceBudget) throw std::runtime_error(kShellBudgetExceeded);
    auto surface = std::make_unique<ShellSurface>();
    surface->role = role;
    surface->generation = generation;
    surface->retire_generation = retire_generation;
    surface->ticket = next_ticket_ + 1;
    if (role <= ShellRole::kToolbar) {
        surface->display_epoch = context.display_epoch[role];
        surface->scale = context.scale[role];
    } else {
        surface->display_epoch = context.link_epoch;
        surface->scale = context.scale[ShellRole::kToolbar];
    }
    surface->link_epoch = context.link_epoch;
    surface->alive = make_shared_flag(true);
    surface->image = blank_shell_image();
    const std::uint64_t ticket = surface->ticket;
    auto [it, inserted] = surfaces_.emplace(ticket, std::move(surface));
    next_ticket_ = ticket;
    return *it->second;
}

ShellSurface* ShellSurfaceBook::find(std::uint64_t ticket) {
    const auto it = surfaces_.find(ticket);
    return it == surfaces_.end() ? nullptr : it->second.get();
}

const ShellSurface* ShellSurfaceBook::find(std::uint64_t ticket) const {
    const auto it = surfaces_.find(ticket);
    return it == surfaces_.end() ? nullptr : it->second.get();
}

nlohmann::json ShellSurfaceBook::describe_surface(const Context& context,
                                                  const ShellSurface& surface) {
    const char* role_name = std::array{ShellProtocol::kRoleNames[0], ShellProtocol::kRoleNames[1],
                                       ShellProtocol::kRoleNames[2], ShellProtocol::kRoleNames[3]}
                                .at(surface.role);
    ++revision_;
    nlohmann::json doc = nlohmann::json::object();
    doc["v"] = ShellProtocol::kVersion;
    doc["session"] = context.session_id;
    doc["epoch"] = decimal(context.link_epoch);
    doc["role"] = role_name;
    doc["ticket"] = decimal(surface.ticket);
    doc["generation"] = decimal(surface.generation);
    doc["revision"] = decimal(revision_);
    doc["scale"] = surface.scale;
    doc["width"] = surface.image.width;
    doc["height"] = surface.image.height;
    doc["stride"] = surface.image.stride;
    doc["visible"] = surface.visible;
    doc["x"] = 0;
    doc["y"] = 0;
    doc["placement"] = ShellProtocol::kPlacements[surface.role];

    if (surface.role == ShellRole::kCandidate && context.held_caret) {
        const AnchorBody& caret = context.held_caret->caret;
        doc["anchor"] = {
            {"left", caret.left},
            {"top", caret.top},
            {"right", caret.right},
            {"bottom", caret.bottom},
            {"scale", caret.scale},
            {"valid", caret.valid != 0},
            {"space", static_cast<std::uint32_t>(caret.kind)},
            {"frontend", static_cast<std::uint32_t>(caret.variant)},
            {"display", static_cast<std::uint32_t>(caret.mode)},
        };
        if (surface.selection_pixels) doc["selection_pixels"] = true;
    }
    if (surface.menu_origin) {
        doc["x"] = (*surface.menu_origin)[0] / surface.scale;
        doc["y"] = (*surface.menu_origin)[1] / surface.scale;
        doc["positioned"] = true;
    }
    if (surface.panel) {
        const ShellPanelDescription& panel = *surface.panel;
        doc["x"] = panel.x;
        doc["y"] = panel.y;
        doc["title"] = panel.title;
        doc["panel_generation"] = decimal(panel.ticket);
        doc["panel_revision"] = decimal(panel.revision);
        doc["keyboard"] = panel.kind == 1;
        if (panel.kind == 0) doc["stay_on_top"] = panel.stay_on_top;
    }
    if (surface.role == ShellRole::kToolbar && context.toolbar_position) {
        doc["positioned"] = true;
        doc["x"] = context.toolbar_position->x;
        doc["y"] = context.toolbar_position->y;
        doc["dragging"] = context.toolbar_position->dragging;
    }
    if (surface.role == ShellRole::kToolbar && surface.visible && surface.toolbar_items &&
        !context.toolbar_dragging) {
        for (const ShellToolbarItem& item : *surface.toolbar_items) {
            if (item.id != context.hovered_toolbar_item || item.tooltip.empty()) continue;
            doc["tooltip"] = Storage::encode_utf8(item.tooltip);
            doc["tooltip_x"] = item.left / surface.scale;
            doc["tooltip_y"] = item.bottom / surface.scale;
            break;
        }
    }
    return doc;
}

std::string dump_shell_document(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Tesselink::Linux
