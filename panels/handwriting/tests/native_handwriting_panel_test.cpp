// The handwriting panel's controller over its real worker thread and a fake
// backend: openings, pointer geometry, the recogniser's results, and the commit
// handshake with the host.
#include "panels/handwriting/native_handwriting_panel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "panels/handwriting/stroke_normalizer.h"
#include "panels/handwriting/tests/panel_harness.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::kBottom;
using Testing::kLeft;
using Testing::kRight;
using Testing::kTop;
using Testing::PanelHarness;

// Serves both as the last moment of the clock and as an item id far beyond any cell.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kEscape = 0xff1b;

// A panel with candidates 中 and 国 for one stroke across the canvas.
struct WithCandidates : PanelHarness {
    // Each stage is waited for because the worker answers from its own thread. A constructor
    // cannot use the ASSERT macros, so a fixture that fails to get this far aborts.
    WithCandidates() {
        if (!open() || !reaches(SessionState::ready)) std::abort();
        stroke(120, 300, 150);
        if (!reaches(SessionState::candidates)) std::abort();
    }
};

// Each case spoils one argument of an opening that would otherwise succeed with stamp 9. The final
// opening then uses that same stamp, which would fail if a refusal had recorded it.
TEST(HandwritingPanel, OpenRefusesWhatCannotStartASession) {
    struct Case {
        const char* name;
        std::uint64_t stamp;
        bool alive;
        bool null_flag;
        double scale;
        NativeHandwritingPanel::Target target;
    };
    // The panel's stamp and the target's stamp are checked separately: the last case pairs a fresh
    // panel stamp of 9 with target(3), already used by the first opening.
    const auto target = PanelHarness::target;
    const double nan = std::nan("");
    const Case cases[] = {
        {"stamp 0", 0, true, false, 1.0, target(9)},
        {"the stamp of an earlier opening", 3, true, false, 1.0, target(9)},
        {"an older stamp", 2, true, false, 1.0, target(9)},
        {"a false alive flag", 9, false, false, 1.0, target(9)},
        {"no alive flag", 9, true, true, 1.0, target(9)},
        {"scale NaN", 9, true, false, nan, target(9)},
        {"scale below 0.5", 9, true, false, 0.49, target(9)},
        {"scale above 4", 9, true, false, 4.01, target(9)},
        {"an invalid target", 9, true, false, 1.0, {Testing::identity(7), 9, 0}},
        {"a target without an id", 9, true, false, 1.0, {Identity{}, 9, 1}},
        {"a target stamp already seen", 9, true, false, 1.0, target(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelHarness h;
        // Starts the harness at 2 so that its opening takes stamp 3, leaving both an equal stamp
        // and a lower one to try.
        h.stamp = 2;
        ASSERT_TRUE(h.open());  // stamp 3
        h.panel.close();
        const NativePanelFrame before = h.panel.view();
        const SharedFlag flag = c.null_flag ? nullptr : make_shared_flag(c.alive);
        // Dark is requested here so that a frame still light afterwards shows the refused call
        // stored none of its arguments.
        EXPECT_FALSE(h.panel.open(c.target, c.stamp, flag, 90000, true, c.scale));
        const NativePanelFrame after = h.panel.view();
        EXPECT_EQ(after.panel_generation, 0U);
        EXPECT_EQ(after.panel_revision, before.panel_revision);
        EXPECT_FALSE(after.dark);
        EXPECT_EQ(h.panel.session().state, SessionState::idle);
        // The refusal left the next stamp usable.
        EXPECT_TRUE(h.panel.open(target(9), 9, make_shared_flag(true), 90000, false, 4.0));
    }
}

// Follows one opening from preparing to ready and closed, checking the generation, the revision
// and the deadline at each stage.
TEST(HandwritingPanel, OpensOncePerStampAndPreparesTheModel) {
    PanelHarness h;
    // Holds the worker inside the load, so the preparing state can be examined without racing its
    // completion. It has to be set before the panel opens.
    h.control->hold_load = true;
    ASSERT_TRUE(h.open(true, 0.5));
    NativePanelFrame frame = h.panel.view();
    EXPECT_EQ(frame.panel_generation, 1U);
    EXPECT_EQ(frame.panel_revision, 1U);
    EXPECT_EQ(frame.alive, h.alive);
    EXPECT_TRUE(frame.dark);
    EXPECT_EQ(frame.scale, 0.5);
    EXPECT_EQ(frame.footer, "正在准备手写");
    // A second open with the same stamp, or any stamp while open, is refused.
    EXPECT_FALSE(h.panel.open(h.target(1), 1, make_shared_flag(true), 5, false, 1));
    EXPECT_FALSE(h.panel.open(h.target(2), 2, make_shared_flag(true), 5, false, 1));

    // The worker owes the model: poll every 16 ms, saturating at the end of time.
    EXPECT_EQ(h.panel.next_deadline(5000), 5016U);
    // Adding 16 to kMax - 10 would wrap round to a time long past, so the deadline stops at kMax.
    EXPECT_EQ(h.panel.next_deadline(kMax - 10), kMax);
    // With the load still held there is no result to collect, and a poll that changes nothing
    // returns false.
    EXPECT_FALSE(h.panel.poll(h.now));
    h.control->release_load();
    ASSERT_TRUE(h.reaches(SessionState::ready));
    frame = h.panel.view();
    // Becoming ready costs exactly one revision, from 1 to 2, however many polls it took to get
    // there.
    EXPECT_EQ(frame.panel_revision, 2U);
    EXPECT_EQ(frame.footer, "在这里写一个字，可连续写多笔");
    // Once the model is there and no stroke awaits recognition, the host has no reason to wake the
    // panel.
    EXPECT_FALSE(h.panel.next_deadline(5000));

    h.panel.close();
    // Closing lowers the flag shared with the host, so whoever holds a copy learns that this
    // opening is over.
    EXPECT_FALSE(h.alive->load());
    EXPECT_EQ(h.panel.view().panel_generation, 0U);
    EXPECT_EQ(h.panel.next_deadline(5000), std::nullopt);
    // After a close, only a stamp above every earlier one opens.
    EXPECT_FALSE(h.panel.open(h.target(1), 1, make_shared_flag(true), 5, false, 1));
    // Stamp 2 was refused while the panel was open, and that refusal did not use it up.
    EXPECT_TRUE(h.panel.open(h.target(2), 2, make_shared_flag(true), 5, false, 1));
}

// The area is half open: the left and top edges belong to it, the right and bottom edges do not.
// NaN and infinity are refused too, before they can become a point.
TEST(HandwritingPanel, PointerDownStartsOnlyInsideTheDrawingArea) {
    struct Case {
        const char* name;
        double x;
        double y;
        // Empty means that the press must be ignored. The expected time is 10 and not 0, so a
        // stroke's times do not count from its own press.
        std::optional<StrokePoint> first;
    };
    const Case cases[] = {
        {"the top-left corner", kLeft, kTop, StrokePoint{0, 0, 10, false}},
        {"the middle", kLeft + (kRight - kLeft) / 2, 155, StrokePoint{400, 300, 10, false}},
        {"the right edge", kRight, 100, std::nullopt},
        {"the bottom edge", 100, kBottom, std::nullopt},
        {"left of the area", kLeft - 0.01, 100, std::nullopt},
        {"above the area", 100, kTop - 0.01, std::nullopt},
        {"x NaN", std::nan(""), 100, std::nullopt},
        {"y infinite", 100, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelHarness h;
        ASSERT_TRUE(h.open());
        ASSERT_TRUE(h.reaches(SessionState::ready));
        const std::uint64_t revision = h.panel.view().panel_revision;
        EXPECT_EQ(h.pointer(NativePanelEvent::kPointerPress, c.x, c.y), NativePanelAction{});
        const PanelSession& session = h.panel.session();
        if (c.first) {
            ASSERT_EQ(session.current_stroke.size(), 1U);
            EXPECT_EQ(session.current_stroke[0], *c.first);
            EXPECT_EQ(session.state, SessionState::drawing);
            // One accepted press moves the revision by exactly one, while a refused press leaves
            // both the stroke and the revision alone.
            EXPECT_EQ(h.panel.view().panel_revision, revision + 1);
        } else {
            EXPECT_TRUE(session.current_stroke.empty());
            EXPECT_EQ(h.panel.view().panel_revision, revision);
        }
    }
}

// A press outside is dropped, but once the pen is down an outside move is kept at the nearest
// edge. For the inside case, a quarter of the width gives 800 / 4 = 200, and 49 of 196 units down
// gives 600 / 4 = 150.
TEST(HandwritingPanel, MovesOutsideTheAreaAreClampedToTheCanvasEdge) {
    struct Case {
        const char* name;
        double x;
        double y;
        float want_x;
        float want_y;
    };
    const Case cases[] = {
        {"left and below", kLeft - 40, kBottom + 90, 0, 600},
        {"right and above", kRight + 5, 0, 800, 0},
        {"inside", kLeft + (kRight - kLeft) / 4, kTop + 49, 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelHarness h;
        ASSERT_TRUE(h.open());
        ASSERT_TRUE(h.reaches(SessionState::ready));
        (void)h.pointer(NativePanelEvent::kPointerPress, 200, 150);
        (void)h.pointer(NativePanelEvent::kPointerMotion, c.x, c.y);
        const auto& stroke = h.panel.session().current_stroke;
        // The press at (200, 150) is the first point, so two points prove that the move was
        // clamped and not discarded.
        ASSERT_EQ(stroke.size(), 2U);
        EXPECT_FLOAT_EQ(stroke[1].x, c.want_x);
        EXPECT_FLOAT_EQ(stroke[1].y, c.want_y);
        EXPECT_FLOAT_EQ(stroke[1].t, 20);
    }
}

// The warning about too much ink stays through the refused stroke that brought it
// (its moves and release) and through a desktop's reports of the pointer hovering
// over the drawing area (GNOME Shell's).
TEST(HandwritingPanel, MovesWithoutAStrokeLeaveTheStatusAlone) {
    PanelHarness h;
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.reaches(SessionState::ready));
    // Fills the session to its limit, so that the next press is the one refused.
    for (std::size_t i = 0; i < kMaxStrokes; ++i) h.stroke(kLeft + 10, kLeft + 80, kTop + 50);
    ASSERT_EQ(h.panel.session().strokes.size(), kMaxStrokes);
    // Saved to show that refused ink leaves the drawing's key as it was. Results are matched to a
    // drawing by this key.
    const auto revision = h.panel.session().key.stroke_revision;
    const std::string warning = "笔迹过多，请撤销或清空重写";
    // A whole refused stroke. Its moves and its release arrive with no stroke under way and must
    // neither add ink nor clear the warning.
    h.stroke(kLeft + 10, kLeft + 80, kTop + 90);
    EXPECT_EQ(h.panel.view().footer, warning);
    (void)h.pointer(NativePanelEvent::kPointerMotion, kLeft + 100, kTop + 60);
    EXPECT_EQ(h.panel.view().footer, warning);
    EXPECT_EQ(h.panel.session().strokes.size(), kMaxStrokes);
    EXPECT_EQ(h.panel.session().key.stroke_revision, revision);
}

// The host shows a frame only when its revision moves: the warning that a refused
// press or move brings comes with a new revision, and the refused stroke's further
// moves move it no more.
TEST(HandwritingPanel, TheTooMuchInkWarningComesWithANewViewRevision) {
    // Two ways to reach the limit: a press after kMaxStrokes finished strokes, or one long stroke
    // with more points than kMaxInkPoints allows. With moves at 0 the loop below is skipped and
    // the press alone must bring the warning.
    struct Case {
        const char* name;
        std::size_t strokes;  // finished before the refused one
        std::size_t moves;    // at most, of the last stroke
    };
    const Case cases[] = {
        {"the 65th stroke's press", kMaxStrokes, 0},
        {"a move past the point limit", 0, kMaxInkPoints},
    };
    const std::string warning = "笔迹过多，请撤销或清空重写";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelHarness h;
        ASSERT_TRUE(h.open());
        ASSERT_TRUE(h.reaches(SessionState::ready));
        for (std::size_t i = 0; i < c.strokes; ++i) h.stroke(kLeft + 10, kLeft + 80, kTop + 50);
        std::uint64_t before = h.panel.view().panel_revision;
        (void)h.pointer(NativePanelEvent::kPointerPress, kLeft + 10, kTop + 90);
        // The press already gave one point, so kMaxInkPoints further moves are enough to pass the
        // limit by one. The remainder keeps x within 200 units of the start, inside the area,
        // while still changing it from move to move.
        for (std::size_t i = 1; i <= c.moves && h.panel.view().footer != warning; ++i) {
            // Refreshed ahead of each move, so the comparison below is with the view just before
            // the warning. A value kept from the press would be exceeded by ordinary moves and
            // prove nothing.
            before = h.panel.view().panel_revision;
            (void)h.pointer(NativePanelEvent::kPointerMotion, kLeft + 10 + (i % 200), kTop + 90);
        }
        const NativePanelFrame shown = h.panel.view();
        ASSERT_EQ(shown.footer, warning);
        EXPECT_GT(shown.panel_revision, before);
        (void)h.pointer(NativePanelEvent::kPointerMotion, kLeft + 100, kTop + 60);
        (void)h.pointer(NativePanelEvent::kPointerMotion, kLeft + 110, kTop + 60);
        // Had refused moves raised the revision, the host would redraw an unchanged frame for each
        // of them.
        EXPECT_EQ(h.panel.view().panel_revision, shown.panel_revision);
        EXPECT_EQ(h.panel.view().footer, warning);
    }
}

// Strokes and recognitions move the revision while the pen is up, so the next stroke
// often starts on a view the screen has not caught up with: the pen goes on writing,
// while a command aimed at an older view is ignored.
TEST(HandwritingPanel, AnOlderViewRevisionStopsCommandsOnly) {
    PanelHarness h;
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.reaches(SessionState::ready));
    // Captured before any ink, so it keeps the revision of the first ready view while the panel
    // moves on.
    const NativePanelEvent old = h.event(NativePanelEvent::kPointerPress);
    // An event aimed at that first view, handed over now.
    const auto from_old = [&](std::uint32_t kind, double x, double y) {
        // Copies the old event and replaces its kind, position and time. The time has to be
        // current, since the view revision is meant to be the stale part.
        NativePanelEvent made = old;
        made.kind = kind;
        made.x = x;
        made.y = y;
        // The assignment advances the harness clock and stamps the event with the new time in one
        // step.
        made.time = h.now += 10;
        return h.panel.handle_event(made);
    };
    (void)h.pointer(NativePanelEvent::kPointerPress, 150, 150);
    ASSERT_EQ(h.panel.session().state, SessionState::drawing);

    // Move, up and cancel from the older view still reach the stroke.
    (void)from_old(NativePanelEvent::kPointerMotion, 170, 150);
    EXPECT_EQ(h.panel.session().current_stroke.size(), 2U);
    (void)from_old(NativePanelEvent::kPointerRelease, 190, 150);
    ASSERT_EQ(h.panel.session().strokes.size(), 1U);
    // Three points come from the press, the move and the release, so lifting the pen records its
    // position as well.
    EXPECT_EQ(h.panel.session().strokes[0].size(), 3U);

    // A command from that view is ignored.
    std::uint64_t revision = h.panel.view().panel_revision;
    // Value 2 is the clear command. It would empty the canvas if it came from the current view, so
    // the surviving stroke shows that the revision was checked.
    NativePanelEvent clear = old;
    clear.kind = NativePanelEvent::kItemActivated;
    clear.value = 2;
    EXPECT_EQ(h.panel.handle_event(clear), NativePanelAction{});
    EXPECT_EQ(h.panel.session().strokes.size(), 1U);
    EXPECT_EQ(h.panel.view().panel_revision, revision);

    // A press from that view starts the next stroke, and one outside the area does not.
    EXPECT_EQ(from_old(NativePanelEvent::kPointerPress, kLeft - 1, 150), NativePanelAction{});
    EXPECT_FALSE(h.panel.session().pen_is_down);
    EXPECT_EQ(from_old(NativePanelEvent::kPointerPress, 200, 150), NativePanelAction{});
    EXPECT_TRUE(h.panel.session().pen_is_down);
    EXPECT_EQ(h.panel.session().current_stroke.size(), 1U);
    EXPECT_GT(h.panel.view().panel_revision, revision);
    (void)from_old(NativePanelEvent::kPointerRelease, 220, 150);
    ASSERT_EQ(h.panel.session().strokes.size(), 2U);
    revision = h.panel.view().panel_revision;

    // A pointer event from before the opening, or of another opening, is ignored.
    NativePanelEvent early = h.event(NativePanelEvent::kPointerPress);
    early.x = early.y = 150;
    // One millisecond before the opening is enough for the event to be refused, although its
    // generation and revision are current.
    early.time = PanelHarness::kOpenTime - 1;
    EXPECT_EQ(h.panel.handle_event(early), NativePanelAction{});
    NativePanelEvent other = h.event(NativePanelEvent::kPointerPress);
    other.x = other.y = 150;
    // Differs from a valid press in the generation alone. The revision check that follows covers
    // this event and the early one together.
    other.panel_generation += 1;
    (void)h.panel.handle_event(other);
    EXPECT_EQ(h.panel.view().panel_revision, revision);
}

// Cases that must not close also have to leave the generation at 1 and the flag raised. Kind 12
// stands for a value the panel does not handle, which is ignored without an error.
TEST(HandwritingPanel, EscapePressedAndTheCloseRequestCloseThePanel) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint32_t keysym;
        bool down;
        bool closes;
    };
    const Case cases[] = {
        {"Escape released", NativePanelEvent::kKey, kEscape, false, false},
        {"another key pressed", NativePanelEvent::kKey, 'a', true, false},
        {"Escape pressed", NativePanelEvent::kKey, kEscape, true, true},
        {"the close request", NativePanelEvent::kCloseRequest, 0, true, true},
        {"a scroll", NativePanelEvent::kScroll, 0, true, false},
        {"a text change", NativePanelEvent::kTextChanged, 0, true, false},
        {"kind 12", 12, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelHarness h;
        ASSERT_TRUE(h.open());
        NativePanelEvent key = h.event(c.kind);
        key.keysym = c.keysym;
        key.down = c.down;
        const NativePanelAction action = h.panel.handle_event(key);
        EXPECT_EQ(action.type, c.closes ? NativePanelAction::kClose : NativePanelAction::kNothing);
        EXPECT_TRUE(action.text.empty());
        EXPECT_EQ(h.panel.view().panel_generation, c.closes ? 0U : 1U);
        EXPECT_EQ(h.alive->load(), !c.closes);
    }
}

TEST(HandwritingPanel, AFinishedStrokeIsRecognisedAndRanked) {
    PanelHarness h;
    // Ranking turns these four answers into two cells. A has the best score but is dropped, 国 at
    // -1 comes next, and 中 is kept once at its better score of -2, so the cells read 国, 中.
    h.control->answer = {{"中", -2}, {"A", -0.5F}, {"国", -1}, {"中", -3}};
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.reaches(SessionState::ready));
    h.stroke(120, 300, 150);
    EXPECT_EQ(h.panel.session().state, SessionState::recognizing);
    EXPECT_EQ(h.panel.view().footer, "正在识别，可以继续补笔");
    // While a recognition is owed the panel asks to be polled again after 16 ms, as it does while
    // the model loads.
    EXPECT_EQ(h.panel.next_deadline(h.now), h.now + 16);
    ASSERT_TRUE(h.reaches(SessionState::candidates));
    const NativePanelFrame frame = h.panel.view();
    std::vector<std::string> cells;
    for (const PanelItem& item : frame.items) {
        // Ids from 100 upwards are candidate cells, and the controls have lower ids.
        if (item.id >= 100) cells.push_back(item.text);
    }
    EXPECT_EQ(cells, (std::vector<std::string>{"国", "中"}));
    EXPECT_EQ(frame.footer, "点击候选输入，也可以继续补笔");
    // What the recogniser saw: the stroke on the 800 x 600 canvas.
    std::lock_guard lock(h.control->mutex);
    // Read under the control's lock because the worker thread fills this list. One finished stroke
    // must have caused one recognition and no more.
    ASSERT_EQ(h.control->inputs.size(), 1U);
    EXPECT_EQ(h.control->inputs[0].width, 800);
    EXPECT_EQ(h.control->inputs[0].height, 600);
}

// Undo leaves ink behind, so the session returns to recognizing and needs the worker again. Clear
// leaves none and goes directly to ready.
TEST(HandwritingPanel, UndoAndClearRecogniseAgainOrEmptyTheCanvas) {
    WithCandidates h;
    h.stroke(120, 300, 200);
    ASSERT_TRUE(h.reaches(SessionState::candidates));
    ASSERT_EQ(h.panel.session().strokes.size(), 2U);
    EXPECT_EQ(h.command(1), NativePanelAction{});
    EXPECT_EQ(h.panel.session().strokes.size(), 1U);
    EXPECT_EQ(h.panel.session().state, SessionState::recognizing);
    ASSERT_TRUE(h.reaches(SessionState::candidates));
    EXPECT_EQ(h.command(2), NativePanelAction{});
    EXPECT_TRUE(h.panel.session().strokes.empty());
    EXPECT_EQ(h.panel.session().state, SessionState::ready);
    // Nothing to undo or clear on an empty canvas.
    const std::uint64_t revision = h.panel.view().panel_revision;
    EXPECT_EQ(h.command(1), NativePanelAction{});
    // An id that is neither a control nor a cell is ignored in the same way as undo on an empty
    // canvas: no action and no new revision.
    EXPECT_EQ(h.command(99), NativePanelAction{});
    EXPECT_EQ(h.panel.view().panel_revision, revision);
}

// A failed load leaves the panel open in the unavailable state, and the retry command starts the
// load again within the same session.
TEST(HandwritingPanel, AFailedModelIsRetriedOnTheRetryCommand) {
    PanelHarness h;
    h.control->load_status = RecognitionStatus::model_missing;
    ASSERT_TRUE(h.open());
    ASSERT_TRUE(h.reaches(SessionState::unavailable));
    EXPECT_EQ(h.panel.view().footer, "手写资源暂不可用，请重试或继续键盘输入");
    {
        // The worker shares this control, so the change is made under the lock. The inner scope
        // releases it before the test waits for the worker.
        std::lock_guard lock(h.control->mutex);
        h.control->load_status = RecognitionStatus::ok;
    }
    EXPECT_EQ(h.command(3), NativePanelAction{});
    EXPECT_EQ(h.panel.session().state, SessionState::preparing);
    ASSERT_TRUE(h.reaches(SessionState::ready));
    // Retry does nothing once the model is there.
    const std::uint64_t revision = h.panel.view().panel_revision;
    // A stray retry in the ready state must not send the session back to preparing.
    EXPECT_EQ(h.command(3), NativePanelAction{});
    EXPECT_EQ(h.panel.view().panel_revision, revision);
}

TEST(HandwritingPanel, ACandidateOutOfRangeOrOfAnOlderDrawingCommitsNothing) {
    WithCandidates h;
    // Two candidates occupy ids 100 and 101, which makes 102 the first one past the end. The kMax
    // id after it checks that the conversion to an index does not wrap into range.
    EXPECT_EQ(h.command(102), NativePanelAction{});
    EXPECT_EQ(h.command(kMax), NativePanelAction{});
    EXPECT_EQ(h.panel.pending_commit(), std::nullopt);
    // A new stroke begun: the candidates belong to the drawing before it.
    (void)h.pointer(NativePanelEvent::kPointerPress, 200, 200);
    // The press made the session's drawing newer than its candidates, so the click is ignored even
    // though id 100 was valid a moment earlier.
    EXPECT_EQ(h.command(100), NativePanelAction{});
    EXPECT_EQ(h.panel.pending_commit(), std::nullopt);
    EXPECT_EQ(h.panel.session().state, SessionState::drawing);
}

TEST(HandwritingPanel, AClickCommitsTheCandidateAndADeliveredAnswerClearsTheCanvas) {
    WithCandidates h;
    h.now += 500;
    (void)h.panel.poll(h.now);
    // Id 101 is the second cell, 国. The click returns the text for the host to commit, and the
    // panel then waits for the host's answer.
    const NativePanelAction action = h.command(101);
    EXPECT_EQ(action.type, NativePanelAction::kCommitText);
    EXPECT_EQ(action.text, "国");
    // This is a copy, so the test can go on using the request after the panel has dropped its own.
    const auto request = h.panel.pending_commit();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, "国");
    EXPECT_EQ(request->request_serial, 1U);
    EXPECT_TRUE(has_identity(request->request_id));
    // The request carries the key of the drawing it came from, which ties the answer to that
    // drawing.
    EXPECT_EQ(request->key, h.panel.session().key);
    EXPECT_EQ(h.panel.session().state, SessionState::committing);
    EXPECT_EQ(h.panel.view().footer, "正在输入");
    // A second click while committing asks for nothing.
    EXPECT_EQ(h.command(100), NativePanelAction{});

    // Result 0 means delivered: the canvas is emptied and the session is ready for the next
    // character without reopening.
    EXPECT_TRUE(h.panel.on_commit_result({*request, 0, true, true}));
    EXPECT_EQ(h.panel.session().state, SessionState::ready);
    EXPECT_TRUE(h.panel.session().strokes.empty());
    EXPECT_EQ(h.panel.pending_commit(), std::nullopt);
    EXPECT_EQ(h.panel.view().footer, "在这里写一个字，可连续写多笔");
    // The same answer again changes nothing.
    const std::uint64_t revision = h.panel.view().panel_revision;
    // The first answer removed the request, so a repeat finds nothing to settle and returns false.
    EXPECT_FALSE(h.panel.on_commit_result({*request, 0, true, true}));
    EXPECT_EQ(h.panel.view().panel_revision, revision);
}

TEST(HandwritingPanel, ARefusedCommitShowsTheCandidatesAgainForAnotherClick) {
    WithCandidates h;
    ASSERT_EQ(h.command(100).text, "中");
    const auto request = h.panel.pending_commit();
    ASSERT_TRUE(request);
    // Result 1 is a refusal. With both flags true the session keeps its stroke and candidates, so
    // the user can click again without redrawing.
    EXPECT_TRUE(h.panel.on_commit_result({*request, 1, true, true}));
    EXPECT_EQ(h.panel.session().state, SessionState::candidates);
    EXPECT_EQ(h.panel.view().footer, "未能输入，请确认目标后再次点击候选");
    EXPECT_EQ(h.panel.session().strokes.size(), 1U);
    const NativePanelAction again = h.command(100);
    EXPECT_EQ(again.type, NativePanelAction::kCommitText);
    const auto second = h.panel.pending_commit();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->request_serial, 2U);
    // The second click gets a fresh id as well as the next serial, so a late answer to the first
    // request cannot be taken for the second.
    EXPECT_FALSE(same_identity(second->request_id, request->request_id));
    // Starting the new commit also removes the message left by the refusal.
    EXPECT_EQ(h.panel.view().footer, "正在输入");
}

TEST(HandwritingPanel, RefusedWithoutRetryEndsTheSessionAndClosesThePanel) {
    WithCandidates h;
    ASSERT_EQ(h.command(100).type, NativePanelAction::kCommitText);
    const auto request = h.panel.pending_commit();
    ASSERT_TRUE(request);
    // The same refusal as in the test before, but with both flags false: here the session ends,
    // the flag is lowered and no request stays in the ledger.
    EXPECT_TRUE(h.panel.on_commit_result({*request, 1, false, false}));
    EXPECT_EQ(h.panel.session().state, SessionState::idle);
    EXPECT_EQ(h.panel.view().panel_generation, 0U);
    EXPECT_FALSE(h.alive->load());
    EXPECT_TRUE(h.panel.ledger().awaiting().empty());
    EXPECT_TRUE(h.open());
}

TEST(HandwritingPanel, WithoutAnAnswerTheCommitTurnsUnconfirmedAndALateAnswerStillCounts) {
    WithCandidates h;
    h.now += 250;
    (void)h.panel.poll(h.now);
    const std::uint64_t clicked = h.now;
    ASSERT_EQ(h.command(100).type, NativePanelAction::kCommitText);
    // The deadline is fixed at the click plus 4500 ms. Asking one millisecond later returns the
    // same moment and does not push it back.
    EXPECT_EQ(h.panel.next_deadline(clicked + 1), clicked + 4500);
    // The limit is inclusive: at 4499 ms the commit is still pending, and at 4500 ms the poll
    // turns it unconfirmed.
    EXPECT_FALSE(h.panel.poll(clicked + 4499));
    EXPECT_EQ(h.panel.session().state, SessionState::committing);
    EXPECT_TRUE(h.panel.poll(clicked + 4500));
    EXPECT_EQ(h.panel.session().state, SessionState::unconfirmed);
    EXPECT_EQ(h.panel.view().footer, "输入结果待确认，请检查目标应用");
    EXPECT_EQ(h.panel.next_deadline(clicked + 4500), std::nullopt);

    const auto request = h.panel.pending_commit();
    // Passing the deadline does not drop the request, which is why a late answer can still be
    // matched and clear the canvas.
    ASSERT_TRUE(request);
    EXPECT_TRUE(h.panel.on_commit_result({*request, 0, true, true}));
    EXPECT_EQ(h.panel.session().state, SessionState::ready);
    EXPECT_TRUE(h.panel.session().strokes.empty());
}

TEST(HandwritingPanel, AnUnconfirmedAnswerWaitsForNothingMore) {
    WithCandidates h;
    ASSERT_EQ(h.command(100).type, NativePanelAction::kCommitText);
    const auto request = h.panel.pending_commit();
    ASSERT_TRUE(request);
    // Result 2 reports that the outcome is unknown. It reaches the same state as the timeout but
    // counts as an answer, so it settles the ledger entry and leaves no deadline.
    EXPECT_TRUE(h.panel.on_commit_result({*request, 2, false, false}));
    EXPECT_EQ(h.panel.session().state, SessionState::unconfirmed);
    EXPECT_EQ(h.panel.next_deadline(h.now), std::nullopt);
    // Closing leaves nothing awaiting: the host answers once.
    h.panel.close();
    EXPECT_TRUE(h.panel.ledger().awaiting().empty());
}

// Replaces the random source to see how the id is drawn. A failure leaves the candidates on screen
// for another click; a commit without a usable id must not start.
TEST(HandwritingPanel, ARequestIdThatCannotBeDrawnIgnoresTheClick) {
    struct Case {
        const char* name;
        // Follows the convention of getrandom: the number of bytes written, or -1 with errno set.
        std::function<long(void*, std::size_t)> source;
        bool commits;
    };
    // Lives outside the case and is captured by reference, so the source can tell its first call
    // from the later ones.
    int interrupts = 0;
    const Case cases[] = {
        {"the call fails",
         [](void*, std::size_t) -> long {
             // EIO is final, unlike EINTR in the last case, which has the call made again.
             errno = EIO;
             return -1;
         },
         false},
        {"no bytes", [](void*, std::size_t) -> long { return 0; }, false},
        {"all zero bytes",
         [](void* buffer, std::size_t size) -> long {
             // A full read that succeeds but yields the empty identity. It is refused because a
             // request with that id would count as having none.
             std::memset(buffer, 0, size);
             return static_cast<long>(size);
         },
         false},
        {"interrupted once, then in two reads",
         [&interrupts](void* buffer, std::size_t size) -> long {
             if (interrupts++ == 0) {
                 errno = EINTR;
                 return -1;
             }
             // Gives at most 8 bytes per call, so the panel has to continue from where the last
             // read stopped.
             const std::size_t part = size > 8 ? 8 : size;
             std::memset(buffer, 0x5a, part);
             return static_cast<long>(part);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithCandidates h;
        h.panel.set_random_source(c.source);
        const std::uint64_t revision = h.panel.view().panel_revision;
        const NativePanelAction action = h.command(100);
        EXPECT_EQ(action.type,
                  c.commits ? NativePanelAction::kCommitText : NativePanelAction::kNothing);
        EXPECT_EQ(h.panel.pending_commit().has_value(), c.commits);
        EXPECT_EQ(h.panel.session().state,
                  c.commits ? SessionState::committing : SessionState::candidates);
        // An ignored click leaves the revision alone, while a started commit moves it by one.
        EXPECT_EQ(h.panel.view().panel_revision, revision + (c.commits ? 1 : 0));
        if (c.commits) {
            Identity drawn;
            // The whole id must hold the pattern. If the second read overwrote the first instead
            // of following it, the remaining bytes would differ.
            drawn.fill(0x5a);
            EXPECT_EQ(h.panel.pending_commit()->request_id, drawn);
        }
    }
}

// The host can end an opening by lowering the flag itself. From then on events are ignored and no
// deadline is given, but the session is torn down by the next poll.
TEST(HandwritingPanel, AFalseAliveFlagClosesThePanelOnTheNextPoll) {
    PanelHarness h;
    ASSERT_TRUE(h.open());
    h.alive->store(false);
    EXPECT_EQ(h.panel.next_deadline(h.now), std::nullopt);
    const NativePanelEvent press = h.event(NativePanelEvent::kPointerPress);
    EXPECT_EQ(h.panel.handle_event(press), NativePanelAction{});
    EXPECT_TRUE(h.panel.poll(h.now));
    EXPECT_EQ(h.panel.view().panel_generation, 0U);
    EXPECT_EQ(h.panel.session().state, SessionState::idle);
    // The first poll did the closing and reported a change; the second finds nothing open and
    // returns false.
    EXPECT_FALSE(h.panel.poll(h.now));
    EXPECT_TRUE(h.open());
}

// Each round opens, commits and closes without an answer, so the ledger gains one awaiting request
// that outlives its session. At eight the panel refuses to open.
TEST(HandwritingPanel, EightUnansweredCommitsStopTheOpeningUntilOneIsAnswered) {
    PanelHarness h;
    std::vector<CommitRequest> asked;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(h.open());
        ASSERT_TRUE(h.reaches(SessionState::ready));
        h.stroke(120, 300, 150);
        ASSERT_TRUE(h.reaches(SessionState::candidates));
        ASSERT_EQ(h.command(100).type, NativePanelAction::kCommitText);
        // Copied before closing, because close clears pending_commit and the request is needed for
        // the late answer.
        asked.push_back(*h.panel.pending_commit());
        h.panel.close();
        EXPECT_EQ(h.panel.pending_commit(), std::nullopt);
    }
    EXPECT_EQ(h.panel.ledger().awaiting().size(), 8U);
    EXPECT_FALSE(h.open());
    // A late answer to an awaiting commit is recorded, moves no session, and frees
    // its place.
    EXPECT_FALSE(h.panel.on_commit_result({asked[3], 0, true, true}));
    // The answer returns false because no open session changed, yet the count falls from 8 to 7.
    // Choosing asked[3] shows that answers are matched by request and not by age.
    EXPECT_EQ(h.panel.ledger().awaiting().size(), 7U);
    EXPECT_FALSE(h.panel.on_commit_result({asked[3], 0, true, true}));
    EXPECT_TRUE(h.open());
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
