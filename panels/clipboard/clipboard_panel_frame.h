/*
 * Fills a NativePanelFrame with two kinds of entry: drawing commands, which only paint, and items,
 * which carry an id, a kind and an enabled state. Each adding helper appends one entry, fills in
 * shared defaults and returns a reference to it. Callers override a default, such as the overlay
 * flag, through that reference straight away, before appending more.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/port/native_panel_frame.h"

// The drawing vocabulary of the clipboard panel's frame, shared by the list screen and
// its overlays. Main thread only.
namespace Tesselink::Linux::ClipboardFrame {

namespace Colour {
inline constexpr std::uint32_t kBackground = 0xFFF9F9FB;
inline constexpr std::uint32_t kBorder = 0xFFE4E7ED;
inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kAccent = 0xFF6AA3F3;
inline constexpr std::uint32_t kSecondary = 0xFF8D96A7;
inline constexpr std::uint32_t kText = 0xFF111111;
inline constexpr std::uint32_t kSelected = 0xFFEDF4FF;
inline constexpr std::uint32_t kChip = 0xFFF1F5FB;
inline constexpr std::uint32_t kThumb = 0xFFBFC7D2;
// The top byte is alpha, so 0x66 of 0xFF is black at 40 percent, which darkens what lies beneath
// without hiding it.
inline constexpr std::uint32_t kDim = 0x66000000;
inline constexpr std::uint32_t kTransparent = 0x00000000;
}  // namespace Colour

inline constexpr double kWidth = 480;
inline constexpr double kHeight = 440;

// A filled rounded rectangle, with a one-pixel border when `border` is set.
inline PanelDrawCommand& add_fill_rect(NativePanelFrame& frame, std::uint32_t fill,
                                       std::optional<std::uint32_t> border, double radius,
                                       PanelRect rect) {
    PanelDrawCommand& command = frame.commands.emplace_back();
    command.kind = PanelDrawCommand::kRoundedRect;
    command.rect = rect;
    command.colour = fill;
    command.radius = radius;
    command.font_size = 13;
    // An empty optional means no border; the width below is set either way.
    command.stroke_colour = border;
    command.stroke_width = 1.0;
    return command;
}

// A line of text, aligned to the start.
inline PanelDrawCommand& add_text(NativePanelFrame& frame, std::string text, std::uint32_t colour,
                                  double font_size, PanelRect rect) {
    PanelDrawCommand& command = frame.commands.emplace_back();
    command.kind = PanelDrawCommand::kText;
    command.rect = rect;
    command.text = std::move(text);
    command.colour = colour;
    command.font_size = font_size;
    command.stroke_width = 1.0;
    return command;
}

// Sets the same defaults for every kind, including the 0.45 opacity on enabled items; a caller
// wanting others changes them on the returned item.
inline PanelItem& add_element(NativePanelFrame& frame, std::uint64_t id, std::string text,
                              std::int32_t kind, bool enabled, bool selected, double font_size,
                              PanelRect rect) {
    PanelItem& item = frame.items.emplace_back();
    item.id = static_cast<std::int64_t>(id);
    item.text = std::move(text);
    item.kind = kind;
    item.enabled = enabled;
    item.selected = selected;
    item.font_size = font_size;
    item.rect = rect;
    // Kind 1, which add_button passes, gets accent text and kind 11 white text; the rest are dark.
    item.text_colour = kind == 11 ? Colour::kWhite : kind == 1 ? Colour::kAccent : Colour::kText;
    item.selected_fill = Colour::kSelected;
    item.radius = 4;
    item.opacity = 0.45;
    item.alignment = 1;
    return item;
}

inline PanelItem& add_button(NativePanelFrame& frame, std::uint64_t id, std::string text,
                             bool enabled, bool selected, double font_size, PanelRect rect) {
    return add_element(frame, id, std::move(text), 1, enabled, selected, font_size, rect);
}

// Touches only the items already in the frame, so a modal layer calls this first and adds its own
// elements afterwards.
inline void disable_elements(NativePanelFrame& frame) {
    for (PanelItem& item : frame.items) item.enabled = false;
}

}  // namespace Tesselink::Linux::ClipboardFrame
