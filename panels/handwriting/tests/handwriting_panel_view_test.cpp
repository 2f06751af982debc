// The handwriting panel's frame, as exact records, for the states a session goes
// through, in light and dark.
#include "panels/handwriting/handwriting_panel_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "panels/handwriting/tests/session_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::candidates_of;
using Testing::draw_stroke;
using Testing::ready_session;

// Thirds appear because the drawing area keeps the 800 by 600 canvas's proportions at a height of
// 196: the width is 196 * 800 / 600 = 784 / 3, or 261 and a third.
constexpr double kThird = 1.0 / 3.0;

// Values are packed with alpha in the top byte. In both palettes guide is the border colour at
// alpha 0xA6, and highlight is the same blue.
struct Colours {
    std::uint32_t background, border, text, secondary, canvas, guide, fill, highlight;
};
constexpr Colours kLight{0xFFF9F9FB, 0xFFE4E7ED, 0xFF111111, 0xFF8D96A7,
                         0xFFEFF2F9, 0xA6E4E7ED, 0xFFE4EDFC, 0xFF6AA3F3};
constexpr Colours kDark{0xFF252830, 0xFF444954, 0xFFF1F3F7, 0xFFB1B8C5,
                        0xFF1C1F26, 0xA6444954, 0xFF39445B, 0xFF6AA3F3};

PanelDrawCommand box(PanelRect rect, std::uint32_t colour, double radius, double font_size,
                     PanelColour border) {
    PanelDrawCommand c;
    c.rect = rect;
    c.colour = colour;
    c.radius = radius;
    c.font_size = font_size;
    c.stroke_colour = border;
    // The width follows from whether a border is present, so std::nullopt gives 0 and a real
    // colour gives 1.
    c.stroke_width = border ? 1 : 0;
    return c;
}

// The stroke and radius fields stay at their defaults. Of the texts expected here, the canvas hint
// is the one that sets overlay.
PanelDrawCommand label(PanelRect rect, std::string text, std::uint32_t colour, double font_size,
                       std::int32_t alignment, bool overlay = false) {
    PanelDrawCommand c;
    c.kind = PanelDrawCommand::kText;
    c.rect = rect;
    c.text = std::move(text);
    c.colour = colour;
    c.font_size = font_size;
    c.alignment = alignment;
    c.overlay = overlay;
    return c;
}

// Builds an expected button in full, since items are also compared whole. Disabling changes the
// text and border colours but leaves the fill and hover colours as they were, so a disabled button
// still carries its highlight.
PanelItem button(const Colours& k, std::int64_t id, std::string text, PanelRect rect, bool enabled,
                 double font_size) {
    PanelItem item;
    item.id = id;
    item.text = std::move(text);
    item.rect = rect;
    item.enabled = enabled;
    item.font_size = font_size;
    item.alignment = 1;
    item.kind = 1;
    item.text_colour = enabled ? k.text : k.secondary;
    item.fill = k.fill;
    item.hover_fill = k.highlight;
    item.pressed_fill = k.highlight;
    item.border = enabled ? k.border : k.guide;
    item.radius = 6;
    return item;
}

const char* const kTen[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// Draws one five-point stroke and hands its recognition straight to the session, with no worker
// involved. The count must not exceed the ten entries of kTen; zero is valid and gives the state
// for an empty result.
PanelSession with_candidates(std::size_t count) {
    PanelSession s = ready_session();
    draw_stroke(s, 5);
    std::vector<Candidate> found;
    for (std::size_t i = 0; i < count; ++i) {
        // Scores fall by one per candidate (-1, -2, -3 and so on), so ranking by score keeps the
        // order of kTen and the cells can be predicted from the index.
        found.push_back({kTen[i], -1.0F - static_cast<float>(i)});
    }
    // The key is read after the stroke was drawn, so the result belongs to the present drawing. A
    // failure aborts because the ASSERT macros cannot be used in a function that returns a value.
    if (!s.apply_recognition(s.key, found)) std::abort();
    return s;
}

// Commits the first of two candidates and stops before an answer. The unconfirmed and committed
// cases continue from this point.
PanelSession committing() {
    PanelSession s = with_candidates(2);
    if (!s.start_commit(s.key, "一")) std::abort();
    return s;
}

struct Case {
    const char* name;
    // A factory rather than a session, so the light and dark passes each start from a fresh one.
    std::function<PanelSession()> make;
    // Passed to the view beside the session. An empty message leaves the footer to the session;
    // the last case shows a message winning over a status warning.
    std::string message;
    std::string footer;
    // The buttons after the close button, and the texts after the guide lines.
    std::function<std::vector<PanelItem>(const Colours&)> buttons;
    std::function<std::vector<PanelDrawCommand>(const Colours&)> texts;
    std::vector<PanelStroke> ink;
};

// Undo is id 1 and clear is id 2, and the two are enabled or disabled together in the states
// listed here.
std::vector<PanelItem> edit_row(const Colours& k, bool enabled) {
    return {button(k, 1, "撤销末笔", {14, 316, 68, 28}, enabled, 12),
            button(k, 2, "清空", {90, 316, 44, 28}, enabled, 12)};
}

// Counts finished strokes, so a stroke still under the pen leaves it at 0.
PanelDrawCommand counter(const Colours& k, int strokes) {
    return label({342, 316, 64, 28}, std::to_string(strokes) + " 笔", k.secondary, 12, 2);
}

// Spans the drawing area less one unit at either side: 79 1/3 + 1 on the left and 261 1/3 - 2 in
// width. Its middle, 143 + 12 = 155, lies on the horizontal guide line.
PanelDrawCommand hint(const Colours& k, const char* text) {
    return label({80 + kThird, 143, 259 + kThird, 24}, text, k.secondary, 13, 1, true);
}

// Uses the same band as the candidate cells, y 268 and height 38, so a frame has either this text
// or cells.
PanelDrawCommand row_text(const Colours& k, const char* text) {
    return label({14, 268, 392, 38}, text, k.secondary, 12, 0);
}

// Cell j has id 100 + j and starts at 14 + 39 * j: 34 units of cell and a gap of 5. The count is
// bounded by kTen.
std::vector<PanelItem> cells(const Colours& k, std::size_t count, bool enabled) {
    std::vector<PanelItem> out;
    for (std::size_t j = 0; j < count; ++j) {
        out.push_back(button(k, 100 + static_cast<std::int64_t>(j), kTen[j],
                             {14 + 39.0 * static_cast<double>(j), 268, 34, 38}, enabled, 22));
    }
    return out;
}

std::vector<PanelItem> join(std::vector<PanelItem> a, const std::vector<PanelItem>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The five points draw_stroke makes at y 100, in panel units.
PanelStroke drawn_stroke() {
    // Maps canvas points to panel units by scaling and then adding the area's origin. For x 10
    // that is 10 * 261.333 / 800 + 79.333 = 82.6, and y 100 becomes 32.667 + 57 = 89.667.
    PanelStroke out;
    for (double x : {10.0, 10.05, 10.1, 10.15, 10.25}) {
        // The detour through float matters: values such as 10.05 have no exact float, and the
        // rounding can exceed the 1e-9 tolerance used on the strokes below.
        out.push_back(
            {static_cast<double>(static_cast<float>(x)) * (784.0 / 3) / 800 + (79 + kThird),
             100.0 * 196 / 600 + 57});
    }
    return out;
}

// Runs each case in both themes and compares the whole frame, lists included. A new field, command
// or item in the view therefore shows up here even when no picture test notices it.
TEST(HandwritingPanelView, ExactFramesForEachState) {
    const Case cases[] = {
        {"preparing",
         [] {
             // Begun but never told that the model is prepared, which is what keeps the session in
             // the preparing state.
             PanelSession s(Testing::identity(1));
             if (!s.begin({Testing::identity(7), 1, true}, Testing::valid_model(), 800, 600))
                 std::abort();
             return s;
         },
         "",
         "正在准备手写",
         [](const Colours& k) { return edit_row(k, false); },
         [](const Colours& k) {
             return std::vector{counter(k, 0), hint(k, "正在准备手写"),
                                row_text(k, "抬笔后显示候选，可继续补笔")};
         },
         {}},
        {"ready",
         [] { return ready_session(); },
         "",
         "在这里写一个字，可连续写多笔",
         [](const Colours& k) { return edit_row(k, false); },
         [](const Colours& k) {
             return std::vector{counter(k, 0), hint(k, "在这里写一个字"),
                                row_text(k, "抬笔后显示候选，可继续补笔")};
         },
         {}},
        {"a stroke in progress",
         [] {
             // The canvas centre and its far corner. (400, 300) maps to (210, 155), where the
             // guide lines cross, and (800, 600) to the area's bottom-right corner at (340 2/3,
             // 253).
             PanelSession s = ready_session();
             s.pen_down(1, {400, 300, 1, false});
             s.pen_move(1, {800, 600, 2, false});
             return s;
         },
         "",
         "抬笔后显示候选，可以连续写多笔",
         [](const Colours& k) { return edit_row(k, true); },
         [](const Colours& k) {
             // Pen down is enough to remove the hint and enable the edit row, while the counter
             // waits for the stroke to finish.
             return std::vector{counter(k, 0), row_text(k, "抬笔后显示候选，可继续补笔")};
         },
         {{{79 + kThird + (784.0 / 3) / 2, 155}, {340 + 2 * kThird, 253}}}},
        {"ten candidates",
         [] { return with_candidates(10); },
         "",
         "点击候选输入，也可以继续补笔",
         [](const Colours& k) { return join(edit_row(k, true), cells(k, 10, true)); },
         [](const Colours& k) { return std::vector{counter(k, 1)}; },
         {drawn_stroke()}},
        {"no candidates",
         [] { return with_candidates(0); },
         "",
         "未识别到候选，请补笔或清空重写",
         [](const Colours& k) { return edit_row(k, true); },
         [](const Colours& k) {
             return std::vector{counter(k, 1), row_text(k, "未识别到候选")};
         },
         {drawn_stroke()}},
        {"committing",
         committing,
         "",
         "正在输入",
         [](const Colours& k) { return join(edit_row(k, false), cells(k, 2, false)); },
         [](const Colours& k) { return std::vector{counter(k, 1)}; },
         {drawn_stroke()}},
        {"unconfirmed: no undo, clear or retry",
         [] {
             // The two cells stay visible but disabled, and the edit row is left out altogether
             // instead of being greyed.
             PanelSession s = committing();
             if (!s.mark_unconfirmed(s.key)) std::abort();
             return s;
         },
         "",
         "输入结果待确认，请检查目标应用",
         [](const Colours& k) { return cells(k, 2, false); },
         [](const Colours& k) { return std::vector{counter(k, 1)}; },
         {drawn_stroke()}},
        {"committed",
         [] {
             PanelSession s = committing();
             // Result 0 empties the canvas, so the counter returns to 0. With both trailing flags
             // false the footer asks for the panel to be reopened; the controller test passes true
             // for both and gets back to ready.
             if (!s.apply_commit_outcome({{{}, 1, s.key, "一"}, 0, false, false})) std::abort();
             return s;
         },
         "",
         "本字已输入，请重新打开手写",
         [](const Colours& k) { return edit_row(k, false); },
         [](const Colours& k) {
             return std::vector{counter(k, 0), hint(k, "在这里写一个字"),
                                row_text(k, "抬笔后显示候选，可继续补笔")};
         },
         {}},
        {"unavailable, with retry",
         [] {
             PanelSession s(Testing::identity(1));
             if (!s.begin({Testing::identity(7), 1, true}, Testing::valid_model(), 800, 600) ||
                 !s.apply_prepared(s.key, false)) {
                 std::abort();
             }
             return s;
         },
         "",
         "手写资源暂不可用，请重试或继续键盘输入",
         [](const Colours& k) {
             // Retry follows the clear button after the same gap of 8 that separates undo and
             // clear: 90 + 44 + 8 = 142.
             return join(edit_row(k, false), {button(k, 3, "重试", {142, 316, 44, 28}, true, 12)});
         },
         [](const Colours& k) {
             return std::vector{counter(k, 0), hint(k, "在这里写一个字"),
                                row_text(k, "抬笔后显示候选，可继续补笔")};
         },
         {}},
        {"too many points",
         [] {
             PanelSession s = with_candidates(0);
             // The status is set directly, without drawing up to the limit. It changes the footer
             // alone: the row text still reports the empty recognition.
             s.status = SessionStatus::too_many_points;
             return s;
         },
         "",
         "笔迹过多，请撤销或清空重写",
         [](const Colours& k) { return edit_row(k, true); },
         [](const Colours& k) {
             return std::vector{counter(k, 1), row_text(k, "未识别到候选")};
         },
         {drawn_stroke()}},
        {"too many points, with a message",
         [] {
             PanelSession s = with_candidates(0);
             s.status = SessionStatus::too_many_points;
             return s;
         },
         "未能输入，请确认目标后再次点击候选",
         "未能输入，请确认目标后再次点击候选",
         [](const Colours& k) { return edit_row(k, true); },
         [](const Colours& k) {
             return std::vector{counter(k, 1), row_text(k, "未识别到候选")};
         },
         {drawn_stroke()}},
    };
    for (const Case& c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? ", dark" : ", light"));
            const Colours& k = dark ? kDark : kLight;
            const PanelSession session = c.make();
            // The flag is compared as a shared object below, so the frame must carry this very
            // flag and not a new one with the same value.
            const SharedFlag alive = make_shared_flag(true);
            // Generation 7 and revision 12 differ so that a swap of the two would fail, and 1.5 is
            // a scale no default is likely to match.
            const NativePanelFrame f =
                handwriting_panel_view({session, 7, 12, alive, dark, 1.5, c.message});

            EXPECT_EQ(f.kind, PanelKind::kHandwriting);
            EXPECT_EQ(f.panel_generation, 7U);
            EXPECT_EQ(f.panel_revision, 12U);
            EXPECT_EQ(f.alive, alive);
            EXPECT_EQ(f.title, "手写");
            EXPECT_EQ(f.footer, c.footer);
            EXPECT_EQ(f.dark, dark);
            EXPECT_EQ(f.width, 420);
            EXPECT_EQ(f.height, 400);
            EXPECT_EQ(f.scale, 1.5);
            EXPECT_TRUE(f.custom_layout);
            EXPECT_EQ(f.close_rect, (PanelRect{362, 14, 44, 28}));
            EXPECT_EQ(f.drag_rect, (PanelRect{14, 14, 340, 28}));
            EXPECT_EQ(f.footer_rect, (PanelRect{14, 354, 392, 32}));
            EXPECT_EQ(f.drawing_area, (PanelRect{79 + kThird, 57, 261 + kThird, 196}));
            EXPECT_EQ(f.footer_font_size, 12);
            // Alpha 0 here leaves the canvas colour and the guide lines to the commands, whose
            // canvas box reaches 5 units past the drawing area on all sides.
            EXPECT_EQ(f.drawing_background, 0x00000000U);
            EXPECT_EQ(f.stroke_colour, k.text);
            EXPECT_EQ(f.footer_colour, k.secondary);
            EXPECT_TRUE(f.footer_multiline);
            // What the frame leaves at the type's defaults.
            EXPECT_FALSE(f.handles_close);
            EXPECT_FALSE(f.input_field);
            EXPECT_EQ(f.input_placeholder, "搜索");
            EXPECT_EQ(f.footer_alignment, 0);

            // The list is compared in order: background, title, canvas, then the two guide lines,
            // so the guides are listed after the canvas they cross. The state's own texts start at
            // index 5.
            std::vector<PanelDrawCommand> commands = {
                box({0.5, 0.5, 419, 399}, k.background, 12, 13, k.border),
                label({14, 14, 330, 28}, "手写", k.text, 15, 0),
                box({74 + kThird, 52, 271 + kThird, 206}, k.canvas, 8, 13, k.border),
                box({210, 53, 1, 204}, k.guide, 0, 0, std::nullopt),
                box({75 + kThird, 155, 269 + kThird, 1}, k.guide, 0, 0, std::nullopt),
            };
            for (PanelDrawCommand& text : c.texts(k)) commands.push_back(std::move(text));
            EXPECT_EQ(f.commands, commands);
            // Close has id -1 and comes first in all states, which puts undo at index 1 when the
            // edit row is present.
            const std::vector<PanelItem> items =
                join({button(k, -1, "关闭", {362, 14, 44, 28}, true, 12)}, c.buttons(k));
            EXPECT_EQ(f.items, items);
            ASSERT_EQ(f.strokes.size(), c.ink.size());
            for (std::size_t i = 0; i < c.ink.size(); ++i) {
                // The sizes are asserted before indexing, since a shorter stroke would otherwise
                // be read past its end.
                ASSERT_EQ(f.strokes[i].size(), c.ink[i].size());
                for (std::size_t j = 0; j < c.ink[i].size(); ++j) {
                    EXPECT_NEAR(f.strokes[i][j].x, c.ink[i][j].x, 1e-9);
                    EXPECT_NEAR(f.strokes[i][j].y, c.ink[i][j].y, 1e-9);
                }
            }
        }
    }
}

// The tenth cell is the tightest fit: 14 + 39 * 9 = 365, plus 34 gives 399, inside the row's right
// edge at 14 + 392 = 406.
TEST(HandwritingPanelView, TheLastOfTenCellsEndsAt399) {
    const PanelSession session = with_candidates(10);
    const std::string none;
    const NativePanelFrame f = handwriting_panel_view({session, 1, 1, nullptr, false, 1, none});
    const PanelItem& last = f.items.back();
    EXPECT_EQ(last.id, 109);
    EXPECT_EQ(last.rect.x, 365);
    EXPECT_EQ(last.rect.x + last.rect.width, 399);
}

// The strokes are told apart by height: canvas y 0 maps to 57, y 600 to 253 and y 300 to 155. A
// wrong order would change these values.
TEST(HandwritingPanelView, FinishedStrokesComeFirstThenTheOneInProgress) {
    PanelSession session = ready_session();
    draw_stroke(session, 3, 0, 0);
    draw_stroke(session, 3, 10, 600);
    // Pressed at the canvas's right edge and not released, so this stroke has a single point and
    // must come last.
    session.pen_down(1, {800, 300, 20, false});
    const std::string none;
    const NativePanelFrame f = handwriting_panel_view({session, 1, 1, nullptr, false, 1, none});
    ASSERT_EQ(f.strokes.size(), 3U);
    EXPECT_DOUBLE_EQ(f.strokes[0][0].y, 57);
    EXPECT_DOUBLE_EQ(f.strokes[1][0].y, 253);
    ASSERT_EQ(f.strokes[2].size(), 1U);
    EXPECT_DOUBLE_EQ(f.strokes[2][0].x, 340 + 2 * kThird);
    EXPECT_DOUBLE_EQ(f.strokes[2][0].y, 155);
    // The stroke in progress enables undo but is not counted.
    EXPECT_TRUE(f.items[1].enabled);
    EXPECT_EQ(f.commands[5].text, "2 笔");
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
