/*
 * Drives Game::advance step by step and checks how the journey moves on: walking, monsters,
 * delays, notices, popups, clouds and the bird. A test builds a PlayRig, usually calls quiet,
 * writes its starting state straight into the game, then feeds it steps in milliseconds and
 * compares clocks, positions and recorded events. Random choices are scripted with between, which
 * takes a range and the value to return, and have to be scripted before the step that draws them.
 * A walk budget of -1 means walking without limit, 0 means standing.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/tests/support/play_rig.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;
using Testing::PlayRig;
using Testing::PlayRigOptions;

const std::vector<Event> kRefresh = {Event::Refresh};
const std::vector<Event> kChangedRefresh = {Event::Changed, Event::Refresh};

// A step below one millisecond is dropped whole, and one above a second is cut, so 5000 moves the
// clocks by 1000. The walking clock, the game clock and the cloud countdown must all use the
// shortened time, or a late tick would put them out of step with one another.
TEST(Journey, StepsBelowOneMillisecondDoNothingAndLongStepsActAsOneSecond) {
    struct Case {
        const char* name;
        std::int32_t dt;
        std::int64_t walked;
        std::vector<Event> events;
    };
    const Case cases[] = {{"zero", 0, 0, {}},
                          {"negative", -40, 0, {}},
                          {"one", 1, 1, kRefresh},
                          {"five seconds", 5000, 1000, kRefresh}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.state().journey.walk_budget_ms = -1;
        rig.game->advance(c.dt);
        EXPECT_EQ(rig.state().journey.journey_clock_ms, c.walked);
        EXPECT_EQ(rig.state().journey.play_ms, c.walked);
        // The rig starts this countdown at 1000000000, far beyond the reach of the steps, so what
        // is missing from it is the time the step really counted.
        EXPECT_EQ(rig.game->cloud_countdown_ms(), 1000000000 - c.walked);
        EXPECT_EQ(rig.events, c.events);
    }
}

// A step asks for a repaint only when it moved something the game draws, so
// that a party standing still costs no painting.
TEST(Journey, AStepAsksForARepaintOnlyWhenSomethingDrawnMoved) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> setup;
        int refreshes;  // over 60 steps of 33 ms; -1: some, but fewer than steps
    };
    const Case cases[] = {
        {"standing still", [](PlayRig&) {}, 0},
        {"standing before a blocking monster", [](PlayRig& r) { r.block(1000); }, 0},
        {"a perched bird",
         [](PlayRig& r) {
             r.state().journey.bird_phase = "perched";
             r.state().journey.bird_x = 500;
             // The 60 steps add up to 1980 ms, far less than this perch time, so the bird stays. A
             // perch time that merely runs down must not cause a repaint.
             r.state().journey.bird_perch_ms = 1000000000;
         },
         0},
        {"walking", [](PlayRig& r) { r.state().journey.walk_budget_ms = -1; }, 60},
        // A cloud counts as moved once it crossed two units or a 16th of its
        // opacity: fading in over 2160 ms, on 19 of the 60 steps; fully shown,
        // drifting two units in 300 ms, on 6.
        {"a cloud fading in",
         [](PlayRig& r) {
             // In 1980 ms the fade crosses a 16th every 135 ms, 14 times, and the drift crosses
             // two units every 300 ms, 6 times. Both fall into step 37, at 1200 and 1215 ms, so 14
             // + 6 - 1 gives 19 repaints.
             r.state().journey.clouds = {{100, 10, 0}};
         },
         19},
        {"a drifting cloud",
         [](PlayRig& r) {
             // An age of 6000 is past the fade of 2160 ms, so just the drift counts: 1980 / 300
             // gives 6 full crossings.
             r.state().journey.clouds = {{100, 10, 6000}};
         },
         6},
        {"a cloud appearing",
         [](PlayRig& r) {
             // The countdown ends in step 31, as 31 * 33 is 1023. Until then nothing is drawn, and
             // afterwards the new cloud moves, so neither 0 nor 60 repaints would be right.
             r.state().journey.cloud_countdown_ms = 1000;
             r.between(40, 1080, 500);
         },
         -1},
        {"a floating hit",
         [](PlayRig& r) {
             Game::Popup popup;
             popup.text = "7";
             // The popup has to outlast the 1980 ms of the test, since its end would leave later
             // steps with nothing to move.
             popup.duration_ms = 1000000000;
             r.state().battle.popups.push_back(popup);
         },
         60},
        {"an attack animation",
         [](PlayRig& r) {
             r.state().battle.attack_animations["rabbitTraveler"] = {0, 10000};
         },
         60},
        {"a bird flying in",
         [](PlayRig& r) {
             r.state().journey.bird_phase = "inbound";
             r.state().journey.bird_start_x = 400;
             r.state().journey.bird_target_x = 600;
             r.state().journey.bird_flight_ms = 100000;
         },
         60},
        // The shake lasts 120 ms: the four steps that end it move the drawing.
        {"the shake of a hit", [](PlayRig& r) { r.state().battle.hit_flash_ms = 120; }, 4},
        {"a lead standing on a two-frame sprite",
         [](PlayRig& r) {
             // The lead does not walk, but its sprite now has two frames. Repaints are due when
             // the frame changes and not in the steps between.
             r.state().content["characters"]["rabbitTraveler"]["sprites"]["stand"] =
                 "characters/animated-walk.png";
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        c.setup(rig);
        // Events raised while setting up are dropped, so that the counts below belong to the steps
        // alone.
        rig.events.clear();
        for (int step = 0; step < 60; ++step) rig.game->advance(33);
        const auto refreshes = std::count(rig.events.begin(), rig.events.end(), Event::Refresh);
        if (c.refreshes >= 0) {
            EXPECT_EQ(refreshes, c.refreshes);
        } else {
            EXPECT_GT(refreshes, 0);
            EXPECT_LT(refreshes, 60);
        }
        EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), Event::Changed), 0);
    }
}

// A hidden game does not step, so it asks its host for no ticks until it shows again.
TEST(Journey, AHiddenGameWantsNoTicks) {
    PlayRig rig;
    std::vector<bool> animating;
    // The callback is put in after the rig is built, so the list begins with the first change made
    // here. Presence without activity adds no entry; the first false comes from the hide flag.
    rig.state().callbacks.animating = [&](bool on) { animating.push_back(on); };
    rig.game->set_surface_presence(&rig.surface, true, false);
    rig.game->set_window_hidden(true);
    EXPECT_EQ(animating, std::vector<bool>{false});
    rig.game->set_window_hidden(true);
    EXPECT_EQ(animating, std::vector<bool>{false}) << "nothing changed";
    // A surface that shows the game actively shows it despite the flag.
    rig.game->set_surface_presence(&rig.surface, true, true);
    EXPECT_EQ(animating, (std::vector<bool>{false, true}));
    // The hide flag is still set from above, so ending the activity is enough to stop the ticks
    // again.
    rig.game->set_surface_presence(&rig.surface, true, false);
    EXPECT_EQ(animating, (std::vector<bool>{false, true, false}));
    rig.game->set_window_hidden(false);
    EXPECT_EQ(animating, (std::vector<bool>{false, true, false, true}));
}

TEST(Journey, NothingMovesWhileTheGameIsNotShown) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> setup;
    };
    const Case cases[] = {
        {"no surface", [](PlayRig& r) { r.game->set_surface_presence(&r.surface, false, false); }},
        {"hidden",
         [](PlayRig& r) {
             r.game->set_surface_presence(&r.surface, true, false);
             r.game->set_window_hidden(true);
         }},
        {"still loading", [](PlayRig& r) { r.state().saves.loaded = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        c.setup(rig);
        // The party must be ready to walk. With a budget of 0 the journey clock would stay at 0
        // even if the step ran, and the check would prove nothing.
        rig.state().journey.walk_budget_ms = -1;
        rig.events.clear();
        rig.game->advance(500);
        EXPECT_EQ(rig.state().journey.journey_clock_ms, 0);
        EXPECT_EQ(rig.state().journey.play_ms, 0);
        EXPECT_TRUE(rig.events.empty());
    }
}

TEST(Journey, AWalkBudgetIsWalkedInStepsThenThePartyStands) {
    PlayRig rig;
    rig.quiet();
    rig.state().journey.walk_budget_ms = 260;
    // The third step brings 100 ms but finds 60 left, so it walks 60 and the fourth walks none.
    // Walked time and remaining budget add up to 260 after each step.
    const std::int64_t clocks[] = {100, 200, 260, 260};
    const std::int32_t budgets[] = {160, 60, 0, 0};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        rig.game->advance(100);
        EXPECT_EQ(rig.state().journey.journey_clock_ms, clocks[i]);
        EXPECT_EQ(rig.game->walk_budget_ms(), budgets[i]);
        EXPECT_EQ(rig.state().journey.play_ms, 100 * (i + 1)) << "the game clock runs on";
    }
    EXPECT_FALSE(rig.game->is_playing());
    EXPECT_TRUE(rig.storage->saves.empty()) << "walking is never saved";
}

TEST(Journey, AMarchingMonsterBlocksAfterWalkingItsDistance) {
    PlayRig rig;
    rig.quiet();
    rig.block(180, {{"phase", "marching"}, {"left", -200}});
    rig.state().journey.walk_budget_ms = -1;
    // A step counts for at most 1000 ms, so the 9870 ms are split into nine full steps, one of 869
    // and a last one of 1.
    for (int i = 0; i < 9; ++i) rig.game->advance(1000);
    rig.game->advance(869);
    EXPECT_EQ(rig.game->monster()["phase"], "marching");
    // The monster covers 3 / 35 units in a millisecond of walking. After 9869 ms it is at about
    // 645.91; one more millisecond makes 846 units, which leads from -200 exactly to its stop at
    // 646.
    EXPECT_NEAR(rig.game->monster()["left"].get<double>(), -200 + 9869 * 3.0 / 35, 1e-9);
    rig.events.clear();
    rig.game->advance(1);
    EXPECT_EQ(rig.game->monster()["phase"], "blocking") << "after 9870 ms of walking";
    EXPECT_EQ(rig.game->monster()["left"], 646.0);
    // Blocking takes the budget from unlimited to 0, and this is what keeps the party standing in
    // the next step.
    EXPECT_EQ(rig.game->walk_budget_ms(), 0);
    EXPECT_EQ(rig.events, kChangedRefresh);
    rig.game->advance(1000);
    EXPECT_EQ(rig.state().journey.journey_clock_ms, 9870) << "the blocked party stands";
}

TEST(Journey, ABossStopsCloserAndAMonsterOnlyMarchesWhileThePartyWalks) {
    PlayRig rig;
    rig.quiet();
    rig.block(290, {{"phase", "marching"}, {"left", 600}, {"boss", true}});
    // No budget has been set yet, so a full second passes without the monster moving: its approach
    // is tied to the walk, not to the clock.
    rig.game->advance(1000);
    EXPECT_EQ(rig.game->monster()["left"], 600) << "the party stands";
    rig.state().journey.walk_budget_ms = -1;
    rig.game->advance(1000);
    // Unchecked, this step would carry the boss from 600 to about 685.7. It is put exactly on its
    // stop at 608.5, where the monster of the test above went on to 646.
    EXPECT_EQ(rig.game->monster()["left"], 608.5);
    EXPECT_EQ(rig.game->monster()["phase"], "blocking");
}

TEST(Journey, DelaysEndInWalkingOnOrInANewMonster) {
    struct Case {
        const char* name;
        std::int32_t pending;
        std::int32_t delay;
        std::int32_t walk_after;
        bool monster;
    };
    const Case cases[] = {{"after a victory", 1, 320, -1, false},
                          {"after a defeat", 2, 600, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.state().journey.pending_action = c.pending;
        rig.state().journey.action_delay_ms = c.delay;
        // This leaves 1 ms of the delay, so that its end falls into a step of its own, with its
        // own draws and events.
        rig.game->advance(c.delay - 1);
        EXPECT_TRUE(rig.game->monster().is_null());
        EXPECT_TRUE(rig.events.empty()) << "the running delay draws nothing";
        rig.events.clear();
        // The two endings draw different things: after a defeat the place of the new monster,
        // after a victory the time until the next one.
        if (c.monster)
            rig.between(-260, -170, -170);
        else
            rig.between(8000, 18000, 9000);
        rig.game->advance(1);
        EXPECT_EQ(rig.state().journey.pending_action, 0);
        EXPECT_EQ(rig.state().journey.action_delay_ms, 0);
        EXPECT_EQ(rig.game->walk_budget_ms(), c.walk_after);
        EXPECT_EQ(rig.game->monster().is_object(), c.monster);
        if (c.monster) {
            EXPECT_EQ(rig.game->monster()["left"], -170);
            EXPECT_EQ(rig.game->monster()["phase"], "marching");
            // Unlike walking, the arrival of a monster is saved, and just once.
            EXPECT_EQ(rig.storage->saves.size(), 1u);
        } else {
            EXPECT_EQ(rig.game->spawn_countdown_ms(), 9000);
        }
        // The spawn raises its own change before the step's.
        EXPECT_EQ(rig.events,
                  c.monster ? (std::vector<Event>{Event::Changed, Event::Changed, Event::Refresh})
                            : kChangedRefresh);
        EXPECT_EQ(rig.state().journey.journey_clock_ms, 0) << "no walking in the delay's own step";
    }
}

TEST(Journey, TheSpawnCountdownRunsOnlyWithoutADelayOrAMonster) {
    PlayRig rig;
    rig.quiet();
    rig.state().journey.spawn_countdown_ms = 50;
    rig.state().journey.action_delay_ms = 100;
    rig.state().journey.pending_action = 1;
    // If the countdown ran beside the delay, these 40 ms would bring it down to 10.
    rig.game->advance(40);
    EXPECT_EQ(rig.game->spawn_countdown_ms(), 50);
    rig.state().journey.action_delay_ms = 0;
    rig.state().journey.pending_action = 0;
    rig.between(-260, -170, -215);
    rig.game->advance(50);
    ASSERT_TRUE(rig.game->monster().is_object());
    EXPECT_EQ(rig.game->monster()["left"], -215);
    EXPECT_EQ(rig.progress()["spawnCount"], 1);
    const std::size_t drawn = rig.drawn;
    // With 1 ms left and 10 passing, a running countdown would end here. A spawn draws a position,
    // so an unchanged draw count shows that none took place.
    rig.state().journey.spawn_countdown_ms = 1;
    rig.game->advance(10);
    EXPECT_EQ(rig.drawn, drawn) << "no second monster while one is present";
}

TEST(Journey, TheNoticeExpiresAsAChange) {
    PlayRig rig;
    rig.quiet();
    rig.game->show_notice("hello");
    // These steps make 3999 ms, one short of the 4000 the notice lasts. The 5 ms that follow
    // overshoot, and notice_ms has to end at 0, not at -4.
    for (const std::int32_t dt : {1000, 1000, 1000, 999}) rig.game->advance(dt);
    EXPECT_EQ(rig.game->notice(), "hello");
    // Nothing was cleared after show_notice, so the empty list covers that call as well.
    EXPECT_TRUE(rig.events.empty()) << "the running notice draws nothing";
    rig.events.clear();
    rig.game->advance(5);
    EXPECT_EQ(rig.game->notice(), "");
    EXPECT_EQ(rig.game->notice_ms(), 0);
    EXPECT_EQ(rig.events, kChangedRefresh);
}

// The host gets control in the middle of a step, when Changed is raised, and may end or replace
// the state the step works on. After a shutdown the Refresh has to be missing. After a reload the
// list holds the step's Changed, then the reload's Changed and Refresh, with no further Refresh
// from the old step.
TEST(Journey, AStepEndsWhenTheHostClosesOrReloadsTheGameOnItsChange) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> on_change;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"shut down", [](PlayRig& r) { r.game->shutdown(); }, {Event::Changed}},
        {"reloaded",
         [](PlayRig& r) {
             // The reload raises Changed itself. With the handler still in place, that event would
             // start another reload, and so on without end.
             r.on_event = nullptr;
             ASSERT_TRUE(r.game->reload_content(r.content.document, r.content.scene));
         },
         {Event::Changed, Event::Changed, Event::Refresh}},
        {"kept", [](PlayRig&) {}, kChangedRefresh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.game->show_notice("bye");
        // The notice runs out in the single step below, which gives that step its Changed.
        rig.state().panels.notice_ms = 10;
        rig.on_event = [&](Event e) {
            if (e == Event::Changed) c.on_change(rig);
        };
        rig.game->advance(10);
        EXPECT_EQ(rig.events, c.events) << "the reload's own events, and none of the step's after";
    }
}

TEST(Journey, PopupsAndAttackAnimationsExpireKeepingTheirOrder) {
    PlayRig rig;
    rig.quiet();
    // The reference is read again after the step, so expired popups have to be dropped from this
    // same vector.
    auto& popups = rig.state().battle.popups;
    for (const std::int32_t duration : {820, 300, 940, 200}) {
        Game::Popup p;
        p.text = std::to_string(duration);
        p.duration_ms = duration;
        popups.push_back(p);
    }
    rig.state().battle.attack_animations["rabbitTraveler"] = {0, 320};
    rig.state().battle.attack_animations["pigCompanion"] = {0, 500};
    // The popups of 300 and 200 ms are over, and so is the animation of exactly 320: an entry ends
    // when its elapsed time reaches its duration, not after it.
    rig.game->advance(320);
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].text, "820");
    EXPECT_EQ(popups[1].text, "940");
    EXPECT_EQ(popups[1].elapsed_ms, 320);
    EXPECT_EQ(rig.state().battle.attack_animations.size(), 1u);
    EXPECT_EQ(rig.state().battle.attack_animations.at("pigCompanion").elapsed_ms, 320);
}

TEST(Journey, CloudsAppearOnTheirCountdownAndLiveEighteenSeconds) {
    PlayRig rig;
    rig.quiet();
    rig.state().journey.cloud_countdown_ms = 10;
    // The step that ends the countdown draws three values: the cloud's x, its y and the time until
    // the next cloud.
    rig.between(40, 1080, 500);
    rig.between(4, 18, 7);
    rig.between(6000, 12000, 6000);
    rig.game->advance(10);
    ASSERT_EQ(rig.game->clouds().size(), 1u);
    EXPECT_EQ(rig.game->clouds()[0].x, 500);
    EXPECT_EQ(rig.game->clouds()[0].y, 7);
    // The cloud does not age in the step that creates it, so its life starts with the next one.
    EXPECT_EQ(rig.game->clouds()[0].age_ms, 0);
    EXPECT_EQ(rig.game->cloud_countdown_ms(), 6000);
    // With the 6000 ms drawn above, more clouds would appear during the steps below and the count
    // would not stay at one.
    rig.state().journey.cloud_countdown_ms = 1000000000;
    for (int i = 0; i < 17; ++i) rig.game->advance(1000);
    // The age is now 17999. One more millisecond makes it 18000, and the cloud is removed in that
    // very step.
    rig.game->advance(999);
    EXPECT_EQ(rig.game->clouds().size(), 1u);
    rig.game->advance(1);
    EXPECT_TRUE(rig.game->clouds().empty());
}

TEST(Journey, TheBirdFliesInPerchesAndFleesWhenWalkingCarriesItToTheEdge) {
    PlayRig rig;
    rig.quiet();
    auto& s = rig.state();
    s.journey.bird_countdown_ms = 5;
    rig.between(110, 260, 110);  // lands at 705
    rig.between(54, 98, 60);
    rig.between(12, 28, 20);
    rig.between(1300, 2100, 1500);
    rig.game->advance(5);
    EXPECT_EQ(s.journey.bird_phase, "inbound");
    EXPECT_EQ(s.journey.bird_start_x, 535);
    EXPECT_EQ(s.journey.bird_target_x, 705);
    EXPECT_EQ(s.journey.bird_target_y, 8);
    EXPECT_EQ(s.journey.bird_flight_ms, 1500);

    rig.game->advance(750);
    // Halfway through the 1500 ms the eased share is 1 - 0.125 = 0.875, so x is 535 + 148.75 =
    // 683.75. The height is 60 - 45.5 plus the full arc of 20, which makes 34.5.
    const double e = 1 - std::pow(0.5, 3);
    EXPECT_DOUBLE_EQ(s.journey.bird_x, 535 + 170 * e);
    EXPECT_DOUBLE_EQ(s.journey.bird_y, 60 + (8 - 60) * e + 20);
    // Landing draws the perch time. The longest one is taken, so that the edge and not the time
    // sends the bird off below.
    rig.between(6000, 12000, 12000);
    rig.game->advance(750);
    EXPECT_EQ(s.journey.bird_phase, "perched");
    EXPECT_EQ(s.journey.bird_perch_ms, 12000);
    EXPECT_DOUBLE_EQ(s.journey.bird_x, 705);
    EXPECT_NEAR(s.journey.bird_y, 8, 1e-9);

    // 52 units of ground carry it to 757, where its right edge reaches 787.
    s.journey.walk_budget_ms = -1;
    // These 382 ms leave the bird just short of 757, and the next millisecond carries it there.
    // The draws for its flight away are scripted between the two steps.
    rig.game->advance(382);
    EXPECT_EQ(s.journey.bird_phase, "perched");
    rig.between(170, 280, 200);
    rig.between(80, 118, 100);
    rig.between(850, 1300, 1000);
    rig.between(32, 64, 40);
    rig.game->advance(1);
    EXPECT_EQ(s.journey.bird_phase, "fleeing") << "long before its perch time is over";
    EXPECT_GE(s.journey.bird_x + 30, 787);
    // The way out is measured from where the bird sits when it turns, not from where it landed,
    // and it does not move yet in that step.
    EXPECT_DOUBLE_EQ(s.journey.bird_target_x, s.journey.bird_x + 200);
    EXPECT_DOUBLE_EQ(s.journey.bird_target_y, s.journey.bird_y + 100);
    EXPECT_EQ(s.journey.bird_flight_ms, 1000);
    EXPECT_EQ(s.journey.bird_arc, 40);

    // The step that ends the flight also draws the time until the next bird.
    rig.between(10000, 120000, 10000);
    rig.game->advance(1000);
    EXPECT_EQ(s.journey.bird_phase, "");
    EXPECT_EQ(s.journey.bird_countdown_ms, 10000);
}

TEST(Journey, APerchedBirdLeavesWhenItsTimeIsOverWithoutWalking) {
    PlayRig rig;
    rig.quiet();
    auto& s = rig.state();
    s.journey.bird_phase = "perched";
    // From 600 the right edge is at 630, well short of 787, and the party stands, so just the
    // perch time can send the bird off.
    s.journey.bird_x = 600;
    s.journey.bird_y = 8;
    s.journey.bird_perch_ms = 6000;
    for (int i = 0; i < 5; ++i) rig.game->advance(1000);
    rig.game->advance(999);
    EXPECT_EQ(s.journey.bird_phase, "perched");
    EXPECT_EQ(s.journey.bird_x, 600) << "the bird moves only with the walking party";
    rig.game->advance(1);
    EXPECT_EQ(s.journey.bird_phase, "fleeing");
    EXPECT_EQ(s.journey.bird_start_x, 600);
}

}  // namespace
}  // namespace Tesselink::Adventure
