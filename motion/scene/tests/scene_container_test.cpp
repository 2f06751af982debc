// The scene container, its document and the strict value readers, compiled
// through the archive path from containers written here.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_compiler.h"
#include "motion/scene/scene_json.h"
#include "motion/scene/scene_values.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Scene {
namespace {

using nlohmann::json;
namespace F = Fixtures;

// A fresh archive identity, so that no case meets another case's cache entries.
std::string fresh_identity() {
    // The counter is shared by the whole process, so successive calls give "container-test/0",
    // "container-test/1" and so on. Being atomic, it hands different numbers to concurrent callers
    // as well.
    static std::atomic<int> next{0};
    return "container-test/" + std::to_string(next++);
}

// Three images: 100 × 50 still, 100 × 50 with two frames, 20 × 10 still.
std::vector<F::MediaImage> three_images() {
    // The position in this list is the image index that keyframes name, so index 2 is the last
    // valid one and index 3 the first beyond. The numbers in braces are the frame durations in
    // milliseconds. Reordering the list would change the byte costs expected further down.
    return {F::png_media(100, 50), F::png_media(100, 50, {100, 200}), F::png_media(20, 10)};
}

// Outcome of one compile. A rejected container leaves `scene` null and puts a message in `error`;
// a successful compile leaves `error` empty.
struct Compiled {
    std::shared_ptr<const Definition> scene;
    std::string error;
};

// Compiles `container` with the media of `images` through the archive path.
Compiled compile_container(const std::string& container, const json& reference,
                           const std::vector<F::MediaImage>& images = three_images()) {
    // The archive is gone when this function returns, so whatever a test reads from the scene must
    // be held by the definition itself. Ids 1 and 2 are where the written references look for the
    // scene and its media.
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, F::media_container(images));
    Compiled out;
    out.scene = compile_from_archive(reference, fresh_identity(), archive.reader(),
                                     F::sha256_port(), &out.error);
    return out;
}

// The reference is computed from media bytes made here, while compile_container writes its own
// from its default images. Both come from three_images() and must stay the same, because the
// reference carries the digest of the media.
Compiled compile_document(const json& document, const std::string& state = "idle") {
    const std::string container = F::scene_container(document.dump());
    const std::string media = F::media_container(three_images());
    return compile_container(container, F::scene_reference(container, media, state));
}

json rect(int time = 0) {
    return F::node("rect", json::array({F::keyframe(time)}));
}
// The track has a single keyframe, so the node shows one image for the whole timeline and its cost
// depends on this index alone.
json image(int index) {
    return F::node("image", json::array({F::keyframe(0, index)}));
}

// Node 0 of "idle" is the rect and node 1 the image. The edits in the tests address the nodes by
// these positions, so a further node belongs at the end.
json valid_document() {
    return F::scene_document(json::array({rect(), image(0)}));
}

TEST(SceneContainer, CompilesAValidSceneAsParsed) {
    const json document = valid_document();
    const auto compiled = compile_document(document);
    ASSERT_TRUE(compiled.scene) << compiled.error;
    EXPECT_EQ(compiled.error, "");
    // The document left as text through dump() and came back through the parser, so equality here
    // covers the whole round trip.
    EXPECT_EQ(compiled.scene->document, document);
    ASSERT_TRUE(compiled.scene->media);
    EXPECT_EQ(compiled.scene->media->images.size(), 3u);
    // Only image 0 is named by a node, which costs 100 × 50 × 4 = 20000 bytes. The rect and the
    // two images that no node uses add nothing.
    EXPECT_EQ(compiled.scene->peak_pixel_bytes, 100 * 50 * 4);
}

// Each case changes one thing in the valid document and compiles the result. Limits are mostly
// tested in pairs, the last accepted value and the first rejected one, so a bound that moves by
// one shows up as a named case.
TEST(SceneContainer, DocumentRules) {
    using Edit = std::function<void(json&)>;
    // Narrows an edit of the whole document to node 0 of "idle", the rect. Rules that need the
    // image node have to index node 1 themselves.
    const auto node_edit = [](Edit edit) {
        return [edit](json& d) { edit(d["states"]["idle"][0]); };
    };
    // Replaces one element of the rect's only keyframe. The cases use these positions: 0 time, 1
    // image index, 2 media offset, 3 width, 4 height, 5 xx, 9 x0, 11 opacity, 12 clipX, 14
    // clipWidth and 15 clipHeight, the last of the 16.
    const auto keyframe_edit = [](int element, json value) {
        return [element, value](json& d) { d["states"]["idle"][0]["track"][0][element] = value; };
    };
    // The loop adds "s0" to "s63", which is 64 states, and "idle" makes 65. The states are empty,
    // so only their number can decide the case.
    json many_states = json::object();
    for (int i = 0; i < 64; ++i) many_states["s" + std::to_string(i)] = json::array();
    many_states["idle"] = json::array();  // 65 with "idle"
    json sixty_four = many_states;
    // Drops "s0" and not "idle", because the reference asks for "idle" and would otherwise fail
    // for a different reason than the count.
    sixty_four.erase("s0");
    json nodes512 = json::array();
    for (int i = 0; i < 512; ++i) nodes512.push_back(rect());
    json nodes513 = nodes512;
    nodes513.push_back(rect());
    // The times run from 0 to 4095, since keyframes must rise strictly. The extra one at 4096
    // keeps that order and is well below the time limit of 60000, so the length of the track alone
    // makes it fail.
    json track4096 = json::array();
    for (int i = 0; i < 4096; ++i) track4096.push_back(F::keyframe(i));
    json track4097 = track4096;
    track4097.push_back(F::keyframe(4096));
    // Each character takes three bytes in UTF-8 but one UTF-16 unit, so this text has 12288 bytes
    // and 4096 units. It passes only if the limit counts units; one more "a" gives 4097 and is
    // refused.
    const std::string cjk4096 = [] {
        std::string t;
        for (int i = 0; i < 4096; ++i) t += "中";
        return t;
    }();

    // `valid` states whether the edited document still compiles. The edits that need the large
    // values built above capture them by reference, so those values must outlive this table.
    const struct {
        const char* name;
        Edit edit;
        bool valid;
    } cases[] = {
        {"unchanged", [](json&) {}, true},
        {"schema other", [](json& d) { d["schema"] = "tesselink.native-scene2"; }, false},
        {"schema missing", [](json& d) { d.erase("schema"); }, false},
        {"version 1.0", [](json& d) { d["version"] = 1.0; }, true},
        {"version \"1\"", [](json& d) { d["version"] = "1"; }, false},
        {"version 2", [](json& d) { d["version"] = 2; }, false},
        {"durationMs 15", [](json& d) { d["durationMs"] = 15; }, false},
        {"durationMs 16", [](json& d) { d["durationMs"] = 16; }, true},
        {"durationMs 60001", [](json& d) { d["durationMs"] = 60001; }, false},
        {"loops 1000", [](json& d) { d["loops"] = 1000; }, true},
        {"loops 1001", [](json& d) { d["loops"] = 1001; }, false},
        {"loops 1.5", [](json& d) { d["loops"] = 1.5; }, false},
        {"width 0", [](json& d) { d["width"] = 0; }, false},
        {"width 4096", [](json& d) { d["width"] = 4096; }, true},
        {"width 0.5", [](json& d) { d["width"] = 0.5; }, true},
        {"width 4096.5", [](json& d) { d["width"] = 4096.5; }, false},
        {"height as text", [](json& d) { d["height"] = "100"; }, false},
        {"holdTracks true", [](json& d) { d["holdTracks"] = true; }, true},
        {"holdTracks 1", [](json& d) { d["holdTracks"] = 1; }, false},
        {"holdTracks null", [](json& d) { d["holdTracks"] = nullptr; }, false},
        {"unknown member kept",
         [](json& d) {
             // The braces make a JSON array. A member the format does not know is tolerated,
             // unlike a known member with a wrong type, such as "holdTracks" given as 1.
             d["extra"] = {1, 2};
         },
         true},
        {"64 states", [&](json& d) { d["states"] = sixty_four; }, true},
        {"65 states", [&](json& d) { d["states"] = many_states; }, false},
        {"no states", [](json& d) { d["states"] = json::object(); }, false},
        {"a state with no nodes", [](json& d) { d["states"]["idle"] = json::array(); }, true},
        {"512 nodes", [&](json& d) { d["states"]["idle"] = nodes512; }, true},
        {"513 nodes", [&](json& d) { d["states"]["idle"] = nodes513; }, false},
        {"a state that is an object",
         [](json& d) {
             // A pair starting with a string inside double braces becomes a JSON object, here with
             // the key "a". The node in it is valid, so the case fails only because a state has to
             // be an array.
             d["states"]["idle"] = {{"a", rect()}};
         },
         false},
        {"another state that is faulty",
         [](json& d) { d["states"]["other"] = json::array({json::array()}); }, false},
        {"a node that is no object", [](json& d) { d["states"]["idle"][0] = "rect"; }, false},
        {"kind Rect", node_edit([](json& n) { n["kind"] = "Rect"; }), false},
        {"kind text with a font", node_edit([](json& n) {
             // Changing the kind alone would be refused, as the next case shows: a text node needs
             // a font object with a size. The other kinds do not have their font checked, so an
             // image node may carry the number 5 there.
             n["kind"] = "text", n["font"] = {{"size", 12}};
         }),
         true},
        {"text without font", node_edit([](json& n) { n["kind"] = "text"; }), false},
        {"text font size 128", node_edit([](json& n) {
             // 128 is the largest accepted font size; the next case goes one beyond it.
             n["kind"] = "text", n["font"] = {{"size", 128}};
         }),
         true},
        {"text font size 129", node_edit([](json& n) {
             n["kind"] = "text", n["font"] = {{"size", 129}};
         }),
         false},
        {"text font family of 257 units", node_edit([](json& n) {
             // Size 9 is accepted in the case after this one, so the 257 units of the family name
             // are what gets this node refused.
             n["kind"] = "text", n["font"] = {{"size", 9}, {"family", std::string(257, 'f')}};
         }),
         false},
        {"font family not a string counts as empty", node_edit([](json& n) {
             // A family of the wrong type is read as an empty string and does not fail the
             // compile. The node's "text" is treated in the same way, whereas a wrong type in
             // "borderWidth" or "mediaPhaseMs" range is an error.
             n["kind"] = "text", n["font"] = {{"size", 9}, {"family", 7}};
         }),
         true},
        {"image node with font 5", [](json& d) { d["states"]["idle"][1]["font"] = 5; }, true},
        {"text of 4096 CJK characters", node_edit([&](json& n) { n["text"] = cjk4096; }), true},
        {"text of 4097 units", node_edit([&](json& n) { n["text"] = cjk4096 + "a"; }), false},
        {"text not a string counts as empty", node_edit([](json& n) { n["text"] = 5; }), true},
        {"easing 4", node_edit([](json& n) { n["easing"] = 4; }), true},
        {"easing 2.0", node_edit([](json& n) { n["easing"] = 2.0; }), true},
        {"easing 5", node_edit([](json& n) { n["easing"] = 5; }), false},
        {"repeatMs 0", node_edit([](json& n) { n["repeatMs"] = 0; }), false},
        {"repeatMs 60000", node_edit([](json& n) { n["repeatMs"] = 60000; }), true},
        {"imageSequence 1", node_edit([](json& n) { n["imageSequence"] = 1; }), false},
        {"mediaContinuous false", node_edit([](json& n) { n["mediaContinuous"] = false; }), true},
        {"borderWidth as text", node_edit([](json& n) { n["borderWidth"] = "1"; }), false},
        {"borderWidth null", node_edit([](json& n) { n["borderWidth"] = nullptr; }), false},
        {"radius 4096", node_edit([](json& n) { n["radius"] = 4096; }), true},
        {"radius 4096.5", node_edit([](json& n) { n["radius"] = 4096.5; }), false},
        {"radius -0.5", node_edit([](json& n) { n["radius"] = -0.5; }), false},
        {"media repeat sum 60000",
         node_edit([](json& n) { n["mediaRepeatMs"] = 40000, n["mediaRepeatOffsetMs"] = 20000; }),
         true},
        {"media repeat sum 60001",
         node_edit([](json& n) { n["mediaRepeatMs"] = 40000, n["mediaRepeatOffsetMs"] = 20001; }),
         false},
        {"mediaRepeatOffsetMs 60000 alone",
         node_edit([](json& n) { n["mediaRepeatOffsetMs"] = 60000; }), true},
        {"mediaRepeatMs 0", node_edit([](json& n) { n["mediaRepeatMs"] = 0; }), false},
        {"mediaClock theme", node_edit([](json& n) { n["mediaClock"] = "theme"; }), true},
        {"mediaClock State", node_edit([](json& n) { n["mediaClock"] = "State"; }), false},
        {"mediaPhaseMs out of range without mediaClock",
         node_edit([](json& n) { n["mediaPhaseMs"] = 1'000'000'001; }), false},
        {"mediaPhaseMs 1000000000", node_edit([](json& n) { n["mediaPhaseMs"] = 1'000'000'000; }),
         true},
        {"node without track", node_edit([](json& n) { n.erase("track"); }), false},
        {"empty track", node_edit([](json& n) { n["track"] = json::array(); }), false},
        {"4096 keyframes", node_edit([&](json& n) { n["track"] = track4096; }), true},
        {"4097 keyframes", node_edit([&](json& n) { n["track"] = track4097; }), false},
        {"keyframe of 15 elements", node_edit([](json& n) { n["track"][0].erase(15); }), false},
        {"keyframe of 17 elements", node_edit([](json& n) { n["track"][0].push_back(0); }), false},
        {"keyframe that is an object", node_edit([](json& n) { n["track"][0] = json::object(); }),
         false},
        {"two keyframes with equal times", node_edit([](json& n) {
             // Keyframe times must rise strictly. Two equal times would leave a span of 0 ms to
             // interpolate across.
             n["track"] = {F::keyframe(5), F::keyframe(5)};
         }),
         false},
        {"two keyframes in falling order", node_edit([](json& n) {
             n["track"] = {F::keyframe(6), F::keyframe(5)};
         }),
         false},
        {"time 60000", keyframe_edit(0, 60000), true},
        {"time 60001", keyframe_edit(0, 60001), false},
        {"time -1", keyframe_edit(0, -1), false},
        {"rect with image index -1", keyframe_edit(1, -1), true},
        {"rect with image index 2", keyframe_edit(1, 2), true},
        {"rect with image index 3 (beyond the images)", keyframe_edit(1, 3), false},
        {"image node with index -1", [](json& d) { d["states"]["idle"][1]["track"][0][1] = -1; },
         false},
        {"image node with the last index",
         [](json& d) { d["states"]["idle"][1]["track"][0][1] = 2; }, true},
        {"media offset -1", keyframe_edit(2, -1), false},
        {"media offset 1000000000", keyframe_edit(2, 1'000'000'000), true},
        {"width -1", keyframe_edit(3, -1), false},
        {"height 0", keyframe_edit(4, 0), true},
        {"x0 -1000000", keyframe_edit(9, -1'000'000), true},
        {"x0 1000000.5", keyframe_edit(9, 1'000'000.5), false},
        {"xx as text", keyframe_edit(5, "1"), false},
        {"opacity 1.5", keyframe_edit(11, 1.5), false},
        {"opacity 0.25", keyframe_edit(11, 0.25), true},
        {"clipX -5", keyframe_edit(12, -5), true},
        {"clipWidth -1", keyframe_edit(14, -1), false},
        {"clipHeight null", keyframe_edit(15, nullptr), false},
    };
    // The document is built anew in each round, so one case's edit cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json document = valid_document();
        c.edit(document);
        const auto compiled = compile_document(document);
        EXPECT_EQ(static_cast<bool>(compiled.scene), c.valid);
        // Whatever rule was broken, the caller sees the same message, kSceneCompileError. The name
        // of the case, printed by the trace, is what tells failures apart here.
        EXPECT_EQ(compiled.error, c.valid ? "" : std::string(kSceneCompileError));
    }
}

// The container and media stay valid throughout and only the reference changes. The two digests
// follow different rules: "sha256" must match in lower case, while "mediaSha256" is accepted in
// either case and with separators between the bytes.
TEST(SceneContainer, ReferenceRules) {
    const std::string container = F::scene_container(valid_document().dump());
    const std::string media = F::media_container(three_images());
    std::string upper_media = F::sha256(media);
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF, which a plain char can hold.
    for (auto& c : upper_media) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string separated_media;
    // Takes two digits at a time and puts a colon before each pair but the first, so "A1B2C3"
    // would become "A1:B2:C3".
    for (std::size_t i = 0; i < upper_media.size(); i += 2) {
        separated_media += (i ? ":" : "") + upper_media.substr(i, 2);
    }
    std::string upper_scene = F::sha256(container);
    for (auto& c : upper_scene) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const struct {
        const char* name;
        std::function<void(json&)> edit;
        // The digest of 31 bytes comes from dropping the first two of 64 hex digits. An id written
        // as 1.0 passes as the whole number 1, but the text "1" does not.
        bool valid;
    } cases[] = {
        {"as written", [](json&) {}, true},
        {"upper-case sha256", [&](json& r) { r["sha256"] = upper_scene; }, false},
        {"sha256 missing", [](json& r) { r.erase("sha256"); }, false},
        {"upper-case mediaSha256", [&](json& r) { r["mediaSha256"] = upper_media; }, true},
        {"mediaSha256 with separators", [&](json& r) { r["mediaSha256"] = separated_media; }, true},
        {"mediaSha256 of 31 bytes", [&](json& r) { r["mediaSha256"] = F::sha256(media).substr(2); },
         false},
        {"sceneState naming no state", [](json& r) { r["sceneState"] = "run"; }, false},
        {"sceneState missing", [](json& r) { r.erase("sceneState"); }, false},
        {"resourceId 1.0", [](json& r) { r["resourceId"] = 1.0; }, true},
        {"resourceId as text", [](json& r) { r["resourceId"] = "1"; }, false},
        {"mediaResourceId 0", [](json& r) { r["mediaResourceId"] = 0; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json reference = F::scene_reference(container, media);
        c.edit(reference);
        EXPECT_EQ(static_cast<bool>(compile_container(container, reference).scene), c.valid);
    }
}

// The bytes checked here are a 16-byte magic ending in NUL, fill bytes of 0xFF from 16 to 127, the
// size S in bytes 128 to 131 with the highest byte first, and then the block. The last cases keep
// the container well formed and vary the JSON text inside it.
TEST(SceneContainer, ContainerBytes) {
    const std::string document = valid_document().dump();
    const std::string good = F::scene_container(document);
    // Works on a copy with one byte replaced, so `good` stays intact for the cases after it.
    const auto edited = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Writes S with its highest byte first and appends `rest` unchanged, so S need not agree with
    // what follows. For example 33554433 is 0x02000001 and is written as 02 00 00 01.
    const auto block = [](std::uint32_t size, std::string_view rest) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(size >> shift));
        return out + std::string(rest);
    };
    const struct {
        const char* name;
        std::string container;
        bool valid;
    } cases[] = {
        {"as written", good, true},
        {"magic letter off", edited(0, 't'), false},
        {"sixteenth byte not NUL", edited(15, ' '), false},
        {"one fill byte not 0xFF", edited(127, '\xFE'), false},
        {"first fill byte not 0xFF", edited(16, '\0'), false},
        {"S one too large",
         [&] {
             std::string b = good;
             // Changes only the lowest byte of S while the block stays as it was, so the announced
             // size no longer agrees with the content.
             b[131] = static_cast<char>(b[131] + 1);
             return b;
         }(),
         false},
        {"S = 33554433",
         F::scene_container_of_block(block(33'554'433, std::string(1, '\x10') + "a")), false},
        {"S = 1", F::scene_container_of_block(block(1, std::string(1, '\x10') + "{")), false},
        {"block cut short", good.substr(0, good.size() - 1), false},
        {"a second JSON value", F::scene_container(document + " {}"), false},
        {"a comment", F::scene_container(document + " /* note */"), false},
        {"trailing white space", F::scene_container(document + " \n\t"), true},
        {"not JSON", F::scene_container("{\"schema\":"), false},
        {"a JSON array", F::scene_container("[1,2]"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string media = F::media_container(three_images());
        // The reference is made from the case's own bytes, damaged or not. The digest therefore
        // matches and cannot be the reason for a refusal; the check of the bytes themselves has to
        // be.
        EXPECT_EQ(static_cast<bool>(
                      compile_container(c.container, F::scene_reference(c.container, media)).scene),
                  c.valid);
    }
}

// The size limits, 133 to 8388608 bytes inclusive, are tested before any hashing, so a container
// of a hopeless size costs no digest. None of the four inputs decodes; what differs is how often
// the port was called.
TEST(SceneContainer, ContainerSizeBoundsComeBeforeTheDigest) {
    // A port that counts its calls shows how far decoding got.
    int digests = 0;
    const Sha256Port counting = [&](std::string_view bytes) {
        ++digests;
        return F::sha256(bytes);
    };
    const std::string header = F::container_header(kSceneMagic);
    const struct {
        const char* name;
        std::size_t size;
        bool reaches_digest;
    } cases[] = {
        {"132 bytes", 132, false},
        {"133 bytes", 133, true},
        {"8388608 bytes", 8'388'608, true},
        {"8388609 bytes", 8'388'609, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind the header there are only NUL bytes. An input that passes the size check is
        // hashed once and then refused for its content.
        std::string bytes = header;
        bytes.resize(c.size, '\0');
        digests = 0;
        // Uses F::sha256 directly and not the counting port, so making the reference does not
        // raise `digests`. The digest is correct, which leaves the size or the content as the
        // reason for the null result.
        const json reference = {{"sha256", F::sha256(bytes)}};
        EXPECT_TRUE(decode_scene_container(bytes, reference, counting).is_null());
        EXPECT_EQ(digests, c.reaches_digest ? 1 : 0);
    }
}

// A value may have up to 1024 arrays or objects around it. Of 1025 nested empty arrays the
// innermost has 1024 around it and parses; a number inside that innermost array would have 1025
// and is refused.
TEST(SceneContainer, NestingDepthOfTheParser) {
    // Puts `inner` between `depth` opening and closing brackets, so nested(2, "1") is "[[1]]".
    const auto nested = [](int depth, std::string_view inner) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    const struct {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        {"1025 nested empty arrays", nested(1025, ""), true},
        {"a value inside 1025 nested arrays", nested(1025, "1"), false},
        {"a value inside 1024 nested arrays", nested(1024, "1"), true},
        {"1026 nested empty arrays", nested(1026, ""), false},
        {"100000 nested arrays", nested(100000, ""), false},
        {"an empty object inside 1024 objects",
         [] {
             // Builds 1024 objects, each the member "a" of the one around it, with an empty object
             // at the centre. That centre sits exactly at the limit, which shows that objects
             // count like arrays.
             std::string t;
             for (int i = 0; i < 1024; ++i) t += "{\"a\":";
             t += "{}";
             for (int i = 0; i < 1024; ++i) t += "}";
             return t;
         }(),
         true},
        {"two values", "1 2", false},
        {"a line comment", "{} // c", false},
        {"empty text", "", false},
        {"invalid UTF-8 in a string", "\"\xC0\x80\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // parse() reports failure as a null value. The text "null" would look the same as a
        // failure, so it cannot serve as a case in this table.
        EXPECT_EQ(!parse(c.text).is_null(), c.parses);
    }
}

// The peak is built in three steps: the costliest keyframe of each node, the sum of these over a
// state, and the largest sum of all states. One node showing images 2, 1 and 0 in turn costs
// max(800, 60000, 20000) = 60000.
TEST(SceneContainer, PeakPixelBytesOfTheCostliestState) {
    // Image 0 and 2 are stills (4 bytes a pixel), image 1 has two frames (12).
    const struct {
        const char* name;
        json states;
        std::int64_t peak;
    } cases[] = {
        {"only rects", {{"idle", {rect(), rect()}}}, 0},
        {"every state empty", {{"idle", json::array()}, {"b", json::array()}}, 0},
        {"one still", {{"idle", {image(0)}}}, 100 * 50 * 4},
        {"one animation", {{"idle", {image(1)}}}, 100 * 50 * 12},
        {"nodes of a state add up", {{"idle", {image(0), image(2), rect()}}}, 20000 + 800},
        {"the largest keyframe of a node",
         {{"idle",
           {F::node("image", {F::keyframe(0, 2), F::keyframe(10, 1), F::keyframe(20, 0)})}}},
         60000},
        {"the costliest state", {{"idle", {image(2)}}, {"run", {image(1)}}}, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json document = valid_document();
        // Replaces the whole set of states. Each set must still contain "idle", because the
        // reference names it even when another state is the costliest.
        document["states"] = c.states;
        const auto compiled = compile_document(document);
        ASSERT_TRUE(compiled.scene);
        EXPECT_EQ(compiled.scene->peak_pixel_bytes, c.peak);
        // The free function returns the figure stored at compile time, and 0 for a null scene as
        // checked after the loop.
        EXPECT_EQ(peak_pixel_bytes(compiled.scene), c.peak);
    }
    EXPECT_EQ(peak_pixel_bytes(nullptr), 0);
}

TEST(SceneContainer, PeakPixelBudget) {
    // 4096 × 2048 stills cost 33554432 bytes each: four fit 134217728, five do not.
    const std::vector<F::MediaImage> large = {F::png_media(4096, 2048)};
    // The limit itself is allowed: 4 × 33554432 is exactly 134217728, while 5 × 33554432 =
    // 167772160 exceeds it. Every node here names the same image, so the budget charges each node
    // and does not count a shared image once.
    for (const int nodes : {4, 5}) {
        SCOPED_TRACE(nodes);
        json list = json::array();
        for (int i = 0; i < nodes; ++i) list.push_back(image(0));
        const std::string container = F::scene_container(F::scene_document(list).dump());
        const std::string media = F::media_container(large);
        const auto compiled =
            compile_container(container, F::scene_reference(container, media), large);
        EXPECT_EQ(static_cast<bool>(compiled.scene), nodes == 4);
        if (compiled.scene) {
            EXPECT_EQ(compiled.scene->peak_pixel_bytes, 134'217'728);
        }
    }
}

// The readers return something usable for any input type instead of throwing: null for a missing
// member, an empty object or array for a wrong type, and the given fallback for a string.
TEST(SceneContainer, StrictReaders) {
    const json object = {{"a", 1}, {"s", "text"}};
    EXPECT_EQ(json_member(object, "a"), 1);
    EXPECT_TRUE(json_member(object, "b").is_null());
    EXPECT_TRUE(json_member(json::array({1}), "a").is_null());
    // Compares addresses, not values. Both failed lookups refer to one shared null, so the
    // returned reference does not point into the temporary json(5), which dies at the end of the
    // statement.
    EXPECT_EQ(&json_member(json(5), "a"), &json_member(object, "b"));
    EXPECT_EQ(&json_object(json(5)), &json_object(json::array()));
    EXPECT_TRUE(json_object(json(5)).is_object() && json_object(json(5)).empty());
    // A real object comes back by reference without being copied, so the result lives only as long
    // as the argument.
    EXPECT_EQ(&json_object(object), &object);
    EXPECT_TRUE(json_array(object).is_array() && json_array(object).empty());
    EXPECT_EQ(json_string(object["s"], "f"), "text");
    EXPECT_EQ(json_string(object["a"], "f"), "f");

    // json_int_in_range and json_whole_int read the same value. The second knows no bounds beyond
    // int32, so 5 against [1, 4] is out of range and still reads as 5. Fractions, other types and
    // numbers outside int32 read as 0, which is also the value of a genuine zero.
    const struct {
        const char* name;
        json value;
        std::int32_t lo, hi;
        bool in_range;
        std::int32_t whole;
    } cases[] = {
        {"3.0 within [1, 4]", 3.0, 1, 4, true, 3},
        {"3.5", 3.5, 1, 4, false, 0},
        {"the string 3", "3", 1, 4, false, 0},
        {"true", true, 0, 1, false, 0},
        {"null", nullptr, 0, 1, false, 0},
        {"upper bound", 4, 1, 4, true, 4},
        {"above", 5, 1, 4, false, 5},
        {"negative lower bound", -1, -1, 0, true, -1},
        {"unsigned 2^64 - 1", std::uint64_t{18446744073709551615u}, 0, INT32_MAX, false, 0},
        {"int32 max", 2147483647, INT32_MIN, INT32_MAX, true, 2147483647},
        {"int32 max + 1", std::int64_t{2147483648}, INT32_MIN, INT32_MAX, false, 0},
        {"int32 min", std::int64_t{-2147483648}, INT32_MIN, INT32_MAX, true, INT32_MIN},
        {"int32 min - 1", std::int64_t{-2147483649}, INT32_MIN, INT32_MAX, false, 0},
        {"-0.0", -0.0, 0, 0, true, 0},
        {"1e300", 1e300, INT32_MIN, INT32_MAX, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_int_in_range(c.value, c.lo, c.hi), c.in_range);
        EXPECT_EQ(json_whole_int(c.value), c.whole);
    }
}

// Hex digits are taken in either case and other characters are skipped. With an odd number of
// digits the first one stands alone: "a:b:c" leaves "abc", which gives the bytes 0A and BC.
TEST(SceneContainer, HexBytesAndUtf16Length) {
    const struct {
        const char* text;
        std::string bytes;
    } hex_cases[] = {
        {"", ""},
        {"zz", ""},
        {"0aFf", "\x0a\xff"},
        {"a:b:c", std::string("\x0a\xbc", 2)},
        {"abc", std::string("\x0a\xbc", 2)},
        {"00", std::string(1, '\0')},
    };
    for (const auto& c : hex_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_bytes(c.text), c.bytes);
    }
    // A valid character counts one unit, or two outside the BMP. Bytes that form no valid sequence
    // count one unit each: E4 41 AD is a broken lead, an "A" and a stray continuation, so 3.
    const struct {
        const char* name;
        std::string text;
        std::size_t units;
    } utf16_cases[] = {
        {"ASCII", "abc", 3},
        {"CJK", "中文", 2},
        {"outside the BMP", "\xF0\x9F\x98\x80", 2},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
        {"overlong slash", "a\xC0\xAF", 3},
        {"overlong three bytes", "\xE0\x80\xAF", 3},
        {"surrogate", "\xED\xA0\x80", 3},
        {"lone continuation", "ab\x80", 3},
        {"lead byte 0xF5", "\xF5\x80\x80\x80", 4},
        {"cut short", "\xE4\xB8", 2},
        {"bad continuation", "\xE4\x41\xAD", 3},
    };
    for (const auto& c : utf16_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16_length(c.text), c.units);
    }
}

// Elements come from the media's image list, not from the nodes, so image 2 is found although no
// node uses it. An index on either side of the list, or a null scene, gives an empty object and no
// exception.
TEST(SceneContainer, JsonElementBounds) {
    const auto compiled = compile_document(valid_document());
    ASSERT_TRUE(compiled.scene);
    EXPECT_EQ(json_element(compiled.scene, 0), compiled.scene->media->images[0]);
    EXPECT_EQ(json_element(compiled.scene, 2)["width"], 20);
    for (const int index : {-1, 3, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(json_element(compiled.scene, index), json::object());
    }
    EXPECT_EQ(json_element(nullptr, 0), json::object());
}

}  // namespace
}  // namespace Tesselink::Scene
