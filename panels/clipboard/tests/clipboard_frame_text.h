#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/port/native_panel_frame.h"

// A panel frame as text, for expected texts written in the tests: one line per item
// ("id text [x,y,w,h] kKIND on|off [sel] [top]") and per drawing command
// ("fill|text ... [x,y,w,h] #COLOUR [over]").
namespace Tesselink::Linux::ClipboardTesting {

inline std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

inline std::string rect_text(const PanelRect& rect) {
    return "[" + number_text(rect.x) + "," + number_text(rect.y) + "," + number_text(rect.width) +
           "," + number_text(rect.height) + "]";
}

inline std::string item_line(const PanelItem& item) {
    std::string line = std::to_string(item.id) + " " + item.text + " " + rect_text(item.rect) +
                       " k" + std::to_string(item.kind) + (item.enabled ? " on" : " off");
    if (item.selected) line += " sel";
    if (item.top_layer) line += " top";
    return line;
}

inline std::string command_line(const PanelDrawCommand& command) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%08X", command.colour);
    std::string line = command.kind == PanelDrawCommand::kText ? "text " + command.text : "fill";
    line += " " + rect_text(command.rect) + " " + colour;
    if (command.overlay) line += " over";
    return line;
}

// The lines of the items for which `keep` holds (all when empty), in frame order.
inline std::vector<std::string> item_lines(const NativePanelFrame& frame,
                                           const std::function<bool(const PanelItem&)>& keep = {}) {
    std::vector<std::string> lines;
    for (const PanelItem& item : frame.items) {
        if (!keep || keep(item)) lines.push_back(item_line(item));
    }
    return lines;
}

inline std::vector<std::string> command_lines(const NativePanelFrame& frame) {
    std::vector<std::string> lines;
    for (const PanelDrawCommand& command : frame.commands) lines.push_back(command_line(command));
    return lines;
}

// The whole frame: its flags, then every item and every command.
inline std::string frame_text(const NativePanelFrame& frame) {
    std::string text =
        "footer " + frame.footer + "\ninput " + frame.input_text + " | " + frame.input_placeholder +
        (frame.input_field ? " active" : "") + (frame.input_multiline ? " multi" : "") +
        (frame.composes ? " composes" : "") + " field " + std::to_string(frame.field_id) +
        (frame.modal_layer ? " modal" : "") + (frame.handles_close ? " handles-close" : "") + "\n";
    for (const std::string& line : item_lines(frame)) text += line + "\n";
    for (const std::string& line : command_lines(frame)) text += line + "\n";
    return text;
}

inline const PanelItem* find_item(const NativePanelFrame& frame, std::int64_t id) {
    for (const PanelItem& item : frame.items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// The item with `id` as a line, or "none".
inline std::string item_of(const NativePanelFrame& frame, std::int64_t id) {
    const PanelItem* item = find_item(frame, id);
    return item ? item_line(*item) : "none";
}

}  // namespace Tesselink::Linux::ClipboardTesting
