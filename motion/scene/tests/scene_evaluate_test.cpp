// Evaluating small scenes written and compiled here: timing, interpolation and
// easing, actors, image frames and their URLs, next-change times.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;
namespace F = Fixtures;

// Compiles `document` with the media of `images` (one still 8 × 8 by default).
std::shared_ptr<const Definition> compile(const json& document,
                                          std::vector<F::MediaImage> images = {
                                              F::png_media(8, 8)}) {
    // A new number for each compile keeps the archive identities apart, so a scene compiled by one
    // case is not found again by the next.
    static std::atomic<int> next{0};
    const std::string container = F::scene_container(document.dump());
    const std::string media = F::media_container(images);
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media);
    std::string error;
    auto scene = compile_from_archive(F::scene_reference(container, media),
                                      "evaluate-test/" + std::to_string(next++), archive.reader(),
                                      F::sha256_port(), &error);
    // A non-fatal check, since ASSERT_TRUE cannot be used in a function that returns a value.
    // After a failure the null scene goes back to the caller, and the message shows the document
    // that was refused.
    EXPECT_TRUE(scene) << error << " " << document.dump();
    return scene;
}

// A keyframe at `time` whose width is `width` (the other values as F::keyframe).
json width_frame(int time, double width, int image = -1) {
    json frame = F::keyframe(time, image);
    // Element 3 of a keyframe is its width. Tests vary this one value to make a node move or stand
    // still.
    frame[3] = width;
    return frame;
}

json image_node(int image, json extra = json::object()) {
    json node = F::node("image", json::array({F::keyframe(0, image)}));
    // Members of `extra` are added to the node and replace those of the same name, so a case can
    // even supply its own track.
    node.update(extra);
    return node;
}

// Three frames of 100 ms each, `loops` plays.
F::MediaImage three_frames(int loops) {
    // One play lasts 300 ms, with frames starting at 0, 100 and 200. A `loops` of 0 means that the
    // image plays without end.
    F::MediaImage image = F::png_media(8, 8, {100, 100, 100});
    image.loops = loops;
    return image;
}

// Spells out the expected URL: the prefix, the media key, the image index and the frame number,
// the last three separated by slashes. The key is read from the compiled scene, so no test has to
// know it.
std::string url(const std::shared_ptr<const Definition>& scene, int image, int frame) {
    return std::string(kMediaUrlPrefix) + scene->media->key + "/" + std::to_string(image) + "/" +
           std::to_string(frame);
}

// A TimePoint holds the local time on the track and the milliseconds until that time jumps back,
// with 0 when no jump is due. Two plays of 1000 ms at 1500 give {500, 500}; once both are over the
// track rests on its last millisecond, {999, 0}.
TEST(SceneEvaluate, TrackTime) {
    const auto root = [](int loops, bool hold) {
        json r = {{"durationMs", 1000}, {"loops", loops}};
        // Left out of the root entirely when false, so the cases without hold also cover a missing
        // member.
        if (hold) r["holdTracks"] = true;
        return r;
    };
    const json plain = json::object();
    // An entry's own repeat overrides both the hold and the number of plays: 100000 mod 300 is
    // 100, which leaves 200 until the next jump, though the two plays ended long before.
    const json repeating = {{"repeatMs", 300}};
    const struct {
        const char* name;
        json root, entry;
        std::int64_t elapsed;
        TimePoint want;
    } cases[] = {
        {"loops 2, first play", root(2, false), plain, 400, {400, 600}},
        {"loops 2, second play", root(2, false), plain, 1500, {500, 500}},
        {"loops 2, all plays over", root(2, false), plain, 2500, {999, 0}},
        {"loops 2, exactly at the end", root(2, false), plain, 2000, {999, 0}},
        {"loops 0, endless", root(0, false), plain, 2500, {500, 500}},
        {"holdTracks after the end", root(0, true), plain, 1500, {999, 0}},
        {"holdTracks before the end", root(0, true), plain, 400, {400, 0}},
        {"repeatMs over the timeline", root(2, true), repeating, 1000, {100, 200}},
        {"repeatMs long after the plays", root(2, false), repeating, 100000, {100, 200}},
        {"repeatMs 0.5 is no repeat", root(0, false), json{{"repeatMs", 0.5}}, 1500, {500, 500}},
        {"negative time is 0", root(0, false), plain, -50, {0, 1000}},
        {"negative time with repeatMs", root(0, false), repeating, -1, {0, 300}},
        {"no timeline", json::object(), plain, 10, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a negative time the clock stands at 0. A root without a duration gives {0, 0}, so
        // no remainder is taken by zero.
        EXPECT_EQ(track_time(c.root, c.entry, c.elapsed), c.want);
    }
}

// Media time runs straight on up to the offset and then cycles through the window behind it. With
// offset 500 and length 200, time 1050 lies 550 past the offset; 550 mod 200 is 150, hence {650,
// 50}. The window follows the elapsed time, since the track itself has already wrapped to 50.
TEST(SceneEvaluate, MediaTimeRepeatWindow) {
    const json root = {{"durationMs", 1000}, {"loops", 0}};
    // The second number of the result counts towards the next jump or, before the offset, towards
    // the start of the window: at 300 that is 500 - 300 = 200.
    const json window = {{"mediaRepeatMs", 200}, {"mediaRepeatOffsetMs", 500}};
    const struct {
        const char* name;
        json entry;
        std::int64_t elapsed;
        TimePoint want;
    } cases[] = {
        {"before the offset", window, 300, {300, 200}},
        {"at the offset", window, 500, {500, 200}},
        {"one window later", window, 900, {500, 200}},
        {"within the third window", window, 1050, {650, 50}},
        {"no offset", json{{"mediaRepeatMs", 200}}, 450, {50, 150}},
        {"offset with a fraction",
         json{{"mediaRepeatMs", 200}, {"mediaRepeatOffsetMs", 0.5}},
         450,
         {50, 150}},
        {"no mediaRepeatMs is the track time",
         json{{"mediaRepeatOffsetMs", 500}},
         1300,
         {300, 700}},
        {"mediaRepeatMs 0 is the track time", json{{"mediaRepeatMs", 0}}, 1300, {300, 700}},
        {"negative time", window, -20, {0, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(media_time(root, c.entry, c.elapsed), c.want);
    }
}

// The keyframe in force is the last one whose time is not later than `local`, so a keyframe takes
// over exactly at its own time: 199 still gives index 0 and 200 gives 1. Before the first keyframe
// the first one applies.
TEST(SceneEvaluate, KeyframeInForce) {
    const json track = {width_frame(100, 0), width_frame(200, 0), width_frame(300, 0)};
    const struct {
        std::int32_t local;
        std::size_t want;
    } cases[] = {{0, 0}, {99, 0}, {100, 0}, {199, 0}, {200, 1}, {299, 1}, {300, 2}, {60000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(keyframe_index(track, c.local), c.want);
    }
    // An empty track or a value that is no array also gives 0, so the result alone does not prove
    // that a keyframe exists there.
    EXPECT_EQ(keyframe_index(json::array(), 5), 0u);
    EXPECT_EQ(keyframe_index(json("x"), 5), 0u);
}

TEST(SceneEvaluate, InterpolationAndEasing) {
    // Runs a one-node scene through the full path of compile and evaluate and returns the width. A
    // negative `easing` leaves the member out, which tests the default.
    const auto width_at = [](int easing, std::int64_t elapsed, json track) {
        json node = F::node("rect", std::move(track));
        if (easing >= 0) node["easing"] = easing;
        json document = F::scene_document(json::array({node}));
        // One millisecond longer than the last keyframe's time, so that a local time of 1000 can
        // be reached. A track of 1000 ms ends at 999.
        document["durationMs"] = 1001;
        const auto scene = compile(document);
        return evaluate(scene, "idle", elapsed, -1).nodes.at(0).values[kWidth];
    };
    const json ramp = {width_frame(0, 0), width_frame(1000, 100)};
    // A quarter of the way from 0 to 100 is 25. A missing easing gives the same as easing 0, the
    // straight line.
    EXPECT_DOUBLE_EQ(width_at(-1, 250, ramp), 25);
    EXPECT_DOUBLE_EQ(width_at(0, 250, ramp), 25);
    EXPECT_LT(width_at(1, 250, ramp), 25);  // ease-in starts slow
    EXPECT_GT(width_at(2, 250, ramp), 25);  // ease-out starts fast
    EXPECT_LT(width_at(3, 250, ramp), 25);  // ease-in-out too
    EXPECT_GT(width_at(3, 750, ramp), 75);
    EXPECT_DOUBLE_EQ(width_at(0, 1000, ramp), 100);

    // Each curve's eased progress, solved apart from the product to full precision;
    // the product's 16-step bisection lands within 1e-4 of it.
    struct Eased {
        int easing;
        double p;
        double expected;
    };
    // Easing 2 mirrors easing 1, so their values for p and 1 - p add up to 1: 0.621862 at 0.75 and
    // 0.378138 at 0.25. The row with 7 shows that ease() treats this unknown number like 3,
    // although a document can only carry 0 to 4.
    const Eased table[] = {
        {0, 0.25, 0.25},     {0, 0.9, 0.9},       {1, 0.1, 0.017027},  {1, 0.25, 0.093465},
        {1, 0.5, 0.315357},  {1, 0.75, 0.621862}, {1, 0.9, 0.839428},  {2, 0.1, 0.160572},
        {2, 0.25, 0.378138}, {2, 0.5, 0.684643},  {2, 0.75, 0.906535}, {2, 0.9, 0.982973},
        {3, 0.1, 0.019722},  {3, 0.25, 0.129162}, {3, 0.5, 0.5},       {3, 0.75, 0.870838},
        {3, 0.9, 0.980278},  {7, 0.25, 0.129162}, {4, 0.1, 0.29214},   {4, 0.25, 0.684697},
        {4, 0.5, 1},         {4, 0.9, 1},         {1, 0, 0},           {1, 1, 1},
    };
    for (const Eased& row : table) {
        SCOPED_TRACE(std::to_string(row.easing) + " at " + std::to_string(row.p));
        EXPECT_NEAR(ease(row.easing, row.p), row.expected, 1e-4);
    }
    // The same curves seen through a whole scene: 100 × 0.093465 = 9.3465. The tolerance is a
    // hundred times wider than in the table because the width spans 100 units.
    EXPECT_NEAR(width_at(1, 250, ramp), 9.3465, 1e-2);
    EXPECT_NEAR(width_at(2, 750, ramp), 90.6535, 1e-2);

    // Easing 4 overshoots and is clipped: it reaches 100 early and never passes it.
    bool reached_early = false;
    for (int t = 0; t <= 1000; t += 10) {
        const double p = ease(4, t / 1000.0);
        EXPECT_LE(p, 1.0);
        EXPECT_GE(p, 0.0);
        // The exact comparison works because clipping sets the value to 1 itself. The end point is
        // left out, as it would be 1 for a curve without overshoot too.
        if (t < 1000 && p == 1.0) reached_early = true;
    }
    EXPECT_TRUE(reached_early);

    // Before the first keyframe and after the last the nearest keyframe holds.
    const json late = {width_frame(100, 40), width_frame(200, 80)};
    // At 50 the track has not reached its first keyframe and holds 40. At 150 it is halfway from
    // 40 to 80, and past 200 it stays at 80 whatever the easing.
    EXPECT_DOUBLE_EQ(width_at(0, 50, late), 40);
    EXPECT_DOUBLE_EQ(width_at(0, 150, late), 60);
    EXPECT_DOUBLE_EQ(width_at(0, 500, late), 80);
    EXPECT_DOUBLE_EQ(width_at(2, 500, late), 80);
}

// Checks what evaluate() hands out for a state: the size of the scene, one node for each entry
// with its interpolated values, and a set of properties prepared at compile time. It also covers
// the actor filter, an unknown state and a null scene.
TEST(SceneEvaluate, FrameOfAState) {
    json rect = F::node("rect", json::array({width_frame(0, 10), width_frame(100, 20)}));
    rect["fill"] = "#ff0000";
    rect["z"] = 3;
    // Properties are copied by known names only. This member does not fail the compile, but it
    // must be absent from the properties compared below.
    rect["unknown"] = "not copied";
    json hero = F::node("text", json::array({F::keyframe(0)}));
    // A source id becomes the node's actor name. The two entries without one get a number instead.
    hero["sourceNodeId"] = "hero";
    hero["font"] = {{"size", 12}};
    hero["text"] = "你好";
    json plain = F::node("rect", json::array({F::keyframe(0)}));
    json document = F::scene_document(json::array({rect, hero, plain}));
    document["width"] = 320.5;
    const auto scene = compile(document);

    const Frame frame = evaluate(scene, "idle", 50, -1);
    EXPECT_TRUE(frame.active);
    EXPECT_EQ(frame.width, 320.5);
    EXPECT_EQ(frame.height, 100);
    ASSERT_EQ(frame.nodes.size(), 3u);
    EXPECT_EQ(frame.nodes[0].actor, "0");
    EXPECT_EQ(frame.nodes[1].actor, "hero");
    EXPECT_EQ(frame.nodes[2].actor, "2");
    EXPECT_EQ(frame.nodes[0].kind, "rect");
    EXPECT_EQ(frame.nodes[1].kind, "text");
    // Time 50 is halfway between the keyframes at 0 and 100, so the width is halfway between 10
    // and 20.
    EXPECT_EQ(frame.nodes[0].values[kWidth], 15);
    EXPECT_EQ(frame.nodes[0].value_count, kNodeValues);
    // The track stays out of the properties, as do the unknown member and, for the text node, its
    // source id.
    EXPECT_EQ(*frame.nodes[0].properties, (json{{"kind", "rect"}, {"fill", "#ff0000"}, {"z", 3}}));
    EXPECT_EQ(*frame.nodes[1].properties,
              (json{{"kind", "text"}, {"font", {{"size", 12}}}, {"text", "你好"}}));
    EXPECT_EQ(frame.nodes[0].source, "");
    EXPECT_FALSE(frame.nodes[0].animated);
    // The properties are made once, when the scene was compiled.
    EXPECT_EQ(evaluate(scene, "idle", 70, -1).nodes[0].properties, frame.nodes[0].properties);

    // An empty set lets every entry through, and the empty string selects the entries without an
    // id. The number given to such an entry is its position among the nodes put out, so the last
    // rect is "2" in the full frame but "1" once "hero" is filtered away.
    const struct {
        const char* name;
        ActorSet only;
        std::vector<std::string> actors;
    } cases[] = {
        {"every entry", {}, {"0", "hero", "2"}},
        {"only hero", {"hero"}, {"hero"}},
        {"only entries without an id", {""}, {"0", "1"}},
        {"an unknown id", {"villain"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> actors;
        for (const auto& node : evaluate(scene, "idle", 0, -1, c.only).nodes) {
            actors.push_back(node.actor);
        }
        EXPECT_EQ(actors, c.actors);
    }

    // A state the scene does not have still gives an active frame, only without nodes. An inactive
    // frame means that there is no scene.
    const Frame unknown = evaluate(scene, "walk", 0, -1);
    EXPECT_TRUE(unknown.active);
    EXPECT_TRUE(unknown.nodes.empty());
    const Frame none = evaluate(nullptr, "idle", 0, -1);
    EXPECT_FALSE(none.active);
    EXPECT_EQ(none.width, 0);
    EXPECT_TRUE(none.nodes.empty());
}

// The frame number comes from the position within one play: 350 mod 300 is 50, so the endless
// image is back at frame 0. Played once, the image keeps its last frame from 300 on.
TEST(SceneEvaluate, ImageFrames) {
    // Image 0 still; image 1 three frames of 100 ms played once; image 2 endless.
    json document = F::scene_document(json::array({image_node(1), image_node(2)}));
    document["durationMs"] = 60000;
    const auto scene = compile(document, {F::png_media(8, 8), three_frames(1), three_frames(0)});
    const struct {
        const char* name;
        int image;
        std::int64_t elapsed;
        int frame;
    } cases[] = {
        {"once, position 50", 1, 50, 0},      {"once, position 150", 1, 150, 1},
        {"once, position 250", 1, 250, 2},    {"once, position 300 holds the last", 1, 300, 2},
        {"once, long after", 1, 100000, 2},   {"endless, position 350", 2, 350, 0},
        {"endless, position 299", 2, 299, 2}, {"still image", 0, 12345, 0},
        {"negative time", 2, -70, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(media_frame_url(scene, c.image, c.elapsed), url(scene, c.image, c.frame));
        // Images 1 and 2 belong to nodes 0 and 1, hence the index minus one. Image 0 has no node
        // and can only be checked through media_frame_url.
        if (c.image != 0) {
            const Frame frame = evaluate(scene, "idle", c.elapsed, -1);
            const auto& node = frame.nodes.at(static_cast<std::size_t>(c.image - 1));
            EXPECT_EQ(node.source, url(scene, c.image, c.frame));
            // The flag stays set even after the single play has ended: it tells that the image has
            // several frames, not that a change is still due.
            EXPECT_TRUE(node.animated);
        }
    }
    // An image index outside the list, or a null scene, gives an empty URL.
    EXPECT_EQ(media_frame_url(scene, 3, 0), "");
    EXPECT_EQ(media_frame_url(scene, -1, 0), "");
    EXPECT_EQ(media_frame_url(nullptr, 0, 0), "");
}

// Writes the prefix as plain text where the other tests use kMediaUrlPrefix, so a change of that
// constant fails here.
TEST(SceneEvaluate, MediaFrameUrlOfImageThree) {
    std::vector<F::MediaImage> images(4, F::png_media(8, 8));
    const auto scene = compile(F::scene_document(json::array({image_node(3)})), images);
    EXPECT_EQ(media_frame_url(scene, 3, 0),
              "image://tesselinkskinmedia/" + scene->media->key + "/3/0");
    EXPECT_EQ(media_frame_url(scene, 4, 0), "");
}

TEST(SceneEvaluate, ImageFrameRules) {
    // Returns the frame number the node shows, read from behind the last slash of its URL. An
    // empty URL makes std::stoi throw, so a node without a source fails the test loudly.
    const auto source = [](json node, std::int64_t elapsed, std::int64_t theme) {
        json document = F::scene_document(json::array({node}));
        document["durationMs"] = 60000;
        const auto scene = compile(document, {F::png_media(8, 8), three_frames(0)});
        const auto frame = evaluate(scene, "idle", elapsed, theme);
        const std::string& url = frame.nodes.at(0).source;
        return std::stoi(url.substr(url.rfind('/') + 1));
    };
    // Opacity 0 hides the node. At 150 ms the image would otherwise show frame 1, so a result of 0
    // means that the frame was not advanced for a hidden node.
    json hidden = image_node(1);
    hidden["track"][0][11] = 0;
    // A clip height of 0 hides the node just as well; at 250 ms a visible one would show frame 2.
    json clipped = image_node(1);
    clipped["track"][0][15] = 0;
    // The keyframe's media offset is added to the time: 50 + 200 = 250, which lies in frame 2.
    json offset = image_node(1);
    offset["track"][0][2] = 200;
    // Media time counts from the start of the keyframe in force: 1150 - 1000 = 150, which is frame
    // 1. Without the subtraction 1150 mod 300 = 250 would give frame 2.
    json late = F::node("image", {F::keyframe(0, 1), F::keyframe(1000, 1)});
    late["track"][1][2] = 0;
    // The theme clock replaces the elapsed time unless it is negative, and the phase is added to
    // it: 150 + 100 = 250, frame 2. The last two cases differ in the clock: a window of 1000 turns
    // 1250 into 250, frame 2, while continuous media takes 1250 mod 300 = 50, frame 0.
    const struct {
        const char* name;
        json node;
        std::int64_t elapsed, theme;
        int frame;
    } cases[] = {
        {"opacity 0 shows frame 0", hidden, 150, -1, 0},
        {"clip height 0 shows frame 0", clipped, 250, -1, 0},
        {"media offset of the keyframe", offset, 50, -1, 2},
        {"keyframe time subtracted", late, 1150, -1, 1},
        {"theme clock", image_node(1, {{"mediaClock", "theme"}}), 0, 250, 2},
        {"negative theme clock is the elapsed time", image_node(1, {{"mediaClock", "theme"}}), 150,
         -1, 1},
        {"theme clock with a phase",
         image_node(1, {{"mediaClock", "theme"}, {"mediaPhaseMs", 100}}), 0, 150, 2},
        {"a repeat window picks the image frame", image_node(1, {{"mediaRepeatMs", 1000}}), 1250,
         -1, 2},
        {"continuous media runs on the elapsed time",
         image_node(1, {{"mediaRepeatMs", 1000}, {"mediaContinuous", true}}), 1250, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source(c.node, c.elapsed, c.theme), c.frame);
    }
}

TEST(SceneEvaluate, LongImageSequencesCountIn64Bits) {
    // 100000 plays of 4096 frames of 60 s: 24,576,000,000,000 ms in all.
    F::MediaImage image = F::png_media(8, 8, std::vector<int>(4096, 60000));
    image.loops = 100000;
    // Continuous media ignores the held timeline set below. Without it the image would come to
    // rest with the track, long before the times tested here.
    json node = image_node(0, {{"mediaContinuous", true}});
    json document = F::scene_document(json::array({node}));
    document["holdTracks"] = true;
    const auto scene = compile(document, {image});
    // One play lasts 4096 × 60000 = 245760000 ms. Most of these times exceed the int32 range, so a
    // narrower type anywhere in the calculation would pick the wrong frame.
    const struct {
        std::int64_t elapsed;
        int frame;
    } cases[] = {
        {3'000'000'000, 848},  // 3e9 mod 245,760,000 = 50,880,000 = frame 848 exactly
        {3'000'059'999, 848},
        {24'575'999'999'999, 4095},  // the last millisecond of the last play
        {24'576'000'000'000, 4095},  // every play over: the last frame holds
        {245'760'000 * 7 + 59'999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        // Both ways to a frame are asked, the direct URL and the evaluated node, and must agree.
        EXPECT_EQ(media_frame_url(scene, 0, c.elapsed), url(scene, 0, c.frame));
        EXPECT_EQ(evaluate(scene, "idle", c.elapsed, -1).nodes.at(0).source,
                  url(scene, 0, c.frame));
    }
    // At 3e9 the frame changes 60 s on; after every play nothing is due.
    EXPECT_EQ(next_change_ms(scene, "idle", 3'000'000'000, -1), 60000);
    // One millisecond later exactly one less remains, so no precision is lost at this size.
    EXPECT_EQ(next_change_ms(scene, "idle", 3'000'000'001, -1), 59999);
}

// next_change_ms tells how long the picture stays as it is: 16 while something moves, otherwise
// the time to the nearest change, and 0 when nothing is due. With several nodes the earliest
// change wins, so one moving node keeps the whole scene at 16.
TEST(SceneEvaluate, NextChange) {
    // The two keyframes differ in time only, so nothing moves between them.
    json still = F::node("rect", {F::keyframe(0), F::keyframe(500)});
    json moving = F::node("rect", {width_frame(0, 0), width_frame(500, 100)});
    // The node is invisible at 0 and at 300 and visible at 600. Asked at 100, the wait is 200, up
    // to the point where the fade starts and not to the end of it.
    json fading = F::node("rect", {F::keyframe(0), F::keyframe(300), F::keyframe(600)});
    fading["track"][0][11] = 0;
    fading["track"][1][11] = 0;
    // Fades out until 300 and then stays invisible. On an endless timeline it returns with the
    // wrap, 600 ms after 400; on a held one nothing more happens.
    json gone = F::node("rect", {F::keyframe(0), F::keyframe(300)});
    gone["track"][1][11] = 0;
    json invisible = F::node("rect", {F::keyframe(0)});
    invisible["track"][0][11] = 0;
    json animation = image_node(1);
    json single = F::node("rect", {F::keyframe(200)});
    const auto scene_with = [](json nodes, bool hold, int loops = 0) {
        json document = F::scene_document(std::move(nodes));
        if (hold) document["holdTracks"] = true;
        document["loops"] = loops;
        return document;
    };
    // The timeline lasts 1000 ms, which is where the waits up to the wrap come from: 1000 - 700 =
    // 300. The animated image changes every 100 ms, so at 130 the next frame is 70 away.
    const struct {
        const char* name;
        json document;
        std::int64_t elapsed;
        std::int32_t want;
    } cases[] = {
        {"still keyframes: until the next keyframe", scene_with({still}, false), 100, 400},
        {"still, held past the last keyframe", scene_with({still}, true), 700, 0},
        {"still, endless past the last keyframe: until the wrap", scene_with({still}, false), 700,
         300},
        {"still, two plays over", scene_with({still}, false, 2), 2500, 0},
        {"moving node: 16", scene_with({moving}, false), 100, 16},
        {"moving beside a still node", scene_with({still, moving}, false), 100, 16},
        {"fading in later: until its fade starts", scene_with({fading}, false), 100, 200},
        {"fading in now: moving", scene_with({fading}, false), 350, 16},
        {"gone until the wrap", scene_with({gone}, false), 400, 600},
        {"gone and held", scene_with({gone}, true), 400, 0},
        {"never visible", scene_with({invisible}, false), 100, 0},
        {"single keyframe, endless: until the wrap", scene_with({single}, false), 100, 900},
        {"animated image: the frame's end", scene_with({animation}, true), 130, 70},
        {"animated image on a held timeline stops after its end", scene_with({animation}, true),
         5030, 0},
        {"animated image on an endless timeline", scene_with({animation}, false), 5030, 70},
        {"no nodes", scene_with(json::array(), false), 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = compile(c.document, {F::png_media(8, 8), three_frames(0)});
        const std::int32_t wait = next_change_ms(scene, "idle", c.elapsed, -1);
        EXPECT_EQ(wait, c.want);
        // The bounds hold for any case: the wait is not negative and at most one minute, so a
        // caller can hand it to a timer as it is.
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, 60000);
    }
    EXPECT_EQ(next_change_ms(nullptr, "idle", 0, -1), 0);
}

TEST(SceneEvaluate, NextChangeOfImagesWithRepeatWindows) {
    // The window is shorter than one play of 300 ms, so the third frame is cut off after 50 ms.
    json window = image_node(1, {{"mediaRepeatMs", 250}});
    json frozen = F::node("image", {F::keyframe(0, 1), F::keyframe(100, 1)});
    json document = F::scene_document(json::array({window}));
    document["holdTracks"] = true;
    const auto scene = compile(document, {F::png_media(8, 8), three_frames(0)});
    // The window wraps 250 ms on, the frame changes sooner.
    EXPECT_EQ(next_change_ms(scene, "idle", 30, -1), 70);
    // Here the wrap comes first: the window ends at 250, which is 30 away, while the frame would
    // last until 300.
    EXPECT_EQ(next_change_ms(scene, "idle", 220, -1), 30);

    json held = F::scene_document(json::array({frozen}));
    held["holdTracks"] = true;
    const auto still = compile(held, {F::png_media(8, 8), three_frames(0)});
    // Past the timeline's end on a held track the image stops.
    EXPECT_EQ(next_change_ms(still, "idle", 1500, -1), 0);
    // On the theme clock it does not.
    json themed = held;
    // The theme clock goes on although the track is held. Frames change every 100 ms and the clock
    // reads 1540, which is 40 past a change and leaves 60. The elapsed time of 1500 would have
    // given another result.
    themed["states"]["idle"][0]["mediaClock"] = "theme";
    EXPECT_EQ(
        next_change_ms(compile(themed, {F::png_media(8, 8), three_frames(0)}), "idle", 1500, 1540),
        60);
}

// state_animates asks whether a state can change at all, whatever the time. It does so if the
// values or image indexes of a node's keyframes differ, or if an image node shows an image with
// several frames.
TEST(SceneEvaluate, StateAnimates) {
    json document = F::scene_document(json::array());
    // Compiles a fresh copy of the document with the given nodes as "idle". Image 0 is a still and
    // image 1 has three endless frames, which is what the cases rely on.
    const auto with = [&](json nodes) {
        json d = document;
        d["states"]["idle"] = std::move(nodes);
        return compile(d, {F::png_media(8, 8), three_frames(0)});
    };
    json media_offset = F::node("image", {F::keyframe(0, 0), F::keyframe(100, 0)});
    // Element 2 is the media offset. Shifting the time of a still image changes nothing on screen,
    // so this must not count as animation.
    media_offset["track"][1][2] = 500;
    // Values are compared as numbers, so 1 and 1.0 are equal. A rect may name an animated image
    // without animating, because it does not show it.
    const struct {
        const char* name;
        json nodes;
        bool animates;
    } cases[] = {
        {"no nodes", json::array(), false},
        {"equal keyframes of single-frame images",
         {F::node("image", {F::keyframe(0, 0), F::keyframe(100, 0)}),
          F::node("rect", {F::keyframe(0)})},
         false},
        {"only the media offset differs", {media_offset}, false},
        {"a value differs", {F::node("rect", {width_frame(0, 1), width_frame(100, 2)})}, true},
        {"1 against 1.0 is no difference",
         {F::node("rect", {width_frame(0, 1), width_frame(100, 1.0)})},
         false},
        {"the image index differs",
         {F::node("image", {F::keyframe(0, 0), F::keyframe(100, 1)})},
         true},
        {"an animated image", {image_node(1)}, true},
        {"a rect naming an animated image", {F::node("rect", {F::keyframe(0, 1)})}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state_animates(with(c.nodes), "idle"), c.animates);
    }
    EXPECT_FALSE(state_animates(nullptr, "idle"));
    // An unknown state does not animate, even if the scene has another one that does.
    EXPECT_FALSE(state_animates(with({image_node(1)}), "walk"));
}

TEST(SceneEvaluate, FarthestKeyframe) {
    // The track leaves 100, reaches 160 at 400, passes 130 at 600 and is back at 100 at 1000. The
    // first and last keyframes agree, so this is a loop with a seam at 100, and the farthest point
    // from it is at 400.
    json bounce = F::node("rect", {width_frame(0, 100), width_frame(400, 160),
                                   width_frame(600, 130), width_frame(1000, 100)});
    // The same id as the actor in rest_node, by which the entry is matched to the node.
    bounce["sourceNodeId"] = "ball";
    json repeating = bounce;
    // With its own repeat the entry is refused, although its keyframes are those of `bounce`.
    repeating["repeatMs"] = 1000;
    // Only the two ends of the loop, with no keyframe between them that could be the farthest.
    json two = F::node("rect", {width_frame(0, 100), width_frame(1000, 100)});
    two["sourceNodeId"] = "ball";
    json flat =
        F::node("rect", {width_frame(0, 100), width_frame(500, 100), width_frame(1000, 100)});
    flat["sourceNodeId"] = "ball";
    // Makes the node as a frame would show it at rest. The values start at element 3 of the
    // keyframe, since time, image index and media offset come before them.
    const auto rest_node = [](std::string kind, double width) {
        FrameNode node;
        node.actor = "ball";
        node.kind = std::move(kind);
        const json frame = width_frame(0, width);
        for (std::size_t i = 0; i < kNodeValues; ++i) node.values[i] = frame[3 + i].get<double>();
        return node;
    };
    // An answer needs a node of the same kind whose values equal those at the seam; a width of 101
    // against 100 is already too much. The pair holds the time of the farthest keyframe, 400, and
    // 1000, where the track ends.
    const struct {
        const char* name;
        json entry;
        FrameNode node;
        std::optional<std::pair<std::int32_t, std::int32_t>> want;
    } cases[] = {
        {"at rest on its seam", bounce, rest_node("rect", 100), std::pair{400, 1000}},
        {"not at rest", bounce, rest_node("rect", 101), std::nullopt},
        {"another kind", bounce, rest_node("text", 100), std::nullopt},
        {"its own repeat", repeating, rest_node("rect", 100), std::nullopt},
        {"two keyframes", two, rest_node("rect", 100), std::nullopt},
        {"never moving", flat, rest_node("rect", 100), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = compile(F::scene_document(json::array({c.entry})));
        EXPECT_EQ(farthest_keyframe(scene, "idle", c.node), c.want);
    }
    // A null scene has no entry to match and gives no answer instead of failing.
    EXPECT_EQ(farthest_keyframe(nullptr, "idle", rest_node("rect", 100)), std::nullopt);
}

}  // namespace
}  // namespace Tesselink::Scene
