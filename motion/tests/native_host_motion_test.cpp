/*
 * Checks the host that drives a skin's motion: it works out which layers the skin places, queues
 * input, keeps a clock and hands out frames. The rule tests run on a hand-made definition that has
 * rules but no media, while the timer, frame and scene tests prepare the motion skin's real
 * resources. A host starts from a prepared generation, a generation number and a time. Queued
 * input needs a fixed order: a surface with a motion layer is shown, the input is posted, and
 * flush_input lets the driver act on it.
 */
#include "motion/native_host_motion.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion/prepared_motion_resources.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kToolbarControl = 12;    // the atlas layer of the motion skin
constexpr std::int32_t kCandidateControl = 30;  // its scene layer

// Hand-made motion for the eligibility and control rules.
class DefinedMotion final : public NativeSkinMotionResources {
public:
    // The adventure flag says whether the motion claims to carry adventure content, which changes
    // the layers that are eligible without any real content behind it.
    DefinedMotion(std::shared_ptr<const Motion::Definition> definition, bool adventure)
        : definition_(std::move(definition)), adventure_(adventure) {}
    std::uint64_t retained_bytes() const override { return 16; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    std::shared_ptr<const Motion::Definition> definition() const override { return definition_; }
    bool carries_adventure_content() const override { return adventure_; }

private:
    std::shared_ptr<const Motion::Definition> definition_;
    bool adventure_ = false;
};

Motion::Layer layer_on(const char* surface, std::int32_t control) {
    Motion::Layer layer;
    layer.surface = surface;
    layer.control_id = control;
    return layer;
}

// A skin that places `candidate` in its horizontal block and shows `toolbar`
// as image-only toolbar items.
std::shared_ptr<PreparedNativeSkin> skin_placing(const std::vector<std::int32_t>& candidate,
                                                 const std::vector<std::int32_t>& toolbar) {
    auto skin = std::make_shared<PreparedNativeSkin>();
    // The sixth value is the image id, and it must not be 0 for the control to count as placed.
    for (const std::int32_t control : candidate)
        skin->horizontal.item_images.element_images.items.push_back({0, 0, 0, 32, 32, 5, control});
    for (const std::int32_t control : toolbar) {
        ToolbarItem item;
        item.item = -2;
        item.widget_code = control;
        item.images = {7, 0, 0};
        item.image_only = true;
        skin->toolbar_items.push_back(item);
    }
    return skin;
}

PreparedNativeSkinGeneration generation_of(std::shared_ptr<const NativeSkinMotionResources> motion,
                                           std::shared_ptr<const PreparedNativeSkin> skin) {
    PreparedNativeSkinGeneration prepared;
    prepared.skin = std::move(skin);
    prepared.configuration.window_kind = 0;
    prepared.motion = std::move(motion);
    return prepared;
}

// A definition of one toolbar layer 12 with the states "idle" and "wave", a rule
// for each event named, and the variants given.
std::shared_ptr<Motion::Definition> ruled_definition(std::vector<std::string> variants) {
    auto definition = std::make_shared<Motion::Definition>();
    definition->initial_state = "idle";
    definition->variants = std::move(variants);
    definition->states = {{"idle", 0}, {"wave", 0}};
    definition->layers = {layer_on("toolbar", kToolbarControl)};
    // A rule pairs an event with a text and names the state to enter. Tool numbers are matched as
    // decimal text, so the hover rule answers control value 7 and the press rule value 9, while a
    // hover on 9 matches nothing.
    definition->rules = {{"tool_hover", "7", {"wave"}, false},
                         {"tool_pressed", "9", {"wave"}, false},
                         {"key", "a", {"wave"}, false},
                         {"key", "汉", {"wave"}, false}};
    return definition;
}

PreparedNativeSkinGeneration ruled_generation(std::vector<std::string> variants = {"cat"}) {
    return generation_of(
        std::make_shared<DefinedMotion>(ruled_definition(std::move(variants)), false),
        skin_placing({}, {kToolbarControl}));
}

// The motion skin's real resources: the atlas layer on toolbar control 12 and a
// scene layer on candidate control 30 whose actor "hero" enters "wave".
std::shared_ptr<const PreparedMotionResources> real_resources() {
    Testing::MotionSkin skin;
    auto descriptor = skin.scene_descriptor();
    // Added so that a click on the actor has a state to enter; layer 1 is the candidate's scene
    // layer.
    descriptor["layers"][1]["actorStates"] = {{"hero", "wave"}};
    skin.set_descriptor(descriptor);
    std::string error;
    auto resources = prepare_motion_resources(skin.archive(), "digest", nullptr, &error);
    EXPECT_TRUE(resources) << error;
    return resources;
}

// The scene point at the middle of the actor's node.
std::pair<double, double> middle_of(const Scene::Frame& scene, const std::string& actor) {
    for (const auto& node : scene.nodes) {
        if (node.actor != actor) continue;
        const auto& v = node.values;
        // Takes half the node's own width and height through its matrix. A 20 × 100 node that is
        // not turned or scaled and sits at (90, 0) gives (90 + 10, 0 + 50) = (100, 50). Going
        // through the matrix keeps the point in the middle when the node is turned or scaled.
        const double w = v[Scene::kWidth] / 2, h = v[Scene::kHeight] / 2;
        return {v[Scene::kX0] + v[Scene::kXx] * w + v[Scene::kXy] * h,
                v[Scene::kY0] + v[Scene::kYx] * w + v[Scene::kYy] * h};
    }
    ADD_FAILURE() << "no actor " << actor;
    return {0, 0};
}

TEST(HostMotion, NeedsMotionResourcesAndAGeneration) {
    const auto with_motion = ruled_generation();
    for (const auto& [name, prepared, generation] :
         {std::tuple{"no motion", PreparedNativeSkinGeneration{}, std::uint64_t{1}},
          std::tuple{"generation 0", with_motion, std::uint64_t{0}}}) {
        SCOPED_TRACE(name);
        // The constructor refuses both by throwing. Another type of exception would not be caught
        // here and would fail the test as well.
        try {
            NativeHostMotion motion(prepared, generation, 0);
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "prepared motion generation required");
        }
    }
}

TEST(HostMotion, LayersAreEligibleOnlyWhereTheSkinPlacesTheirControl) {
    auto definition = std::make_shared<Motion::Definition>();
    definition->initial_state = "idle";
    definition->variants = {"cat"};
    // The order here is the order of the flags in each wanted list. Controls 1000 and 1001 have no
    // toolbar item in the skin and count as placed only when the motion carries adventure content.
    definition->layers = {layer_on("candidate", 30), layer_on("candidate", 31),
                          layer_on("toolbar", 12),   layer_on("toolbar", 13),
                          layer_on("toolbar", 1000), layer_on("toolbar", 1001),
                          layer_on("candidate", 40)};
    auto skin = skin_placing({30}, {12});
    // An image id of 0 places nothing; a toolbar item drawn with its text is no image.
    skin->horizontal.item_images.element_images.items.push_back({0, 0, 0, 32, 32, 0, 31});
    ToolbarItem texted;
    texted.widget_code = 13;
    texted.images = {7, 0, 0};
    skin->toolbar_items.push_back(texted);
    // A split block places 40 only when the split window is chosen.
    UI::CandidateLayoutSkin split;
    split.item_images.element_images.items.push_back({0, 0, 0, 32, 32, 5, 40});
    skin->split_layouts[0] = split;

    struct Case {
        const char* name;
        bool adventure;
        std::int32_t window_kind;
        std::vector<bool> want;
    };
    // Window kind 0 reads the horizontal block with 30, kind 2 the first split block with 40. Kind
    // 9 has no block, so no candidate layer is eligible, while toolbar layer 12 stays eligible
    // whatever the window kind.
    const Case cases[] = {
        {"plain window", false, 0, {true, false, true, false, false, false, false}},
        {"with adventure content", true, 0, {true, false, true, false, true, true, false}},
        {"split window", false, 2, {false, false, true, false, false, false, true}},
        {"a window kind past the last", false, 9, {false, false, true, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepared =
            generation_of(std::make_shared<DefinedMotion>(definition, c.adventure), skin);
        prepared.configuration.window_kind = c.window_kind;
        NativeHostMotion motion(prepared, 1, 0);
        EXPECT_EQ(motion.eligible_layers(), c.want);
    }
}

TEST(HostMotion, ControlsCheckTheirTypeAndValue) {
    struct Case {
        const char* name;
        std::vector<std::string> variants;
        NativeMotionAction type;
        std::uint32_t value;
        bool handled;
        const char* state_after_flush;  // the tool rules enter "wave"
        bool enabled_after;
        const char* variant_after;
    };
    // Refused controls leave state, switch and variant as they were. Tool numbers run from 1 to
    // 65535, so 0 and 65536 are refused. A hover on 9 is accepted although no rule answers it, so
    // handled means a valid control and not a change of state. Toggle and next variant take the
    // value 0 and refuse 1, and a next variant needs a second one to move to.
    const Case cases[] = {
        {"hover on tool 0", {"cat"}, MotionAction::kToolHover, 0, false, "idle", true, "cat"},
        {"hover past 65535", {"cat"}, MotionAction::kToolHover, 65536, false, "idle", true, "cat"},
        {"hover on tool 7", {"cat"}, MotionAction::kToolHover, 7, true, "wave", true, "cat"},
        {"hover on tool 9 matches no rule",
         {"cat"},
         MotionAction::kToolHover,
         9,
         true,
         "idle",
         true,
         "cat"},
        {"press on tool 9", {"cat"}, MotionAction::kToolPress, 9, true, "wave", true, "cat"},
        {"toggle with 1", {"cat"}, MotionAction::kToggle, 1, false, "idle", true, "cat"},
        {"toggle with 0", {"cat"}, MotionAction::kToggle, 0, true, "idle", false, "cat"},
        {"next variant of one", {"cat"}, MotionAction::kNextVariant, 0, false, "idle", true, "cat"},
        {"next variant of two",
         {"cat", "dog"},
         MotionAction::kNextVariant,
         0,
         true,
         "idle",
         true,
         "dog"},
        {"next variant with 1",
         {"cat", "dog"},
         MotionAction::kNextVariant,
         1,
         false,
         "idle",
         true,
         "cat"},
        {"type 4", {"cat", "dog"}, 4, 0, false, "idle", true, "cat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHostMotion motion(ruled_generation(c.variants), 3, 100);
        // The arguments are the candidate and then the toolbar. The layer sits on the toolbar, and
        // without a shown layer the input would be ignored.
        motion.set_surface_visibility(false, true);
        EXPECT_EQ(motion.control(c.type, c.value), c.handled);
        motion.flush_input();
        EXPECT_EQ(motion.driver().current_state(), c.state_after_flush);
        EXPECT_EQ(motion.driver().enabled(), c.enabled_after);
        EXPECT_EQ(motion.driver().current_variant(), c.variant_after);
    }
}

TEST(HostMotion, ToggleEmptiesTheQueueAndARefusedToggleKeepsIt) {
    NativeHostMotion motion(ruled_generation(), 1, 0);
    motion.set_surface_visibility(false, true);
    motion.post_input("key", "a");
    EXPECT_FALSE(motion.control(MotionAction::kToggle, 1));
    motion.flush_input();
    EXPECT_EQ(motion.driver().current_state(), "wave") << "the refused toggle kept the key";

    NativeHostMotion flipped(ruled_generation(), 1, 0);
    flipped.set_surface_visibility(false, true);
    flipped.post_input("key", "a");
    EXPECT_TRUE(flipped.control(MotionAction::kToggle, 0));
    EXPECT_FALSE(flipped.driver().enabled());
    // Toggled back on, so that the state stays "idle" for want of the key and not because the
    // driver is off.
    EXPECT_TRUE(flipped.control(MotionAction::kToggle, 0));
    EXPECT_TRUE(flipped.driver().enabled());
    flipped.flush_input();
    EXPECT_EQ(flipped.driver().current_state(), "idle") << "the toggle dropped the queued key";
}

TEST(HostMotion, KeyTextsAreMatchedAsUtf8) {
    struct Case {
        const char* name;
        std::string text;
        const char* want;
    };
    // The CJK character is U+6C49 and its low byte 0x49 is the letter I, so a comparison cut to
    // one byte would let "I" enter "wave".
    const Case cases[] = {
        {"the CJK key of a rule", "汉", "wave"},
        {"the low byte of U+6C49 matches nothing", "I", "idle"},
        {"an ASCII key", "a", "wave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHostMotion motion(ruled_generation(), 1, 0);
        motion.set_surface_visibility(false, true);
        motion.post_input("key", c.text);
        EXPECT_EQ(motion.driver().current_state(), "idle") << "nothing acts before the flush";
        motion.flush_input();
        EXPECT_EQ(motion.driver().current_state(), c.want);
    }
}

TEST(HostMotion, InputWaitsForAShownLayer) {
    NativeHostMotion motion(ruled_generation(), 1, 0);
    motion.post_input("key", "a");
    motion.flush_input();
    EXPECT_EQ(motion.driver().current_state(), "idle") << "no layer was on screen";
    // The candidate surface is on screen now, but the definition has a layer for the toolbar
    // alone. What counts is a motion layer in view and not just a visible surface.
    motion.set_surface_visibility(true, false);
    motion.post_input("key", "a");
    motion.flush_input();
    EXPECT_EQ(motion.driver().current_state(), "idle") << "the toolbar layer is not on screen";
}

TEST(HostMotion, TheTimerFollowsTheAtlasAndSaturatesNearTheTop) {
    const auto resources = real_resources();
    ASSERT_TRUE(resources);
    const auto prepared =
        generation_of(resources, skin_placing({kCandidateControl}, {kToolbarControl}));
    // The host starts at 5000, and its deadlines are points on the same clock: 5000 + 100 = 5100,
    // then 5100 + 120 = 5220.
    NativeHostMotion motion(prepared, 1, 5000);
    EXPECT_EQ(motion.next_deadline(), std::nullopt) << "nothing is on screen yet";
    motion.set_surface_visibility(false, true);
    // The atlas clip's first frame lasts 100 ms.
    EXPECT_EQ(motion.next_deadline(), 5100u);
    // The clock goes first, because on_deadline is given no time of its own and works from the
    // clock.
    motion.set_clock(5100);
    motion.on_deadline();
    EXPECT_TRUE(motion.frame_changed());
    EXPECT_EQ(motion.next_deadline(), 5220u) << "the second frame lasts 120 ms";
    motion.set_surface_visibility(false, false);
    EXPECT_EQ(motion.next_deadline(), std::nullopt) << "a hidden layer needs no timer";

    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The first frame would end at top - 10 + 100, which wraps round to 89 in 64 bits. That would
    // be a deadline long past, so the sum stops at the largest value instead.
    NativeHostMotion late(prepared, 1, top - 10);
    late.set_surface_visibility(false, true);
    EXPECT_EQ(late.next_deadline(), top);
}

TEST(HostMotion, AStillSkinAsksForNoTimer) {
    // One played atlas frame and no hold: nothing is due after the first frame.
    Testing::MotionSkin skin;
    auto descriptor = skin.atlas_descriptor();
    // A single duration leaves the clip with one frame to play, so there is no next frame to wait
    // for.
    descriptor["clips"][0]["durationsMs"] = {100};
    skin.set_descriptor(descriptor);
    std::string error;
    const auto resources = prepare_motion_resources(skin.archive(), "digest", nullptr, &error);
    ASSERT_TRUE(resources) << error;
    NativeHostMotion motion(generation_of(resources, skin_placing({}, {kToolbarControl})), 1, 0);
    motion.set_surface_visibility(false, true);
    // Takes the host's first frame, which a new host reports as a change. Without this the
    // frame_changed checks in the loop would fail.
    const auto first = motion.frame();
    ASSERT_TRUE(first->layer("toolbar", kToolbarControl));
    EXPECT_FALSE(first->layer("toolbar", kToolbarControl)->media_key.empty());
    for (const std::uint64_t now : {16u, 1000u, 5000u}) {
        SCOPED_TRACE(now);
        motion.set_clock(now);
        // The same visibility again and a flush of an empty queue are not changes.
        motion.set_surface_visibility(false, true);
        motion.flush_input();
        EXPECT_EQ(motion.next_deadline(), std::nullopt);
        EXPECT_FALSE(motion.frame_changed());
    }
}

TEST(HostMotion, FramesWithoutAChangeShowTheSame) {
    const auto resources = real_resources();
    ASSERT_TRUE(resources);
    NativeHostMotion motion(
        generation_of(resources, skin_placing({kCandidateControl}, {kToolbarControl})), 7, 0);
    EXPECT_TRUE(motion.frame_changed()) << "a new host has a first frame to give";
    motion.set_surface_visibility(true, true);
    const auto first = motion.frame();
    EXPECT_FALSE(motion.frame_changed());
    const auto second = motion.frame();
    EXPECT_FALSE(motion.frame_changed());
    // The two calls give separate frame objects, so a frame already handed out is not the one a
    // later call fills; the contents are what has to match.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->generation, 7u);
    EXPECT_EQ(first->resources, resources);
    ASSERT_EQ(first->layers.size(), 2u);
    for (const auto& [key, layer] : first->layers) {
        SCOPED_TRACE(key.first);
        const Motion::LayerFrame& again = second->layers.at(key);
        EXPECT_TRUE(layer.shown);
        EXPECT_EQ(again.shown, layer.shown);
        EXPECT_EQ(again.media_key, layer.media_key);
        EXPECT_EQ(again.cell, layer.cell);
        ASSERT_EQ(again.scene.has_value(), layer.scene.has_value());
        if (layer.scene) {
            ASSERT_EQ(again.scene->nodes.size(), layer.scene->nodes.size());
            for (std::size_t i = 0; i < layer.scene->nodes.size(); ++i)
                EXPECT_EQ(again.scene->nodes[i].values, layer.scene->nodes[i].values);
        }
    }
    EXPECT_FALSE(first->layers.at({"toolbar", kToolbarControl}).media_key.empty());
    EXPECT_TRUE(first->layers.at({"candidate", kCandidateControl}).scene.has_value());
}

TEST(HostMotion, SceneActionsActOnlyOnThisGenerationsFrames) {
    const auto resources = real_resources();
    ASSERT_TRUE(resources);
    const auto prepared =
        generation_of(resources, skin_placing({kCandidateControl}, {kToolbarControl}));
    // Three hosts, so that a foreign frame differs in one thing: previous has the same resources
    // but generation 1, and foreign has generation 2 but resources prepared separately. Equal
    // content is not enough, since the second set comes from the same skin.
    NativeHostMotion previous(prepared, 1, 0);
    NativeHostMotion motion(prepared, 2, 0);
    const auto other_resources = real_resources();
    NativeHostMotion foreign(
        generation_of(other_resources, skin_placing({kCandidateControl}, {kToolbarControl})), 2, 0);
    for (NativeHostMotion* host : {&previous, &motion, &foreign})
        host->set_surface_visibility(true, true);

    const auto own = motion.frame();
    const Motion::LayerFrame* layer = own->layer("candidate", kCandidateControl);
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->scene && layer->actor_clicks && layer->actor_scene);
    // A point where a click on the current frame does hit the actor, so that a refusal has its
    // cause in the case.
    const auto [x, y] = middle_of(*layer->scene, "hero");
    const auto action = [&](std::shared_ptr<const NativeSkinMotionFrame> frame, std::string key,
                            double at_x) {
        return NativeSceneAction{std::move(frame), kCandidateControl, at_x, y, std::move(key)};
    };
    struct Case {
        const char* name;
        const char* surface;
        NativeSceneAction action;
    };
    // The key passed in is checked against what the runtime finds at the point. "wave" is right
    // for the hero, so "idle" is refused there, and "wave" is refused at x -1000, where there is
    // no actor.
    const Case refused[] = {
        {"the previous generation's frame", "candidate", action(previous.frame(), "wave", x)},
        {"another resource set's frame", "candidate", action(foreign.frame(), "wave", x)},
        {"no frame", "candidate", action(nullptr, "wave", x)},
        {"a layer without a scene", "toolbar",
         NativeSceneAction{own, kToolbarControl, x, y, "wave"}},
        {"an empty key", "candidate", action(own, "", x)},
        {"a key the runtime does not see there", "candidate", action(own, "idle", x)},
        {"a point beside every actor", "candidate", action(own, "wave", -1000)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(motion.activate_scene_action(c.surface, c.action));
        EXPECT_EQ(motion.driver().current_state(), "idle");
    }
    // The same point and key with the host's own frame is accepted and acts at once, without a
    // flush.
    EXPECT_TRUE(motion.activate_scene_action("candidate", action(own, "wave", x)));
    EXPECT_EQ(motion.driver().current_state(), "wave");
    EXPECT_TRUE(motion.frame_changed());
    // Both hosts were made from the same prepared generation, yet the state belongs to each host's
    // own driver.
    EXPECT_EQ(previous.driver().current_state(), "idle");
}

TEST(HostMotion, TheVariantControlAdvancesOnlyForItsOwnNumber) {
    auto definition = ruled_definition({"cat", "dog"});
    definition->variant_control_id = 100;
    NativeHostMotion motion(
        generation_of(std::make_shared<DefinedMotion>(definition, false), skin_placing({}, {12})),
        1, 0);
    (void)motion.frame();
    // Called on the driver and not through the host, after the first frame was taken. A wrong
    // number must raise no change; the right one moves on from "cat" to "dog", and the host
    // reports it though the switch did not go through it.
    EXPECT_FALSE(motion.driver().activate_variant_control(99));
    EXPECT_FALSE(motion.frame_changed());
    EXPECT_TRUE(motion.driver().activate_variant_control(100));
    EXPECT_TRUE(motion.frame_changed()) << "a variant switched on the driver is a change";
    EXPECT_EQ(motion.driver().current_variant(), "dog");
}

TEST(HostMotion, RunPendingTakesTheTime) {
    NativeHostMotion motion(ruled_generation(), 1, 0);
    // run_pending moves the host's clock to the time it is given.
    motion.run_pending(55);
    EXPECT_EQ(motion.clock(), 55u);
}

}  // namespace
}  // namespace Tesselink::Linux
