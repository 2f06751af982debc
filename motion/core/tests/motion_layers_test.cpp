/*
 * Applies small edits to descriptors that compile and checks which results still compile and which
 * message the others give. Each table row names a base and a mutation; compile_mutated builds the
 * base, applies the mutation and compiles with the same archive's ports. The table covers layer
 * rules such as duplicate keys, variant timing, transitions, atlas budget, session actors and
 * clickable actors. A second test reads a compiled toolbar layer back.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/core/motion_compile.h"
#include "motion/core/tests/support/descriptor_builder.h"

namespace Tesselink::Motion {
namespace {

using namespace Testing;
using nlohmann::json;

using Mutate = std::function<void(json&, Archive&)>;

enum class Base { kV3, kV4, kSession };

// definition is null after a failed compile and error holds the message; after a successful one
// error stays empty, as the table checks.
struct Compiled {
    std::shared_ptr<const Definition> definition;
    std::string error;
};

// The mutation also gets the archive, so it can store resources for new clips. It must run before
// ports(), which copies the stored bytes for its scene compiler at that moment.
Compiled compile_mutated(Base base, const Mutate& mutate, Archive& archive) {
    json root = base == Base::kSession ? session_descriptor(archive)
                                       : valid_descriptor(base == Base::kV3 ? 3 : 4, archive);
    mutate(root, archive);
    Compiled compiled;
    compiled.definition = compile(root, archive.ports(), &compiled.error);
    return compiled;
}

// An atlas clip of 4096 × 2048 (32 MiB decoded) on `resource`.
json big_clip(Archive& archive, const std::string& id, int resource) {
    if (!archive.has(resource)) {
        archive.put(resource, atlas_header() + png_claiming(4096, 2048, kRgba));
    }
    json clip = archive.atlas_clip(id, resource);
    // Overrides the 32 × 32 grid of atlas_clip: 4 columns of 1024 give the width 4096, and 8
    // frames in 4 columns give 2 rows, 2048 high.
    clip["frameWidth"] = 1024;
    clip["frameHeight"] = 1024;
    clip["columns"] = 4;
    clip["durationsMs"] = std::vector<int>(8, 100);
    return clip;
}

// Toolbar layers 40, 41 … showing the clips in the idle pose of both variants.
void show_in_idle(json& root, const std::vector<std::string>& clips) {
    // Stays clear of toolbar control 12 in the base, since a repeated surface and control id is
    // rejected as a duplicate.
    int control = 40;
    for (const auto& clip : clips) {
        root["layers"].push_back({{"surface", "toolbar"},
                                  {"controlId", control++},
                                  {"states", {{"idle", {{"cat", clip}, {"dog", clip}}}}}});
    }
}

// A failing row must give exactly its message, so a mutation has to leave the rest of the
// descriptor valid; a second fault could be reported instead.
TEST(MotionLayers, EdgeCases) {
    struct Case {
        const char* name;
        Base base;
        Mutate mutate;
        const char* error;  // empty: compiles
    };
    // In the valid_descriptor bases, layers[0] is toolbar 12, layers[1] is candidate 12 and, in
    // version 4 only, layers[2] is candidate 30 with scenes and a transition.
    const Case cases[] = {
        {"toolbar 12 and candidate 12", Base::kV3, [](json&, Archive&) {}, ""},
        {"two toolbar 12", Base::kV3,
         [](json& r, Archive&) { r["layers"][1]["surface"] = "toolbar"; }, "动效层重复"},
        {"hide on a candidate layer", Base::kV4,
         [](json& r, Archive&) { r["layers"][1]["hideWhenCandidateVisible"] = false; },
         "动效层显隐条件无效"},
        {"interval without mode in v3", Base::kV3,
         [](json& r, Archive&) {
             r["layers"][0]["variantIntervalMs"] = {500, 900};
         },
         "独立图层时钟需要动作 v4"},
        {"interval without mode in v4", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][0]["variantIntervalMs"] = {500, 900};
         },
         "随机间隔缺少对应模式"},
        {"interval [500, 500]", Base::kV4,
         [](json& r, Archive&) {
             // Equal bounds are a valid range; the next case lowers the upper bound by 1 and is
             // rejected.
             r["layers"][1]["variantIntervalMs"] = {500, 500};
         },
         ""},
        {"interval [500, 499]", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][1]["variantIntervalMs"] = {500, 499};
         },
         "动效层随机间隔无效"},
        {"interval [99, 200]", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][1]["variantIntervalMs"] = {99, 200};
         },
         "动效层随机间隔无效"},
        {"interval of one bound", Base::kV4,
         [](json& r, Archive&) { r["layers"][1]["variantIntervalMs"] = {500}; },
         "动效层随机间隔无效"},
        {"interval mode without bounds", Base::kV4,
         [](json& r, Archive&) { r["layers"][1].erase("variantIntervalMs"); },
         "动效层随机间隔无效"},
        {"onShow on the surface clock", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][1]["variantMode"] = "onShow";
             r["layers"][1].erase("variantIntervalMs");
         },
         ""},
        {"variant mode with one variant", Base::kV4,
         [](json& r, Archive&) {
             // The dog poses leave along with the variant, so that the single remaining variant is
             // the only fault.
             r["variants"] = {"cat"};
             for (auto& layer : r["layers"]) {
                 for (auto& [state, pose] : layer["states"].items()) pose.erase("dog");
             }
         },
         "随机图层需要独立时钟和多个角色"},
        {"transitionMs 0 with the surface clock", Base::kV4,
         [](json& r, Archive&) { r["layers"][1]["transitionMs"] = 0; },
         "连续衔接需要动作 v4 状态时钟和 0–1000 毫秒时长"},
        {"transitionMs in v3", Base::kV3,
         [](json& r, Archive&) { r["layers"][0]["transitionMs"] = 0; },
         "连续衔接需要动作 v4 状态时钟和 0–1000 毫秒时长"},
        {"empty poses", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][0]["states"]["idle"] = {{"cat", ""}, {"dog", ""}};
         },
         ""},
        {"no pose for a non-initial state", Base::kV4,
         [](json& r, Archive&) { r["layers"][0]["states"].erase("wave"); }, ""},
        {"atlas pose with a transition", Base::kV4,
         [](json& r, Archive&) { r["layers"][2]["states"]["idle"]["cat"] = "blink"; },
         "连续衔接仅支持原素材场景"},
        {"empty pose with a transition", Base::kV4,
         [](json& r, Archive&) {
             // The base maps hero to wave, and a clickable actor needs a visible target in every
             // variant, so the map has to go for dog's wave pose to be empty.
             r["layers"][2].erase("actorStates");
             r["layers"][2]["states"]["wave"]["dog"] = "";
         },
         ""},
        {"two clips on one atlas counted once", Base::kV4,
         [](json& r, Archive& a) {
             // Three distinct resources make 3 × 32 = 96 MiB. Counted per clip it would be 4 × 32
             // = 128 MiB plus the small base atlases, which the next case shows is too much.
             r["clips"].push_back(big_clip(a, "big_a", 30));
             r["clips"].push_back(big_clip(a, "big_b", 30));
             r["clips"].push_back(big_clip(a, "big_c", 31));
             r["clips"].push_back(big_clip(a, "big_d", 32));
             show_in_idle(r, {"big_a", "big_b", "big_c", "big_d"});
         },
         ""},
        {"four atlases above 128 MiB with scenes", Base::kV4,
         [](json& r, Archive& a) {
             // Resources 30 to 33 take 4 × 32 = 128 MiB; blink, still in the toolbar's idle pose,
             // adds 64 × 32 × 4 bytes = 8 KiB and tips the sum over.
             for (int i = 0; i < 4; ++i) {
                 r["clips"].push_back(big_clip(a, "big" + std::to_string(i), 30 + i));
             }
             // Moves the shared clip onto the atlas of big3, which adds nothing to the sum. This
             // has to follow the loop, whose last pass stores resource 33 for digest to read.
             r["clips"][1]["resourceId"] = 33;
             r["clips"][1]["sha256"] = a.digest(33);
             r["clips"][1]["frameWidth"] = 1024;
             r["clips"][1]["frameHeight"] = 1024;
             r["clips"][1]["columns"] = 4;
             r["clips"][1]["durationsMs"] = std::vector<int>(8, 100);
             // The frame remapping and the mask were made for the old 64 × 32 atlas, so they go
             // too.
             r["clips"][1].erase("frameIndices");
             r["clips"][1].erase("atlasFrameCount");
             r["clips"][1].erase("alphaResourceId");
             r["clips"][1].erase("alphaSha256");
             show_in_idle(r, {"big0", "big1", "big2", "big3", "shared"});
         },
         "动效同时活动图集超过预算"},
        {"session actors in the first variant only", Base::kSession,
         [](json& r, Archive& a) {
             // The calm scene shows hero but not pet. Only the second variant loses pet here;
             // cat's idle scene still has it.
             r["clips"].push_back(a.scene_clip("stage_calm", "calm"));
             r["layers"][0]["states"]["idle"]["dog"] = "stage_calm";
         },
         ""},
        {"session actors missing in the first variant", Base::kSession,
         [](json& r, Archive& a) {
             // Now the first variant lacks pet, which the wave list names, and dog's complete
             // scene doesn't make up for it.
             r["clips"].push_back(a.scene_clip("stage_calm", "calm"));
             r["layers"][0]["states"]["idle"]["cat"] = "stage_calm";
         },
         "输入轮次角色不在待机场景中"},
        {"64 session actors", Base::kSession,
         [](json& r, Archive&) {
             json many = json::array();
             // 63 invented names plus hero make 64 actors. The expected message is about names
             // absent from the idle scene, not about their number.
             for (int i = 0; i < 63; ++i) many.push_back("a" + std::to_string(i));
             r["layers"][0]["sessionActors"]["wave"] = many;
             r["layers"][0]["sessionActors"]["idle"] = {"hero"};
             r["layers"][0].erase("sessionFollowers");
         },
         "输入轮次角色不在待机场景中"},
        {"session actors without inputSession", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][2]["sessionActors"] = {{"idle", {"hero"}}};
         },
         "输入轮次图层配置无效"},
        {"session layer on the surface clock", Base::kSession,
         [](json& r, Archive&) { r["layers"][0]["clock"] = "surface"; }, "输入轮次图层配置无效"},
        {"clickable actors in every variant", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][2]["actorStates"] = {{"hero", "wave"}, {"pet", "idle"}};
         },
         ""},
        {"clickable actor missing in one variant", Base::kV4,
         [](json& r, Archive& a) {
             r["clips"].push_back(a.scene_clip("stage_calm", "calm"));
             r["layers"][2]["states"]["idle"]["dog"] = "stage_calm";
             r["layers"][2]["actorStates"] = {{"pet", "wave"}};
         },
         "角色点击在某一外观中缺少热点或动效"},
        {"clickable actor whose state shows nothing", Base::kV4,
         [](json& r, Archive&) { r["layers"][2]["states"]["wave"]["dog"] = ""; },
         "角色点击在某一外观中缺少热点或动效"},
        {"clickable actors in an input-session descriptor", Base::kSession,
         [](json& r, Archive&) {
             r["layers"][0]["actorStates"] = {{"hero", "wave"}};
         },
         "角色点击状态需要独立的 v4 原素材图层"},
        {"clickable actor state without a pose", Base::kV4,
         [](json& r, Archive&) {
             r["layers"][2]["actorStates"] = {{"hero", "dance"}};
         },
         "角色点击状态无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new archive for each row keeps resources stored by one mutation from reaching the
        // next.
        Archive archive;
        const auto compiled = compile_mutated(c.base, c.mutate, archive);
        EXPECT_EQ(compiled.error, c.error);
        EXPECT_EQ(compiled.definition != nullptr, std::string(c.error).empty());
    }
}

TEST(MotionLayers, LayerFieldsFollowTheDescriptor) {
    Archive archive;
    json root = valid_descriptor(4, archive);
    root["layers"][0]["hideWhenCandidateVisible"] = true;
    // The key extra isn't a listed variant, yet its pose is kept; number isn't a string and is
    // dropped without an error, so three entries are expected.
    root["layers"][0]["states"]["idle"]["extra"] = "blink";
    root["layers"][0]["states"]["idle"]["number"] = 3;
    std::string error;
    const auto definition = compile(root, archive.ports(), &error);
    ASSERT_TRUE(definition) << error;
    const Layer& toolbar = definition->layers.at(0);
    EXPECT_TRUE(toolbar.hide_when_candidate_visible);
    EXPECT_FALSE(toolbar.surface_clock);
    EXPECT_TRUE(toolbar.variant_mode.empty());
    EXPECT_EQ(toolbar.poses.at("idle"),
              (std::map<std::string, std::string>{
                  {"cat", "blink"}, {"dog", "shared"}, {"extra", "blink"}}));
    EXPECT_EQ(toolbar.variant_interval_min_ms, 0);
    EXPECT_EQ(toolbar.transition_ms, 0);
}

}  // namespace
}  // namespace Tesselink::Motion
