// The recording backend the controller's, menus' and panels' tests drive: what it
// records, how its script answers and how its events reach the sink.

#include "ui/tests/recording_backend_port.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace Tesselink::Linux::Testing {
namespace {

// Calls go through the base reference, as a user of the port makes them. Retire gets 5, 6 and 7 so
// that swapped arguments would show.
TEST(RecordingBackendPort, RecordsEveryCallWithItsArgumentsInOrder) {
    RecordingBackendPort backend;
    NativeSkinBackendPort& port = backend;

    auto publication = std::make_shared<HostSkinPublication>();
    publication->generation = 3;
    NativeInputFrame frame;
    frame.preedit = u"ni";
    NativeModeStatus status;
    status.available = true;
    // No script is set, so the operations with a yes/no result answer true here and below.
    EXPECT_TRUE(port.stage(publication, frame, true, status));
    port.retire(5, 6, 7, true);
    port.present(frame, false, {}, 11);
    port.update_placement({3, SurfaceRole::kToolbar, {9, 1, 2, 0}});
    port.wake();
    NativeSelectionMotion motion;
    motion.id = 4;
    EXPECT_TRUE(port.start_selection_motion(motion));
    NativeMenuFrame menu;
    menu.request.ticket = 21;
    EXPECT_TRUE(port.show_menu(menu));
    port.close_menu(21);
    EXPECT_TRUE(port.navigate_menu(21, MenuNavigation::kActivate));
    EXPECT_TRUE(port.open_settings_page(3));
    EXPECT_TRUE(port.start_screenshot());
    NativePanelFrame panel;
    panel.panel_generation = 8;
    const FrameAnchor anchor{1, 3, {2, 2}, {4, 4}, NativeRevision::from_value(6)};
    EXPECT_TRUE(port.show_panel(panel, anchor));
    port.close_panel(8);
    EXPECT_TRUE(port.copy_text("复制", 8, 2, true));
    EXPECT_TRUE(port.request_paste(8, 2));
    // The deadline has its own default: none, rather than the true of the yes/no operations.
    EXPECT_EQ(port.next_deadline(), std::nullopt);
    port.expire_deadlines(99);

    EXPECT_EQ(backend.operations(),
              (std::vector<std::string>{"stage", "retire", "present", "update_placement", "wake",
                                        "start_selection_motion", "show_menu", "close_menu",
                                        "navigate_menu", "open_settings_page", "start_screenshot",
                                        "show_panel", "close_panel", "copy_text", "request_paste",
                                        "next_deadline", "expire_deadlines"}));
    // A copy of the log, indexed from 0 in call order: stage is 0, show_panel 11, expire_deadlines
    // 16. A call added above shifts the indexes after it.
    const auto calls = backend.calls();
    // Compares pointers: the log shares the caller's object instead of copying it.
    EXPECT_EQ(calls[0].publication, publication);
    EXPECT_EQ(calls[0].frame.preedit, u"ni");
    EXPECT_TRUE(calls[0].activated);
    EXPECT_TRUE(calls[0].mode_status.available);
    EXPECT_EQ(calls[1].token, 5u);
    EXPECT_EQ(calls[1].candidate_epoch, 6u);
    EXPECT_EQ(calls[1].toolbar_epoch, 7u);
    EXPECT_TRUE(calls[1].interrupt);
    EXPECT_EQ(calls[2].revision, 11u);
    EXPECT_EQ(calls[3].placement, (PlacementUpdate{3, SurfaceRole::kToolbar, {9, 1, 2, 0}}));
    EXPECT_EQ(calls[5].motion->id, 4u);
    EXPECT_EQ(calls[6].menu->request.ticket, 21u);
    EXPECT_EQ(calls[7].ticket, 21u);
    EXPECT_EQ(calls[8].navigation, MenuNavigation::kActivate);
    EXPECT_EQ(calls[9].page, 3);
    EXPECT_EQ(calls[11].panel->panel_generation, 8u);
    EXPECT_EQ(calls[11].anchor, anchor);
    EXPECT_EQ(calls[12].panel_generation, 8u);
    EXPECT_EQ(calls[13].text, "复制");
    EXPECT_EQ(calls[13].panel_revision, 2u);
    EXPECT_TRUE(calls[13].copy_flag);
    EXPECT_EQ(calls[16].now, 99u);

    backend.clear_calls();
    EXPECT_TRUE(backend.calls().empty());
}

TEST(RecordingBackendPort, AnswersFromItsScriptOneShotAnswersFirst) {
    RecordingBackendPort backend;
    // Set first to show that a standing false doesn't override the one-shot answers queued after
    // it.
    backend.answer("show_menu", false);
    backend.answer_next("show_menu", {true, false, true});
    backend.answer_next("copy_text", {false});
    backend.answer_deadline(1234);
    std::vector<bool> menus;
    // Three calls use up the queue; the last two get the standing false.
    for (int i = 0; i < 5; ++i) menus.push_back(backend.show_menu(NativeMenuFrame{}));
    EXPECT_EQ(menus, (std::vector<bool>{true, false, true, false, false}));
    EXPECT_FALSE(backend.copy_text("a", 1, 1, false));
    // The single queued false is gone and copy_text has no standing answer, so the default true
    // applies.
    EXPECT_TRUE(backend.copy_text("a", 1, 1, false));
    EXPECT_TRUE(backend.request_paste(1, 1));  // untouched operations accept
    EXPECT_EQ(backend.next_deadline(), 1234u);
    // Takes effect on the very next call because the show_menu queue is already empty.
    backend.answer("show_menu", true);
    EXPECT_TRUE(backend.show_menu(NativeMenuFrame{}));
}

TEST(RecordingBackendPort, EventsReachTheSinkInOrderOnTheBackendsOwnThread) {
    // The sink fills the vectors on the event thread while the test reads them on its own. All
    // three are declared before the backend, so they are destroyed only after its thread has been
    // joined.
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
    std::vector<std::thread::id> threads;
    RecordingBackendPort backend([&](NativeSkinBackendEvent event) {
        std::lock_guard lock(mutex);
        seen.push_back(event.generation);
        threads.push_back(std::this_thread::get_id());
        return event.generation % 2 == 0;  // the sink refuses odd generations
    });
    for (std::uint64_t generation = 1; generation <= 100; ++generation) {
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kApplied;
        event.generation = generation;
        backend.post(event);
    }
    // Has to come before the lock below: waiting with the mutex held would block the sink, and the
    // deliveries would never finish.
    const std::vector<bool> answers = backend.wait_delivered();
    // Ends the test on a short result, since the loop below indexes up to 99.
    ASSERT_EQ(answers.size(), 100u);
    std::lock_guard lock(mutex);
    for (std::uint64_t generation = 1; generation <= 100; ++generation) {
        // Generations start at 1, so each sits one index lower: generation 2 is at index 1, and
        // its answer there is true.
        EXPECT_EQ(seen[generation - 1], generation);
        EXPECT_EQ(answers[generation - 1], generation % 2 == 0);
        EXPECT_EQ(threads[generation - 1], backend.event_thread());
    }
    EXPECT_NE(backend.event_thread(), std::this_thread::get_id());
}

TEST(RecordingBackendPort, EventsPostedWithoutASinkAreDropped) {
    RecordingBackendPort backend;
    // The event still counts as delivered, so the wait below ends, but without a sink there is no
    // answer to keep.
    backend.post(NativeSkinBackendEvent{});
    EXPECT_TRUE(backend.wait_delivered().empty());
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
