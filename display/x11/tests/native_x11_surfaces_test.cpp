/*
 * Drives the calls of NativeX11Surfaces mostly from the test's own thread and checks what they
 * leave behind. In most tests the backend's thread is not started: a call records a request and
 * bumps the eventfd, then `wakes` reads the count and `take_pending` hands the records over, as
 * the backend's thread would take them. Since both empty what they read, the order of these calls
 * inside a test matters. Later tests cover the interrupts reached through the watchdog, start,
 * stop and failed construction, and calls that race a second thread.
 */
#include "display/x11/native_x11_surfaces.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "display/x11/native_xcb_interrupt.h"
#include "display/x11/native_xcb_io_watchdog.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativeSkinBackendEvent;

// Reads and resets the eventfd's counter: how many wakes were written since.
std::uint64_t wakes(const NativeX11Surfaces& surfaces) {
    std::uint64_t count = 0;
    // The "no wake" result relies on a non-blocking descriptor: with the counter at zero the read
    // then fails and 0 is returned, where a blocking one would hang the test.
    if (::read(surfaces.wake_fd(), &count, sizeof count) != sizeof count) return 0;
    return count;
}

// Counts directory entries, so "." and ".." and the descriptor that opendir itself holds are
// included. The number is useful just for comparing two calls. Returns -1 if the directory can't
// be opened.
int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

// Each test gets its own store and port, with no thread started. The store is declared first
// because the port is built on it; members are destroyed in reverse, so the store also outlives
// the port.
struct PortTest : ::testing::Test {
    Linux::HostSkinPublicationStore store;
    NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
};

// A publication that names a prepared generation and a presentation; neither is
// read by the port, so any object stands in for them.
std::shared_ptr<const Linux::HostSkinPublication> publication(std::uint64_t generation) {
    auto owner = std::make_shared<int>(0);
    auto made = std::make_shared<Linux::HostSkinPublication>();
    made->generation = generation;
    // The aliasing constructor shares ownership of `owner` but stores a cast pointer. That makes
    // the member non-null, which is enough for the check in stage, but it points at an int and
    // must not be dereferenced.
    made->prepared = std::shared_ptr<const Linux::PreparedNativeSkinGeneration>(
        owner, reinterpret_cast<const Linux::PreparedNativeSkinGeneration*>(owner.get()));
    made->presentation = std::shared_ptr<const Linux::NativeHostPresentation>(
        owner, reinterpret_cast<const Linux::NativeHostPresentation*>(owner.get()));
    return made;
}

// The session is fixed, so two frames built with the same revision are equal. The present test
// uses this to send one frame twice.
Linux::NativeInputFrame frame(std::uint64_t revision) {
    Linux::NativeInputFrame f;
    f.session_counter = 1;
    f.revision = Linux::NativeRevision::from_value(revision);
    f.shown = true;
    f.preedit = u"zhong";
    return f;
}

// The entries are default-made; their number is what the tests vary.
Linux::NativeMenuFrame menu(std::uint64_t ticket, std::size_t entries) {
    Linux::NativeMenuFrame m;
    m.request.ticket = ticket;
    m.request.items.resize(entries);
    return m;
}

// Sets the three things show_panel insists on: a non-zero ticket, a non-zero revision and an open
// flag. The flag is shared, so a copy of the frame still sees it when the test clears it.
Linux::NativePanelFrame panel(std::uint64_t ticket, Linux::NativePanelKind kind = 0) {
    Linux::NativePanelFrame p;
    p.kind = kind;
    p.panel_generation = ticket;
    p.panel_revision = 1;
    p.alive = Linux::make_shared_flag(true);
    return p;
}

TEST_F(PortTest, StageIsRefusedWithoutAWholePublicationOrWhileOneIsPending) {
    // A copy that keeps its generation and prepared part, so the missing presentation is the sole
    // reason for the refusal.
    auto incomplete = std::make_shared<Linux::HostSkinPublication>(*publication(1));
    incomplete->presentation = nullptr;
    EXPECT_FALSE(surfaces.stage(nullptr, frame(1), true, {}));
    EXPECT_FALSE(surfaces.stage(incomplete, frame(1), true, {}));
    EXPECT_EQ(wakes(surfaces), 0u);
    EXPECT_TRUE(surfaces.stage(publication(1), frame(1), true, {}));
    // There is one place for a staged publication. The second is turned away instead of replacing
    // the first, and it adds no wake, so the count below stays at 1.
    EXPECT_FALSE(surfaces.stage(publication(2), frame(2), true, {}));
    EXPECT_EQ(wakes(surfaces), 1u);
    NativeX11Pending taken = surfaces.take_pending();
    ASSERT_TRUE(taken.stage);
    EXPECT_EQ(taken.stage->publication->generation, 1u);
    EXPECT_EQ(taken.stage->present.sequence, 1u);  // numbered: nothing had a number yet
    // Taking moves the records out, so a second take right after finds nothing.
    EXPECT_TRUE(surfaces.take_pending().empty());
}

TEST_F(PortTest, WithoutADisplayOnlyTheLastPresentWaitsAndNothingIsWoken) {
    surfaces.present(frame(1), true, {}, 1);
    surfaces.present(frame(2), true, {}, 2);
    // Repeats frame 2 under a newer revision. The record that waits then carries revision 3, yet
    // its sequence is still 2: a repeated frame keeps the number it got.
    surfaces.present(frame(2), true, {}, 3);
    EXPECT_EQ(wakes(surfaces), 0u);  // the turn that connects takes it
    NativeX11Pending taken = surfaces.take_pending();
    ASSERT_TRUE(taken.present);
    EXPECT_EQ(taken.present->revision, 3u);
    EXPECT_EQ(taken.present->sequence, 2u);
    surfaces.stop();
    // Unlike stage, present still records after stop.
    surfaces.present(frame(3), true, {}, 4);
    EXPECT_TRUE(surfaces.take_pending().present);
}

TEST_F(PortTest, SurfaceReleasesKeepFourEntries) {
    // The braces give the surface first, then its serial, then the id of the connection it belongs
    // to, which the interrupt test below relies on.
    const auto release = [&](std::uint64_t generation, std::uint32_t role, std::uint64_t resource,
                             std::uint64_t serial = 1) {
        surfaces.update_placement({generation, role, {resource, serial, 3, 0}});
    };
    release(1, 2, 10);  // no such role
    release(1, 0, 0);   // no surface
    EXPECT_EQ(wakes(surfaces), 0u);
    release(1, 0, 10);
    release(1, 1, 11);
    release(2, 0, 12);
    release(2, 1, 13);
    EXPECT_EQ(wakes(surfaces), 4u);
    // The table is full with generations 1 and 2 in roles 0 and 1. An entry is not pushed out to
    // make room, and no wake is written for the one that is lost.
    release(3, 0, 14);  // a fifth pair: dropped silently
    EXPECT_EQ(wakes(surfaces), 0u);
    // Generation and role together are the key, so resource 15 with serial 9 overwrites resource
    // 11 in place and stays at index 1.
    release(1, 1, 15, 9);  // the same pair again replaces its entry
    EXPECT_EQ(wakes(surfaces), 1u);
    NativeX11Pending taken = surfaces.take_pending();
    ASSERT_TRUE(taken.releases[1]);
    EXPECT_EQ(*taken.releases[1], (NativeSurfaceRelease{1, 1, {15, 9, 3, 0}}));
    for (const auto& entry : taken.releases) ASSERT_TRUE(entry);
    // The take emptied the table, so the pair refused before now fits and lands at index 0.
    release(3, 0, 14);
    EXPECT_TRUE(surfaces.take_pending().releases[0]);
}

TEST_F(PortTest, MenusAreBoundedAndNavigationStepsAccumulate) {
    // A menu needs 1 to 16 entries: 0 and 17 are refused, 16 is accepted below.
    EXPECT_FALSE(surfaces.show_menu(menu(5, 0)));
    EXPECT_FALSE(surfaces.show_menu(menu(5, 17)));
    EXPECT_FALSE(surfaces.navigate_menu(5, 1));  // nothing shown yet
    EXPECT_EQ(wakes(surfaces), 0u);
    EXPECT_TRUE(surfaces.show_menu(menu(5, 16)));
    NativeX11Pending shown = surfaces.take_pending();
    ASSERT_TRUE(shown.menu);
    EXPECT_EQ(shown.menu->kind, NativeX11Pending::MenuCommand::kShow);
    EXPECT_EQ(shown.menu->menu.request.items.size(), 16u);

    // Navigation is checked against the menu last shown, even after its record was taken. Here 3
    // is not a known step, and 6 is not the shown ticket.
    EXPECT_FALSE(surfaces.navigate_menu(5, 3));
    EXPECT_FALSE(surfaces.navigate_menu(6, 1));
    // Steps are folded into one record: 1 counts forward and 0 counts back. The first is kept
    // apart as first_step, and the rest are summed: +1 +1 -1 gives further_steps 1.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(surfaces.navigate_menu(5, 1));
    EXPECT_TRUE(surfaces.navigate_menu(5, 0));
    NativeX11Pending steps = surfaces.take_pending();
    ASSERT_TRUE(steps.menu);
    EXPECT_EQ(steps.menu->kind, NativeX11Pending::MenuCommand::kNavigate);
    EXPECT_EQ(steps.menu->first_step, 1);
    EXPECT_EQ(steps.menu->further_steps, 1);

    // Step 2 activates. The step after it still returns true but leaves no trace, so first_step
    // stays unset in the record.
    EXPECT_TRUE(surfaces.navigate_menu(5, 2));
    EXPECT_TRUE(surfaces.navigate_menu(5, 1));  // ignored after the activation
    NativeX11Pending activated = surfaces.take_pending();
    EXPECT_TRUE(activated.menu->activate);
    EXPECT_FALSE(activated.menu->first_step);

    // Closing forgets the shown ticket at once, before the record is taken, so navigation with 5
    // fails although the close is still pending.
    surfaces.close_menu(5);
    EXPECT_FALSE(surfaces.navigate_menu(5, 1));
    EXPECT_EQ(surfaces.take_pending().menu->kind, NativeX11Pending::MenuCommand::kClose);
}

TEST_F(PortTest, PanelLimits) {
    // Every case starts from a valid panel and changes what its name says. Limits are tested in
    // pairs, at the last accepted value and one above it.
    const struct Case {
        const char* name;
        std::function<void(Linux::NativePanelFrame&)> change;
        bool accepted;
    } cases[] = {
        {"plain", [](Linux::NativePanelFrame&) {}, true},
        {"no ticket", [](Linux::NativePanelFrame& p) { p.panel_generation = 0; }, false},
        {"no revision", [](Linux::NativePanelFrame& p) { p.panel_revision = 0; }, false},
        {"no open flag", [](Linux::NativePanelFrame& p) { p.alive = nullptr; }, false},
        {"512 items", [](Linux::NativePanelFrame& p) { p.items.resize(512); }, true},
        {"513 items", [](Linux::NativePanelFrame& p) { p.items.resize(513); }, false},
        {"65536 bytes", [](Linux::NativePanelFrame& p) { p.input_text.assign(65536, 'a'); }, true},
        {"65537 bytes", [](Linux::NativePanelFrame& p) { p.input_text.assign(65537, 'a'); }, false},
        {"long clipboard text",
         [](Linux::NativePanelFrame& p) {
             p.kind = Linux::PanelKind::kClipboard;
             // Both the clipboard kind and this switch are needed for the larger limit of 262144
             // bytes, four times the usual 65536. The next case leaves the switch out and fails at
             // 65537.
             p.input_multiline = true;
             p.input_text.assign(262144, 'a');
         },
         true},
        {"clipboard text without the long switch",
         [](Linux::NativePanelFrame& p) {
             p.kind = Linux::PanelKind::kClipboard;
             p.input_text.assign(65537, 'a');
         },
         false},
    };
    for (const Case& c : cases) {
        Linux::NativePanelFrame p = panel(9);
        c.change(p);
        // Kept to show that the caller's text is unchanged by the call, whether the panel was
        // accepted or refused.
        const Linux::NativePanelFrame before = p;
        EXPECT_EQ(surfaces.show_panel(p, {}), c.accepted) << c.name;
        EXPECT_EQ(wakes(surfaces), c.accepted ? 1u : 0u) << c.name;
        EXPECT_EQ(p.input_text, before.input_text) << c.name;
        (void)surfaces.take_pending();
    }
    // Ticket 0 names no panel, matching its refusal in show_panel, so closing it records nothing
    // and writes no wake.
    surfaces.close_panel(0);
    EXPECT_EQ(wakes(surfaces), 0u);
    surfaces.close_panel(9);
    EXPECT_EQ(surfaces.take_pending().panel->close_ticket, 9u);
}

TEST_F(PortTest, CopyAndPasteNeedTheShownOpenPanel) {
    Linux::NativePanelFrame shown = panel(9);
    ASSERT_TRUE(surfaces.show_panel(shown, {}));
    (void)surfaces.take_pending();
    (void)wakes(surfaces);
    // The panel's record and wake were drained above, so each case counts from zero; the port
    // still remembers panel 9 as shown. Text must be non-empty valid UTF-8 without NUL bytes, and
    // within the limit of the shown panel.
    const struct Case {
        const char* name;
        std::string text;
        std::uint64_t ticket;
        bool accepted;
    } cases[] = {
        {"plain", "复制", 9, true},
        {"empty", "", 9, false},
        {"too long for any panel", std::string(262145, 'a'), 9, false},
        {"too long for this panel", std::string(65537, 'a'), 9, false},
        {"NUL byte", std::string("a\0b", 3), 9, false},
        {"lone continuation byte", "a\x80", 9, false},
        {"another panel", "a", 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(surfaces.copy_text(c.text, c.ticket, 1, false), c.accepted) << c.name;
        EXPECT_EQ(wakes(surfaces), c.accepted ? 1u : 0u) << c.name;
        (void)surfaces.take_pending();
    }
    // Copy and paste each have one place of their own. A second request is refused until the first
    // is taken, but a pending copy does not hold up a paste.
    EXPECT_TRUE(surfaces.copy_text("a", 9, 1, true));
    EXPECT_FALSE(surfaces.copy_text("b", 9, 1, true));  // the first is still pending
    EXPECT_TRUE(surfaces.request_paste(9, 2));
    EXPECT_FALSE(surfaces.request_paste(9, 3));
    NativeX11Pending taken = surfaces.take_pending();
    EXPECT_EQ(taken.copy->text, "a");
    EXPECT_TRUE(taken.copy->offers_history);
    EXPECT_EQ(taken.paste->revision, 2u);
    // Clearing the shared flag closes the panel for the port without any call to it, so ticket 9
    // stops being accepted although it was the last one shown.
    shown.alive->store(false);
    EXPECT_FALSE(surfaces.copy_text("a", 9, 1, false));
    EXPECT_FALSE(surfaces.request_paste(9, 4));

    // For copying, the clipboard kind alone raises the limit: 65537 bytes pass here without
    // input_multiline, which show_panel demands for its own text.
    Linux::NativePanelFrame clipboard = panel(10, Linux::PanelKind::kClipboard);
    ASSERT_TRUE(surfaces.show_panel(clipboard, {}));
    EXPECT_TRUE(surfaces.copy_text(std::string(65537, 'a'), 10, 1, false));
}

TEST_F(PortTest, SelectionMotionsNeedAnIdAndBothFlags) {
    const auto flag = [] { return Linux::make_shared_flag(true); };
    EXPECT_FALSE(surfaces.start_selection_motion({0, {}, flag(), flag()}));
    EXPECT_FALSE(surfaces.start_selection_motion({1, {}, nullptr, flag()}));
    EXPECT_FALSE(surfaces.start_selection_motion({1, {}, flag(), nullptr}));
    EXPECT_EQ(wakes(surfaces), 0u);
    EXPECT_TRUE(surfaces.start_selection_motion({1, {}, flag(), flag()}));
    // A newer motion replaces the one still waiting, unlike a stage or a copy, where the older one
    // wins.
    EXPECT_TRUE(surfaces.start_selection_motion({2, {}, flag(), flag()}));
    EXPECT_EQ(surfaces.take_pending().motion->id, 2u);
}

TEST_F(PortTest, HelpersAreRefusedWithoutASettingsProgram) {
    // The port was built with default options, which name no settings program. Both helpers are
    // refused before anything is recorded.
    EXPECT_FALSE(surfaces.open_settings_page(1));
    EXPECT_FALSE(surfaces.start_screenshot());
    EXPECT_EQ(wakes(surfaces), 0u);
}

TEST_F(PortTest, SlotsThatTestStoppingRefuseAfterStop) {
    // Any wake that stop itself writes is drained next, so the counts below belong to the calls
    // that follow.
    surfaces.stop();
    (void)wakes(surfaces);
    EXPECT_FALSE(surfaces.start());
    EXPECT_FALSE(surfaces.stage(publication(1), frame(1), true, {}));
    EXPECT_FALSE(surfaces.show_menu(menu(1, 1)));
    EXPECT_FALSE(surfaces.show_panel(panel(1), {}));
    EXPECT_FALSE(surfaces.start_selection_motion(
        {1, {}, Linux::make_shared_flag(true), Linux::make_shared_flag(true)}));
    EXPECT_EQ(wakes(surfaces), 0u);
    // These still record and wake; the records are dropped later.
    surfaces.retire(1, 2, 3, false);
    surfaces.close_menu(1);
    surfaces.close_panel(1);
    surfaces.wake();
    // One wake each for retire, close_menu, close_panel and wake; the refused calls above added
    // none.
    EXPECT_EQ(wakes(surfaces), 4u);
    surfaces.stop();
}

// An interrupt with a chosen id; `blocked` keeps a request armed on it.
struct Interrupt {
    std::shared_ptr<NativeXcbInterrupt> interrupt;
    // Holding the guard is what makes a request count as waiting, and so gives the watchdog a
    // deadline. It is declared after `interrupt` and is therefore destroyed before it.
    std::optional<NativeXcbInterrupt::Guard> blocked;
    Interrupt(NativeXcbIoWatchdog& watchdog, std::uint64_t id, bool waiting)
        : interrupt(std::make_shared<NativeXcbInterrupt>(-1, id, 1000, nullptr)) {
        if (waiting) blocked.emplace(interrupt);
        watchdog.watch(interrupt);
    }
};

TEST_F(PortTest, RetireAndReleaseBreakOnlyTheirOwnConnection) {
    // Retire names two connections, here 7 and 8, and breaks them when its last argument is true,
    // even if nothing waits. A release names connection 3 and breaks it just while a request waits
    // on it. Stop breaks the watched connection whatever its id.
    const struct Case {
        const char* name;
        std::uint64_t id;
        bool waiting;
        std::function<void(NativeX11Surfaces&)> call;
        bool fired;
    } cases[] = {
        {"retire names the candidate's connection", 7, false,
         [](NativeX11Surfaces& s) { s.retire(1, 7, 8, true); }, true},
        {"retire names the toolbar's connection", 8, false,
         [](NativeX11Surfaces& s) { s.retire(1, 7, 8, true); }, true},
        {"retire without interrupt", 7, true,
         [](NativeX11Surfaces& s) { s.retire(1, 7, 8, false); }, false},
        {"retire for another connection", 9, true,
         [](NativeX11Surfaces& s) { s.retire(1, 7, 8, true); }, false},
        {"release while a request waits", 3, true,
         [](NativeX11Surfaces& s) {
             s.update_placement({1, 0, {10, 1, 3, 0}});
         },
         true},
        {"release while nothing waits", 3, false,
         [](NativeX11Surfaces& s) {
             s.update_placement({1, 0, {10, 1, 3, 0}});
         },
         false},
        {"release on another connection", 4, true,
         [](NativeX11Surfaces& s) {
             s.update_placement({1, 0, {10, 1, 3, 0}});
         },
         false},
        {"stop", 5, false, [](NativeX11Surfaces& s) { s.stop(); }, true},
    };
    for (const Case& c : cases) {
        // A new port for each case, since a stop or a fired interrupt would otherwise carry over
        // into the next one.
        NativeX11Surfaces fresh{store, [](NativeSkinBackendEvent) { return true; }};
        Interrupt interrupt(*fresh.watchdog(), c.id, c.waiting);
        c.call(fresh);
        EXPECT_EQ(interrupt.interrupt->interrupted(), c.fired) << c.name;
        // A deadline exists while a request is armed and not yet broken. With retire without
        // interrupt it remains; once the interrupt fires it is gone, although the guard is still
        // held.
        EXPECT_EQ(fresh.next_deadline().has_value(), c.waiting && !c.fired) << c.name;
    }
}

TEST_F(PortTest, DeadlinesReachTheWatchdog) {
    Interrupt interrupt(*surfaces.watchdog(), 1, true);
    const std::optional<std::uint64_t> deadline = surfaces.next_deadline();
    ASSERT_TRUE(deadline);
    // The deadline itself counts as expired: one unit earlier nothing fires, at the exact value
    // the interrupt does.
    surfaces.expire_deadlines(*deadline - 1);
    EXPECT_FALSE(interrupt.interrupt->interrupted());
    surfaces.expire_deadlines(*deadline);
    EXPECT_TRUE(interrupt.interrupt->interrupted());
}

TEST(X11SurfacesLife, StartAndStopInAnyOrder) {
    Linux::HostSkinPublicationStore store;
    {
        NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
        // Stop is allowed before any start and may be repeated, but it is final: a later start
        // returns false.
        surfaces.stop();
        surfaces.stop();
        EXPECT_FALSE(surfaces.start());
    }
    {
        NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
        EXPECT_TRUE(surfaces.start());
        // Starting a running port is not an error and returns true again.
        EXPECT_TRUE(surfaces.start());
        surfaces.present(frame(1), true, {}, 1);
        surfaces.stop();
        EXPECT_FALSE(surfaces.start());
        surfaces.stop();
    }
    {
        NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
        EXPECT_TRUE(surfaces.start());  // the destructor stops and joins it
    }
}

TEST(X11SurfacesLife, AFailedConstructionLeavesNoDescriptorOpen) {
    Linux::HostSkinPublicationStore store;
    // Measured after the store exists, so that nothing the store may hold open counts as a
    // difference.
    const int before = open_descriptors();
    NativeX11Surfaces::Options zero;
    zero.io_deadline_ms = 0;
    EXPECT_THROW(NativeX11Surfaces(
                     store, [](NativeSkinBackendEvent) { return true; }, zero),
                 std::invalid_argument);
    // A constructor that throws does not get its destructor run, so whatever it had opened must be
    // closed by the members already built.
    EXPECT_EQ(open_descriptors(), before);

    // The launcher refuses a thread that lets SIGCHLD through.
    bool threw = false;
    // The signal mask belongs to a thread, so the change is made on a separate one and leaves the
    // test runner's mask alone. SIGCHLD is unblocked explicitly because a new thread inherits the
    // mask of its creator.
    std::thread constructing([&] {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_UNBLOCK, &chld, nullptr);
        NativeX11Surfaces::Options with_launcher;
        with_launcher.settings_program = "/bin/true";
        try {
            NativeX11Surfaces surfaces(
                store, [](NativeSkinBackendEvent) { return true; }, with_launcher);
        } catch (const std::invalid_argument&) {
            // Caught inside the thread, since an exception leaving it would end the process. The
            // plain bool can be read after the join.
            threw = true;
        }
    });
    constructing.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(X11SurfacesLife, TheThreadServesHelperRequests) {
    Linux::HostSkinPublicationStore store;
    // Built on the helper thread, where SIGCHLD is blocked as the launcher demands, but kept here
    // so that it outlives that thread.
    std::optional<NativeX11Surfaces> surfaces;
    std::thread constructing([&] {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &chld, nullptr);
        NativeX11Surfaces::Options with_launcher;
        with_launcher.settings_program = "/bin/true";
        surfaces.emplace(
            store, [](NativeSkinBackendEvent) { return true; }, with_launcher);
    });
    constructing.join();
    ASSERT_TRUE(surfaces);
    // Accepted before start: the request waits in its one place until the thread runs, which is
    // why page 1 is refused.
    EXPECT_TRUE(surfaces->open_settings_page(0));
    EXPECT_FALSE(surfaces->open_settings_page(1));  // the first is still pending
    EXPECT_TRUE(surfaces->start());
    // Once the thread took the request a new one is accepted.
    bool accepted = false;
    // Polls because the moment of the take is not known: up to 2000 tries with a pause of 1 ms, so
    // about two seconds before the test fails.
    for (int i = 0; i < 2000 && !accepted; ++i) {
        accepted = surfaces->open_settings_page(1);
        if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(accepted);
    surfaces->stop();
}

}  // namespace
}  // namespace Tesselink::X11

namespace Tesselink::X11 {
namespace {

// The caller's thread calls the slots at full speed while a second thread takes the
// records over as the X thread does; no record is seen twice or half, and the last
// present is the one that arrives. Run under ThreadSanitizer in CI.
TEST(X11SurfacesConcurrency, TheLastPresentArrives) {
    Linux::HostSkinPublicationStore store;
    NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
    constexpr std::uint64_t kPresents = 10000;
    std::atomic<bool> done{false};
    // This and `ordered` need no atomics: the taker alone touches them while it runs, and the test
    // reads them after the join.
    std::uint64_t last_seen = 0;
    bool ordered = true;
    std::thread taker([&] {
        const auto take = [&] {
            NativeX11Pending taken = surfaces.take_pending();
            if (!taken.present) return;
            // Presents may be skipped, as a newer one replaces the waiting one, but an equal or
            // lower revision would mean a record seen twice or out of order.
            if (taken.present->revision <= last_seen) ordered = false;
            last_seen = taken.present->revision;
        };
        while (!done.load()) take();
        // The last present may be recorded after the loop's final take and before `done` is seen,
        // so one more take is needed to collect it.
        take();
    });
    // Shown before the loop because copy_text with ticket 3 needs an open panel. Many of those
    // copies are still refused while an earlier one waits, so their result is ignored.
    Linux::NativePanelFrame shown = panel(3);
    ASSERT_TRUE(surfaces.show_panel(shown, {}));
    for (std::uint64_t revision = 1; revision <= kPresents; ++revision) {
        surfaces.present(frame(revision), true, {}, revision);
        surfaces.update_placement({revision, 0, {revision, 1, 1, 0}});
        (void)surfaces.show_menu(menu(revision, 1));
        (void)surfaces.navigate_menu(revision, 1);
        (void)surfaces.copy_text("x", 3, revision, false);
        surfaces.retire(revision, 1, 2, true);
    }
    // Set after the last present, so a taker that sees it finds that present already recorded.
    done.store(true);
    taker.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last_seen, kPresents);
}

// The same with the backend's own thread running: slots, start and stop race it.
TEST(X11SurfacesConcurrency, SlotsRaceTheRunningThread) {
    Linux::HostSkinPublicationStore store;
    NativeX11Surfaces surfaces{store, [](NativeSkinBackendEvent) { return true; }};
    ASSERT_TRUE(surfaces.start());
    for (std::uint64_t revision = 1; revision <= 5000; ++revision) {
        surfaces.present(frame(revision), true, {}, revision);
        (void)surfaces.stage(publication(revision), frame(revision), true, {});
        surfaces.close_panel(revision);
        (void)surfaces.next_deadline();
    }
    surfaces.stop();
    EXPECT_FALSE(surfaces.start());
}

}  // namespace
}  // namespace Tesselink::X11
