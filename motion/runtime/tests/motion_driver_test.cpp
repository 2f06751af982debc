// The motion runtime driven by a manual nanosecond clock, a scripted random
// source and recorders of the host callbacks.

#include "motion/runtime/motion_driver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Motion {
namespace {

using nlohmann::json;
namespace F = Scene::Fixtures;

// Checks the motion runtime from the host's side: the state, variant, layer picture and wake time
// it reports after surfaces, input and clock steps. A test usually edits the small definition from
// basic(), moves it into a Rig, shows a surface and then sends input or moves the clock. Moving
// the clock calls nothing by itself, so a test that expects a due hold or variant change must call
// on_deadline afterwards. Random values are consumed in order, so they must be queued before the
// call that draws them. The transition tests compile small real scenes and compare node positions
// with values worked out in the test.
constexpr std::int64_t kMs = 1000000;

// The host side: a clock moved by hand, random values handed out in order (0
// once the script runs out), and what the runtime asked of the host.
struct Host {
    // Starting at 5 ms instead of 0 keeps clock readings apart from activation times: a layer
    // shown at once and advanced by 40 ms must report 40, where a raw clock reading would be 45.
    std::int64_t clock = 5 * kMs;
    // Values are taken from the front. Assigning a new list, as some tests do, also drops
    // leftovers from an earlier step, so they cannot shift the next draw.
    std::deque<std::uint32_t> randoms;
    int random_draws = 0;
    // Holds the delay of each arming in call order, so back() is the delay last asked for and an
    // empty list proves that no timer was armed.
    std::vector<std::uint32_t> scheduled;
    int cancels = 0;
    int invalidations = 0;

    // The lambdas stand in the order of the fields of Ports: now, random, schedule, cancel,
    // invalidate. They capture this, so the Host must stay at its address and outlive the driver
    // that holds them.
    Driver::Ports ports() {
        return {[this] { return clock; },
                [this] {
                    // Counted before the empty check, so a draw answered with the fallback 0 is
                    // counted too.
                    ++random_draws;
                    if (randoms.empty()) {
                        return std::uint32_t{0};
                    }
                    const std::uint32_t v = randoms.front();
                    randoms.pop_front();
                    return v;
                },
                [this](std::uint32_t ms) { scheduled.push_back(ms); }, [this] { ++cancels; },
                [this] { ++invalidations; }};
    }
    void advance(std::int64_t ms) { clock += ms * kMs; }
};

// A random value whose below(n) is k.
std::uint32_t pick(std::uint32_t k, std::uint32_t n) {
    // Rounds k * 2^32 / n up, which gives the smallest value whose product with n has k in its
    // upper 32 bits. For k = 1 and n = 3 that is 1431655766, and three times this is 4294967298,
    // just above 2^32. Rounding down would give 1431655765 and a product just below 2^32, so 0
    // instead of 1. k must be less than n, because k = n gives 2^32, which the cast cuts to 0.
    return static_cast<std::uint32_t>(((static_cast<std::uint64_t>(k) << 32U) + (n - 1)) / n);
}

// Builds an atlas clip with one frame per duration. With `cells` left empty a frame's position is
// its cell; loops = 0 repeats without end.
Clip atlas(std::vector<std::int32_t> durations, std::vector<std::int32_t> cells = {},
           std::int32_t loops = 0) {
    Clip clip;
    // The key carries the number of frames, so a test can tell clips apart by it: "still" becomes
    // "atlas-1" and "run" becomes "atlas-3". The size has to be read here, before the durations
    // are moved away.
    clip.media_key = "atlas-" + std::to_string(durations.size());
    clip.columns = 4;
    clip.atlas_frame_count = static_cast<std::int32_t>(durations.size());
    clip.durations_ms = std::move(durations);
    clip.frame_indices = std::move(cells);
    clip.loops = loops;
    // Sums the member, since the parameter has been moved from. Three frames of 100 ms give a
    // total of 300, which is where a loop ends.
    for (const std::int32_t d : clip.durations_ms) {
        clip.total_ms += d;
    }
    return clip;
}

// `poses` maps a state to a map from variant name to clip name. The empty variant name serves the
// definitions whose pictures do not depend on a variant.
Layer layer(std::string surface, std::int32_t control,
            std::map<std::string, std::map<std::string, std::string>> poses) {
    Layer l;
    l.surface = std::move(surface);
    l.control_id = control;
    l.poses = std::move(poses);
    return l;
}

// A rule names the event and key it answers and the states it can enter. With several states and
// `shuffle` set, they are dealt out in shuffled rounds.
Rule rule(std::string event, std::string key, std::vector<std::string> states,
          bool shuffle = false) {
    return Rule{std::move(event), std::move(key), std::move(states), shuffle};
}

// idle and busy, one toolbar layer 7 with an atlas each; "key a" goes busy.
Definition basic() {
    Definition d;
    d.initial_state = "idle";
    // The number beside a state is its hold in milliseconds. With 0 the state has no timed return,
    // so "busy" lasts until input, a reset or switching off ends it.
    d.states = {{"idle", 0}, {"busy", 0}};
    d.clips = {{"still", atlas({100})}, {"run", atlas({100, 100, 100})}};
    d.layers = {layer("toolbar", 7, {{"idle", {{"", "still"}}}, {"busy", {{"", "run"}}}})};
    d.rules = {rule("key", "a", {"busy"})};
    return d;
}

// Puts a host and a driver together. The driver's callbacks point into `host`, which is declared
// first and therefore destroyed last. For the same reason a Rig must not be moved once it is
// built.
struct Rig {
    Host host;
    std::unique_ptr<Driver> driver;
    // Its address, not its value, is the owner half of a registration key; the surface index is
    // the other half.
    int owner = 0;

    explicit Rig(Definition d) {
        driver = std::make_unique<Driver>(std::make_shared<const Definition>(std::move(d)),
                                          host.ports());
    }
    // Repeating an index updates the same registration, while another index adds a further surface
    // under the same owner.
    void show(std::int32_t index, std::string surface, std::uint32_t control, bool shown = true) {
        driver->set_surface(&owner, index, shown, std::move(surface), control);
    }
};

// A surface that matches no layer still makes the runtime active and announces once; the
// difference is that the layer is not marked as shown. Registering equal values again must change
// nothing, or a host that repeats its state would cause needless repaints.
TEST(MotionDriver, TheFirstShownSurfaceResetsAndAnnouncesOnce) {
    for (const bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        Rig rig(basic());
        EXPECT_FALSE(rig.driver->active());
        rig.show(0, "toolbar", matching ? 7 : 99);
        EXPECT_TRUE(rig.driver->active());
        EXPECT_EQ(rig.driver->revision(), 1);
        EXPECT_EQ(rig.host.invalidations, 1);
        EXPECT_EQ(rig.driver->current_state(), "idle");
        EXPECT_EQ(rig.driver->layers()[0].shown, matching);
        rig.show(0, "toolbar", matching ? 7 : 99);  // the same values again
        EXPECT_EQ(rig.driver->revision(), 1);
        EXPECT_EQ(rig.host.invalidations, 1);
    }
}

TEST(MotionDriver, RulesHoldsAndReturnCheckpointsDriveTheState) {
    Definition d = basic();
    d.states["wave"] = 700;
    d.rules.push_back(rule("key", "w", {"wave"}));
    // The phases count from entry into "wave" and repeat with the 1000 ms period: 0 leads to
    // "idle" and 500 to "busy".
    d.return_checkpoints["wave"] = ReturnCheckpoints{1000, {{0, "idle"}, {500, "busy"}}};
    // The pose is a one-frame clip, which asks for no wake of its own, so next_wake shows the hold
    // alone.
    d.layers[0].poses["wave"] = {{"", "still"}};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "a", 0);
    EXPECT_EQ(rig.driver->current_state(), "busy");
    EXPECT_EQ(rig.driver->layer_frame("toolbar", 7).media_key, "atlas-3");

    rig.driver->input("key", "w", 0);
    ASSERT_EQ(rig.driver->current_state(), "wave");
    // A 700 ms hold rounds up to the next checkpoint of its 1000 ms period.
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(1000));
    // The bare hold is over at 700 ms, yet the state must last until the checkpoint at 1000. A
    // deadline that comes early must change no state and arm the timer for the rest: at 999 ms
    // that is 1 ms.
    rig.host.advance(700);
    rig.driver->on_deadline();
    EXPECT_EQ(rig.driver->current_state(), "wave");
    rig.host.advance(299);
    rig.driver->on_deadline();
    EXPECT_EQ(rig.driver->current_state(), "wave");
    EXPECT_EQ(rig.host.scheduled.back(), 1U);
    rig.host.advance(1);
    rig.driver->on_deadline();
    EXPECT_EQ(rig.driver->current_state(), "idle");  // the phase at 0
}

TEST(MotionDriver, HoldTargetsAndDeadlines) {
    struct Case {
        const char* name;
        std::int32_t hold;
        std::optional<ReturnCheckpoints> checkpoints;
        std::optional<std::string> return_state;
        // Counted from entry into "held". The loop below tests one millisecond before it and then
        // the exact time.
        std::int64_t due_ms;
        std::string target;
    };
    // The due time is the first checkpoint at or after the hold's end. A hold of 300 with phases 0
    // and 500 waits until 500, and a hold of exactly 500 is not pushed further. A hold of 1200
    // with the single phase 100 has already passed 1100, so it ends at 2100. Without checkpoints
    // the hold ends on time and goes to the return state, or to the initial state if there is
    // none.
    const std::vector<Case> cases = {
        {"plain hold to the initial state", 300, std::nullopt, std::nullopt, 300, "idle"},
        {"return state", 300, std::nullopt, "busy", 300, "busy"},
        {"later phase", 300, ReturnCheckpoints{1000, {{0, "idle"}, {500, "busy"}}}, std::nullopt,
         500, "busy"},
        {"phase exactly due", 500, ReturnCheckpoints{1000, {{0, "idle"}, {500, "busy"}}},
         std::nullopt, 500, "busy"},
        {"wraps to the next period", 1200, ReturnCheckpoints{1000, {{100, "busy"}}}, std::nullopt,
         2100, "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Definition d = basic();
        d.states["held"] = c.hold;
        d.rules.push_back(rule("key", "h", {"held"}));
        if (c.checkpoints) {
            d.return_checkpoints["held"] = *c.checkpoints;
        }
        if (c.return_state) {
            d.return_states["held"] = *c.return_state;
        }
        Rig rig(std::move(d));
        rig.show(0, "toolbar", 7);
        rig.driver->input("key", "h", 0);
        EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(c.due_ms));
        // "held" has no pose in the layer, so no picture adds a wake and the due time can be
        // compared exactly.
        rig.host.advance(c.due_ms - 1);
        rig.driver->on_deadline();
        EXPECT_EQ(rig.driver->current_state(), "held");
        rig.host.advance(1);
        rig.driver->on_deadline();
        EXPECT_EQ(rig.driver->current_state(), c.target);
    }
}

TEST(MotionDriver, IntervalVariantsNeverRepeatAndAlternateWithTwo) {
    Definition d = basic();
    d.variants = {"cat", "dog"};
    d.layers[0].variant_mode = "interval";
    // Equal minimum and maximum fix the interval at 2000 ms whatever is drawn, which lets the loop
    // below step by exactly that much.
    d.layers[0].variant_interval_min_ms = 2000;
    d.layers[0].variant_interval_max_ms = 2000;
    d.layers[0].poses = {{"idle", {{"cat", "still"}, {"dog", "run"}}}};
    Rig rig(std::move(d));
    rig.host.randoms = {0xFFFFFFFFU};  // below(2) = 1 on show
    rig.show(0, "toolbar", 7);
    EXPECT_EQ(rig.driver->layers()[0].variant_index, 1);
    EXPECT_EQ(rig.driver->layers()[0].variant_interval_ms, 2000);
    std::vector<std::int32_t> seen;
    for (int step = 0; step < 6; ++step) {
        // Leaving out the current one of two variants leaves a single choice, so even the largest
        // draw must alternate: from 1 to 0, then back to 1.
        rig.host.randoms.push_back(0xFFFFFFFFU);  // below(1) is 0 whatever the draw
        rig.host.advance(2000);
        rig.driver->on_deadline();
        seen.push_back(rig.driver->layers()[0].variant_index);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 0, 1, 0, 1}));
    // The sixth step ends on index 1, "dog", whose idle pose is the three-frame clip. The picture
    // therefore follows the layer's own variant index.
    EXPECT_EQ(rig.driver->layer_frame("toolbar", 7).media_key, "atlas-3");
}

TEST(MotionDriver, AShownLayerDrawsAVariantOtherThanItsLast) {
    struct Case {
        // The index the layer showed before it was hidden, or -1 for a layer that has not drawn
        // one yet.
        std::int32_t current;
        std::uint32_t draw_of;  // the k of below(n)
        std::int32_t expected;
    };
    // Three variants: from 1 the choice is 0 or 2; with none yet, any of three.
    const std::vector<Case> cases = {{1, 0, 0},  {1, 1, 2}, {-1, 0, 0}, {-1, 1, 1},
                                     {-1, 2, 2}, {0, 0, 1}, {2, 1, 1}};
    // A draw at or above the last index is moved up by one to step over it. From 1, a draw of 0
    // stays 0 and a draw of 1 becomes 2; from 2, a draw of 1 stays 1; from 0, a draw of 0 becomes
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " " << c.draw_of);
        Definition d = basic();
        d.variants = {"a", "b", "c"};
        d.layers[0].variant_mode = "onShow";
        Rig rig(std::move(d));
        if (c.current >= 0) {
            // The first show has no last variant and draws among three, so this value is built for
            // n = 3. That brings the layer to the wanted starting index.
            rig.host.randoms = {pick(static_cast<std::uint32_t>(c.current), 3)};
            rig.show(0, "toolbar", 7);
            ASSERT_EQ(rig.driver->layers()[0].variant_index, c.current);
            // Hiding keeps the index as the one to avoid. The next show then draws among the two
            // others, hence n = 2 in the following line.
            rig.show(0, "toolbar", 7, false);
            rig.host.randoms = {pick(c.draw_of, 2)};
        } else {
            rig.host.randoms = {pick(c.draw_of, 3)};
        }
        rig.show(0, "toolbar", 7);
        EXPECT_EQ(rig.driver->layers()[0].variant_index, c.expected);
    }
}

TEST(MotionDriver, HidingRaisesTheInputFloorButSequenceZeroPasses) {
    Definition d = basic();
    d.rules.push_back(rule("tool_pressed", "3", {"busy"}));
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    InputQueue queue;
    queue.push("key", "a");
    // The queued key got its number before the surface was hidden. Showing the surface again does
    // not let it through, so keys typed before the hiding cannot set off a motion afterwards.
    rig.show(0, "toolbar", 7, false);  // hidden with the key still queued
    rig.show(0, "toolbar", 7);
    for (const InputEvent& e : queue.take()) {
        rig.driver->input(e.event, e.text, e.sequence);
    }
    EXPECT_EQ(rig.driver->current_state(), "idle");
    // A tool event carries no sequence number and so is not held back by the floor. The number 3
    // reaches the rules as the text "3".
    rig.driver->tool_input("tool_pressed", 3);
    EXPECT_EQ(rig.driver->current_state(), "busy");

    // Fresh input after the floor passes once, and only once.
    rig.driver->reset_actors();
    // The counter belongs to the process, so this number lies above those handed out before the
    // hiding. Accepting it raises the floor to it, and the same number is refused on the second
    // try.
    const std::uint64_t sequence = queue.push("key", "a");
    rig.driver->input("key", "a", sequence);
    EXPECT_EQ(rig.driver->current_state(), "busy");
    // Back to "idle", so that a key that is let through would show as a change to "busy".
    rig.driver->reset_actors();
    rig.driver->input("key", "a", sequence);
    EXPECT_EQ(rig.driver->current_state(), "idle");
    // Zero marks input without a number. It passes whatever the floor is, also right after a
    // numbered event was refused.
    rig.driver->input("key", "a", 0);
    EXPECT_EQ(rig.driver->current_state(), "busy");
}

TEST(MotionDriver, SwitchingResetsInBothDirectionsEvenWithNothingShown) {
    Rig rig(basic());
    rig.driver->set_enabled(true);  // no change
    EXPECT_EQ(rig.driver->revision(), 0);
    rig.driver->set_enabled(false);
    // Switching off counts as a change although no surface exists: one revision and one
    // invalidation, but no timer, since nothing is on screen to wake for.
    EXPECT_EQ(rig.driver->revision(), 1);
    EXPECT_EQ(rig.host.invalidations, 1);
    EXPECT_TRUE(rig.host.scheduled.empty());

    rig.driver->set_enabled(true);
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "a", 0);
    ASSERT_EQ(rig.driver->current_state(), "busy");
    // The surface stays registered and shown here. Being active needs both the switch and a shown
    // surface, so switching off alone ends the wakes, returns to the initial state and makes the
    // layer give its area back.
    rig.driver->set_enabled(false);
    EXPECT_EQ(rig.driver->current_state(), "idle");
    EXPECT_FALSE(rig.driver->active());
    EXPECT_FALSE(rig.driver->next_wake());
    rig.driver->input("key", "a", 0);  // dropped while off
    EXPECT_EQ(rig.driver->current_state(), "idle");
    EXPECT_FALSE(rig.driver->layer_frame("toolbar", 7).shown);
}

TEST(MotionDriver, NextVariantAndTheVariantControl) {
    struct Case {
        std::vector<std::string> variants;
        std::vector<std::string> expected;  // current_variant after each next_variant
        // Stepping with one variant or none leaves the name as it was, so it must not count as a
        // change.
        int announcements;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, {"b", "a", "b"}, 3},
        {{"a"}, {"a", "a", "a"}, 0},
        {{}, {"", "", ""}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variants.size());
        Definition d = basic();
        d.variants = c.variants;
        Rig rig(std::move(d));
        for (const std::string& expected : c.expected) {
            // The first variant is current from the start, so with "a" and "b" the first step
            // already gives "b" and the third gives "b" again. No surface is needed for this.
            rig.driver->next_variant();
            EXPECT_EQ(rig.driver->current_variant(), expected);
        }
        EXPECT_EQ(rig.driver->revision(), c.announcements);
        EXPECT_EQ(rig.driver->variant_count(), static_cast<int>(c.variants.size()));
    }

    struct Control {
        std::int32_t definition_id;
        std::int32_t pressed;
        bool enabled;
        bool accepted;
    };
    // A press is accepted when the definition names a control, the ids agree and the runtime is
    // on. The id 0 stands for no control: the first case is refused although 0 equals 0. A refused
    // press leaves the variant at "a".
    const std::vector<Control> controls = {
        {0, 0, true, false},    {64, 0, true, false}, {64, 65, true, false},
        {64, 64, false, false}, {64, 64, true, true},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(testing::Message() << c.definition_id << " " << c.pressed << " " << c.enabled);
        Definition d = basic();
        d.variants = {"a", "b"};
        d.variant_control_id = c.definition_id;
        Rig rig(std::move(d));
        rig.driver->set_enabled(c.enabled);
        EXPECT_EQ(rig.driver->activate_variant_control(c.pressed), c.accepted);
        EXPECT_EQ(rig.driver->current_variant(), c.accepted ? "b" : "a");
    }
}

TEST(MotionDriver, TheInputQueueCollapsesBackToTheFirstBarrier) {
    using Events = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Events pushed;
        Events kept;
    };
    // A new event removes an equal one queued after the last barrier and is itself added at the
    // end, so a, b, a becomes b, a. A commit or a space stops the search: an "a" before the commit
    // stays, and two spaces both stay. Equality takes in the event name as well as the text, so
    // pressing tool 3 does not replace hovering over it.
    const std::vector<Case> cases = {
        {"repeat collapses",
         {{"key", "a"}, {"key", "b"}, {"key", "a"}},
         {{"key", "b"}, {"key", "a"}}},
        {"commit protects",
         {{"key", "a"}, {"commit", ""}, {"key", "b"}, {"key", "a"}},
         {{"key", "a"}, {"commit", ""}, {"key", "b"}, {"key", "a"}}},
        {"space is a barrier",
         {{"key", "space"}, {"key", "space"}},
         {{"key", "space"}, {"key", "space"}}},
        {"same text, other event",
         {{"tool_hover", "3"}, {"tool_pressed", "3"}, {"tool_hover", "3"}},
         {{"tool_pressed", "3"}, {"tool_hover", "3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputQueue queue;
        std::uint64_t last = 0;
        for (const auto& [event, text] : c.pushed) {
            const std::uint64_t sequence = queue.push(event, text);
            // The first comparison is with 0, so numbers start above it. That leaves 0 free to
            // mean input without a number.
            EXPECT_GT(sequence, last);
            last = sequence;
        }
        // True here because no other queue pushes in between; the counter is shared by all queues.
        EXPECT_EQ(InputQueue::last_sequence(), last);
        Events kept;
        for (const InputEvent& e : queue.take()) {
            kept.emplace_back(e.event, e.text);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(queue.empty());
    }

    InputQueue queue;
    // The texts differ, so nothing collapses and 129 events meet a capacity of 128. The oldest,
    // "0", is dropped to make room for the newest.
    for (int i = 0; i < 129; ++i) {
        queue.push("key", std::to_string(i));
    }
    ASSERT_EQ(queue.size(), InputQueue::kCapacity);
    EXPECT_EQ(queue.events().front().text, "1");
    EXPECT_EQ(queue.events().back().text, "128");
}

TEST(MotionDriver, LayerFramesForEachSurfaceAndControl) {
    Definition d = basic();
    d.layers.push_back(layer("toolbar", 1000, {{"idle", {{"", "run"}}}}));
    d.layers.push_back(layer("candidate", 0, {{"idle", {{"", "run"}}}}));
    d.layers.back().control_id = 3;
    // Makes layer 0 give way while a candidate surface is on screen, which the second half of this
    // test brings about.
    d.layers[0].hide_when_candidate_visible = true;
    Rig rig(std::move(d));

    // Without adventure callbacks toolbar 1000 is an ordinary layer.
    rig.show(0, "", 0);  // an empty surface shows every layer
    for (const auto& state : rig.driver->layers()) {
        EXPECT_TRUE(state.shown);
    }
    const LayerFrame reserved = rig.driver->layer_frame("toolbar", 1000);
    EXPECT_TRUE(reserved.shown);
    EXPECT_EQ(reserved.media_key, "atlas-3");
    EXPECT_EQ(reserved.columns, 4);
    // Three frames in four columns fill one row; the row count comes from the frame count and the
    // columns.
    EXPECT_EQ(reserved.rows, 1);
    EXPECT_FALSE(rig.driver->layer_frame("toolbar", 8).shown);  // no such layer

    // The candidate window hides layer 0 and leaves it showing nothing.
    rig.show(1, "candidate", 3);
    EXPECT_FALSE(rig.driver->layers()[0].shown);
    const LayerFrame hidden = rig.driver->layer_frame("toolbar", 7);
    // Still true although the layer itself is hidden: the area stays taken over, with no picture
    // in it. Returning false would hand the area back to the control.
    EXPECT_TRUE(hidden.shown);
    EXPECT_TRUE(hidden.media_key.empty());

    int presence_calls = 0;
    // The hooks stand in the order presence, input, frame. With a frame hook set, the toolbar
    // controls 1000 and 1001 are answered by it: 1000 loses its atlas picture, and 1001 gets one
    // though the definition has no such layer.
    rig.driver->set_adventure_hooks({[&](bool, bool) { ++presence_calls; }, nullptr,
                                     [](std::int32_t control, bool) {
                                         LayerFrame f;
                                         f.shown = true;
                                         f.media_key = "game-" + std::to_string(control);
                                         return f;
                                     }});
    EXPECT_EQ(rig.driver->layer_frame("toolbar", 1000).media_key, "game-1000");
    EXPECT_EQ(rig.driver->layer_frame("toolbar", 1001).media_key, "game-1001");
    EXPECT_TRUE(rig.driver->has_layer("adventure_desktop", 1001));
    EXPECT_FALSE(rig.driver->next_wake());  // the game drives its own frames
    EXPECT_EQ(presence_calls, 0);           // until the next surface change
    // No layer matches control 5. The change of surfaces is enough to report the presence again.
    rig.show(2, "toolbar", 5);
    EXPECT_EQ(presence_calls, 1);
}

TEST(MotionDriver, AtlasCells) {
    struct Case {
        std::vector<std::int32_t> durations;
        std::vector<std::int32_t> cells;
        std::int32_t loops;
        std::int64_t elapsed;
        std::uint32_t expected;
    };
    // With loops = 0 time wraps, so 299 ms is in the third frame and 300 is back in the first.
    // With two loops the clip ends at 600 and then stays on its last frame. A negative time counts
    // as 0. A cell list is looked up by position: 150 ms is position 1, which gives cell 5. Clips
    // with no frames or a total of 0 give cell 0, which also avoids a division by zero.
    const std::vector<Case> cases = {
        {{100, 100, 100}, {}, 0, 0, 0},
        {{100, 100, 100}, {}, 0, 99, 0},
        {{100, 100, 100}, {}, 0, 100, 1},
        {{100, 100, 100}, {}, 0, 299, 2},
        {{100, 100, 100}, {}, 0, 300, 0},
        {{100, 100, 100}, {}, 2, 599, 2},
        {{100, 100, 100}, {}, 2, 600, 2},
        {{100, 100, 100}, {}, 2, 100000, 2},
        {{100, 100, 100}, {}, 0, -50, 0},
        {{100, 100, 100}, {7, 5, 9}, 0, 150, 5},
        {{100, 100, 100}, {7, 5, 9}, 1, 300, 9},
        {{}, {}, 0, 50, 0},
        {{0, 0}, {}, 0, 50, 0},
        // Loops times the total in 64 bits.
        {{1000000000}, {4}, 2147483647, 3000000000000000000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " loops " << c.loops);
        // The total is summed from the durations here, so a case cannot state one that disagrees
        // with them.
        const Clip clip = atlas(c.durations, c.cells, c.loops);
        EXPECT_EQ(frame_at(clip, c.elapsed), c.expected);
    }
}

TEST(MotionDriver, ACallbackThatDestroysTheDriverStopsEverything) {
    // Tells the order of an announcement: listeners first, then invalidate, then the timer.
    // Whichever callback destroys the driver, none of the later steps may run, since they would
    // use freed memory.
    for (const bool from_listener : {true, false}) {
        SCOPED_TRACE(from_listener ? "listener" : "invalidate");
        Host host;
        std::unique_ptr<Driver> driver;
        Driver::Ports ports = host.ports();
        if (!from_listener) {
            ports.invalidate = [&] {
                // Counts before the reset, because destroying the driver may also destroy this
                // callable, and its captures with it.
                ++host.invalidations;
                driver.reset();
            };
        }
        driver =
            std::make_unique<Driver>(std::make_shared<const Definition>(basic()), std::move(ports));
        int later = 0;
        const auto first = driver->subscribe([&] {
            if (from_listener) driver.reset();
        });
        // Subscribed second and called second. It runs when invalidate does the destroying, and is
        // skipped when the first listener does.
        const auto second = driver->subscribe([&] { ++later; });
        int owner = 0;
        // The driver is destroyed inside this call, so after it the test reads only its own
        // variables. They can be trusted to exist because they belong to the test and not to the
        // driver.
        driver->set_surface(&owner, 0, true, "toolbar", 7);
        EXPECT_EQ(driver, nullptr);
        EXPECT_EQ(later, from_listener ? 0 : 1);
        EXPECT_EQ(host.invalidations, from_listener ? 0 : 1);
        EXPECT_TRUE(host.scheduled.empty());
        EXPECT_EQ(host.cancels, 0);
    }
}

TEST(MotionDriver, ListenersLiveAsLongAsTheirHandles) {
    Rig rig(basic());
    int calls = 0;
    auto handle = rig.driver->subscribe([&] { ++calls; });
    // An empty function gives no handle, so a caller can tell that nothing was subscribed.
    EXPECT_EQ(rig.driver->subscribe({}), nullptr);
    rig.driver->touch();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rig.driver->revision(), 1);
    EXPECT_TRUE(rig.host.scheduled.empty());  // touch does not reschedule
    // A weak pointer shows whether the driver keeps a share of its own. It must not, or dropping
    // the handle would not end the subscription.
    std::weak_ptr<const Driver::Listener> gone = handle;
    handle.reset();
    EXPECT_TRUE(gone.expired());
    rig.driver->touch();
    EXPECT_EQ(calls, 1);
    // Both touches invalidate, including the one after the last listener has gone.
    EXPECT_EQ(rig.host.invalidations, 2);
}

TEST(MotionDriver, ThrottledWakesWaitAtLeastASecond) {
    Rig rig(basic());
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "a", 0);  // three 100 ms frames
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(100));
    rig.driver->set_throttled(&rig.owner, 0, true);
    EXPECT_TRUE(rig.driver->throttled());
    // The wake is the larger of the next frame time and one second: 100 becomes 1000. Throttling
    // arms the timer again at once, so the shorter delay does not stay in force.
    EXPECT_EQ(rig.host.scheduled.back(), 1000U);
    const int revision = rig.driver->revision();
    rig.driver->set_throttled(&rig.owner, 0, false);
    // The picture may be up to a second old when the throttle ends, so this announces a change at
    // once instead of waiting for the next frame.
    EXPECT_EQ(rig.driver->revision(), revision + 1);  // catches up at once
    EXPECT_EQ(rig.host.scheduled.back(), 100U);
    rig.driver->set_throttle_all(true);
    // The general throttle works without a throttle on the surface itself, whose own was lifted
    // above.
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(1000));
}

TEST(MotionDriver, ARemovedSurfaceForgetsItsThrottle) {
    Rig rig(basic());
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "a", 0);
    rig.driver->set_throttled(&rig.owner, 0, true);
    EXPECT_TRUE(rig.driver->throttled());
    // A throttle takes effect when all shown surfaces have it. One visible surface without it
    // needs the full frame rate.
    rig.show(1, "toolbar", 7);
    EXPECT_FALSE(rig.driver->throttled());  // one shown surface is not throttled

    rig.driver->remove_surface(&rig.owner, 0);
    EXPECT_FALSE(rig.driver->has_registration(&rig.owner, 0));
    EXPECT_TRUE(rig.driver->has_registration(&rig.owner, 1));
    rig.show(0, "toolbar", 7);  // back, as a new registration
    // Leaves surface 0 as the sole one shown. Had its throttle outlived the removal, the runtime
    // would now count as throttled and wake after 1000 ms instead of 100.
    rig.driver->remove_surface(&rig.owner, 1);
    EXPECT_FALSE(rig.driver->throttled());
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(100));

    rig.driver->remove_surface(&rig.owner, 0);
    EXPECT_FALSE(rig.driver->active());
    EXPECT_EQ(rig.driver->next_wake(), std::nullopt);
    rig.driver->remove_surface(&rig.owner, 5);  // never registered: nothing changes
    EXPECT_FALSE(rig.driver->has_registration(&rig.owner, 5));
}

TEST(MotionDriver, ThrottleRequestsWhileSwitchedOffAreNotKept) {
    Rig rig(basic());
    rig.show(0, "toolbar", 7);
    rig.driver->set_enabled(false);
    // Requests made while switched off are dropped, not stored for later. A host that still wants
    // the throttle must ask again after switching on.
    rig.driver->set_throttled(&rig.owner, 0, true);
    rig.driver->set_throttle_all(true);
    EXPECT_FALSE(rig.driver->throttled());
    rig.driver->set_enabled(true);
    EXPECT_FALSE(rig.driver->throttled());
    rig.driver->input("key", "a", 0);
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(100));
}

// A frame with one 100 x 50 node of actor `actor` at the origin.
Scene::Frame frame_with(const std::string& actor) {
    Scene::Frame frame;
    frame.active = true;
    // Twice as wide as the node, so a click at x = 150 falls inside the frame but hits no actor.
    frame.width = 200;
    frame.height = 100;
    Scene::FrameNode node;
    node.actor = actor;
    node.kind = "rect";
    node.values = {100, 50, 1, 0, 0, 1, 0, 0, 1, 0, 0, 100, 50};
    // Set along with the values, which have to fill the full count of a node.
    node.value_count = Scene::kNodeValues;
    node.properties = Scene::empty_properties();
    frame.nodes.push_back(node);
    return frame;
}

TEST(MotionDriver, SceneActionsWalkTheMatchingLayers) {
    Definition d = basic();
    d.states["petted"] = 0;
    d.rules.push_back(rule("key", "pet", {"petted"}));
    // Two layers on toolbar 7: the first has no actor maps and is passed over.
    d.layers.push_back(d.layers[0]);
    // The cat's key is sent through the rules as key input, while the dog's empty entry means that
    // a click on it does nothing.
    d.layers[1].actor_keys = {{"cat", "pet"}, {"dog", ""}};
    d.layers.push_back(layer("toolbar", 9, {{"idle", {{"", "still"}}}}));
    // Names a state in place of a key. A click enters it without a rule, and the lookup returns
    // the state's name as its key.
    d.layers[2].actor_states = {{"cat", "busy"}};
    struct Case {
        std::int32_t control;
        std::string actor;
        double x;
        std::string key;
        std::string state_after;
    };
    const std::vector<Case> cases = {
        {7, "cat", 10, "pet", "petted"},  // an actor key goes through the rules
        {7, "cat", 150, "", "idle"},      // outside the node
        {7, "dog", 10, "", "idle"},       // an empty key leads nowhere
        {9, "cat", 10, "busy", "busy"},   // an actor state is entered directly
        {8, "cat", 10, "", "idle"},       // no such layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " " << c.actor << " " << c.x);
        // Copies the definition, so each case starts from a fresh driver in "idle".
        Rig rig(d);
        const Scene::Frame frame = frame_with(c.actor);
        // The lookup needs a layer on screen: before the first show even a hit on the cat gives an
        // empty key.
        EXPECT_EQ(rig.driver->scene_action_key_at("toolbar", c.control, frame, c.x, 10), "")
            << "nothing shown";
        rig.show(0, "toolbar", 7);
        rig.show(1, "toolbar", 9);
        // Asking has no effect on the state; the activation after it follows the same lookup and
        // reports whether the click led anywhere.
        EXPECT_EQ(rig.driver->scene_action_key_at("toolbar", c.control, frame, c.x, 10), c.key);
        EXPECT_EQ(rig.driver->activate_scene_action("toolbar", c.control, frame, c.x, 10),
                  !c.key.empty());
        EXPECT_EQ(rig.driver->current_state(), c.state_after);
    }
}

TEST(MotionDriver, AnimatedQueries) {
    struct Case {
        const char* name;
        std::map<std::string, std::map<std::string, std::string>> poses;
        std::int32_t transition_ms;
        bool animated;
    };
    // A layer counts as animated when its picture can change. Two frames that share cell 3 look
    // the same, so they do not count. Two still poses count when the change between them is
    // blended over time.
    const std::vector<Case> cases = {
        {"one still atlas", {{"idle", {{"", "still"}}}}, 0, false},
        {"a running atlas", {{"idle", {{"", "run"}}}}, 0, true},
        {"repeated cells", {{"idle", {{"", "same"}}}}, 0, false},
        {"two stills without a transition",
         {{"idle", {{"", "still"}}}, {"busy", {{"", ""}}}},
         0,
         false},
        {"two stills with a transition",
         {{"idle", {{"", "still"}}}, {"busy", {{"", ""}}}},
         50,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Definition d = basic();
        d.clips["same"] = atlas({100, 100}, {3, 3});
        d.layers[0].poses = c.poses;
        d.layers[0].transition_ms = c.transition_ms;
        Rig rig(std::move(d));
        // No surface is shown in this test: the answers come from the definition, not from what is
        // on screen.
        EXPECT_EQ(rig.driver->is_animated("toolbar", 7), c.animated);
        // For a single query the control id 0 stands for any control on the surface. In the set of
        // any_animated below it does not, so {0} alone finds nothing.
        EXPECT_EQ(rig.driver->is_animated("toolbar", 0), c.animated);
        EXPECT_FALSE(rig.driver->is_animated("toolbar", 8));
        EXPECT_FALSE(rig.driver->is_animated("candidate", 7));
        EXPECT_EQ(rig.driver->any_animated("toolbar", {0, 7}), c.animated);
        EXPECT_FALSE(rig.driver->any_animated("toolbar", {0}));
        EXPECT_TRUE(rig.driver->has_layer("toolbar", 7));
        EXPECT_FALSE(rig.driver->has_layer("toolbar", 8));
    }
}

// Routing -------------------------------------------------------------------

TEST(MotionRouting, KeyGroupsAndFirstMatchingRule) {
    struct Case {
        std::string event;
        std::string text;
        std::string expected;
    };
    Definition d = basic();
    d.states = {{"idle", 0}, {"semi", 0}, {"other", 0}, {"space", 0}, {"any", 0}, {"commit", 0}};
    // The keys semicolon and backquote are looked up as "other", so the first rule is passed over
    // even for its own key. The rule for "x" has no target states and is skipped, which lets the
    // rule with the empty key take it; that rule answers any key.
    d.rules = {rule("key", "semicolon", {"semi"}), rule("key", "other", {"other"}),
               rule("key", "space", {"space"}),    rule("key", "x", {}),
               rule("key", "", {"any"}),           rule("commit", "", {"commit"})};
    const std::vector<Case> cases = {
        {"key", "semicolon", "other"}, {"key", "backquote", "other"}, {"key", "space", "space"},
        {"key", "x", "any"},           {"key", "q", "any"},           {"commit", "", "commit"},
        {"cancel", "", "idle"},        {"blur", "", "idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event + " " + c.text);
        Rig rig(d);
        rig.show(0, "toolbar", 7);
        rig.driver->input("key", "q", 0);  // leave the initial state first
        ASSERT_EQ(rig.driver->current_state(), "any");
        if (c.event == "blur") {
            // The state is "idle" before the blur is sent, so the case shows that a blur enters no
            // state by itself. A cancel, in contrast, leaves "any" for "idle" without a rule.
            rig.driver->reset_actors();
        }
        rig.driver->input(c.event, c.text, 0);
        EXPECT_EQ(rig.driver->current_state(), c.expected);
    }
}

TEST(MotionRouting, ShuffledRulesVisitEveryTargetOncePerCycle) {
    Definition d = basic();
    d.states = {{"idle", 0}, {"a", 0}, {"b", 0}, {"c", 0}};
    // The empty key makes any key draw the next target from the bag.
    d.rules = {rule("key", "", {"a", "b", "c"}, true)};
    // The six seeds give each pair of first draws once, three choices times two, so the first
    // round runs through all orders of three targets.
    for (std::uint32_t seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(seed);
        Rig rig(d);
        rig.show(0, "toolbar", 7);
        // Fisher–Yates over three positions: below(3), then below(2).
        for (int cycle = 0; cycle < 3; ++cycle) {
            // Two draws shuffle three targets, since the last place is settled by the others. They
            // are queued just before the round whose first key refills the bag.
            rig.host.randoms.push_back(pick((seed + cycle) % 3, 3));
            rig.host.randoms.push_back(pick((seed / 3 + cycle) % 2, 2));
            std::set<std::string> visited;
            for (int i = 0; i < 3; ++i) {
                rig.driver->input("key", "k", 0);
                visited.insert(rig.driver->current_state());
            }
            EXPECT_EQ(visited, (std::set<std::string>{"a", "b", "c"}));
        }
        // Three rounds of two draws make 6. A refill at each key would draw more and could repeat
        // a target within a round.
        EXPECT_EQ(rig.host.random_draws, 6);  // a bag is refilled only when empty
    }
}

TEST(MotionRouting, InputSessionActorsAndFollowers) {
    Definition d = basic();
    d.input_session = true;
    d.states = {{"idle", 0}, {"wave", 0}, {"jump", 0}};
    d.rules = {rule("key", "w", {"wave"}), rule("key", "j", {"jump"})};
    // Lists by state which actors join the session when that state is entered. "jump" names the
    // cat and the dog again and adds the bird.
    d.layers[0].session_actors = {{"wave", {"cat", "dog"}}, {"jump", {"cat", "dog", "bird"}}};
    d.layers[0].session_followers = {"dog"};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    rig.host.advance(40);
    rig.driver->input("key", "w", 0);
    rig.host.advance(60);
    rig.driver->input("key", "j", 0);
    // A reference into the driver's own state, so it shows the actors as they are after both keys.
    const auto& actors = rig.driver->layers()[0].actors;
    ASSERT_EQ(actors.size(), 3U);
    EXPECT_EQ(actors.at("cat").state, "wave");  // not a follower: keeps its first state
    EXPECT_EQ(actors.at("cat").since_ms, 40);
    EXPECT_EQ(actors.at("dog").state, "jump");  // follows, keeping its time
    EXPECT_EQ(actors.at("dog").since_ms, 40);
    // The bird joins at 40 + 60 = 100 ms after activation, while the actors already present keep
    // their 40.
    EXPECT_EQ(actors.at("bird").since_ms, 100);
    EXPECT_EQ(rig.driver->next_wake(), std::nullopt);  // atlas layers: nothing in a session moves

    for (const auto& [event, text] : std::vector<std::pair<std::string, std::string>>{
             {"commit", ""}, {"key", "space"}, {"key", "enter"}, {"cancel", ""}}) {
        SCOPED_TRACE(event + text);
        // Starts a new session for each ending event, since the one before has cleared the actors.
        // The check after it makes sure there is something to clear.
        rig.driver->input("key", "w", 0);
        ASSERT_FALSE(rig.driver->layers()[0].actors.empty());
        rig.driver->input(event, text, 0);
        EXPECT_TRUE(rig.driver->layers()[0].actors.empty());
        EXPECT_EQ(rig.driver->current_state(), "idle");
    }
}

TEST(MotionRouting, TheAdventureTakesInputOnlyWhereItShows) {
    struct Case {
        std::string surface;
        bool reaches_game;
    };
    // An input hook takes over all input in these cases. On the candidate surface the game is not
    // shown, so the key is dropped: it reaches neither the game nor the rules.
    const std::vector<Case> cases = {
        {"toolbar", true}, {"adventure_desktop", true}, {"candidate", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        Rig rig(basic());
        std::vector<std::string> game;
        rig.driver->set_adventure_hooks({[](bool, bool) {},
                                         [&](const std::string& e, const std::string& t,
                                             std::uint64_t) { game.push_back(e + ":" + t); },
                                         nullptr});
        rig.show(0, c.surface, 7);
        rig.driver->input("key", "a", 0);
        EXPECT_EQ(rig.driver->current_state(), "idle");  // rules never fire
        EXPECT_EQ(game.size(), c.reaches_game ? 1U : 0U);
    }
}

TEST(MotionRouting, SelectingAVariantByName) {
    Definition d = basic();
    d.variants = {"a", "b"};
    d.layers[0].variant_mode = "onShow";
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    const int revision = rig.driver->revision();
    // The current name, an unknown name and an empty one are all ignored without an announcement.
    for (const char* ignored : {"a", "zzz", ""}) {
        rig.driver->select_variant(ignored);
        EXPECT_EQ(rig.driver->revision(), revision);
    }
    rig.driver->select_variant("b");
    EXPECT_EQ(rig.driver->current_variant(), "b");
    // The layer draws its own variant on show, here index 0 from the fallback random value.
    // Selecting by name overrides that draw as well as the common variant.
    EXPECT_EQ(rig.driver->layers()[0].variant_index, 1);
    EXPECT_EQ(rig.driver->revision(), revision + 1);
}

// Transitions ---------------------------------------------------------------

std::shared_ptr<const Scene::Definition> compile_scene(const json& document) {
    // Gives each compiled scene a name of its own, so no two scenes of this program are compiled
    // under the same one.
    static std::atomic<int> next{0};
    const std::string container = F::scene_container(document.dump());
    const std::string media = F::media_container({F::png_media(8, 8)});
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media);
    std::string error;
    // Container and media stand under 1 and 2 in the archive and are described by the reference
    // made from the same bytes. The archive must stay alive during this call, because the compiler
    // reads through it.
    auto scene = Scene::compile_from_archive(F::scene_reference(container, media),
                                             "driver-test/" + std::to_string(next++),
                                             archive.reader(), F::sha256_port(), &error);
    // On failure this reports the compiler's message and the helper still returns, so the caller
    // gets a null scene.
    EXPECT_TRUE(scene) << error;
    return scene;
}

// A rect whose x0 runs along the given keyframes (time, x0).
json moving_rect(std::vector<std::pair<int, double>> points, std::string kind = "rect") {
    json track = json::array();
    for (const auto& [time, x] : points) {
        // An image keyframe gets 0 and other kinds get -1; the media container built for these
        // scenes holds a single picture.
        json frame = F::keyframe(time, kind == "image" ? 0 : -1);
        frame[9] = x;  // x0
        track.push_back(frame);
    }
    return F::node(kind, track);
}

Clip scene_clip(json node) {
    Clip clip;
    clip.scene = compile_scene(F::scene_document(json::array({std::move(node)})));
    // This is a state of the scene, not of the motion. It stays "idle" also for a clip that is
    // used as the pose of "busy".
    clip.scene_state = "idle";
    return clip;
}

double x0(const LayerFrame& frame) {
    // ASSERT macros need a function that returns nothing, so this one expects and then returns
    // NAN. A comparison with NAN fails, so the test goes on without reading from an empty list.
    EXPECT_TRUE(frame.scene && !frame.scene->nodes.empty());
    return frame.scene && !frame.scene->nodes.empty() ? frame.scene->nodes[0].values[Scene::kX0]
                                                      : NAN;
}

TEST(MotionTransition, ANewStateBlendsOutOfTheOldOneWithItsSpeed) {
    struct Case {
        const char* name;
        std::int64_t entered_at;  // state time of the old state when the rule fires
        std::string new_kind;
        bool blends;
    };
    // The image case changes the node's kind. Such a node cannot be blended, so it must jump to
    // 500 at once, although the snapshot and its speed are still recorded.
    const std::vector<Case> cases = {
        {"right after entry", 0, "rect", true},
        {"later", 400, "rect", true},
        {"changed kind", 400, "image", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Definition d = basic();
        // The old clip moves one unit a millisecond; the new one rests at 500.
        d.clips = {{"move", scene_clip(moving_rect({{0, 0}, {1000, 1000}}))},
                   {"rest", scene_clip(moving_rect({{0, 500}}, c.new_kind))}};
        d.layers[0].poses = {{"idle", {{"", "move"}}}, {"busy", {{"", "rest"}}}};
        d.layers[0].transition_ms = 100;
        Rig rig(std::move(d));
        // Active first through another surface, so that the old state starts unblended.
        rig.show(1, "candidate", 3);
        rig.show(0, "toolbar", 7);
        // At 0 there is nothing to advance: the rule then fires at the very start of the old
        // state, where no earlier moment exists to measure the speed from.
        if (c.entered_at > 0) {
            rig.host.advance(c.entered_at);
            rig.driver->on_deadline();
        }
        const double from = x0(rig.driver->layer_frame("toolbar", 7));
        // The old clip's speed, over 0 and 1 ms right after entry, else ±1 ms.
        const Clip& old = rig.driver->definition().clips.at("move");
        // Cannot go below 0, so the span is 0 to 1 right after entry and 399 to 401 for the case
        // at 400. Dividing by the real span, 1 or 2, keeps the speed in units per millisecond.
        const std::int64_t t1 = std::max<std::int64_t>(0, c.entered_at - 1);
        const std::int64_t t2 = c.entered_at + 1;
        const auto at = [&](std::int64_t t) {
            // The skin's shared clock stands where the activation clock stood.
            return Scene::evaluate(old.scene, "idle", t, c.entered_at)
                .nodes.at(0)
                .values[Scene::kX0];
        };
        const double speed = (at(t2) - at(t1)) / static_cast<double>(t2 - t1);
        EXPECT_NEAR(from, at(c.entered_at), 1e-6);
        rig.driver->input("key", "a", 0);
        ASSERT_TRUE(rig.driver->layers()[0].transition.has_value());
        const auto& velocities = rig.driver->layers()[0].transition->velocities;
        ASSERT_EQ(velocities.size(), 1U);
        EXPECT_NEAR(velocities[0].first, speed, 1e-9);
        // A blend wakes in animation steps even though the new pose stands still.
        EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(16));

        if (c.blends) {
            EXPECT_NEAR(x0(rig.driver->layer_frame("toolbar", 7)), from, 1e-6);  // time 0
        }
        for (std::int64_t t = 16; t < 100; t += 16) {
            rig.host.advance(16);
            rig.driver->on_deadline();
            const double f = static_cast<double>(t) / 100;
            const double s = (3 - 2 * f) * f * f;
            // The blend is a cubic curve: `s` carries the position and `w` the old speed, scaled
            // by the 100 ms length. At f = 0 it has the old place and speed, and at f = 1 it rests
            // at 500. At 48 ms from 400 with speed 1, s = 0.470016 and w = 12.9792, which gives
            // 459.9808.
            const double w = f * (1 - f) * (1 - f) * 100;
            const double expected = c.blends ? from + (500 - from) * s + speed * w : 500;
            EXPECT_NEAR(x0(rig.driver->layer_frame("toolbar", 7)), expected, 1e-6) << t;
        }
        // The loop's last step was at 96 ms, so 4 more reach the end of the blend, where the new
        // pose must stand alone.
        rig.host.advance(100 - 96);
        rig.driver->on_deadline();
        EXPECT_NEAR(x0(rig.driver->layer_frame("toolbar", 7)), 500, 1e-6);
    }
}

TEST(MotionTransition, SnapshotsOnlyForShownLayersWithATransitionTime) {
    Definition d = basic();
    d.clips = {{"move", scene_clip(moving_rect({{0, 0}, {1000, 1000}}))},
               {"rest", scene_clip(moving_rect({{0, 500}}))}};
    d.layers[0].poses = {{"idle", {{"", "move"}}}, {"busy", {{"", "rest"}}}};
    // Copies the layer before the times differ, so both layers have the same poses and vary in
    // control and transition time alone.
    d.layers.push_back(d.layers[0]);
    d.layers[0].transition_ms = 0;
    d.layers[1].control_id = 8;
    d.layers[1].transition_ms = 100;
    d.continue_on_repeat = {"busy"};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "a", 0);
    EXPECT_FALSE(rig.driver->layers()[0].transition);  // no transition time
    EXPECT_FALSE(rig.driver->layers()[1].transition);  // not shown
    rig.show(1, "toolbar", 8);
    // Returns to "idle" first. "busy" is set to continue on repeat, so without the reset the key
    // would not change the state and no snapshot would be taken.
    rig.driver->reset_actors();
    rig.driver->input("key", "a", 0);
    ASSERT_TRUE(rig.driver->layers()[1].transition);
    // Entering a continue-on-repeat state again restarts only its hold.
    const int revision = rig.driver->revision();
    rig.driver->input("key", "a", 0);
    // The repeated entry keeps the picture running, so there is nothing to announce.
    EXPECT_EQ(rig.driver->revision(), revision);
    rig.show(1, "toolbar", 8, false);
    EXPECT_FALSE(rig.driver->layers()[1].transition);  // hidden layers lose it
}

// A still scene still wakes where its one-second loop starts again.
TEST(MotionTransition, MovingScenesWakeAtAnimationStepsStillOnesAtTheirLoopEnd) {
    Definition d = basic();
    d.clips = {{"move", scene_clip(moving_rect({{0, 0}, {1000, 1000}}))},
               {"rest", scene_clip(moving_rect({{0, 500}}))}};
    d.layers[0].poses = {{"idle", {{"", "move"}}}, {"busy", {{"", "rest"}}}};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(16));
    rig.driver->input("key", "a", 0);
    // No on_deadline is needed here: next_wake reads the clock itself. After 250 ms of a 1000 ms
    // loop, 750 are left.
    rig.host.advance(250);
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(750));
    // Switching off and on starts again from "idle", so the moving clip is back and the wake
    // returns to 16 ms.
    rig.driver->set_enabled(false);
    rig.driver->set_enabled(true);
    EXPECT_EQ(rig.driver->current_state(), "idle");
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(16));
    rig.driver->set_throttled(&rig.owner, 0, true);  // a hidden-behind surface
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(1000));
}

TEST(MotionTransition, SessionActorsWakeOnlyWhileTheirOwnSceneMoves) {
    const auto actor_clip = [](const std::string& actor, std::vector<std::pair<int, double>> keys) {
        json node = moving_rect(std::move(keys));
        // Names the actor the node belongs to; sessions and clicks find nodes by this name.
        node["sourceNodeId"] = actor;
        Clip clip;
        clip.scene = compile_scene(F::scene_document(json::array({node})));
        clip.scene_state = "idle";
        return clip;
    };
    Definition d = basic();
    d.input_session = true;
    d.states = {{"idle", 0}, {"wave", 0}, {"sit", 0}};
    d.clips = {{"rest", actor_clip("cat", {{0, 0}})},
               {"wave", actor_clip("cat", {{0, 0}, {500, 300}})},
               {"sit", actor_clip("cat", {{0, 100}})}};
    d.layers[0].poses = {
        {"idle", {{"", "rest"}}}, {"wave", {{"", "wave"}}}, {"sit", {{"", "sit"}}}};
    d.layers[0].session_actors = {{"wave", {"cat"}}, {"sit", {"cat"}}};
    d.layers[0].session_followers = {"cat"};
    d.rules = {rule("key", "w", {"wave"}), rule("key", "s", {"sit"})};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    EXPECT_EQ(rig.driver->next_wake(), std::nullopt);  // no actor in a session yet
    rig.driver->input("key", "w", 0);
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(16));
    // The movement ended at 500, so the next wake is the end of the loop at 1000, which is 400 ms
    // away.
    rig.host.advance(600);  // the wave has run out: only its loop's end is left
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(400));
    rig.driver->input("key", "s", 0);  // a follower takes the still pose, keeping its time
    EXPECT_EQ(rig.driver->layers()[0].actors.at("cat").state, "sit");
    // Still 400 and not a full second: the cat took the new pose but kept the time at which it
    // joined.
    EXPECT_EQ(rig.driver->next_wake(), std::optional<std::uint32_t>(400));
}

TEST(MotionTransition, InputSessionActorsReplaceTheirNodesInTheIdleScene) {
    const auto actor_node = [](const std::string& id, double x) {
        json node = moving_rect({{0, x}});
        node["sourceNodeId"] = id;
        return node;
    };
    const auto clip_of = [](json nodes) {
        Clip clip;
        clip.scene = compile_scene(F::scene_document(std::move(nodes)));
        clip.scene_state = "idle";
        return clip;
    };
    Definition d = basic();
    d.input_session = true;
    d.states = {{"idle", 0}, {"wave", 0}};
    d.clips = {{"rest", clip_of(json::array({actor_node("cat", 0), actor_node("dog", 0)}))},
               {"wave", clip_of(json::array({actor_node("cat", 300), actor_node("dog", 300),
                                             actor_node("bird", 300)}))}};
    d.layers[0].poses = {{"idle", {{"", "rest"}}}, {"wave", {{"", "wave"}}}};
    // The dog is left out although the wave clip has a node for it, and the bird is listed
    // although the idle scene has none.
    d.layers[0].session_actors = {{"wave", {"cat", "bird"}}};
    // One key on an actor is enough to make the layer clickable; no rule in this definition
    // answers "pet".
    d.layers[0].actor_keys = {{"cat", "pet"}};
    d.rules = {rule("key", "w", {"wave"})};
    Rig rig(std::move(d));
    rig.show(0, "toolbar", 7);
    rig.driver->input("key", "w", 0);
    const LayerFrame frame = rig.driver->layer_frame("toolbar", 7);
    EXPECT_TRUE(frame.shown);
    EXPECT_TRUE(frame.actor_clicks);
    EXPECT_TRUE(frame.actor_scene);
    ASSERT_TRUE(frame.scene);
    // Collected by actor, so the comparison depends on neither the order of the nodes nor their
    // indices.
    std::map<std::string, double> x;
    for (const Scene::FrameNode& node : frame.scene->nodes) {
        x[node.actor] = node.values[Scene::kX0];
    }
    // The cat takes its wave; the dog stays idle; the bird has no idle node to replace.
    EXPECT_EQ(x, (std::map<std::string, double>{{"cat", 300}, {"dog", 0}}));
}

}  // namespace
}  // namespace Tesselink::Motion
