// The handwriting panel over its real worker and the installed, trained model: a
// horizontal stroke drawn with pointer events is recognised as 一, and the host's
// answer to its commit clears the canvas or brings the candidates back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "panels/handwriting/native_handwriting_panel.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Handwriting {
namespace {

// Time of opening and the first value of `now`, so the stroke points, stamped from 50010 on, are
// later than the open.
constexpr std::uint64_t kOpenTime = 50000;

struct InstalledPanel {
    InstalledPanel()
        : panel(0x1111111111111111ULL, 0x2222222222222222ULL, fixed_model_info(),
                make_backend_factory(Testing::installed_model_dir() / "hw_handwriting.onnx",
                                     Testing::installed_model_dir() / "vocab_hz.txt"),
                WorkerTiming{std::chrono::milliseconds(300), std::chrono::milliseconds(60000)}) {}

    // Reads generation and revision from the frame shown at this moment, so make an event just
    // before it is handled; one kept across a change of frame carries the old numbers.
    NativePanelEvent event(std::uint32_t kind) const {
        const NativePanelFrame frame = panel.view();
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = frame.panel_generation;
        made.panel_revision = frame.panel_revision;
        made.time = now;
        return made;
    }

    // A ruler-flat stroke across the canvas, as a mouse drags it: canvas points
    // (150 + 12.5 i, 312), 10 ms apart, in panel units.
    void draw_horizontal_stroke() {
        constexpr int kPoints = 41;
        for (int i = 0; i < kPoints; ++i) {
            const std::uint32_t kind = i == 0             ? NativePanelEvent::kPointerPress
                                       : i + 1 == kPoints ? NativePanelEvent::kPointerRelease
                                                          : NativePanelEvent::kPointerMotion;
            // Built anew for each point because handling the one before may have changed the
            // frame.
            NativePanelEvent made = event(kind);
            // Canvas units become panel units by scaling 800 to a width of 784/3 and adding the
            // left edge: the first x is 150 * 261.33 / 800 + 79.33 = 128.33, the last, from canvas
            // x 650, is 291.67.
            made.x = (150 + 12.5 * i) * (784.0 / 3) / 800 + (79 + 1.0 / 3);
            made.y = 312.0 * 196 / 600 + 57;
            // Replaces the time that event() filled in; 41 points run from 50010 to 50410.
            made.time = now += 10;
            (void)panel.handle_event(made);
        }
    }

    // Gives up early in `unavailable` or `no_candidates`, since waiting longer there would only
    // use up the deadline. The wanted state is tested first. Panel time `now` stands still while
    // real time passes.
    bool poll_until(SessionState state) {
        const auto deadline = std::chrono::steady_clock::now() +
                              Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
        while (panel.session().state != state) {
            const bool failed = panel.session().state == SessionState::unavailable ||
                                panel.session().state == SessionState::no_candidates;
            if (failed || std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            (void)panel.poll(now);
        }
        return true;
    }

    // Gives an empty string when the frame has no item 100, so a missing candidate fails the
    // comparison instead of crashing.
    std::string first_cell() const {
        for (const PanelItem& item : panel.view().items) {
            if (item.id == 100) return item.text;
        }
        return {};
    }

    NativeHandwritingPanel panel;
    std::uint64_t now = kOpenTime;
};

TEST(HandwritingPanelRecognition, AHorizontalStrokeCommitsYiAndTheAnswerSettlesIt) {
    struct Case {
        const char* name;
        std::uint32_t result;
        SessionState after;
        std::string footer;
        std::size_t strokes;
    };
    // The result number alone decides here, as both flags of the answer are true in either case: 0
    // clears the stroke, 1 keeps it with its candidates.
    const Case cases[] = {
        {"delivered", 0, SessionState::ready, "在这里写一个字，可连续写多笔", 0},
        {"refused", 1, SessionState::candidates, "未能输入，请确认目标后再次点击候选", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledPanel p;
        const SharedFlag alive = make_shared_flag(true);
        Identity target{};
        // An all-zero identity counts as no target, so one byte is set.
        target[15] = 9;
        ASSERT_TRUE(p.panel.open({target, 3, 1}, 3, alive, kOpenTime, false, 1.0));
        ASSERT_TRUE(p.poll_until(SessionState::ready)) << p.panel.view().footer;
        p.draw_horizontal_stroke();
        ASSERT_EQ(p.panel.session().strokes.size(), 1U);
        ASSERT_TRUE(p.poll_until(SessionState::candidates)) << p.panel.view().footer;
        EXPECT_EQ(p.first_cell(), "一");

        // Made only after the candidates have arrived, so that it carries the revision of the
        // frame showing them.
        NativePanelEvent click = p.event(NativePanelEvent::kItemActivated);
        click.value = 100;
        const NativePanelAction action = p.panel.handle_event(click);
        EXPECT_EQ(action.type, NativePanelAction::kCommitText);
        EXPECT_EQ(action.text, "一");
        // The answer has to carry the very request it settles, so it is fetched before answering.
        const auto request = p.panel.pending_commit();
        ASSERT_TRUE(request);
        EXPECT_TRUE(p.panel.on_commit_result({*request, c.result, true, true}));
        EXPECT_EQ(p.panel.session().state, c.after);
        EXPECT_EQ(p.panel.view().footer, c.footer);
        EXPECT_EQ(p.panel.session().strokes.size(), c.strokes);
        // No poll lies between the answer and this check, so the candidates must come back from
        // what the panel kept, not from a second recognition.
        if (c.after == SessionState::candidates) {
            EXPECT_EQ(p.first_cell(), "一");
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
