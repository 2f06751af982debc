/*
 * Turns the state of a handwriting session into a complete frame: draw commands, clickable
 * buttons, ink and a footer line. handwriting_panel_view starts from an empty frame on each call
 * and reads the session without changing it, so its result depends on the input alone. Small
 * helpers build the boxes, texts and buttons, and to_panel scales ink from canvas coordinates to
 * panel units. The session's state decides which buttons are present and enabled, while
 * handwriting_status_text chooses the footer.
 */
#include "panels/handwriting/handwriting_panel_view.h"

#include <algorithm>

namespace Tesselink::Linux {
namespace {

using Handwriting::PanelSession;
using Handwriting::SessionState;
using Handwriting::SessionStatus;

// Colours are ARGB with alpha in the top byte: the guide's 0xA6 is 166 of 255, about 65 percent
// opaque. The two palettes below fill these fields by position.
struct Palette {
    std::uint32_t background;
    std::uint32_t border;
    std::uint32_t text;
    std::uint32_t secondary;
    std::uint32_t canvas;
    std::uint32_t guide;
    std::uint32_t button_fill;
    std::uint32_t highlight;
};

constexpr Palette kLight{0xFFF9F9FB, 0xFFE4E7ED, 0xFF111111, 0xFF8D96A7,
                         0xFFEFF2F9, 0xA6E4E7ED, 0xFFE4EDFC, 0xFF6AA3F3};
constexpr Palette kDark{0xFF252830, 0xFF444954, 0xFFF1F3F7, 0xFFB1B8C5,
                        0xFF1C1F26, 0xA6444954, 0xFF39445B, 0xFF6AA3F3};

constexpr std::int32_t kAlignStart = 0;
constexpr std::int32_t kAlignCentre = 1;
constexpr std::int32_t kAlignEnd = 2;
constexpr std::int32_t kButtonStyle = 1;
// Ten cells fill the row: they are 34 wide and 39 apart from x = 14, so the tenth spans 365 to
// 399. An eleventh would end at 438, outside the panel's width of 420.
constexpr std::size_t kMaxCells = 10;

PanelDrawCommand rectangle(PanelRect rect, std::uint32_t colour) {
    PanelDrawCommand box;
    box.kind = PanelDrawCommand::kRoundedRect;
    box.rect = rect;
    box.colour = colour;
    return box;
}

// A rounded box with a one-unit border.
PanelDrawCommand framed(PanelRect rect, std::uint32_t colour, double radius, std::uint32_t border) {
    PanelDrawCommand box = rectangle(rect, colour);
    box.radius = radius;
    box.font_size = 13;
    box.stroke_colour = border;
    box.stroke_width = 1;
    return box;
}

PanelDrawCommand text(PanelRect rect, std::string label, std::uint32_t colour, double font_size,
                      std::int32_t alignment) {
    PanelDrawCommand box;
    box.kind = PanelDrawCommand::kText;
    box.rect = rect;
    box.text = std::move(label);
    box.colour = colour;
    box.font_size = font_size;
    box.alignment = alignment;
    return box;
}

// The one button look; a disabled button's label and border step back.
PanelItem button(std::int64_t id, std::string label, PanelRect rect, bool enabled, double font_size,
                 const Palette& colours) {
    PanelItem item;
    item.id = id;
    item.text = std::move(label);
    item.rect = rect;
    item.enabled = enabled;
    item.font_size = font_size;
    item.alignment = kAlignCentre;
    item.kind = kButtonStyle;
    item.text_colour = enabled ? colours.text : colours.secondary;
    item.fill = colours.button_fill;
    item.hover_fill = colours.highlight;
    item.pressed_fill = colours.highlight;
    // In both palettes the guide is the border colour with a lower alpha, so a disabled button
    // keeps its outline, only fainter.
    item.border = enabled ? colours.border : colours.guide;
    item.radius = 6;
    return item;
}

// Scales each axis on its own, then shifts by the drawing area's corner. The middle of the canvas
// lands at x = 261.33 / 2 + 79.33 = 210 and y = 196 / 2 + 57 = 155, where the guide lines cross.
PanelPoint to_panel(const Handwriting::StrokePoint& point) {
    using namespace HandwritingLayout;
    return {point.x * kAreaWidth / kCanvasWidth + kAreaLeft,
            point.y * kAreaHeight / kCanvasHeight + kAreaTop};
}

void add_stroke(NativePanelFrame& frame, const std::vector<Handwriting::StrokePoint>& stroke) {
    // Keeps a stroke without points, such as a current stroke not yet begun, from adding an empty
    // line to the frame.
    if (stroke.empty()) return;
    PanelStroke line;
    line.reserve(stroke.size());
    for (const auto& point : stroke) line.push_back(to_panel(point));
    frame.strokes.push_back(std::move(line));
}

}  // namespace

std::string handwriting_status_text(const PanelSession& session, const std::string& message) {
    if (!message.empty()) return message;
    if (session.status == SessionStatus::too_many_strokes ||
        session.status == SessionStatus::too_many_points) {
        return "笔迹过多，请撤销或清空重写";
    }
    // Each case returns and there is no default, so a state outside this list ends in the empty
    // text below.
    switch (session.state) {
        case SessionState::idle:
        case SessionState::ready:
            return "在这里写一个字，可连续写多笔";
        case SessionState::preparing:
            return "正在准备手写";
        case SessionState::drawing:
            return "抬笔后显示候选，可以连续写多笔";
        case SessionState::recognizing:
            return "正在识别，可以继续补笔";
        case SessionState::candidates:
            return "点击候选输入，也可以继续补笔";
        case SessionState::no_candidates:
            return "未识别到候选，请补笔或清空重写";
        case SessionState::committing:
            return "正在输入";
        case SessionState::unconfirmed:
            return "输入结果待确认，请检查目标应用";
        case SessionState::committed:
            return "本字已输入，请重新打开手写";
        case SessionState::unavailable:
            return "手写资源暂不可用，请重试或继续键盘输入";
    }
    return {};
}

NativePanelFrame handwriting_panel_view(const HandwritingViewInput& input) {
    using namespace HandwritingLayout;
    const PanelSession& session = input.session;
    const Palette& colours = input.dark ? kDark : kLight;

    NativePanelFrame frame;
    frame.kind = PanelKind::kHandwriting;
    frame.panel_generation = input.open_stamp;
    frame.panel_revision = input.view_revision;
    frame.alive = input.alive;
    frame.title = "手写";
    frame.footer = handwriting_status_text(session, input.message);
    frame.dark = input.dark;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.scale = input.scale;
    frame.custom_layout = true;

    // Inset by half the one-unit border: the box runs from 0.5 to 419.5 across and from 0.5 to
    // 399.5 down, inside the 420 by 400 panel.
    frame.commands.push_back(framed({0.5, 0.5, 419, 399}, colours.background, 12, colours.border));
    frame.commands.push_back(text({14, 14, 330, 28}, "手写", colours.text, 15, kAlignStart));
    // Must match the rectangle of the close button below. The drag area ends at x = 354, eight
    // units before it, so the two do not overlap.
    frame.close_rect = PanelRect{362, 14, 44, 28};
    frame.drag_rect = PanelRect{14, 14, 340, 28};
    frame.items.push_back(
        button(HandwritingCommand::kClose, "关闭", {362, 14, 44, 28}, true, 12, colours));
    // Surrounds the drawing area with a margin of five units on each side: 74.33 against 79.33 on
    // the left, 258 against 253 at the bottom. The guides start one unit inside this box, clear of
    // its border.
    frame.commands.push_back(
        framed({74.0 + 1.0 / 3.0, 52, 271.0 + 1.0 / 3.0, 206}, colours.canvas, 8, colours.border));
    frame.commands.push_back(rectangle({210, 53, 1, 204}, colours.guide));
    frame.commands.push_back(
        rectangle({75.0 + 1.0 / 3.0, 155, 269.0 + 1.0 / 3.0, 1}, colours.guide));

    frame.footer_rect = PanelRect{14, 354, 392, 32};
    frame.footer_font_size = 12;
    // The canvas box above gives the area its colour; the area itself stays clear.
    frame.drawing_background = 0x00000000u;
    frame.stroke_colour = colours.text;
    frame.footer_colour = colours.secondary;
    frame.footer_multiline = true;
    frame.drawing_area = PanelRect{kAreaLeft, kAreaTop, kAreaWidth, kAreaHeight};

    // Finished strokes go first and the one in progress last, which keeps the ink in the order it
    // was written.
    for (const auto& stroke : session.strokes) add_stroke(frame, stroke);
    add_stroke(frame, session.current_stroke);

    const bool has_points = session.total_points() > 0;
    const SessionState state = session.state;
    // While the outcome of an input is unconfirmed, undo, clear and retry are left out altogether;
    // the close button, added above, remains.
    if (state != SessionState::unconfirmed) {
        // Undo and clear need both ink and a session that still takes strokes. Otherwise they are
        // shown disabled, so the row does not shift.
        const bool editable = session.accepts_strokes() && has_points;
        frame.items.push_back(button(HandwritingCommand::kUndo, "撤销末笔", {14, 316, 68, 28},
                                     editable, 12, colours));
        frame.items.push_back(
            button(HandwritingCommand::kClear, "清空", {90, 316, 44, 28}, editable, 12, colours));
        if (state == SessionState::unavailable) {
            frame.items.push_back(
                button(HandwritingCommand::kRetry, "重试", {142, 316, 44, 28}, true, 12, colours));
        }
    }
    // Counts finished strokes only; the current stroke is not included.
    frame.commands.push_back(text({342, 316, 64, 28},
                                  std::to_string(session.strokes.size()) + " 笔", colours.secondary,
                                  12, kAlignEnd));
    if (!has_points) {
        // The hint is centred on the crossing of the guides: 143 + 24 / 2 = 155 down and 80.33 +
        // 259.33 / 2 = 210 across.
        PanelDrawCommand hint =
            text({80.0 + 1.0 / 3.0, 143, 259.0 + 1.0 / 3.0, 24},
                 state == SessionState::preparing ? "正在准备手写" : "在这里写一个字",
                 colours.secondary, 13, kAlignCentre);
        hint.overlay = true;
        frame.commands.push_back(std::move(hint));
    }

    // The placeholder takes the place of the candidate row, at the same top and height as the
    // cells, and nothing else remains to be added.
    if (session.candidates.empty()) {
        frame.commands.push_back(text(
            {14, 268, 392, 38},
            state == SessionState::no_candidates ? "未识别到候选" : "抬笔后显示候选，可继续补笔",
            colours.secondary, 12, kAlignStart));
        return frame;
    }
    // In any other state, candidates the session still holds stay visible but cannot be chosen.
    const bool choosable = state == SessionState::candidates;
    const std::size_t cells = std::min(session.candidates.size(), kMaxCells);
    for (std::size_t j = 0; j < cells; ++j) {
        // The id carries the candidate's index: the first cell has id 100 at x = 14, the tenth id
        // 109 at x = 365. Whoever handles the command subtracts kCandidateBase to get the index
        // back.
        frame.items.push_back(
            button(HandwritingCommand::kCandidateBase + static_cast<std::int64_t>(j),
                   session.candidates[j].text, {14.0 + 39.0 * static_cast<double>(j), 268, 34, 38},
                   choosable, 22, colours));
    }
    return frame;
}

}  // namespace Tesselink::Linux
