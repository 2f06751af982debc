// The backend among the other clients of a real desktop: the pointer on another
// screen of the display, windows destroyed by someone else, a work area that
// shrinks, a settings program that loses the focus, desktop settings that change
// while the pair is on screen, and a turn or a display that fails with requests
// taken, menus and panels open.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "display/x11/tests/x11_present_fixture.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xsettings_manager_double.h"

namespace Tesselink::X11::PresentTesting {
namespace {

using Kind = NativeSkinBackendEvent::Kind;

class X11Desktop : public X11Present {
protected:
    // A started backend showing a "nihao" publication of generation 1.
    void show_first(const Linux::NativeInputFrame& frame = nihao_frame(1)) {
        ASSERT_NO_FATAL_FAILURE(begin());
        first_ = publication_for(1, 11, frame);
        ASSERT_NO_FATAL_FAILURE(stage(first_));
        ASSERT_NO_FATAL_FAILURE(swap_in(first_));
    }
    // Presents `frame` and waits until both roles report it.
    void type(const Linux::NativeInputFrame& frame, bool activated = true) {
        const std::size_t from = seen();
        backend_->present(frame, activated, {}, frame.revision.value());
        ASSERT_TRUE(wait_event(from, [&](const NativeSkinBackendEvent& e) {
            return e.kind == Kind::kApplied && e.role == 1 && e.anchor.revision == frame.revision;
        }));
    }
    // Every request before it has been served once a refused menu comes back.
    void settle() {
        const std::uint64_t ticket = ++barrier_;
        const std::size_t from = seen();
        ASSERT_TRUE(backend_->show_menu(menu(ticket)));
        ASSERT_TRUE(wait_event(from, [&](const NativeSkinBackendEvent& e) {
            return e.kind == Kind::kMenuResult && e.menu_ticket == ticket;
        }));
    }
    xcb_window_t root(int screen) const {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(probe_));
        for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
        return it.data->root;
    }
    // Moves the pointer to (x, y) of `screen`'s root, once the server has done it.
    void warp(int screen, std::int16_t x, std::int16_t y) {
        xcb_warp_pointer(probe_, XCB_NONE, root(screen), 0, 0, 0, 0, x, y);
        std::free(xcb_get_input_focus_reply(probe_, xcb_get_input_focus(probe_), nullptr));
    }
    // Panel events of `code` for the panel `ticket` after `from`.
    std::vector<Linux::NativePanelEvent> panel_events(std::size_t from, std::uint32_t code,
                                                      std::uint64_t ticket) {
        std::vector<Linux::NativePanelEvent> found;
        const Events events = recorder_.events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == Kind::kPanel && events[i].panel.kind == code &&
                events[i].panel.panel_generation == ticket)
                found.push_back(events[i].panel);
        return found;
    }
    std::size_t menu_results(std::size_t from, std::uint64_t ticket) {
        std::size_t count = 0;
        const Events events = recorder_.events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == Kind::kMenuResult && events[i].menu_ticket == ticket) ++count;
        return count;
    }
    // Opens panel `ticket` for the shown frame of `made` and waits for its window.
    void open_panel(const std::shared_ptr<Linux::HostSkinPublication>& made, std::uint64_t ticket) {
        Linux::NativePanelFrame frame = panel(ticket);
        frame.kind = Linux::PanelKind::kSymbols;
        ASSERT_TRUE(backend_->show_panel(
            frame, Linux::compose_frame_anchor(*made->presentation, made->frame)));
        ASSERT_TRUE(eventually([&] { return shown("Tesselink Native Panel").has_value(); }));
    }
    // Opens menu `ticket` on the shown toolbar of `made` and waits for its window.
    void open_menu(const std::shared_ptr<Linux::HostSkinPublication>& made, std::uint64_t ticket) {
        const auto toolbar = recorder_.next(0, surface(Kind::kApplied, made->generation, 1));
        ASSERT_TRUE(toolbar);
        Linux::NativeMenuFrame asked = menu(ticket);
        asked.intent.role = 1;
        asked.intent.ticket = toolbar->ticket;
        asked.intent.anchor = toolbar->anchor;
        asked.intent.anchor.serial = made->presentation->serial;
        asked.alive = Linux::make_shared_flag(true);
        for (std::size_t i = 0; i < asked.request.items.size(); ++i) {
            asked.request.items[i].label = L"菜单项";
            asked.request.items[i].command = i + 1;
        }
        asked.request.x = 1700;
        asked.request.y = 1000;
        ASSERT_TRUE(backend_->show_menu(std::move(asked)));
        ASSERT_TRUE(eventually([&] { return shown("Tesselink Native Menu").has_value(); }));
    }
    Peers::XClientDouble& client() {
        if (!client_) {
            client_ = std::make_unique<Peers::XClientDouble>();
            EXPECT_TRUE(client_->start(TESSELINK_X_CLIENT_DOUBLE));
        }
        return *client_;
    }
    // Puts the X thread to sleep until the next port call, then has the controller
    // hold it in that turn's first delivery until release_turn(), and fail on the
    // first event after it that `fails` accepts, which fails the turn.
    void hold_next_turn(std::function<bool(const NativeSkinBackendEvent&)> fails) {
        // A refused event keeps the X thread asleep until the next port call.
        const int calls = recorder_.calls();
        recorder_.refuse(2);
        ASSERT_TRUE(backend_->show_menu(menu(++barrier_)));
        ASSERT_TRUE(eventually([&] { return recorder_.calls() == calls + 2; }));
        recorder_.intercept([this, fails = std::move(fails)](const NativeSkinBackendEvent& event) {
            std::unique_lock lock(hold_mutex_);
            if (!entered_) {
                entered_ = true;
                hold_changed_.notify_all();
                hold_changed_.wait(lock, [&] { return !held_; });
                return;
            }
            if (!failed_ && fails(event)) {
                failed_ = true;
                throw std::runtime_error("the controller failed");
            }
        });
    }
    void wait_until_held() {
        std::unique_lock lock(hold_mutex_);
        ASSERT_TRUE(hold_changed_.wait_for(lock, kPatience, [&] { return entered_; }));
    }
    void release_turn() {
        {
            std::lock_guard lock(hold_mutex_);
            held_ = false;
        }
        hold_changed_.notify_all();
    }
    bool turn_failed() {
        std::lock_guard lock(hold_mutex_);
        return failed_;
    }

    std::mutex hold_mutex_;
    std::condition_variable hold_changed_;
    bool held_ = true;
    bool entered_ = false;
    bool failed_ = false;
    std::shared_ptr<Linux::HostSkinPublication> first_;
    std::uint64_t barrier_ = 1000;
    std::unique_ptr<Peers::XClientDouble> client_;
};

// Zaphod-style: two screens on one display, the backend on screen 0.
class X11TwoScreens : public X11Desktop {
protected:
    Peers::XvfbServer::Options server_options() override {
        Peers::XvfbServer::Options server = X11Desktop::server_options();
        server.extra = {"-screen", "1", "800x600x24"};
        return server;
    }
};

TEST_F(X11TwoScreens, ThePointerOnTheOtherScreenPlacesAtTheFallbackWithoutReconnecting) {
    Linux::NativeInputFrame frame = nihao_frame(1);
    frame.caret_anchor = {};  // no caret: the window would open at the pointer
    warp(1, 400, 300);
    ASSERT_NO_FATAL_FAILURE(show_first(frame));
    for (std::uint64_t revision = 2; revision < 6; ++revision) {
        SCOPED_TRACE(revision);
        // Each revision is a new frame sequence: the pointer is asked again.
        frame.revision = Linux::NativeRevision::from_value(revision);
        ASSERT_NO_FATAL_FAILURE(type(frame));
    }
    const auto counters = backend_->counters();
    EXPECT_EQ(counters.setups, 1u);
    EXPECT_EQ(counters.connect_attempts, 1u);
    // Placed as for a point at the root's origin, on the first monitor.
    const auto candidate = shown(kCandidateTitle);
    ASSERT_TRUE(candidate);
    const auto [x, y] = Linux::unpack_toolbar_position(
        first_->presentation->place_toolbar({candidate->width, candidate->height, 0, 0}, 0, 0, 0,
                                            first_->surfaces.candidate.scale, {0, 0, 1920, 1080}));
    EXPECT_EQ(candidate->x, x);
    EXPECT_EQ(candidate->y, y);
    EXPECT_EQ(display().candidate_target.key, first_->surfaces.candidate.key);
    // Back on this screen the next sequence opens at the pointer again.
    warp(0, 900, 500);
    frame.revision = Linux::NativeRevision::from_value(9);
    ASSERT_NO_FATAL_FAILURE(type(frame));
    const auto moved = shown(kCandidateTitle);
    ASSERT_TRUE(moved);
    EXPECT_LE(std::abs(moved->x - 900), 64);
    EXPECT_EQ(backend_->counters().setups, 1u);
}

TEST_F(X11Desktop, AWindowAnotherClientDestroysComesBackWithTheNextPublication) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    struct Case {
        const char* name;
        const char* title;
        std::uint32_t role;
    };
    const Case cases[] = {{"the toolbar", kToolbarTitle, 1},
                          {"the candidate window", kCandidateTitle, 0}};
    std::uint64_t generation = 1;
    std::uint64_t revision = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto victim = shown(c.title);
        ASSERT_TRUE(victim);
        const NativeSkinBackendEvent before = display();
        const std::size_t from = seen();
        ASSERT_EQ(client().command("destroy " + std::to_string(victim->id)), "ok");
        // The current publication's role failed: a new serial for it, so that the
        // controller prepares a publication with a new window.
        const auto failed = wait_event(from, surface(Kind::kFailed, generation, c.role));
        ASSERT_TRUE(failed);
        EXPECT_FALSE(Linux::flag_set(failed->resource));
        const auto announced = wait_event(from, is_display);
        ASSERT_TRUE(announced);
        const Linux::NativeSurfaceTarget& was =
            c.role == 0 ? before.candidate_target : before.toolbar_target;
        const Linux::NativeSurfaceTarget& now =
            c.role == 0 ? announced->candidate_target : announced->toolbar_target;
        EXPECT_EQ(now.revision, was.revision + 1);
        // Typing goes on meanwhile with the window that is left.
        const std::size_t typed = seen();
        const Linux::NativeInputFrame frame = nihao_frame(revision++);
        backend_->present(frame, true, {}, frame.revision.value());
        ASSERT_TRUE(wait_event(typed, surface(Kind::kApplied, generation, 1 - c.role)));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_TRUE(windows(c.title).empty());
        // What the controller does next: a publication for the new display.
        ++generation;
        const auto next = publication_for(generation, 10 * generation, nihao_frame(revision++));
        ASSERT_NO_FATAL_FAILURE(stage(next));
        ASSERT_NO_FATAL_FAILURE(swap_in(next));
        EXPECT_TRUE(shown(kCandidateTitle));
        EXPECT_TRUE(shown(kToolbarTitle));
        EXPECT_EQ(backend_->counters().setups, 1u);
    }
}

TEST_F(X11Desktop, AStagedWindowAnotherClientDestroysFailsTheStage) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const auto next = publication_for(2, 22, nihao_frame(2));
    ASSERT_NO_FATAL_FAILURE(stage(next));
    std::optional<ShownWindow> staged_toolbar;
    for (const ShownWindow& window : windows(kToolbarTitle))
        if (!window.mapped) staged_toolbar = window;
    ASSERT_TRUE(staged_toolbar);
    const std::size_t from = seen();
    ASSERT_EQ(client().command("destroy " + std::to_string(staged_toolbar->id)), "ok");
    // Not current: the stage fails and its pair is released, the shown pair stays.
    const auto retired = wait_event(from, [](const NativeSkinBackendEvent& e) {
        return e.kind == Kind::kRetired && e.token == 22;
    });
    ASSERT_TRUE(retired);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    const Events events = recorder_.events();
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].generation == 2) found.emplace_back(events[i].kind, events[i].role);
    EXPECT_EQ(found,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                  {Kind::kFailed, 1}, {Kind::kSurfaceReleased, 0}, {Kind::kSurfaceReleased, 1}}));
    EXPECT_TRUE(shown(kCandidateTitle));
    EXPECT_TRUE(shown(kToolbarTitle));
}

TEST_F(X11Desktop, TheToolbarFollowsTheWorkAreaWithoutAKey) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    const auto toolbar = shown(kToolbarTitle);
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->y, 1080 - toolbar->height - 16);
    struct Step {
        const char* name;
        const char* property;
        const char* values;
        std::int32_t bottom;  // of the work area the toolbar moves into
    };
    const Step steps[] = {
        {"a panel takes 120 pixels off the bottom", "_NET_WORKAREA",
         "0, 0, 1920, 960, 0, 0, 1920, 900", 960},
        {"the second desktop, with less room", "_NET_CURRENT_DESKTOP", "1", 900},
        {"back to the first", "_NET_CURRENT_DESKTOP", "0", 960},
    };
    ASSERT_NO_FATAL_FAILURE(set_root_cardinals("_NET_CURRENT_DESKTOP", "0"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(set_root_cardinals(step.property, step.values));
        ASSERT_TRUE(eventually([&] {
            const auto moved = shown(kToolbarTitle);
            return moved && moved->y == step.bottom - moved->height;
        }));
    }
}

TEST_F(X11Desktop, AToolbarKeptForTheSettingsProgramGoesWhenItLosesTheFocus) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    struct Case {
        const char* name;
        const char* ends;  // what the client double does to the settings window
    };
    const Case cases[] = {{"the focus moves to the root", "focus"}, {"the window goes", "destroy"}};
    std::uint64_t revision = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = client().command("window 0 0 400 300");
        ASSERT_TRUE(answer && answer->rfind("window ", 0) == 0);
        const std::string settings = answer->substr(7);
        ASSERT_EQ(
            client().command("number " + settings + " _TESSELINK_SETTINGS_WINDOW CARDINAL 32 1"),
            "ok");
        ASSERT_EQ(client().command("focus " + settings), "ok");
        // A frame that does not ask for the toolbar: the settings program keeps it.
        const std::size_t from = seen();
        const Linux::NativeInputFrame frame = nihao_frame(revision++);
        backend_->present(frame, false, {}, frame.revision.value());
        const auto kept = wait_event(from, surface(Kind::kApplied, 1, 1));
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->hidden);
        ASSERT_TRUE(shown(kToolbarTitle));
        const std::string end = std::string(c.ends) == "focus" ? "focus " + std::to_string(root(0))
                                                               : "destroy " + settings;
        const std::size_t ending = seen();
        ASSERT_EQ(client().command(end), "ok");
        const auto hidden = wait_event(ending, surface(Kind::kApplied, 1, 1));
        ASSERT_TRUE(hidden);
        EXPECT_TRUE(hidden->hidden);
        EXPECT_FALSE(shown(kToolbarTitle));
        // The next frame asking for it shows it again.
        ASSERT_NO_FATAL_FAILURE(type(nihao_frame(revision++)));
        ASSERT_TRUE(shown(kToolbarTitle));
    }
}

TEST_F(X11Desktop, TurningAnimationsOffRedrawsTheShownPair) {
    Peers::XSettingsManagerDouble manager;
    ASSERT_TRUE(
        manager.start(Peers::XSettingsWriter().integer("Gtk/EnableAnimations", 1).bytes(), 0));
    ASSERT_NO_FATAL_FAILURE(show_first());
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::size_t from = seen();
    ASSERT_TRUE(
        manager.set_settings(Peers::XSettingsWriter().integer("Gtk/EnableAnimations", 0).bytes()));
    const auto redrawn = wait_event(from, surface(Kind::kApplied, 1, 0));
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->anchor.revision, first_->frame.revision);
    EXPECT_TRUE(shown(kCandidateTitle));
}

TEST_F(X11Desktop, ATurnThatFailsAnswersEveryRequestItHadTaken) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // A panel, a copy, a paste and a frame arrive while the thread is held: the
    // next turn takes all four at once, and fails on the frame's first report.
    ASSERT_NO_FATAL_FAILURE(hold_next_turn(
        [](const NativeSkinBackendEvent& event) { return event.kind == Kind::kApplied; }));
    const std::size_t from = seen();
    constexpr std::uint64_t kPanel = 9;
    Linux::NativePanelFrame frame = panel(kPanel);
    frame.kind = Linux::PanelKind::kSymbols;
    ASSERT_TRUE(backend_->show_panel(
        frame, Linux::compose_frame_anchor(*first_->presentation, first_->frame)));
    ASSERT_NO_FATAL_FAILURE(wait_until_held());
    ASSERT_TRUE(backend_->copy_text("你好", kPanel, 3, false));
    ASSERT_TRUE(backend_->request_paste(kPanel, 3));
    const Linux::NativeInputFrame typed = nihao_frame(2);
    backend_->present(typed, true, {}, typed.revision.value());
    release_turn();

    // The display is set up again, and everything before it was delivered.
    ASSERT_TRUE(eventually([&] { return backend_->counters().setups == 2; }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(turn_failed());
    using Linux::NativePanelEvent;
    const auto copied = panel_events(from, NativePanelEvent::kCopyFinished, kPanel);
    const auto pasted = panel_events(from, NativePanelEvent::kPasteFinished, kPanel);
    const auto closed = panel_events(from, NativePanelEvent::kCloseRequest, kPanel);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].value, 0u);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0].value, 0u);
    EXPECT_EQ(closed.size(), 1u);
    // The frame's pair is reported lost, each role once.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lost;
    const Events events = recorder_.events();
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].generation == 1 &&
            (events[i].kind == Kind::kFailed || events[i].kind == Kind::kSurfaceReleased))
            lost.emplace_back(events[i].kind, events[i].role);
    EXPECT_EQ(lost,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{Kind::kFailed, 0},
                                                                    {Kind::kFailed, 1},
                                                                    {Kind::kSurfaceReleased, 0},
                                                                    {Kind::kSurfaceReleased, 1}}));
    // The panel is gone: nothing is copied from it any more.
    EXPECT_FALSE(backend_->copy_text("你好", kPanel, 3, false));
}

TEST_F(X11Desktop, AStageATurnFailsBeforeApplyingIsAnsweredAsFailed) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    // A caret at scale 2 moves the candidate part of the display state: the turn
    // fails on that display event, after it took the stage and before applying it.
    ASSERT_NO_FATAL_FAILURE(hold_next_turn(is_display));
    const auto next = publication_for(2, 22, nihao_frame(2));
    Linux::NativeInputFrame scaled = nihao_frame(3);
    scaled.caret_anchor = {150, 200, 151, 210, 2.0, 1, 0, 1, 1};
    const std::size_t from = seen();
    backend_->present(scaled, true, {}, scaled.revision.value());
    ASSERT_NO_FATAL_FAILURE(wait_until_held());
    ASSERT_TRUE(backend_->stage(next, next->frame, true, {}));
    release_turn();
    ASSERT_TRUE(eventually([&] { return backend_->counters().setups == 2; }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(turn_failed());
    std::vector<std::tuple<std::uint32_t, std::uint32_t>> staged;
    const Events events = recorder_.events();
    for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].generation == 2 || events[i].token == 22)
            staged.emplace_back(events[i].kind, events[i].role);
    EXPECT_EQ(staged, (std::vector<std::tuple<std::uint32_t, std::uint32_t>>{{Kind::kFailed, 0}}));
}

TEST_F(X11Desktop, ALostDisplayAnswersTheOpenMenuAndTheOpenPanel) {
    ASSERT_NO_FATAL_FAILURE(show_first());
    struct Case {
        const char* name;
        bool menu;
    };
    const Case cases[] = {{"an open menu", true}, {"an open panel", false}};
    std::shared_ptr<Linux::HostSkinPublication> made = first_;
    std::uint64_t generation = 1;
    std::uint64_t ticket = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++ticket;
        if (c.menu) {
            ASSERT_NO_FATAL_FAILURE(open_menu(made, ticket));
        } else {
            ASSERT_NO_FATAL_FAILURE(open_panel(made, ticket));
        }
        const std::size_t from = seen();
        const std::uint64_t setups = backend_->counters().setups;
        server_.kill();
        ASSERT_TRUE(eventually([&] { return !backend_->counters().connected; }));
        // Back on a new server, whose first turns have delivered every answer.
        ASSERT_TRUE(server_.restart());
        ASSERT_TRUE(eventually([&] { return backend_->counters().setups == setups + 1; }));
        ASSERT_NO_FATAL_FAILURE(settle());
        if (c.menu) {
            EXPECT_EQ(menu_results(from, ticket), 1u);
            EXPECT_FALSE(backend_->navigate_menu(ticket, Linux::MenuNavigation::kNext));
        } else {
            EXPECT_EQ(panel_events(from, Linux::NativePanelEvent::kCloseRequest, ticket).size(),
                      1u);
            EXPECT_FALSE(backend_->request_paste(ticket, 3));
        }
        // What the controller does next: its skin for the new display.
        screen_.close();
        ASSERT_TRUE(screen_.open());
        probe_ = screen_.connection();
        ++generation;
        made = publication_for(generation, 10 * generation, nihao_frame(generation));
        ASSERT_NO_FATAL_FAILURE(stage(made));
        ASSERT_NO_FATAL_FAILURE(swap_in(made));
    }
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting
