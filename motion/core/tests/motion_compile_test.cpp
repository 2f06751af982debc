/*
 * Compiles whole motion descriptors and pins down the error texts, the finished definitions and
 * what is left behind after a failure. The table tests take a valid base descriptor, change it,
 * its archive or its ports, send it through compile_root as text and compare the outcome. The
 * mutation table compiles the unchanged base first, so that a later failure belongs to the
 * mutation, and allows each message one row. Further tests check the definitions of versions 1 to
 * 4 field by field, the limits of text, identifiers and rule keys, and the handling of atlas
 * leases and port exceptions.
 */
#include "motion/core/motion_compile.h"

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/core/tests/support/descriptor_builder.h"
#include "motion/scene/scene_definition.h"

namespace Tesselink::Motion {
namespace {

using namespace Testing;
using nlohmann::json;

// Base descriptors a mutation starts from.
enum class Base { kV1, kV3, kV4, kSession };

// Callers pass the same archive that later supplies the ports, so that the resource ids in the
// descriptor and the resources behind them agree.
json base_descriptor(Base base, const Archive& archive) {
    switch (base) {
        case Base::kV1:
            return valid_descriptor(1, archive);
        case Base::kV3:
            return valid_descriptor(3, archive);
        case Base::kV4:
            return valid_descriptor(4, archive);
        case Base::kSession:
            return session_descriptor(archive);
    }
    return {};
}

// On failure definition is null and error holds the message. After a success error stays empty,
// since compile_text does not write to it.
struct Outcome {
    std::shared_ptr<const Definition> definition;
    std::string error;
};

// Serialises the JSON first, so that the size limit and the parser are covered as well as the
// passes behind them. The text is handed over as length and pointer and lives until compile_text
// has returned.
Outcome compile_root(const json& root, const ResourcePorts& ports) {
    Outcome outcome;
    const std::string text = root.dump();
    outcome.definition = compile_text(text.size(), text.data(), ports, &outcome.error);
    return outcome;
}

// An atlas clip of 4096 × 2048 (32 MiB decoded) on its own resource.
json big_clip(Archive& archive, const std::string& id, int resource) {
    archive.put(resource, atlas_header() + png_claiming(4096, 2048, kRgba));
    json clip = archive.atlas_clip(id, resource);
    clip["frameWidth"] = 1024;
    clip["frameHeight"] = 1024;
    // Four columns of 1024 give the width of 4096, and the 8 durations below make two rows, 2048
    // high. These sizes must agree with the PNG stored above, or a row would fail on the format
    // instead of the budget it is meant for.
    clip["columns"] = 4;
    clip["durationsMs"] = std::vector<int>(8, 100);
    return clip;
}

// ids("a", 3) gives ["a0", "a1", "a2"]. The ids are distinct and, with a lower-case prefix, well
// formed, so a long list breaks a count limit and not the duplicate rule.
json ids(const char* prefix, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(prefix + std::to_string(i));
    }
    return list;
}

// One table row: message is the exact text expected once mutate has changed the base descriptor,
// its archive or its ports.
struct Mutation {
    const char* message;
    Base base;
    std::function<void(json&, Archive&, ResourcePorts&)> mutate;
};

// One row per message of the descriptor, clip and layer passes: each mutation of
// a valid descriptor breaks exactly one rule.
const std::vector<Mutation>& mutations() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. In the rows, nlohmann::json reads a braced list of plain strings as an array,
    // but a list whose elements are all pairs starting with a string as an object.
    static const std::
        vector<Mutation>
            rows =
                {
                    {"动效说明大小无效", Base::kV1,
                     [](json& r, Archive&, ResourcePorts&) {
                         // The padding alone is as long as the limit of 524288 bytes, so the rest
                         // of the JSON puts the text over it.
                         r["pad"] = std::string(524288, 'x');
                     }},
                    {"不支持的动效说明", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["schema"] = "tesselink.skin"; }},
                    {"输入轮次动效需要 v4 布尔标记", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["inputSession"] = 1; }},
                    {"动效角色标识无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["variants"] = {"cat", "cat"};
                     }},
                    {"动效角色数量无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["variants"] = json::array(); }},
                    {"角色切换控件无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["variantControlId"] = 63; }},
                    {"动效状态数量无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["states"] = json::array(); }},
                    {"动效状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["states"][1]["holdMs"] = 60001; }},
                    {"持续动作需要 v4、布尔标记和有限静默时长", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["states"][2]["continueOnRepeat"] = "yes";
                     }},
                    {"动作收尾状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // The capital letter breaks the identifier rule. A well-formed name that
                         // no state has, like "nowhere" further down, gets a different message.
                         r["states"][2]["returnState"] = "Wave";
                     }},
                    {"动作收尾检查点无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["states"][2]["returnCheckpoints"]["periodMs"] = 0;
                     }},
                    {"动作收尾检查点顺序或目标无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // The period is 1000, and a phase at 1000 already lies outside it: atMs
                         // must be below periodMs.
                         r["states"][2]["returnCheckpoints"]["phases"][1]["atMs"] = 1000;
                     }},
                    {"动作收尾检查点必须从零开始", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // Both times still ascend and stay inside the period, so the missing
                         // phase at 0 is the one rule broken.
                         r["states"][2]["returnCheckpoints"]["phases"][0]["atMs"] = 100;
                         r["states"][2]["returnCheckpoints"]["phases"][1]["atMs"] = 500;
                     }},
                    {"动效待机状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["initialState"] = "wave"; }},
                    {"动作收尾目标不存在或循环引用", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["states"][2]["returnState"] = "nowhere";
                     }},
                    {"动效规则数量无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["rules"] = json::array();
                         // The 129 rules are valid one by one, which leaves their number as the
                         // reason.
                         for (int i = 0; i < 129; ++i)
                             r["rules"].push_back({{"event", "key"}, {"states", {"wave"}}});
                     }},
                    {"动效事件无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["rules"][0]["event"] = "blur"; }},
                    {"动效规则状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["rules"][1]["states"] = {"wave", "wave"};
                     }},
                    {"动效规则缺少目标状态", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["rules"][0]["states"] = json::array();
                     }},

                    {"动效图集数量无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["clips"] = json::array(); }},
                    {"原素材动效标识无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["clips"][3]["id"] = "blink"; }},
                    {"原素材动效场景无效或超出预算", Base::kV4,
                     [](json&, Archive&, ResourcePorts& p) { p.compile_scene = nullptr; }},
                    {"动效图集参数无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["clips"][0].erase("loops"); }},
                    {"动效帧数无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["clips"][0]["durationsMs"] = json::array();
                     }},
                    {"动效帧时长无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["clips"][0]["durationsMs"] = {100, 15};
                     }},
                    {"动效共享图集帧数无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["clips"][1]["atlasFrameCount"] = 0;
                     }},
                    {"动效共享图集索引无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["clips"][1]["frameIndices"] = {0, 1, 2};
                     }},
                    {"动效图集超过解码预算", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // 257 × 32 = 8224 pixels is too wide. The stored PNG does not have this
                         // width, so the budget has to be checked from the descriptor's numbers
                         // before the PNG head is compared.
                         r["clips"][0]["frameWidth"] = 257;
                         r["clips"][0]["columns"] = 32;
                         r["clips"][0]["durationsMs"] = std::vector<int>(32, 100);
                     }},
                    {"差分图集必须包含完整 RGBA 通道", Base::kV4,
                     [](json& r, Archive& a, ResourcePorts&) {
                         // Clip 2 is the delta clip. Its own sheet has to carry the alpha channel,
                         // so even half of a mask reference is refused.
                         r["clips"][2]["alphaSha256"] = a.digest(kMaskResource);
                     }},
                    {"动效图集及透明通道超过解码预算", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // 4096 × 2048 pixels at 4 bytes, plus 1 for the mask, are 40 MiB. The
                         // stored images keep their old size here too, so the budget message has
                         // to come before the one for a size mismatch.
                         json& clip = r["clips"][1];
                         clip["frameWidth"] = 1024;
                         clip["frameHeight"] = 1024;
                         clip["columns"] = 4;
                         clip["atlasFrameCount"] = 8;
                     }},
                    {"动效图集缺失", Base::kV4,
                     [](json&, Archive& a, ResourcePorts&) { a.remove(kAtlasResource); }},
                    {"动效图集不可读取", Base::kV4,
                     [](json&, Archive& a, ResourcePorts&) {
                         a.put(kAtlasResource, a.bytes(kAtlasResource).substr(0, 153));
                     }},
                    {"动效图集格式或尺寸不匹配", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["sha256"] = "abcd"; }},
                    {"动效透明通道资源无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["clips"][1]["alphaResourceId"] = 0;
                     }},
                    {"动效透明通道不可读取", Base::kV4,
                     [](json&, Archive& a, ResourcePorts&) {
                         // The mask image itself is right, grey and 64 × 32. A mask must carry the
                         // plain atlas header, and with a delta header it counts as unreadable.
                         a.put(kMaskResource,
                               delta_header(32, 32, 2, 2) + png_claiming(64, 32, kGrey));
                     }},
                    {"动效透明通道格式或尺寸不匹配", Base::kV4,
                     [](json&, Archive& a, ResourcePorts&) {
                         a.put(kMaskResource, atlas_header() + png_claiming(64, 32, kRgba));
                     }},

                    {"动效层数量无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["layers"] = json::array(); }},
                    {"动效层控件无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["controlId"] = 65536;
                     }},
                    {"动效层显隐条件无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["hideWhenCandidateVisible"] = "yes";
                     }},
                    {"独立图层时钟需要动作 v4", Base::kV3,
                     [](json& r, Archive&, ResourcePorts&) { r["layers"][0]["clock"] = "state"; }},
                    {"动效层时钟无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["layers"][0]["clock"] = "wall"; }},
                    {"连续衔接需要动作 v4 状态时钟和 0–1000 毫秒时长", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][2]["transitionMs"] = 1001;
                     }},
                    {"动效层随机模式无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][1]["variantMode"] = "always";
                     }},
                    {"随机图层需要独立时钟和多个角色", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // onShow is a known mode, but layer 0 does not have the clock of its own
                         // that a random layer needs.
                         r["layers"][0]["variantMode"] = "onShow";
                     }},
                    {"动效层随机间隔无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][1]["variantIntervalMs"] = {500, 499};
                     }},
                    {"随机间隔缺少对应模式", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["variantIntervalMs"] = {500, 900};
                     }},
                    {"动效层重复", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) { r["layers"][2]["controlId"] = 12; }},
                    {"动效层没有待机姿态", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // idle is the initial state, and a layer must have a pose for it.
                         r["layers"][0]["states"].erase("idle");
                     }},
                    {"动效层状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["states"]["wave"] = "blink";
                     }},
                    {"动效层角色姿态缺失", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["states"]["idle"]["dog"] = 3;
                     }},
                    {"动效层引用不存在的图集", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["states"]["idle"]["cat"] = "ghost";
                     }},
                    {"连续衔接仅支持原素材场景", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // Layer 2 has a transition, which works between scene clips; blink is an
                         // atlas.
                         r["layers"][2]["states"]["wave"]["dog"] = "blink";
                     }},
                    {"输入轮次图层配置无效", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["transitionMs"] = 100;
                     }},
                    {"输入轮次角色配置类型无效", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["actorKeys"] = json::array();
                     }},
                    {"输入轮次角色状态无效", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["sessionActors"]["wave"] = ids("a", 65);
                     }},
                    {"输入轮次角色标识无效", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["sessionActors"]["idle"] = {"hero", "hero"};
                     }},
                    {"输入轮次角色过多", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         // 40 ids fit in one state, but the two lists have none in common and
                         // bring the layer to 80 actors, which is too many.
                         r["layers"][0]["sessionActors"]["idle"] = ids("a", 40);
                         r["layers"][0]["sessionActors"]["wave"] = ids("b", 40);
                     }},
                    {"指挥角色不存在", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["sessionFollowers"] = {"ghost"};
                     }},
                    {"角色点击动作无效", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         r["layers"][0]["actorKeys"]["pet"] = std::string(33, 'x');
                     }},
                    {"输入轮次仅支持原素材场景", Base::kSession,
                     [](json& r, Archive& a, ResourcePorts&) {
                         // The clip is added first so that the reference resolves; otherwise the
                         // row would stop at the message for an unknown clip.
                         r["clips"].push_back(a.atlas_clip("blink"));
                         r["layers"][0]["states"]["wave"]["dog"] = "blink";
                     }},
                    {"输入轮次必须共用同一场景媒体", Base::kSession,
                     [](json& r, Archive& a, ResourcePorts&) {
                         // lone comes from another scene resource, and the poses of a session
                         // layer must share the media of one scene.
                         r["clips"].push_back(a.scene_clip("lone", "wave", kLoneSceneResource));
                         r["layers"][0]["states"]["wave"]["dog"] = "lone";
                     }},
                    {"输入轮次角色不在待机场景中", Base::kSession,
                     [](json& r, Archive&, ResourcePorts&) {
                         // ghost passes the identifier and repeat checks and fails when the actors
                         // are looked up in the idle scene.
                         r["layers"][0]["sessionActors"]["idle"] = {"hero", "ghost"};
                     }},
                    {"角色点击状态需要独立的 v4 原素材图层", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // An empty object is refused too, so a layer without click states must
                         // leave the field out.
                         r["layers"][2]["actorStates"] = json::object();
                     }},
                    {"角色点击状态无效", Base::kV4,
                     [](json& r, Archive&, ResourcePorts&) {
                         // dance is a declared state, yet hero may not use it as a click state,
                         // while wave is accepted.
                         r["layers"][2]["actorStates"]["hero"] = "dance";
                     }},
                    {"角色点击在某一外观中缺少热点或动效", Base::kV4,
                     [](json& r, Archive& a, ResourcePorts&) {
                         // The lone scene becomes the idle pose of dog, and pet replaces hero as
                         // the clickable actor. Hotspot and clip must be there under each variant,
                         // so one variant without them refuses the layer.
                         r["clips"].push_back(a.scene_clip("lone", "idle", kLoneSceneResource));
                         r["layers"][2]["states"]["idle"]["dog"] = "lone";
                         r["layers"][2]["actorStates"] = {{"pet", "wave"}};
                     }},
                    {"动效同时活动图集超过预算", Base::kV1,
                     [](json& r, Archive& a, ResourcePorts&) {
                         // One atlas of 32 MiB passes the limit for a single sheet, but three
                         // layers that can be active together need 96 MiB, over the joint budget.
                         // Separate clip ids, resources and control ids keep any duplicate rule
                         // from failing first.
                         for (int i = 0; i < 3; ++i) {
                             const std::string id = "big" + std::to_string(i);
                             r["clips"].push_back(big_clip(a, id, 30 + i));
                             r["layers"].push_back({{"surface", "candidate"},
                                                    {"controlId", 1 + i},
                                                    {"states", {{"idle", {{"cat", id}}}}}});
                         }
                     }},
                };
    return rows;
}

// Every message the three passes can give, each reached by exactly one row.
TEST(MotionCompile, EveryMessageFollowsFromOneMutation) {
    // A multiset keeps the counts, so two rows expecting the same message show up in the last
    // loop.
    std::multiset<std::string> reached;
    for (const auto& row : mutations()) {
        SCOPED_TRACE(row.message);
        Archive archive;
        json root = base_descriptor(row.base, archive);
        ResourcePorts ports = archive.ports();
        {
            // The untouched base must compile, or an error after the mutation would prove nothing.
            // The inner scope releases this definition before the second compile.
            const auto before = compile_root(root, ports);
            ASSERT_TRUE(before.definition) << before.error;
        }
        // The ports were taken earlier, so changes to the archive must be visible through them; a
        // row that replaces a port changes this local copy.
        row.mutate(root, archive, ports);
        const auto after = compile_root(root, ports);
        EXPECT_FALSE(after.definition);
        EXPECT_EQ(after.error, row.message);
        reached.insert(row.message);
    }
    for (const auto& message : reached) {
        EXPECT_EQ(reached.count(message), 1u) << message;
    }
}

void expect_rule(const Rule& rule, const Rule& expected) {
    EXPECT_EQ(rule.event, expected.event);
    EXPECT_EQ(rule.key, expected.key);
    EXPECT_EQ(rule.states, expected.states);
    EXPECT_EQ(rule.shuffle, expected.shuffle);
}

// Expected figures of one clip. For a scene the test does not read frames, indices or
// decoded_bytes.
struct ClipShape {
    std::string id;
    bool scene;
    std::int32_t frames;  // atlas frame count
    std::vector<std::int32_t> indices;
    std::uint64_t decoded_bytes;  // atlases only
};

TEST(MotionCompile, ValidDescriptorsGiveTheirDefinitions) {
    struct Case {
        int version;
        std::vector<std::string> variants;
        std::int32_t control;
        std::vector<std::string> states;
        std::vector<ClipShape> clips;
        std::vector<std::pair<std::string, std::int32_t>> layers;
        std::size_t rules;
        int admissions;
    };
    // For a sheet of 64 × 32 pixels, 4 bytes a pixel give 8192 bytes, and 5 with the grey mask
    // give 10240.
    const std::uint64_t plain = 4ull * 64 * 32;
    const std::uint64_t masked = 5ull * 64 * 32;
    const Case cases[] = {
        {1,
         {"cat"},
         0,
         {"idle", "wave"},
         {{"blink", false, 2, {}, plain}},
         {{"toolbar", 12}},
         1,
         1},
        {2,
         {"cat", "dog"},
         300,
         {"idle", "wave"},
         {{"blink", false, 2, {}, plain}, {"shared", false, 2, {0, 1, 1}, masked}},
         {{"toolbar", 12}},
         1,
         2},
        {3,
         {"cat", "dog"},
         300,
         {"idle", "wave"},
         {{"blink", false, 2, {}, plain},
          {"shared", false, 2, {0, 1, 1}, masked},
          {"sparkle", false, 2, {}, plain}},
         {{"toolbar", 12}, {"candidate", 12}},
         1,
         3},
        {4,
         {"cat", "dog"},
         300,
         {"dance", "idle", "wave"},
         {{"blink", false, 2, {}, plain},
          {"shared", false, 2, {0, 1, 1}, masked},
          {"sparkle", false, 2, {}, plain},
          {"stage", true, 0, {}, 0},
          {"stage_wave", true, 0, {}, 0}},
         {{"toolbar", 12}, {"candidate", 12}, {"candidate", 30}},
         2,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Archive archive;
        const auto outcome = compile_root(valid_descriptor(c.version, archive), archive.ports());
        ASSERT_TRUE(outcome.definition) << outcome.error;
        const Definition& d = *outcome.definition;
        EXPECT_EQ(d.initial_state, "idle");
        EXPECT_EQ(d.variants, c.variants);
        EXPECT_EQ(d.variant_control_id, c.control);
        std::vector<std::string> states;
        // Iteration yields sorted ids, which is why dance comes before idle although it is the
        // third state in the descriptor.
        for (const auto& [id, hold] : d.states) states.push_back(id);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(d.states.at("idle"), 0);
        EXPECT_EQ(d.states.at("wave"), 800);
        // Equal counts together with the lookup of each id below mean that an unexpected clip
        // cannot go unnoticed.
        ASSERT_EQ(d.clips.size(), c.clips.size());
        for (const auto& shape : c.clips) {
            SCOPED_TRACE(shape.id);
            const Clip& clip = d.clips.at(shape.id);
            EXPECT_EQ(clip.scene != nullptr, shape.scene);
            EXPECT_TRUE(clip.resource);
            if (shape.scene) {
                EXPECT_EQ(clip.decoded_bytes,
                          static_cast<std::uint64_t>(clip.scene->peak_pixel_bytes));
                EXPECT_TRUE(clip.media_key.starts_with("native-scene/"));
                EXPECT_TRUE(clip.media_key.ends_with(clip.scene_state));
                continue;
            }
            EXPECT_EQ(clip.frame_width, 32);
            EXPECT_EQ(clip.frame_height, 32);
            EXPECT_EQ(clip.columns, 2);
            EXPECT_EQ(clip.atlas_frame_count, shape.frames);
            EXPECT_EQ(clip.frame_indices, shape.indices);
            // The two-frame clips last 220 ms; shared plays three frames from two cells and lasts
            // 300 ms.
            EXPECT_EQ(clip.total_ms, shape.indices.empty() ? 220 : 300);
            EXPECT_EQ(clip.decoded_bytes, shape.decoded_bytes);
            EXPECT_TRUE(clip.media_key.starts_with("image://tesselinkskinmotion/"));
            // 28 is the length of the prefix and 64 that of a SHA-256 digest in hex.
            EXPECT_EQ(clip.media_key.size(), 28u + 64u);
        }
        // Toolbar and candidate may both use control 12, since a layer is identified by surface
        // and control together.
        ASSERT_EQ(d.layers.size(), c.layers.size());
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            EXPECT_EQ(d.layers[i].surface, c.layers[i].first);
            EXPECT_EQ(d.layers[i].control_id, c.layers[i].second);
        }
        EXPECT_EQ(d.layers[0].poses.at("idle").at("cat"), "blink");
        // at() throws for an absent entry, so a pose without a clip has to be present as an empty
        // id.
        EXPECT_EQ(d.layers[0].poses.at("wave").at("cat"), "");
        ASSERT_EQ(d.rules.size(), c.rules);
        expect_rule(d.rules[0], Rule{"key", "a", {"wave"}, false});
        // One admission per atlas clip: version 4 has three atlases and two scenes, and the scenes
        // are not admitted through this port.
        EXPECT_EQ(archive.admissions(), c.admissions);
        EXPECT_FALSE(d.input_session);
        // The features of version 4 must stay empty in older versions; the checks after this block
        // apply to version 4 alone.
        if (c.version < 4) {
            EXPECT_FALSE(d.adventure);
            EXPECT_TRUE(d.continue_on_repeat.empty());
            EXPECT_TRUE(d.return_states.empty());
            EXPECT_TRUE(d.return_checkpoints.empty());
            continue;
        }
        EXPECT_EQ(d.adventure, (Adventure::ContentReference{20, std::string(64, 'c')}));
        EXPECT_EQ(d.continue_on_repeat, (std::set<std::string>{"dance"}));
        EXPECT_EQ(d.return_states, (std::map<std::string, std::string>{{"dance", "wave"}}));
        EXPECT_EQ(d.return_checkpoints.at("dance"),
                  (ReturnCheckpoints{1000, {{0, "idle"}, {500, "wave"}}}));
        expect_rule(d.rules[1], Rule{"commit", "", {"wave", "dance"}, true});
        const Layer& random = d.layers[1];
        EXPECT_TRUE(random.surface_clock);
        EXPECT_EQ(random.variant_mode, "interval");
        EXPECT_EQ(random.variant_interval_min_ms, 500);
        EXPECT_EQ(random.variant_interval_max_ms, 900);
        const Layer& clickable = d.layers[2];
        EXPECT_FALSE(clickable.surface_clock);
        EXPECT_EQ(clickable.transition_ms, 200);
        EXPECT_EQ(clickable.actor_states, (std::map<std::string, std::string>{{"hero", "wave"}}));
        // The key of a scene clip joins the digests of scene and media with the state, so two
        // states of one scene get different keys.
        EXPECT_EQ(d.clips.at("stage").media_key, "native-scene/" + archive.digest(kSceneResource) +
                                                     archive.digest(kSceneMediaResource) + "idle");
    }
}

TEST(MotionCompile, InputSessionDescriptorKeepsItsActors) {
    Archive archive;
    const auto outcome = compile_root(session_descriptor(archive), archive.ports());
    ASSERT_TRUE(outcome.definition) << outcome.error;
    const Layer& layer = outcome.definition->layers.at(0);
    EXPECT_TRUE(outcome.definition->input_session);
    EXPECT_EQ(layer.session_actors, (std::map<std::string, std::vector<std::string>>{
                                        {"idle", {"hero"}}, {"wave", {"hero", "pet"}}}));
    // pet may follow although the idle list does not name it; being an actor in one state is
    // enough.
    EXPECT_EQ(layer.session_followers, (std::set<std::string>{"pet"}));
    EXPECT_EQ(layer.actor_keys, (std::map<std::string, std::string>{{"hero", "space"}}));
}

// Edge cases of the top level, the variants, the states and the rules.
TEST(MotionCompile, DescriptorEdgeCases) {
    // This character takes 3 bytes in UTF-8, so the string is 48 bytes long, and cuts at multiples
    // of 3 fall between characters.
    const std::string cjk16 = [] {
        std::string text;
        for (int i = 0; i < 16; ++i) text += "字";
        return text;
    }();
    struct Case {
        const char* name;
        Base base;
        std::function<void(json&)> mutate;
        const char* error;  // empty: compiles
    };
    // A whole number written as 4.0 counts as version 4. "cat\n" is a valid identifier and so
    // fails later, where the layer has no pose for it. On a state held 0 ms, continueOnRepeat may
    // be false but not true. Rule keys may have 16 UTF-16 units: 45 bytes are 15 characters, and
    // the emoji adds 2, making 17; 42 bytes are 14 characters and reach exactly 16.
    const Case cases[] = {
        {"version 4.0", Base::kV4, [](json& r) { r["version"] = 4.0; }, ""},
        {"version 2.5", Base::kV4, [](json& r) { r["version"] = 2.5; }, "不支持的动效说明"},
        {"version as text", Base::kV4, [](json& r) { r["version"] = "4"; }, "不支持的动效说明"},
        {"inputSession false in v3", Base::kV3, [](json& r) { r["inputSession"] = false; },
         "输入轮次动效需要 v4 布尔标记"},
        {"inputSession false in v4", Base::kV4, [](json& r) { r["inputSession"] = false; }, ""},
        {"five variants", Base::kV1,
         [](json& r) {
             r["variants"] = {"a", "b", "c", "d", "e"};
         },
         "动效角色数量无效"},
        {"variants as a string", Base::kV1, [](json& r) { r["variants"] = "cat"; },
         "动效角色数量无效"},
        {"variant with a final line feed", Base::kV1, [](json& r) { r["variants"] = {"cat\n"}; },
         "动效层角色姿态缺失"},
        {"variant of only a line feed", Base::kV1, [](json& r) { r["variants"] = {"\n"}; },
         "动效角色标识无效"},
        {"continueOnRepeat false with holdMs 0", Base::kV4,
         [](json& r) { r["states"][0]["continueOnRepeat"] = false; }, ""},
        {"continueOnRepeat true with holdMs 0", Base::kV4,
         [](json& r) { r["states"][0]["continueOnRepeat"] = true; },
         "持续动作需要 v4、布尔标记和有限静默时长"},
        {"continueOnRepeat in v3", Base::kV3,
         [](json& r) { r["states"][1]["continueOnRepeat"] = true; },
         "持续动作需要 v4、布尔标记和有限静默时长"},
        {"phases 0, 500, 500", Base::kV4,
         [](json& r) {
             // The repeated 500 shows that the times must strictly increase.
             r["states"][2]["returnCheckpoints"]["phases"].push_back(
                 {{"atMs", 500}, {"state", "idle"}});
         },
         "动作收尾检查点顺序或目标无效"},
        {"phases from 100", Base::kV4,
         [](json& r) {
             // The outer braces make a list with a single phase. There is no order to break, so
             // the start at 100 is the reason for the error.
             r["states"][2]["returnCheckpoints"]["phases"] = {{{"atMs", 100}, {"state", "idle"}}};
         },
         "动作收尾检查点必须从零开始"},
        {"checkpoints without returnState", Base::kV4,
         [](json& r) { r["states"][2].erase("returnState"); }, "动作收尾检查点无效"},
        {"two-state return cycle", Base::kV4,
         [](json& r) {
             // The checkpoints are removed first, so the cycle dance → wave → dance arises from
             // returnState alone.
             r["states"][2].erase("returnCheckpoints");
             r["states"][1]["returnState"] = "dance";
         },
         "动作收尾目标不存在或循环引用"},
        {"return chain", Base::kV4,
         [](json& r) {
             // dance → wave → idle ends at a state without a returnState, so a chain of more than
             // one step is allowed.
             r["states"][2].erase("returnCheckpoints");
             r["states"][1]["returnState"] = "idle";
         },
         ""},
        {"phase target unknown", Base::kV4,
         [](json& r) { r["states"][2]["returnCheckpoints"]["phases"][1]["state"] = "nowhere"; },
         "动作收尾目标不存在或循环引用"},
        {"initial state held 500 ms", Base::kV1, [](json& r) { r["states"][0]["holdMs"] = 500; },
         "动效待机状态无效"},
        {"rule key of 16 CJK characters", Base::kV1,
         [cjk16](json& r) { r["rules"][0]["key"] = cjk16; }, ""},
        {"rule key of 17 CJK characters", Base::kV1,
         [cjk16](json& r) { r["rules"][0]["key"] = cjk16 + "字"; }, "动效事件无效"},
        {"astral character counts 2", Base::kV1,
         [cjk16](json& r) { r["rules"][0]["key"] = cjk16.substr(0, 45) + "😀"; }, "动效事件无效"},
        {"astral character within 16", Base::kV1,
         [cjk16](json& r) { r["rules"][0]["key"] = cjk16.substr(0, 42) + "😀"; }, ""},
        {"rule event cancel", Base::kV1, [](json& r) { r["rules"][0]["event"] = "cancel"; }, ""},
        {"17 rule states", Base::kV1,
         [](json& r) {
             // wave and 16 new states make 17 in the rule. The new states are declared as well, so
             // that no unknown name is met first.
             for (int i = 0; i < 16; ++i) {
                 r["states"].push_back({{"id", "s" + std::to_string(i)}, {"holdMs", 10}});
                 r["rules"][0]["states"].push_back("s" + std::to_string(i));
             }
         },
         "动效规则缺少目标状态"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Archive archive;
        json root = base_descriptor(c.base, archive);
        c.mutate(root);
        const auto outcome = compile_root(root, archive.ports());
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.definition != nullptr, std::string(c.error).empty());
    }
}

TEST(MotionCompile, ShuffleIsTrueOnlyAsTheBooleanTrue) {
    // json() is null. None of these values is converted to true, and none stops the compile; they
    // simply mean no shuffle.
    const json values[] = {"true", 1, json(), json::object(), false};
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        Archive archive;
        json root = valid_descriptor(1, archive);
        root["rules"][0]["shuffle"] = value;
        const auto outcome = compile_root(root, archive.ports());
        ASSERT_TRUE(outcome.definition) << outcome.error;
        EXPECT_FALSE(outcome.definition->rules[0].shuffle);
    }
}

TEST(MotionCompile, TextSizesAndRoots) {
    Archive archive;
    const auto ports = archive.ports();
    std::string valid = valid_descriptor(1, archive).dump();
    // Padded with spaces after the value to exactly the limit, and one more.
    std::string at_limit = valid + std::string(kMaxDescriptorBytes - valid.size(), ' ');
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Empty text gets the size message, not the one for text that fails to parse. Comments, a
    // second value after the root and an array around it are all refused as an unsupported
    // descriptor.
    const Case cases[] = {
        {"524288 bytes", at_limit, ""},
        {"524289 bytes", at_limit + " ", "动效说明大小无效"},
        {"empty", "", "动效说明大小无效"},
        {"array root", "[" + valid + "]", "不支持的动效说明"},
        {"not JSON", "schema: tesselink.skin-motion", "不支持的动效说明"},
        {"comment", "// motion\n" + valid, "不支持的动效说明"},
        {"trailing value", valid + " {}", "不支持的动效说明"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker shows whether error was written; a success must leave it as it was.
        std::string error = "untouched";
        const auto definition = compile_text(c.text.size(), c.text.data(), ports, &error);
        EXPECT_EQ(definition != nullptr, std::string(c.error).empty());
        EXPECT_EQ(error, std::string(c.error).empty() ? "untouched" : c.error);
    }
}

// An identifier starts with a lower-case letter, goes on with lower-case letters, digits or
// underscores, and has at most 64 characters. One final line feed is accepted and not counted, so
// 64 letters and a line feed pass; a second line feed is refused.
TEST(MotionCompile, IdentifierRule) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},
        {"idle_2", true},
        {std::string(64, 'a'), true},
        {std::string(64, 'a') + "\n", true},
        {std::string(65, 'a'), false},
        {"", false},
        {"\n", false},
        {"a\n\n", false},
        {"2a", false},
        {"_a", false},
        {"Idle", false},
        {"id-le", false},
        {"id le", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valid_id(c.text), c.valid);
    }
}

// Lengths are counted in UTF-16 units, not bytes: é is 2 bytes but 1 unit, and an emoji outside
// the basic plane is 4 bytes and 2 units. The 16-unit limit on rule keys counts the same way.
TEST(MotionCompile, Utf16Length) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("é"), 1u);
    EXPECT_EQ(utf16_length("字字"), 2u);
    EXPECT_EQ(utf16_length("😀"), 2u);
    // A truncated sequence still counts from its lead byte.
    EXPECT_EQ(utf16_length("\xE5"), 1u);
}

// The bad rule event refuses the descriptor although atlases have been admitted by then. Once the
// compile has returned, nothing may keep such a lease alive.
TEST(MotionCompile, FailureDropsEveryLease) {
    Archive archive;
    json root = valid_descriptor(4, archive);
    root["rules"][0]["event"] = "blur";
    // A weak pointer watches a lease without holding it; here it follows the one admitted last.
    std::weak_ptr<const void> lease;
    ResourcePorts ports = archive.ports();
    // The copy is needed because the member is replaced below; calling ports.admit_atlas from
    // inside the new lambda would call that lambda again.
    auto admit = ports.admit_atlas;
    ports.admit_atlas = [&](const std::string& digest, const AtlasRecord& record) {
        auto made = admit(digest, record);
        lease = made;
        return made;
    };
    const auto outcome = compile_root(root, ports);
    EXPECT_FALSE(outcome.definition);
    // Without an admission the weak pointer would be empty and count as expired, so the next check
    // would prove nothing.
    EXPECT_GT(archive.admissions(), 0);
    EXPECT_TRUE(lease.expired());
}

}  // namespace
}  // namespace Tesselink::Motion

namespace Tesselink::Motion {
namespace {

// An exception from a port is not turned into an error text: compile lets it pass and leaves error
// as it was.
TEST(MotionCompile, PortExceptionsReachTheCaller) {
    Archive archive;
    ResourcePorts ports = archive.ports();
    // The return type is spelled out because a lambda that just throws would be deduced as void
    // and could not stand in for a port returning ResourceHead.
    ports.resource_head = [](int) -> ResourceHead { throw std::runtime_error("archive gone"); };
    std::string error = "untouched";
    EXPECT_THROW((void)compile(valid_descriptor(1, archive), ports, &error), std::runtime_error);
    EXPECT_EQ(error, "untouched");
}

}  // namespace
}  // namespace Tesselink::Motion
