/*
 * Builds the resources, clip entries and whole descriptors that motion tests compile. Archive
 * holds the resource bytes in memory and hands them out through the port functions compile()
 * takes, and the clip helpers derive digests from those same bytes so that the two agree. The
 * descriptor functions combine these clips into valid JSON for tests to alter. Resources therefore
 * have to be stored before a clip is made from them.
 */
#include "motion/core/tests/support/descriptor_builder.h"

#include <stdexcept>
#include <utility>

#include "common/sha256.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/scene_compile.h"
#include "skin/tests/support/image_writer.h"

namespace Tesselink::Motion::Testing {
namespace {

namespace SF = Scene::Fixtures;

// A resource is a 128-byte header followed by a PNG. The first 26 PNG bytes are the 8-byte
// signature, the chunk length and type (4 + 4), width and height (4 + 4), bit depth and colour
// type (1 + 1).
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kPngHeadBytes = 26;

// PNG stores integers with the high byte first, so 4096 (0x1000) becomes 00 00 10 00. The caller
// must make sure that at + 4 bytes exist, as the index isn't checked.
void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

// Low byte first, the order of the delta header fields: 32 becomes 20 00 00 00.
void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A scene of the actors, each a rect shown from time 0, in "idle" and "wave";
// "calm" shows the first actor only.
std::string scene_of(const std::vector<std::string>& actors) {
    json nodes = json::array();
    for (const auto& actor : actors) {
        json node = SF::node("rect", json::array({SF::keyframe(0)}));
        node["sourceNodeId"] = actor;
        nodes.push_back(std::move(node));
    }
    json document = SF::scene_document(nodes);
    document["states"]["wave"] = nodes;
    // Takes the first node, so the actor list must not be empty.
    document["states"]["calm"] = json::array({nodes[0]});
    return SF::scene_container(document.dump());
}

class Lease final : public ResourceLease {};

}  // namespace

// Overwrites width, height and colour type in the head of a real 1 × 1 PNG. The pixel data and
// checksum stay as they were, so the result suits code that reads only the head, and a 4096 × 2048
// atlas costs just a few bytes.
std::string png_claiming(std::uint32_t width, std::uint32_t height, unsigned char colour) {
    std::string png = Skin::Fixtures::solid_png(1, 1, 0xFF336699);
    put_big_endian(png, 16, width);
    put_big_endian(png, 20, height);
    png[25] = static_cast<char>(colour);
    return png;
}

// Keeps the length of the plain atlas header. The explicit size 16 matters: the name has 15
// characters, and the zero byte after them belongs to the marker. The four numbers then fill bytes
// 16 to 31.
std::string delta_header(std::uint32_t frame_width, std::uint32_t frame_height,
                         std::uint32_t columns, std::uint32_t frames) {
    std::string header = atlas_header();
    header.replace(0, 16, std::string("TesselinkDelta1\0", 16));
    put_little_endian(header, 16, frame_width);
    put_little_endian(header, 20, frame_height);
    put_little_endian(header, 24, columns);
    put_little_endian(header, 28, frames);
    return header;
}

std::string digest_of(const std::string& bytes) {
    return Linux::sha256_hex(bytes);
}

// The 64 × 32 images hold two 32 × 32 frames side by side, matching the grid that atlas_clip
// describes. Each scene is stored with its media, which scene_clip looks up at the scene's id plus
// 1.
Archive::Archive() {
    put(kSceneResource, scene_of({"hero", "pet"}));
    put(kSceneMediaResource, SF::media_container({SF::png_media(8, 8)}));
    put(kLoneSceneResource, scene_of({"hero"}));
    put(kLoneSceneMediaResource, SF::media_container({SF::png_media(4, 4)}));
    put(kAtlasResource, atlas_header() + png_claiming(64, 32, kRgba));
    put(kMaskResource, atlas_header() + png_claiming(64, 32, kGrey));
    put(kDeltaResource, delta_header(32, 32, 2, 2) + png_claiming(64, 32, kRgba));
    put(kPaletteResource, atlas_header() + png_claiming(64, 32, kPalette));
    put(kSecondAtlasResource, atlas_header() + png_claiming(64, 32, kRgba));
}

void Archive::put(int id, std::string bytes) {
    (*resources_)[id] = std::move(bytes);
}

void Archive::remove(int id) {
    resources_->erase(id);
}

// Throws for an unknown id, so a mistyped id stops the test. The reference points into the shared
// map and must not be used after the entry is removed.
const std::string& Archive::bytes(int id) const {
    const auto found = resources_->find(id);
    if (found == resources_->end()) {
        throw std::out_of_range("no such test resource");
    }
    return found->second;
}

// The ports see later changes differently: resource_head reads the live map, while compile_scene
// works on the scenes copied here. Call this after the last put that a scene needs. The functions
// share ownership of the map and don't refer to the Archive object itself.
ResourcePorts Archive::ports() const {
    auto resources = resources_;
    SF::MemoryArchive scenes;
    for (const auto& [id, bytes] : *resources_) {
        scenes.put(id, bytes);
    }
    ResourcePorts ports;
    ports.resource_head = [resources](int id) {
        ResourceHead head;
        const auto found = resources->find(id);
        if (found == resources->end()) {
            head.status = ResourceHead::kMissing;
            return head;
        }
        const std::string& bytes = found->second;
        // Header and PNG head need 128 + 26 = 154 bytes; with 153 the resource exists but counts
        // as unreadable, which differs from a missing one.
        if (bytes.size() < kHeaderBytes + kPngHeadBytes) {
            head.status = ResourceHead::kUnreadable;
            return head;
        }
        head.status = ResourceHead::kOk;
        head.key = "resources/" + std::to_string(id);
        head.header = bytes.substr(0, kHeaderBytes);
        head.png_head = bytes.substr(kHeaderBytes, kPngHeadBytes);
        return head;
    };
    ports.compile_scene = [reader = scenes.reader()](const json& clip, std::string* error) {
        SceneClip compiled;
        compiled.scene =
            Scene::compile_from_archive(clip, "archive:test", reader, SF::sha256_port(), error);
        compiled.resource = compiled.scene ? compiled.scene->media : nullptr;
        return compiled;
    };
    ports.sha256_hex = [](const std::string& bytes) { return Linux::sha256_hex(bytes); };
    // Admits every atlas and records it. The counter and list are shared with the Archive, so they
    // still show the calls after compile() has returned.
    ports.admit_atlas = [admissions = admissions_, admitted = admitted_](
                            const std::string&, const AtlasRecord& record) {
        ++*admissions;
        admitted->push_back(record);
        return std::shared_ptr<const ResourceLease>(std::make_shared<Lease>());
    };
    return ports;
}

// The digests come from the bytes stored now, so replacing the scene or its media later makes this
// clip stale. Throws if either resource is absent.
json Archive::scene_clip(const std::string& id, const std::string& state, int resource) const {
    json clip = SF::scene_reference(bytes(resource), bytes(resource + 1), state);
    clip["resourceId"] = resource;
    clip["mediaResourceId"] = resource + 1;
    clip["id"] = id;
    clip["format"] = "native-scene";
    return clip;
}

// Two columns of 32 make the 64-pixel width, and the two durations stand for two frames. A caller
// that names a larger atlas has to replace the grid.
json Archive::atlas_clip(const std::string& id, int resource) const {
    return {{"id", id},         {"format", "png-atlas"},     {"resourceId", resource},
            {"frameWidth", 32}, {"frameHeight", 32},         {"columns", 2},
            {"loops", 0},       {"durationsMs", {100, 120}}, {"sha256", digest(resource)}};
}

json Archive::masked_clip(const std::string& id) const {
    json clip = atlas_clip(id);
    clip["alphaResourceId"] = kMaskResource;
    clip["alphaSha256"] = digest(kMaskResource);
    return clip;
}

json Archive::delta_clip(const std::string& id) const {
    json clip = atlas_clip(id, kDeltaResource);
    clip["format"] = "png-delta-atlas";
    return clip;
}

// Each version builds on the one before, so version 3 also has the second variant and the masked
// clip of version 2. Tests address layers and clips by index, so new entries belong at the end.
json valid_descriptor(int version, const Archive& archive) {
    json root = {{"schema", "tesselink.skin-motion"},
                 {"version", version},
                 {"variants", {"cat"}},
                 {"initialState", "idle"},
                 {"states", {{{"id", "idle"}, {"holdMs", 0}}, {{"id", "wave"}, {"holdMs", 800}}}},
                 {"clips", {archive.atlas_clip("blink")}},
                 {"layers",
                  {{{"surface", "toolbar"},
                    {"controlId", 12},
                    {"states", {{"idle", {{"cat", "blink"}}}, {"wave", {{"cat", ""}}}}}}}},
                 {"rules", {{{"event", "key"}, {"key", "a"}, {"states", {"wave"}}}}}};
    if (version >= 2) {
        root["variants"] = {"cat", "dog"};
        root["variantControlId"] = 300;
        json shared = archive.masked_clip("shared");
        // Three steps over two stored frames: frame 0 for 100 ms, then frame 1 twice, 200 ms in
        // all. atlasFrameCount gives the 2 that the number of durations no longer tells.
        shared["durationsMs"] = {100, 100, 100};
        shared["frameIndices"] = {0, 1, 1};
        shared["atlasFrameCount"] = 2;
        root["clips"].push_back(shared);
        root["layers"][0]["states"] = {{"idle", {{"cat", "blink"}, {"dog", "shared"}}},
                                       {"wave", {{"cat", ""}, {"dog", "blink"}}}};
    }
    if (version >= 3) {
        root["clips"].push_back(archive.delta_clip("sparkle"));
        // Shares control id 12 with the toolbar layer; the different surface keeps them from being
        // duplicates. It has no wave pose, which is allowed for a state other than the initial
        // one.
        root["layers"].push_back({{"surface", "candidate"},
                                  {"controlId", 12},
                                  {"states", {{"idle", {{"cat", "sparkle"}, {"dog", ""}}}}}});
    }
    if (version == 4) {
        root["adventureResourceId"] = 20;
        root["adventureSha256"] = std::string(64, 'c');
        json phases =
            json::array({{{"atMs", 0}, {"state", "idle"}}, {{"atMs", 500}, {"state", "wave"}}});
        json dance = {
            {"id", "dance"}, {"holdMs", 1200}, {"continueOnRepeat", true}, {"returnState", "wave"}};
        dance["returnCheckpoints"] = {{"periodMs", 1000}, {"phases", phases}};
        root["states"].push_back(dance);
        root["clips"].push_back(archive.scene_clip("stage", "idle"));
        root["clips"].push_back(archive.scene_clip("stage_wave", "wave"));
        // An interval mode needs a clock of its own and more than one variant; both hold here.
        root["layers"][1]["clock"] = "surface";
        root["layers"][1]["variantMode"] = "interval";
        root["layers"][1]["variantIntervalMs"] = {500, 900};
        // A transition accepts only scene clips or empty poses. Both variants show hero in idle
        // and have a wave scene, as the actorStates entry requires.
        root["layers"].push_back({{"surface", "candidate"},
                                  {"controlId", 30},
                                  {"transitionMs", 200},
                                  {"states",
                                   {{"idle", {{"cat", "stage"}, {"dog", "stage"}}},
                                    {"wave", {{"cat", "stage_wave"}, {"dog", "stage_wave"}}}}},
                                  {"actorStates", {{"hero", "wave"}}}});
        root["rules"].push_back(
            {{"event", "commit"}, {"states", {"wave", "dance"}}, {"shuffle", true}});
    }
    return root;
}

// Uses scene clips only and one candidate layer without a clock entry, since a session layer on
// the surface clock is rejected. The pet actor is listed for wave alone, yet it must appear in the
// first variant's idle scene, which stage provides.
json session_descriptor(const Archive& archive) {
    json root = {
        {"schema", "tesselink.skin-motion"},
        {"version", 4},
        {"inputSession", true},
        {"variants", {"cat", "dog"}},
        {"initialState", "idle"},
        {"states", {{{"id", "idle"}, {"holdMs", 0}}, {{"id", "wave"}, {"holdMs", 800}}}},
        {"clips", {archive.scene_clip("stage", "idle"), archive.scene_clip("stage_wave", "wave")}},
        {"layers",
         {{{"surface", "candidate"},
           {"controlId", 5},
           {"states",
            {{"idle", {{"cat", "stage"}, {"dog", "stage"}}},
             {"wave", {{"cat", "stage_wave"}, {"dog", "stage_wave"}}}}},
           {"sessionActors", {{"idle", {"hero"}}, {"wave", {"hero", "pet"}}}},
           {"sessionFollowers", {"pet"}},
           {"actorKeys", {{"hero", "space"}}}}}},
        {"rules", {{{"event", "key"}, {"states", {"wave"}}}}}};
    return root;
}

}  // namespace Tesselink::Motion::Testing
