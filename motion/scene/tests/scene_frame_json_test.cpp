// A frame's JSON form both ways and the hit test over frames.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/scene_frame_json.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;
namespace F = Fixtures;

// A node object of the JSON form: a box of width × height placed by the matrix,
// clipped to the whole scene.
json node_json(std::string actor, double width, double height, std::array<double, 6> matrix,
               json extra = json::object()) {
    // The 13 values are, in order, width and height, the six matrix terms, opacity 1, and the clip
    // as x, y, width and height. Tests below write to slots 9 to 12 by index, so the order must
    // hold.
    json node = {{"actor", std::move(actor)},
                 {"kind", "rect"},
                 {"values",
                  {width, height, matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5],
                   1, 0, 0, 1000, 1000}}};
    // Keys in extra replace those set above. A test can thus add a z, or swap the whole values
    // array for one of another length.
    node.update(extra);
    return node;
}

// The matrix is the identity plus a shift, so the node covers x up to but not including x + width,
// and y likewise.
json placed(std::string actor, double x, double y, double width, double height,
            json extra = json::object()) {
    return node_json(std::move(actor), width, height, {1, 0, 0, 1, x, y}, std::move(extra));
}

// The object carries no active key; the reader still yields an active frame, which the hit tests
// rely on.
Frame frame_of(json nodes) {
    return frame_from_json({{"width", 1000}, {"height", 1000}, {"nodes", std::move(nodes)}});
}

bool any_actor(std::string_view) {
    return true;
}

// Takes a frame from compile and evaluate through frame_to_json and back through frame_from_json,
// then compares the two frames field by field.
TEST(SceneFrameJson, RoundTripOfAnEvaluatedFrame) {
    // Gives each run in one process its own string, "frame-json/0" and then "frame-json/1", for
    // instance under gtest's repeat option.
    static std::atomic<int> next{0};
    json image = F::node("image", {F::keyframe(0, 0)});
    image["sourceNodeId"] = "hero";
    image["z"] = 2;
    json text = F::node("text", {F::keyframe(0), F::keyframe(100)});
    text["font"] = {{"size", 12}};
    text["text"] = "好";
    // A fractional value in the second keyframe makes the evaluated width 75.25, which a writer
    // that kept only whole numbers would lose. That number is exact in binary, so the check below
    // needs no tolerance.
    text["track"][1][3] = 50.5;
    const json document = F::scene_document(json::array({image, text}));
    const std::string container = F::scene_container(document.dump());
    F::MediaImage animation = F::png_media(8, 8, {40, 60});
    const std::string media = F::media_container({animation});
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media);
    const auto scene = compile_from_archive(F::scene_reference(container, media),
                                            "frame-json/" + std::to_string(next++),
                                            archive.reader(), F::sha256_port(), nullptr);
    // Evaluation below needs a scene, so a failed compile ends the test here.
    ASSERT_TRUE(scene);

    const Frame frame = evaluate(scene, "idle", 50, -1);
    const json written = frame_to_json(frame);
    EXPECT_EQ(written["active"], true);
    EXPECT_EQ(written["source"], "native-scene");
    EXPECT_EQ(written["nativeScene"], true);
    // The text node has its source key left out, yet the loop below requires the source read back
    // to equal the evaluated one.
    EXPECT_FALSE(written["nodes"][1].contains("source"));
    const Frame back = frame_from_json(written);
    EXPECT_TRUE(back.active);
    EXPECT_EQ(back.width, frame.width);
    EXPECT_EQ(back.height, frame.height);
    // The loop indexes both lists by the same i, so a size mismatch must stop the test first.
    ASSERT_EQ(back.nodes.size(), frame.nodes.size());
    for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = frame.nodes[i];
        const auto& b = back.nodes[i];
        EXPECT_EQ(b.actor, a.actor);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.source, a.source);
        EXPECT_EQ(b.animated, a.animated);
        // NaN is unequal to itself, so this also fails if a slot is left unfilled.
        EXPECT_EQ(b.values, a.values);
        EXPECT_EQ(b.value_count, 13u);
        // The node read back keeps its whole JSON object, not just the fields parsed out of it.
        EXPECT_EQ(*b.properties, written["nodes"][i]);
    }
    EXPECT_EQ(back.nodes[0].actor, "hero");
    EXPECT_TRUE(back.nodes[0].animated);
    EXPECT_NE(back.nodes[0].source, "");
    EXPECT_EQ(back.nodes[1].values[kWidth], 75.25);

    EXPECT_TRUE(frame_to_json(Frame{}).is_null());
}

// Mistyped fields are converted where possible instead of rejecting the frame: width "640" reads
// as 640, height true as 1 and actor 7 as "7".
TEST(SceneFrameJson, ReadingLooseNodes) {
    const Frame frame =
        frame_from_json({{"width", "640"},
                         {"height", true},
                         {"nodes",
                          {{{"actor", 7}, {"kind", "rect"}, {"values", {1, "2"}}, {"animated", 1}},
                           "not an object",
                           {{"values", "none"}, {"animated", true}, {"source", false}}}}});
    EXPECT_TRUE(frame.active);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 1);
    // The string entry still takes up a place, so node indices match those of the JSON array.
    ASSERT_EQ(frame.nodes.size(), 3u);
    const auto& first = frame.nodes[0];
    EXPECT_EQ(first.actor, "7");
    EXPECT_EQ(first.value_count, 2u);
    EXPECT_EQ(first.values[0], 1);
    EXPECT_EQ(first.values[1], 2);
    // Slots past value_count hold NaN, so a missing value cannot pass for a real zero.
    for (std::size_t i = 2; i < kNodeValues; ++i) EXPECT_TRUE(std::isnan(first.values[i])) << i;
    // The number 1 does not count as animated, while the boolean true in the third node does.
    EXPECT_FALSE(first.animated);
    EXPECT_EQ(*frame.nodes[1].properties, json::object());
    EXPECT_EQ(frame.nodes[1].value_count, 0u);
    EXPECT_TRUE(frame.nodes[2].animated);
    EXPECT_EQ(frame.nodes[2].source, "false");
    // The node with two values is never hit.
    json covering = placed("under", 0, 0, 100, 100);
    // Both nodes have no z, so "two", being earlier, would win at (0.5, 0.5) if its width 1 and
    // height 2 were enough to test it.
    EXPECT_EQ(
        actor_at(frame_of({{{"actor", "two"}, {"values", {1, 2}}}, covering}), any_actor, 0.5, 0.5),
        "under");

    // A value that is no object at all gives an active frame without nodes rather than an error.
    EXPECT_TRUE(frame_from_json(json("x")).active);
    EXPECT_TRUE(frame_from_json(json("x")).nodes.empty());
}

TEST(SceneFrameJson, HitTestOrderAndGeometry) {
    // The two boxes overlap from 50 to 100 on both axes, so (75, 75) lies in both and (25, 25) in
    // this one alone.
    const json low = placed("low", 0, 0, 100, 100, {{"z", 1}});
    const json high = placed("high", 50, 50, 100, 100, {{"z", 2}});
    const json first = placed("first", 0, 0, 100, 100);
    const json second = placed("second", 0, 0, 100, 100);
    // The matrix maps (u, v) to (100 - v, u), so the box spans x from 80 to 100 and y from 0 to
    // 50. The point (90, 10) comes from (10, 10) inside the box, (110, 10) from (10, -10) outside
    // it. With the terms 1 and -1 swapped the results would be reversed.
    const json rotated = node_json("turned", 50, 20, {0, 1, -1, 0, 100, 0});
    // The determinant is 0: the box collapses onto the line y = 0. The point (10, 0) lies on that
    // line and still must not hit.
    const json sheared = node_json("flat", 50, 20, {1, 0, 0, 0, 0, 0});
    const json clipped = [] {
        json n = placed("clipped", 0, 0, 100, 100);
        // Slots 11 and 12 are sizes, not edges: the clip runs from 10 to 10 + 20 = 30, so 29.9 is
        // inside and 30 outside.
        n["values"][9] = 10, n["values"][10] = 10, n["values"][11] = 20, n["values"][12] = 20;
        return n;
    }();
    // Opacity, slot 8, is 0 here. With z 5 the node is looked at before "low", which must be found
    // beneath it.
    const json transparent =
        placed("clear", 0, 0, 100, 100,
               {{"z", 5}, {"values", {100, 100, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1000, 1000}}});
    // An empty want means no hit. In the "inf" case the odd node covers only 500 to 501, yet its z
    // that is not finite makes the whole lookup at (10, 10) come back empty, although "low" lies
    // there.
    const struct {
        const char* name;
        json nodes;
        double x, y;
        std::string want;
    } cases[] = {
        {"higher z wins where both cover", {high, low}, 75, 75, "high"},
        {"higher z wins in any frame order", {low, high}, 75, 75, "high"},
        {"lower node where only it covers", {low, high}, 25, 25, "low"},
        {"equal z: the earlier node", {first, second}, 10, 10, "first"},
        {"rotated node at (90, 10)", {rotated}, 90, 10, "turned"},
        {"rotated node not at (110, 10)", {rotated}, 110, 10, ""},
        {"left and top edges are inside", {low}, 0, 0, "low"},
        {"right edge is outside", {low}, 100, 50, ""},
        {"bottom edge is outside", {low}, 50, 100, ""},
        {"inside the clip", {clipped}, 10, 29.9, "clipped"},
        {"the clip's right edge is outside", {clipped}, 30, 15, ""},
        {"the clip's bottom edge is outside", {clipped}, 15, 30, ""},
        {"a matrix that cannot be inverted", {sheared}, 10, 0, ""},
        {"opacity 0 is never hit", {transparent, low}, 10, 10, "low"},
        {"a NaN coordinate", {low}, std::nan(""), 10, ""},
        {"an infinite coordinate", {low}, 10, INFINITY, ""},
        {"a z of \"inf\"", {low, placed("odd", 500, 500, 1, 1, {{"z", "inf"}})}, 10, 10, ""},
        {"a z of \"7\" counts as 7",
         {low, placed("str", 0, 0, 100, 100, {{"z", "7"}})},
         10,
         10,
         "str"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actor_at(frame_of(c.nodes), any_actor, c.x, c.y), c.want);
    }
}

// The predicate can refuse a node, and the search then goes on to the next lower one.
TEST(SceneFrameJson, HitTestAsksThePredicateOncePerNodeExamined) {
    std::vector<std::string> asked;
    const auto only_low = [&](std::string_view actor) {
        asked.emplace_back(actor);
        return actor == "low";
    };
    // "gone" has the highest z but a single value, so it is dropped before the predicate is asked
    // and its name must not appear in the list.
    const Frame frame = frame_of({placed("low", 0, 0, 100, 100, {{"z", 1}}),
                                  placed("high", 0, 0, 100, 100, {{"z", 2}}),
                                  placed("gone", 0, 0, 100, 100, {{"z", 3}, {"values", {1}}})});
    EXPECT_EQ(actor_at(frame, only_low, 10, 10), "low");
    EXPECT_EQ(asked, (std::vector<std::string>{"high", "low"}));
    // Without a predicate there is no hit, rather than a hit on every actor.
    EXPECT_EQ(actor_at(frame, {}, 10, 10), "");
}

TEST(SceneFrameJson, HitTestRefusesLargeFramesAndInactiveOnes) {
    json nodes = json::array();
    // 512 nodes is the largest count still searched. All share one place and no z, so the
    // earliest, "n0", wins.
    for (int i = 0; i < 512; ++i) nodes.push_back(placed("n" + std::to_string(i), 0, 0, 10, 10));
    EXPECT_EQ(actor_at(frame_of(nodes), any_actor, 5, 5), "n0");
    // The 513th node makes the lookup return nothing at all, not a result from the first 512.
    nodes.push_back(placed("last", 0, 0, 10, 10));
    EXPECT_EQ(actor_at(frame_of(nodes), any_actor, 5, 5), "");
    // Frames read from this JSON start active, so the flag is cleared by hand; the node itself
    // would be hit at (5, 5).
    Frame inactive = frame_of({placed("a", 0, 0, 10, 10)});
    inactive.active = false;
    EXPECT_EQ(actor_at(inactive, any_actor, 5, 5), "");
}

}  // namespace
}  // namespace Tesselink::Scene
