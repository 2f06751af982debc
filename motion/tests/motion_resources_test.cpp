/*
 * Checks how a skin archive's motion descriptor, with the images, scenes and adventure content it
 * names, becomes prepared resources or an error text. The tests alter a generated skin, pass its
 * archive through the preparation, and look at the resources, the error and what the admission
 * still holds. Reservations follow the life of the resources: they are held while the resources
 * live and fall back to zero once these are released or the preparation fails. The last tests pass
 * the skin as a theme zip through the whole skin generation, with the motion preparation plugged
 * in as its port.
 */
#include "motion/prepared_motion_resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ini_document.h"
#include "common/sha256.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin_generation.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/theme_builder.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;
using namespace Testing;

const std::string kDigest(64, 'a');

struct Prepared {
    std::shared_ptr<const PreparedMotionResources> resources;
    std::string error;
};

// A null admission means that nothing is reserved. The archive object ends with this call, so the
// tests look at resources that have outlived it. Another resource id can be passed to ask for a
// descriptor that is not there.
Prepared run(const MotionSkin& skin, const std::shared_ptr<Skin::ResourceAdmission>& admission,
             int motion_resource = kDescriptorResource) {
    Prepared made;
    const Skin::Archive archive = skin.archive(motion_resource);
    made.resources = prepare_motion_resources(archive, kDigest, admission, &made.error);
    return made;
}

// A limit of 1,073,741,824 bytes, more than the test skins need, so a failure under it has another
// cause than the budget.
std::shared_ptr<Skin::ResourceAdmission> roomy() {
    return std::make_shared<Skin::ResourceAdmission>(1u << 30);
}

TEST(MotionResources, PreparesAnAtlasDescriptorUnderItsAdmission) {
    MotionSkin skin;
    // Declared outside the block, so that it outlives the resources and can show that they gave
    // everything back.
    auto admission = roomy();
    {
        const Prepared made = run(skin, admission);
        ASSERT_TRUE(made.resources) << made.error;
        EXPECT_EQ(made.error, "");
        const auto& resources = *made.resources;
        ASSERT_TRUE(resources.definition());
        const Motion::Clip& blink = resources.definition()->clips.at("blink");
        ASSERT_EQ(resources.atlas_bitmaps.size(), 1u);
        EXPECT_EQ(resources.atlas_bitmaps.begin()->first, blink.media_key);
        EXPECT_TRUE(blink.media_key.starts_with(kAtlasUrlPrefix));
        const auto bitmaps = resources.find_bitmaps(blink.media_key);
        ASSERT_TRUE(bitmaps);
        EXPECT_FALSE(resources.find_bitmaps("image://tesselinkskinmotion/other"));
        // The clip's lease holds the same bitmaps.
        const auto* lease = dynamic_cast<const AtlasLease*>(
            static_cast<const Motion::ResourceLease*>(blink.resource.get()));
        ASSERT_NE(lease, nullptr);
        EXPECT_EQ(lease->bitmaps, bitmaps);
        EXPECT_EQ(resources.referenced_resources(), bitmaps->pixel_buffers());
        EXPECT_FALSE(resources.referenced_resources().empty());
        const std::uint64_t descriptor = skin.resources.at(kDescriptorResource).bytes.size();
        // The retained size is an estimate from the descriptor's length: 1000 bytes would count as
        // (1000 + 128) × 32 = 36096. The pixels are not in it; referenced_resources reports them,
        // block by block.
        EXPECT_EQ(resources.retained_bytes(), (descriptor + 128) * 32);
        EXPECT_TRUE(resources.metadata_lease);
        EXPECT_FALSE(resources.scene_media);
        EXPECT_FALSE(resources.adventure_content);
        EXPECT_GT(admission->used(), resources.metadata_bytes);
    }
    EXPECT_EQ(admission->used(), 0u);
}

TEST(MotionResources, ChecksTheDescriptorSize) {
    struct Case {
        const char* name;
        std::size_t size;  // 0: empty; else the descriptor padded with spaces to this size
        int motion_resource;
        bool prepared;
    };
    // The limit is 524288 bytes, that is 512 KiB, and the limit itself still passes. The last id
    // is 65536 above the real one, so it would find the descriptor if it were cut to 16 bits.
    const Case cases[] = {
        {"exactly 524288 bytes", 524288, kDescriptorResource, true},
        {"524289 bytes", 524289, kDescriptorResource, false},
        {"empty", 0, kDescriptorResource, false},
        {"no such resource", 600, 901, false},
        {"an id beyond 16 bits", 600, 65536 + kDescriptorResource, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSkin skin;
        std::string text = skin.atlas_descriptor().dump();
        // Spaces after a JSON value change nothing in it, so the padded text is still the same
        // valid descriptor and its length alone is tested. A size of 0 cuts the text to nothing.
        text.resize(c.size, ' ');
        skin.set_descriptor_text(text);
        auto admission = roomy();
        const Prepared made = run(skin, admission, c.motion_resource);
        EXPECT_EQ(made.resources != nullptr, c.prepared) << made.error;
        EXPECT_EQ(made.error, c.prepared ? "" : "motion descriptor unavailable or oversized");
    }
}

TEST(MotionResources, AcceptsDescriptorVersionsOneToFour) {
    const std::string refused = "native motion supports descriptor versions 1–4";
    struct Case {
        const char* name;
        std::string text;
        bool prepared;
    };
    MotionSkin skin;
    auto with_version = [&](json version) {
        json root = skin.atlas_descriptor();
        root["version"] = std::move(version);
        return root.dump();
    };
    json no_version = skin.atlas_descriptor();
    no_version.erase("version");
    // The version is judged as a number: 4.0 is written with its fraction and passes, while the
    // text 4 does not. The descriptor must be one strict JSON value, so a comment before it or a
    // second value after it is refused, with the same message as a wrong version.
    const Case cases[] = {
        {"1", with_version(1), true},
        {"4.0", with_version(4.0), true},
        {"5", with_version(5), false},
        {"0", with_version(0), false},
        {"the text 4", with_version("4"), false},
        {"missing", no_version.dump(), false},
        {"an array", "[1, 2]", false},
        {"malformed", "{\"version\": 1,", false},
        {"a comment", "/* c */" + with_version(1), false},
        {"something after the value", with_version(1) + " 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        skin.set_descriptor_text(c.text);
        const Prepared made = run(skin, nullptr);
        EXPECT_EQ(made.resources != nullptr, c.prepared) << made.error;
        EXPECT_EQ(made.error, c.prepared ? "" : refused);
    }
}

TEST(MotionResources, WithoutAnAdmissionNothingIsLeased) {
    MotionSkin skin;
    skin.set_descriptor(skin.scene_descriptor());
    const Prepared made = run(skin, nullptr);
    ASSERT_TRUE(made.resources) << made.error;
    EXPECT_FALSE(made.resources->metadata_lease);
    EXPECT_TRUE(made.resources->scene_leases.empty());
    // The size is still counted without an admission, and the scene's own resources come on top of
    // the descriptor's share.
    EXPECT_GT(made.resources->metadata_bytes,
              (skin.resources.at(kDescriptorResource).bytes.size() + 128) * 32);
    ASSERT_TRUE(made.resources->scene_media);
}

TEST(MotionResources, AppliesAnAtlasMask) {
    MotionSkin skin;
    json root = skin.atlas_descriptor(2);
    root["clips"][0] = skin.masked_clip("blink");
    skin.set_descriptor(root);
    const Prepared made = run(skin, roomy());
    ASSERT_TRUE(made.resources) << made.error;
    EXPECT_EQ(made.resources->atlas_bitmaps.size(), 1u);
}

TEST(MotionResources, DecodesASharedAtlasOnce) {
    MotionSkin skin;
    json root = skin.atlas_descriptor();
    // The new clips are also put to use, "again" in a state of the first layer and "other" in a
    // layer of its own. Three clips over two atlas resources must give two decoded atlases, and
    // clips over the same resource must share one lease.
    root["clips"].push_back(skin.atlas_clip("again"));
    root["clips"].push_back(skin.atlas_clip("other", kSecondAtlasResource));
    root["layers"][0]["states"]["wave"]["cat"] = "again";
    root["layers"].push_back(
        {{"surface", "candidate"}, {"controlId", 13}, {"states", {{"idle", {{"cat", "other"}}}}}});
    skin.set_descriptor(root);
    const Prepared made = run(skin, roomy());
    ASSERT_TRUE(made.resources) << made.error;
    const auto& clips = made.resources->definition()->clips;
    EXPECT_EQ(clips.at("blink").resource, clips.at("again").resource);
    EXPECT_NE(clips.at("blink").resource, clips.at("other").resource);
    EXPECT_EQ(made.resources->atlas_bitmaps.size(), 2u);
}

TEST(MotionResources, RefusesAtlasesItCannotReadOrTrust) {
    struct Case {
        const char* name;
        std::function<void(MotionSkin&)> change;
        std::string error;
    };
    const std::string unreadable = "动效图集不可读取";  // the compiler's message for status 2
    const std::string atlas = MotionSkin().resources.at(kAtlasResource).bytes;
    const Case cases[] = {
        {"one byte differs from the digest",
         [](MotionSkin& skin) { skin.resources.at(kAtlasResource).bytes.back() ^= 1; },
         "motion atlas actual digest mismatch"},
        {"the mask differs from its digest",
         [](MotionSkin& skin) {
             json root = skin.atlas_descriptor(2);
             root["clips"][0] = skin.masked_clip("blink");
             skin.set_descriptor(root);
             // Done after the descriptor is set, which keeps the digest of the unchanged mask.
             skin.resources.at(kMaskResource).bytes.back() ^= 1;
         },
         "motion alpha actual digest mismatch"},
        {"154 bytes are read and fail to decode",
         [&](MotionSkin& skin) {
             skin.resources.at(kAtlasResource).bytes = atlas.substr(0, 154);
             json root = skin.atlas_descriptor();
             // The digest is taken again from the shortened bytes, so the digest check passes and
             // the decoder is what refuses. Of the 154 bytes 128 are the header, which leaves 26;
             // with one byte less the atlas is refused as unreadable instead.
             root["clips"][0]["sha256"] = skin.image_digest(kAtlasResource);
             skin.set_descriptor(root);
         },
         "motion atlas decode failed or exceeded budget"},
        {"153 bytes are unreadable",
         [&](MotionSkin& skin) {
             skin.resources.at(kAtlasResource).bytes = atlas.substr(0, 153);
             json root = skin.atlas_descriptor();
             root["clips"][0]["sha256"] = skin.image_digest(kAtlasResource);
             skin.set_descriptor(root);
         },
         unreadable},
        {"33554433 bytes after the header are unreadable",
         [&](MotionSkin& skin) {
             std::string& bytes = skin.resources.at(kAtlasResource).bytes;
             // One byte more than 32 MiB after the 128-byte header. The descriptor's digest is
             // left stale and yet the error is not a digest mismatch, so the size is judged first.
             bytes.resize(128 + 33554433, '\0');
         },
         unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSkin skin;
        c.change(skin);
        auto admission = roomy();
        const Prepared made = run(skin, admission);
        EXPECT_FALSE(made.resources);
        EXPECT_EQ(made.error, c.error);
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(MotionResources, ChargesASceneResourceOnce) {
    MotionSkin skin;
    skin.set_descriptor(skin.scene_descriptor());
    const Prepared made = run(skin, roomy());
    ASSERT_TRUE(made.resources) << made.error;
    const auto& resources = *made.resources;
    // The payload's length is stored big-endian in the four bytes after the 128-byte header. Bytes
    // 0, 0, 3, 232 give 1000, charged as (1000 + 256) × 16 = 20096. Each byte is cast to unsigned
    // char first, because char may be signed and 232 would turn negative.
    auto charge = [&](int id) {
        const std::string& bytes = skin.resources.at(id).bytes;
        const std::uint64_t length = std::uint64_t{static_cast<unsigned char>(bytes[128])} << 24 |
                                     std::uint64_t{static_cast<unsigned char>(bytes[129])} << 16 |
                                     std::uint64_t{static_cast<unsigned char>(bytes[130])} << 8 |
                                     std::uint64_t{static_cast<unsigned char>(bytes[131])};
        return (length + 256) * 16;
    };
    const std::uint64_t descriptor = skin.resources.at(kDescriptorResource).bytes.size();
    // Two clips over one scene and its media: each resource charged once.
    EXPECT_EQ(resources.metadata_bytes,
              (descriptor + 128) * 32 + charge(kSceneResource) + charge(kSceneMediaResource));
    EXPECT_EQ(resources.scene_leases.size(), 2u);
    ASSERT_TRUE(resources.scene_media);
    EXPECT_EQ(resources.scene_media->media.size(), 1u);
    EXPECT_EQ(resources.definition()->clips.at("stage").scene,
              resources.definition()->clips.at("stage_wave").scene);
    // The scene frames are part of what the resources keep.
    for (const auto& [block, bytes] : resources.scene_media->buffer_charges()) {
        // at throws for a block that is not there, so a scene buffer left out of the references
        // fails the test as surely as a wrong size.
        EXPECT_EQ(resources.referenced_resources().at(block), bytes);
    }
}

TEST(MotionResources, RefusesSceneClipsWithoutTheirResources) {
    struct Case {
        const char* name;
        std::function<void(MotionSkin&, json&)> change;
        std::string error;
    };
    const Case cases[] = {
        {"resourceId 0", [](MotionSkin&, json& clip) { clip["resourceId"] = 0; },
         "scene archive resource missing"},
        {"resourceId 1000", [](MotionSkin&, json& clip) { clip["resourceId"] = 1000; },
         "scene archive resource missing"},
        {"resourceId 2.5", [](MotionSkin&, json& clip) { clip["resourceId"] = 2.5; },
         "scene archive resource missing"},
        {"mediaResourceId missing", [](MotionSkin&, json& clip) { clip.erase("mediaResourceId"); },
         "scene archive resource missing"},
        {"the scene stored as a png",
         [](MotionSkin& skin, json&) { skin.resources.at(kSceneResource).kind = 1; },
         "scene archive resource missing"},
        {"media declaring 2097153 payload bytes",
         [](MotionSkin& skin, json&) {
             // Writes the length 0x00200001 = 2097153, one more than 2 MiB, without adding any
             // payload. The declared length is thus enough to be refused.
             std::string& bytes = skin.resources.at(kSceneMediaResource).bytes;
             bytes[128] = 0;
             bytes[129] = 0x20;
             bytes[130] = 0;
             bytes[131] = 1;
         },
         "scene metadata budget exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSkin skin;
        json root = skin.scene_descriptor();
        // Entries 1 and 2 are the scene clips, after the atlas clip. Both are changed, so neither
        // is left intact. A change to the skin runs twice, which gives the same bytes because it
        // sets fixed values.
        c.change(skin, root["clips"][1]);
        c.change(skin, root["clips"][2]);
        skin.set_descriptor(root);
        auto admission = roomy();
        const Prepared made = run(skin, admission);
        EXPECT_FALSE(made.resources);
        EXPECT_EQ(made.error, c.error);
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(MotionResources, KeepsAdventureContentOnlyWhenItsDigestMatches) {
    struct Case {
        const char* name;
        bool scenes;
        bool tamper;
        bool content;
        bool scene;
    };
    // A mismatch here does not refuse the skin, unlike one in an atlas: the motion is prepared
    // without the content. The adventure scene needs both the content and a scene clip.
    const Case cases[] = {
        {"matching, with scenes", true, false, true, true},
        {"a digest mismatch", true, true, false, false},
        {"matching, no scene clip", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSkin skin;
        json root = skin.adventure_descriptor();
        if (!c.scenes) {
            root["clips"].erase(root["clips"].begin() + 1, root["clips"].end());
            root["layers"].erase(root["layers"].begin() + 1);
        }
        skin.set_descriptor(root);
        if (c.tamper) skin.resources.at(kAdventureResource).bytes += " ";
        const Prepared made = run(skin, roomy());
        ASSERT_TRUE(made.resources) << made.error;
        EXPECT_EQ(made.resources->adventure_content.has_value(), c.content);
        EXPECT_EQ(made.resources->adventure_lease != nullptr, c.content);
        EXPECT_EQ(made.resources->adventure_scene != nullptr, c.scene);
        if (c.scene) {
            EXPECT_EQ(made.resources->adventure_scene,
                      made.resources->definition()->clips.at("stage").scene);
        }
    }
}

TEST(MotionResources, EveryRefusedReservationLeavesNothingBehind) {
    // From a budget too small for anything up to one that fits: each failure
    // gives every byte back, and the first success returns them once released.
    MotionSkin skin;
    skin.set_descriptor(skin.adventure_descriptor());
    std::uint64_t needed = 0;
    {
        auto admission = roomy();
        const Prepared made = run(skin, admission);
        ASSERT_TRUE(made.resources) << made.error;
        needed = admission->peak();
    }
    std::vector<std::string> errors;
    // The peak measured above is the budget that fits. With a peak of 6,400,000 the step is
    // 100,001 and the sweep stops below 7,200,000, which gives 72 limits, the last of them above
    // the peak. The peak is at most 2^30, so the largest limit also fits the 32 bits of the cast.
    for (std::uint64_t limit = 1024; limit < needed + needed / 8; limit += needed / 64 + 1) {
        SCOPED_TRACE(limit);
        auto admission =
            std::make_shared<Skin::ResourceAdmission>(static_cast<std::uint32_t>(limit));
        {
            const Prepared made = run(skin, admission);
            if (!made.resources) {
                EXPECT_NE(made.error, "");
                // Keeps an error when it differs from the one before, so the list shows the stages
                // in the order in which growing budgets reach them.
                if (errors.empty() || errors.back() != made.error) errors.push_back(made.error);
            }
            if (!made.resources) {
                // Here the failed result is still alive, so this is what the refusal itself gave
                // back; the check after the block covers the release of a success.
                EXPECT_EQ(admission->used(), 0u);
                EXPECT_GE(admission->refused(), 1u);
            }
        }
        EXPECT_EQ(admission->used(), 0u);
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "motion compilation construction budget exceeded");
}

TEST(MotionResources, DigestsMatchTheCommonSha256) {
    EXPECT_EQ(motion_sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(motion_sha256_digest("abc"), sha256_raw("abc"));
    EXPECT_EQ(motion_sha256_digest("").size(), 32u);
}

// Feeds whole theme packages to the skin preparation. GoogleTest makes a new fixture for each
// test, so the admission starts empty in each, while captures within one test share it.
class MotionGeneration : public ::testing::Test {
protected:
    NativeSkinCapture capture(const std::string& zip) const {
        NativeSkinCapture made;
        made.preferences = std::make_shared<Storage::IniDocument>(
            std::string("[Skin]\nSkinGUID=") + Skin::Fixtures::kThemeGuid + "\n",
            Storage::IniUtf8Mode::replace);
        // Each capture owns a new copy of the package, so the reuse tested below cannot rest on a
        // shared string object.
        made.package_bytes = std::make_shared<std::string>(zip);
        made.candidate = {"output-1", 1.0, 1, 1, 32};
        made.toolbar = {"output-1", 2.0, 5, 1, 32};
        made.stamp = 7;
        made.admission = admission_;
        return made;
    }
    std::shared_ptr<Skin::ResourceAdmission> admission_ = roomy();
};

TEST_F(MotionGeneration, SkinPreparationUsesTheRealPort) {
    MotionSkin skin;
    skin.set_descriptor(skin.scene_descriptor());
    const std::string zip = skin.theme_zip();
    const auto first = prepare_native_skin_generation(capture(zip), kHostSkinResourcePolicy,
                                                      nullptr, skin_motion_preparation());
    ASSERT_TRUE(first.generation) << first.error;
    ASSERT_TRUE(first.generation->motion);
    const auto* prepared =
        dynamic_cast<const PreparedMotionResources*>(first.generation->motion.get());
    ASSERT_NE(prepared, nullptr);
    EXPECT_TRUE(prepared->scene_media);
    // The ledger counts the motion's own bytes as motion and its pixels as bitmaps.
    EXPECT_EQ(first.generation->retained_payload[3], prepared->retained_bytes());
    std::uint64_t pixels = 0;
    for (const auto& [block, bytes] : prepared->referenced_resources()) pixels += bytes;
    EXPECT_GT(pixels, 0u);
    EXPECT_GE(first.generation->retained_payload[1], pixels);

    // The same skin again reuses the motion unchanged.
    const auto again = prepare_native_skin_generation(capture(zip), kHostSkinResourcePolicy,
                                                      first.generation, skin_motion_preparation());
    ASSERT_TRUE(again.generation) << again.error;
    // Pointer equality: the earlier generation was passed in, and its motion is taken over and not
    // prepared again.
    EXPECT_EQ(again.generation->motion, first.generation->motion);
}

TEST_F(MotionGeneration, AFailedPrepareRefusesTheGenerationWithItsText) {
    MotionSkin skin;
    // The skin's default descriptor uses the atlas, so one flipped bit breaks the motion; the
    // whole generation is refused and the text passes through unaltered.
    skin.resources.at(kAtlasResource).bytes.back() ^= 1;
    const auto outcome = prepare_native_skin_generation(
        capture(skin.theme_zip()), kHostSkinResourcePolicy, nullptr, skin_motion_preparation());
    EXPECT_FALSE(outcome.generation);
    EXPECT_EQ(outcome.error, "motion atlas actual digest mismatch");
}

}  // namespace
}  // namespace Tesselink::Linux
