/*
 * Checks how prepared motion resources paint one layer of a motion frame onto a cairo canvas, and
 * how a pointer position over a painted scene becomes an actor's key. The paint tests take real
 * layers from a motion driver at its start, alter copies of them, wrap them with resources into a
 * frame and paint it over a 32 × 32 canvas. The hit tests use a hand-made definition and frame
 * instead: the area on screen, the scene in the frame and the actor keys in the definition must
 * agree before scene_hit_action answers.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motion/prepared_motion_resources.h"
#include "motion/tests/support/canvas.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/native_skin_motion_frame.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kAtlasControl = 12;  // the motion skin's toolbar layer
constexpr std::int32_t kSceneControl = 30;  // its candidate layer

// 32 × 32 device pixels.
struct Canvas : Testing::Canvas {
    Canvas() : Testing::Canvas(32) {}
};

// The scene descriptor gives one set of resources with both an atlas layer and a scene layer. A
// failed preparation is recorded here and gives null, which is why callers assert the pointer
// before they dereference it.
std::shared_ptr<const PreparedMotionResources> scene_skin_resources() {
    Testing::MotionSkin skin;
    skin.set_descriptor(skin.scene_descriptor());
    std::string error;
    auto resources = prepare_motion_resources(skin.archive(), "digest", nullptr, &error);
    EXPECT_TRUE(resources) << error;
    return resources;
}

// What the runtime shows on (surface, control) at its start.
Motion::LayerFrame runtime_layer(const PreparedMotionResources& resources, const char* surface,
                                 std::int32_t control) {
    Motion::Driver driver(resources.compiled, {});
    return driver.layer_frame(surface, control);
}

// The map key, surface and control, decides where a layer is found, whatever layer it came from:
// the paint tests file the candidate's scene under the toolbar control. The resources may be null,
// as one hit case needs.
std::shared_ptr<const NativeSkinMotionFrame> frame_of(
    std::shared_ptr<const NativeSkinMotionResources> resources,
    std::map<NativeSkinMotionLayerKey, Motion::LayerFrame> layers) {
    auto frame = std::make_shared<NativeSkinMotionFrame>();
    frame->generation = 1;
    frame->resources = std::move(resources);
    frame->layers = std::move(layers);
    return frame;
}

TEST(MotionPaint, EachLayerAnswersWhetherItClaimsAndPaintsItsArea) {
    const auto resources = scene_skin_resources();
    ASSERT_TRUE(resources);
    const Motion::LayerFrame atlas = runtime_layer(*resources, "toolbar", kAtlasControl);
    const Motion::LayerFrame scene = runtime_layer(*resources, "candidate", kSceneControl);
    ASSERT_FALSE(atlas.media_key.empty());
    ASSERT_TRUE(scene.scene);
    auto without_media = std::make_shared<PreparedMotionResources>(*resources);
    without_media->scene_media = nullptr;

    const auto with = [](Motion::LayerFrame layer, auto change) {
        change(layer);
        return layer;
    };
    struct Case {
        const char* name;
        std::shared_ptr<const NativeSkinMotionResources> resources;
        std::map<NativeSkinMotionLayerKey, Motion::LayerFrame> layers;
        std::int32_t control;
        std::optional<bool> want;  // empty 0x000, false 0x100, true 0x101
        bool inked;
    };
    // An uncovered or hidden control gives an empty result, which leaves the area unclaimed. False
    // claims the area but says that painting failed. An empty media key counts as painted, while a
    // key that names no bitmaps is a failure. Cell 2 is the first one past the grid, as the atlas
    // has cells 0 and 1.
    const Case cases[] = {
        {"an uncovered control",
         resources,
         {{{"toolbar", kAtlasControl}, atlas}},
         13,
         std::nullopt,
         false},
        {"a hidden layer",
         resources,
         {{{"toolbar", kAtlasControl}, with(atlas, [](auto& l) { l.shown = false; })}},
         kAtlasControl,
         std::nullopt,
         false},
        {"an atlas cell",
         resources,
         {{{"toolbar", kAtlasControl}, atlas}},
         kAtlasControl,
         true,
         true},
        {"an empty media key",
         resources,
         {{{"toolbar", kAtlasControl}, with(atlas, [](auto& l) { l.media_key.clear(); })}},
         kAtlasControl,
         true,
         false},
        {"a cell outside the grid",
         resources,
         {{{"toolbar", kAtlasControl}, with(atlas, [](auto& l) { l.cell = 2; })}},
         kAtlasControl,
         false,
         false},
        {"missing bitmaps",
         resources,
         {{{"toolbar", kAtlasControl},
           with(atlas, [](auto& l) { l.media_key = "image://tesselinkskinmotion/none"; })}},
         kAtlasControl,
         false,
         false},
        {"a scene", resources, {{{"toolbar", kAtlasControl}, scene}}, kAtlasControl, true, true},
        {"a scene without scene media",
         without_media,
         {{{"toolbar", kAtlasControl}, scene}},
         kAtlasControl,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = frame_of(c.resources, c.layers);
        Canvas canvas;
        EXPECT_EQ(
            c.resources->paint(*frame, canvas.cr(), "toolbar", c.control, nullptr, 0, 0, 32, 32),
            c.want);
        // The ink is checked apart from the answer, because true does not imply ink: the empty
        // media key gives true and a blank canvas.
        EXPECT_EQ(canvas.inked() > 0, c.inked);
    }
}

TEST(MotionPaint, TheAtlasCellOfTheFrameIsWhatShows) {
    const auto resources = scene_skin_resources();
    ASSERT_TRUE(resources);
    Motion::LayerFrame atlas = runtime_layer(*resources, "toolbar", kAtlasControl);
    // Two cells side by side over 64 pixels make each 32 wide, which puts cell 1 at atlas x 32 and
    // lets it fill the canvas without scaling.
    ASSERT_EQ(atlas.columns, 2);
    // The fixture's atlas: red 37 + 4 x, green 8 y, blue 1, over 64 × 32 pixels.
    for (const auto& [cell, red] :
         {std::pair{0u, 37 + 4 * 10}, std::pair{1u, (37 + 4 * 42) & 0xFF}}) {
        SCOPED_TRACE(cell);
        atlas.cell = cell;
        const auto frame = frame_of(resources, {{{"toolbar", kAtlasControl}, atlas}});
        Canvas canvas;
        ASSERT_EQ(
            resources->paint(*frame, canvas.cr(), "toolbar", kAtlasControl, nullptr, 0, 0, 32, 32),
            true);
        // Canvas pixel (10, 10) is atlas pixel (10, 10) for cell 0 and (42, 10) for cell 1. Red is
        // then 37 + 40 = 77 or 37 + 168 = 205, green 8 × 10 = 80 and blue 1, so the pixels are
        // 0xFF4D5001 and 0xFFCD5001. Red differs between the cells, so a paint of the wrong cell
        // fails.
        EXPECT_EQ(canvas.at(10, 10), 0xFF000000u | std::uint32_t(red) << 16 | 80u << 8 | 1u);
    }
}

// Resources asked to paint another motion's frame paint it with the frame's
// media, never their own.
TEST(MotionPaint, TheFramesResourcesPaintItWhoeverIsAsked) {
    const auto resources = scene_skin_resources();
    ASSERT_TRUE(resources);
    const Motion::LayerFrame atlas = runtime_layer(*resources, "toolbar", kAtlasControl);
    const Motion::LayerFrame scene = runtime_layer(*resources, "candidate", kSceneControl);
    auto bare = std::make_shared<PreparedMotionResources>(*resources);
    bare->scene_media = nullptr;
    bare->atlas_bitmaps.clear();
    struct Case {
        const char* name;
        std::shared_ptr<const PreparedMotionResources> frame_resources;
        std::shared_ptr<const PreparedMotionResources> asked;
        Motion::LayerFrame layer;
        bool want;
    };
    // Each kind of layer is tried both ways round. The last two cases show that full resources do
    // not fall back on their own media when the frame's resources have none.
    const Case cases[] = {
        {"a scene of the full resources asked of the bare", resources, bare, scene, true},
        {"an atlas cell of the full resources asked of the bare", resources, bare, atlas, true},
        {"a scene of the bare resources asked of the full", bare, resources, scene, false},
        {"an atlas cell of the bare resources asked of the full", bare, resources, atlas, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = frame_of(c.frame_resources, {{{"toolbar", kAtlasControl}, c.layer}});
        Canvas canvas;
        // A wanted false means a claimed area that failed to paint: an empty optional does not
        // compare equal to false, so an unclaimed area would fail here too.
        EXPECT_EQ(
            c.asked->paint(*frame, canvas.cr(), "toolbar", kAtlasControl, nullptr, 0, 0, 32, 32),
            c.want);
        EXPECT_EQ(canvas.inked() > 0, c.want);
    }
}

// Motion whose definition the test writes; scene hits use the seam's own answer.
class DefinedMotion final : public NativeSkinMotionResources {
public:
    explicit DefinedMotion(std::shared_ptr<const Motion::Definition> definition)
        : definition_(std::move(definition)) {}
    std::uint64_t retained_bytes() const override { return 0; }
    std::map<const void*, std::uint64_t> referenced_resources() const override { return {}; }
    std::shared_ptr<const Motion::Definition> definition() const override { return definition_; }

private:
    std::shared_ptr<const Motion::Definition> definition_;
};

Scene::FrameNode actor_node(const char* actor, double x, double y, double width, double height) {
    Scene::FrameNode node;
    node.actor = actor;
    node.kind = "rect";
    node.values = {width, height, 1, 0, 0, 1, x, y, 1, 0, 0, 1000, 1000};
    node.value_count = Scene::kNodeValues;
    node.properties = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return node;
}

// The frame's half of a clickable layer: a shown scene of 400 × 100 units. A hit needs both actor
// flags, so the defaults make a clickable layer and a test clears one flag to take that away.
Motion::LayerFrame scene_layer(std::vector<Scene::FrameNode> nodes, bool clicks = true,
                               bool actors = true) {
    Motion::LayerFrame layer;
    layer.shown = true;
    layer.actor_clicks = clicks;
    layer.actor_scene = actors;
    layer.scene = Scene::Frame{true, 400, 100, std::move(nodes)};
    return layer;
}

// The definition's half of a clickable layer: it maps the actor's name to the key that a hit gives
// back. Surface and control must match the frame's map key, or the hit finds no layer.
Motion::Layer keyed_layer(std::int32_t control, const char* actor, const char* key) {
    Motion::Layer layer;
    layer.surface = "candidate";
    layer.control_id = control;
    layer.actor_keys = {{actor, key}};
    return layer;
}

// Layer 5: actor "a" at scene x 90 … 110; layer 6: actor "b" over its whole scene;
// layers 7 and 8 show a scene but lack one actor flag each; 9 has no layer in the
// definition.
struct SceneWorld {
    std::shared_ptr<const NativeSkinMotionFrame> frame;
    // The frame holds the resources and these hold the definition, so the frame alone keeps all of
    // it alive.
    SceneWorld() {
        auto definition = std::make_shared<Motion::Definition>();
        definition->layers = {keyed_layer(5, "a", "key-a"), keyed_layer(6, "b", "key-b"),
                              keyed_layer(7, "b", "key-b"), keyed_layer(8, "b", "key-b")};
        const auto whole = actor_node("b", 0, 0, 400, 100);
        frame = frame_of(std::make_shared<DefinedMotion>(definition),
                         {{{"candidate", 5}, scene_layer({actor_node("a", 90, 0, 20, 100)})},
                          {{"candidate", 6}, scene_layer({whole})},
                          {{"candidate", 7}, scene_layer({whole}, false, true)},
                          {{"candidate", 8}, scene_layer({whole}, true, false)},
                          {{"candidate", 9}, scene_layer({whole})}});
    }
    NativeSceneHit hit(std::int32_t control, float left, float top, float right,
                       float bottom) const {
        return {control, left, top, right, bottom, frame};
    }
};

TEST(SceneHitAction, MapsTheAreaOntoTheScene) {
    const SceneWorld world;
    // 200 px over 400 units: 50 px right of the left edge is scene x 100.
    const auto action = scene_hit_action({world.hit(5, 10, 0, 210, 50)}, "candidate", 60, 25);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->frame, world.frame);
    EXPECT_EQ(action->control, 5);
    EXPECT_DOUBLE_EQ(action->x, 100);
    EXPECT_DOUBLE_EQ(action->y, 50);
    EXPECT_EQ(action->key, "key-a");
    // 30 px right of the edge is scene x 60, beside the actor.
    EXPECT_EQ(scene_hit_action({world.hit(5, 10, 0, 210, 50)}, "candidate", 40, 25), std::nullopt);
}

TEST(SceneHitAction, LeftAndTopEdgesHitRightAndBottomMiss) {
    const SceneWorld world;
    // The actor covers the whole scene, so the edges of the area alone decide. The area runs from
    // 10 up to but not including 110 across, and from 20 up to but not including 70 down, so areas
    // that touch share no point.
    const std::vector<NativeSceneHit> hits = {world.hit(6, 10, 20, 110, 70)};
    struct Case {
        const char* name;
        double x, y;
        bool hit;
    };
    const Case cases[] = {
        {"the top-left corner", 10, 20, true}, {"inside", 109.5, 69.5, true},
        {"the right edge", 110, 30, false},    {"the bottom edge", 50, 70, false},
        {"left of the area", 9.99, 30, false}, {"above the area", 50, 19.99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene_hit_action(hits, "candidate", c.x, c.y).has_value(), c.hit);
    }
}

TEST(SceneHitAction, TheAreaPaintedLastIsTriedFirst) {
    const SceneWorld world;
    // The vector is in paint order and is searched from its end. Both areas cover the same 200 ×
    // 50 px, so the order decides where both have an actor. At 150 px the scene x is 300, outside
    // 90 … 110, and the search moves on to control 6.
    const std::vector<NativeSceneHit> hits = {world.hit(6, 0, 0, 200, 50),
                                              world.hit(5, 0, 0, 200, 50)};
    // Over actor "a" of the later area (scene x 100 = 50 px).
    EXPECT_EQ(scene_hit_action(hits, "candidate", 50, 10)->key, "key-a");
    // Beside it the later area has no key there, so the earlier one answers.
    EXPECT_EQ(scene_hit_action(hits, "candidate", 150, 10)->key, "key-b");
}

TEST(SceneHitAction, OnlyClickableScenesOfTheDefinitionAnswer) {
    const SceneWorld world;
    struct Case {
        const char* name;
        std::vector<NativeSceneHit> hits;
        const char* surface;
    };
    // Each case spoils one condition of a hit. The point (50, 50) lies inside the areas given, so
    // a miss does not come from the position. A hit carries no surface of its own; the caller's
    // surface completes the key of the layer.
    const Case cases[] = {
        {"actors without clicks", {world.hit(7, 0, 0, 100, 100)}, "candidate"},
        {"clicks without actors", {world.hit(8, 0, 0, 100, 100)}, "candidate"},
        {"no layer of the definition", {world.hit(9, 0, 0, 100, 100)}, "candidate"},
        {"another surface", {world.hit(6, 0, 0, 100, 100)}, "toolbar"},
        {"no frame", {NativeSceneHit{6, 0, 0, 100, 100, nullptr}}, "candidate"},
        {"a frame without resources",
         {NativeSceneHit{6, 0, 0, 100, 100, frame_of(nullptr, world.frame->layers)}},
         "candidate"},
        {"no hits", {}, "candidate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scene_hit_action(c.hits, c.surface, 50, 50), std::nullopt);
    }
    // The same point and area over the intact layer 6 do answer, which shows that the cases above
    // fail for their own reason.
    EXPECT_EQ(scene_hit_action({world.hit(6, 0, 0, 100, 100)}, "candidate", 50, 50)->key, "key-b");
}

}  // namespace
}  // namespace Tesselink::Linux
