/*
 * Assembles a skin with motion from generated images, scenes and JSON. The constructor fills the
 * `resources` map, and the clip and descriptor methods compute their digests from the bytes in
 * that map when they are called. A caller that changes a resource must therefore build the
 * descriptor again and pass it to set_descriptor(), or the stored one keeps the old digests.
 * archive() and theme_zip() then package whatever the map holds at that moment.
 */
#include "motion/tests/support/motion_skin.h"

#include <cstdio>
#include <memory>

#include "common/sha256.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "motion/tests/support/apng_writer.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Linux::Testing {
namespace {

namespace SF = Scene::Fixtures;

// Red follows the column, green the row and blue the seed, so at 64 × 32 no two of these opaque
// pixels are equal. With seed 1, the pixel at x 2, y 1 is 0xFF2D0801: red is 37 + 8 = 45. The
// image must have at least one pixel, since the first is overwritten.
std::vector<std::uint32_t> pattern(int width, int height, std::uint32_t seed) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(0xFF000000u | ((seed * 37 + x * 4) & 0xFF) << 16 |
                             ((y * 8) & 0xFF) << 8 | (seed & 0xFF));
        }
    }
    // One translucent pixel, so that cairo writes RGBA as an atlas must be.
    pixels[0] = 0x80402010;
    return pixels;
}

SF::MediaImage real_png(int width, int height, std::uint32_t pixel) {
    return SF::MediaImage{Skin::Fixtures::solid_png(width, height, pixel), width, height, 0, {100}};
}

// Pads the id to three digits: id 101 of kind 0 in "light" gives "light/resource_101.data".
std::string resource_path(const char* folder, int id, std::uint16_t kind) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/resource_%03d.%s", folder, id, kind == 1 ? "png" : "data");
    return name;
}

}  // namespace

std::string scene_of(const std::vector<std::string>& actors) {
    json nodes = json::array();
    for (const auto& actor : actors) {
        json node = SF::node("rect", json::array({SF::keyframe(0)}));
        node["sourceNodeId"] = actor;
        node["fill"] = "#ff0000";
        nodes.push_back(std::move(node));
    }
    nodes.push_back(SF::node("image", json::array({SF::keyframe(0, 0)})));
    json document = SF::scene_document(nodes);
    // The "wave" state gets the same nodes, so that a clip can name it as well as the scene's own
    // state.
    document["states"]["wave"] = nodes;
    return SF::scene_container(document.dump());
}

std::string adventure_content() {
    return json{{"schema", "tesselink.skin-adventure"},
                {"version", 1},
                {"profile", "travel-party"},
                {"projectId", "org.tesselink.adventure.travel-party"},
                {"chapters", json::array({1})}}
        .dump();
}

// The descriptor comes last because atlas_descriptor() hashes the atlas through resources.at(),
// which throws for an id not yet in the map. The atlases have kind 0 although they hold PNG data,
// as a header stands before the image.
MotionSkin::MotionSkin() {
    resources[kSceneResource] = {0, scene_of({"hero", "pet"})};
    resources[kSceneMediaResource] = {0, SF::media_container({real_png(8, 8, 0xFF00FF00)})};
    resources[kOtherSceneResource] = {0, scene_of({"hero"})};
    resources[kOtherSceneMediaResource] = {0, SF::media_container({real_png(4, 4, 0xFF0000FF)})};
    resources[kAtlasResource] = {
        0, Motion::atlas_header() + Skin::Fixtures::png_from_argb(64, 32, pattern(64, 32, 1))};
    resources[kMaskResource] = {0, Motion::atlas_header() + grey_png(64, 32, 0x80)};
    resources[kSecondAtlasResource] = {
        0, Motion::atlas_header() + Skin::Fixtures::png_from_argb(64, 32, pattern(64, 32, 2))};
    resources[kAdventureResource] = {0, adventure_content()};
    set_descriptor(atlas_descriptor());
}

std::string MotionSkin::digest(int id) const {
    return sha256_hex(resources.at(id).bytes);
}

// Leaves out the first 128 bytes, where the atlas header stands. substr() throws if the resource
// is shorter than that.
std::string MotionSkin::image_digest(int id) const {
    return sha256_hex(std::string_view(resources.at(id).bytes).substr(128));
}

// Two columns of 32 × 32 frames cover the 64 × 32 atlas exactly, with one duration for each frame.
// The digest covers the PNG without its header.
json MotionSkin::atlas_clip(const std::string& id, int resource) const {
    return {{"id", id},         {"format", "png-atlas"},     {"resourceId", resource},
            {"frameWidth", 32}, {"frameHeight", 32},         {"columns", 2},
            {"loops", 0},       {"durationsMs", {100, 120}}, {"sha256", image_digest(resource)}};
}

json MotionSkin::masked_clip(const std::string& id) const {
    json clip = atlas_clip(id);
    clip["alphaResourceId"] = kMaskResource;
    clip["alphaSha256"] = image_digest(kMaskResource);
    return clip;
}

// Relies on the media resource having the id right after its scene: 101 goes with 102, and 103
// with 104.
json MotionSkin::scene_clip(const std::string& id, const std::string& state, int resource) const {
    json clip =
        SF::scene_reference(resources.at(resource).bytes, resources.at(resource + 1).bytes, state);
    clip["resourceId"] = resource;
    clip["mediaResourceId"] = resource + 1;
    clip["id"] = id;
    clip["format"] = "native-scene";
    return clip;
}

// The braces decide the JSON type: nlohmann reads a list made up of pairs that start with a string
// as an object, and other lists as arrays. So {"cat"} becomes an array, {{"cat", "blink"}} an
// object, and the extra braces around the single layer and the single rule make each an array of
// one.
json MotionSkin::atlas_descriptor(int version) const {
    return {{"schema", "tesselink.skin-motion"},
            {"version", version},
            {"variants", {"cat"}},
            {"initialState", "idle"},
            {"states", {{{"id", "idle"}, {"holdMs", 0}}, {{"id", "wave"}, {"holdMs", 800}}}},
            {"clips", {atlas_clip("blink")}},
            {"layers",
             {{{"surface", "toolbar"},
               {"controlId", 12},
               {"states", {{"idle", {{"cat", "blink"}}}, {"wave", {{"cat", ""}}}}}}}},
            {"rules", {{{"event", "key"}, {"key", "a"}, {"states", {"wave"}}}}}};
}

json MotionSkin::scene_descriptor() const {
    json root = atlas_descriptor(4);
    root["clips"].push_back(scene_clip("stage", "idle"));
    root["clips"].push_back(scene_clip("stage_wave", "wave"));
    root["layers"].push_back(
        {{"surface", "candidate"},
         {"controlId", 30},
         {"states", {{"idle", {{"cat", "stage"}}}, {"wave", {{"cat", "stage_wave"}}}}}});
    return root;
}

json MotionSkin::adventure_descriptor() const {
    json root = scene_descriptor();
    root["adventureResourceId"] = kAdventureResource;
    // Here the digest covers the whole resource, as the adventure content has no atlas header to
    // skip.
    root["adventureSha256"] = digest(kAdventureResource);
    return root;
}

void MotionSkin::set_descriptor(const json& descriptor) {
    set_descriptor_text(descriptor.dump());
}

// Stores the text as given, without parsing it, so it need not be valid JSON.
void MotionSkin::set_descriptor_text(std::string text) {
    resources[kDescriptorResource] = {0, std::move(text)};
}

Skin::Archive MotionSkin::archive(int motion_resource) const {
    auto payload = std::make_shared<std::string>();
    // Offsets are noted first and views taken in a second pass, because each append may reallocate
    // the payload and leave earlier views dangling. The entry pointers stay good, as the map does
    // not change meanwhile.
    std::vector<std::pair<std::size_t, const std::pair<const int, SkinResource>*>> offsets;
    for (const auto& entry : resources) {
        offsets.emplace_back(payload->size(), &entry);
        payload->append(entry.second.bytes);
    }
    Skin::Archive made;
    made.is_theme = true;
    made.variant = "light";
    made.motion_resource = motion_resource;
    for (const auto& [offset, entry] : offsets) {
        Skin::ResourceIndexEntry index;
        index.id = static_cast<std::uint16_t>(entry->first);
        index.kind = entry->second.kind;
        index.length = static_cast<std::uint32_t>(entry->second.bytes.size());
        index.data = std::string_view(*payload).substr(offset, entry->second.bytes.size());
        made.resources.push_back(index);
    }
    made.resource_count = static_cast<std::uint16_t>(made.resources.size());
    // Moves the shared pointer, not the string, so the views taken above still point into the
    // payload.
    made.payload = std::move(payload);
    return made;
}

std::string MotionSkin::theme_zip() const {
    return theme_zip(Skin::Fixtures::minimal_skin_package(false));
}

std::string MotionSkin::theme_zip(const Skin::Fixtures::SkinPackage& base) const {
    Skin::Fixtures::ThemeBuilder theme = base.theme();
    // Both appearances get the same bytes under the same id, so the one motionResource id below
    // serves light and dark alike.
    for (const auto& [id, resource] : resources) {
        theme.add(resource_path("light", id, resource.kind), resource.bytes);
        theme.add(resource_path("dark", id, resource.kind), resource.bytes);
    }
    theme.manifest()["motionResource"] = kDescriptorResource;
    return theme.zip();
}

}  // namespace Tesselink::Linux::Testing
