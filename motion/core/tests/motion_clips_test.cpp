/*
 * Checks how compile() treats the clips of a motion descriptor, and the helpers for hex digests,
 * PNG heads and atlas headers. The large table starts each row from a valid descriptor and a fresh
 * archive, applies one mutation to the JSON, the archive or the ports, and compares the error
 * text; an empty text means that a definition must come back. Two further tests follow admitted
 * atlas records into the media keys and show that the admission port may be absent.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "motion/core/motion_compile.h"
#include "motion/core/tests/support/descriptor_builder.h"

namespace Tesselink::Motion {
namespace {

using namespace Testing;
using nlohmann::json;

using Mutate = std::function<void(json&, Archive&, ResourcePorts&)>;

struct Compiled {
    std::shared_ptr<const Definition> definition;
    std::string error;
};

// Ports are taken before the mutation, yet they still have to see what it puts into or removes
// from the archive; the rows on missing and shortened resources depend on that. Passing the ports
// by reference lets a row null out or replace a single one.
Compiled compile_mutated(int version, const Mutate& mutate, Archive& archive) {
    json root = valid_descriptor(version, archive);
    ResourcePorts ports = archive.ports();
    mutate(root, archive, ports);
    Compiled compiled;
    compiled.definition = compile(root, ports, &compiled.error);
    return compiled;
}

// Clip 0 of every valid descriptor, "blink", as a 256-column-wide strip.
void wide_strip(json& root, Archive& archive, int frame_width) {
    // A frame width of 256 gives 256 × 32 = 8192 pixels, and 257 gives 8224. At height 32 both
    // decode to about 1 MiB, far below the 32 MiB accepted from large_cells, so the refused row
    // turns on the width and not on the bytes.
    const auto width = static_cast<std::uint32_t>(frame_width * 32);
    archive.put(kAtlasResource, atlas_header() + png_claiming(width, 32, kRgba));
    json& clip = root["clips"][0];
    clip["frameWidth"] = frame_width;
    clip["columns"] = 32;
    clip["durationsMs"] = std::vector<int>(32, 50);
    clip["sha256"] = archive.digest(kAtlasResource);
}

// Clip 1 of a v2+ descriptor, "shared", as 8 cells of 1024 × 1024 in 4 columns.
void large_cells(json& root, Archive& archive, bool masked) {
    constexpr int kLarge = 40;
    archive.put(kLarge, atlas_header() + png_claiming(4096, 2048, kRgba));
    archive.put(kMaskResource, atlas_header() + png_claiming(4096, 2048, kGrey));
    json& clip = root["clips"][1];
    clip["resourceId"] = kLarge;
    clip["sha256"] = archive.digest(kLarge);
    clip["frameWidth"] = 1024;
    clip["frameHeight"] = 1024;
    // 8 cells in 4 columns make 2 rows, so cells of 1024 pixels need the 4096 × 2048 sheet stored
    // above.
    clip["columns"] = 4;
    clip["atlasFrameCount"] = 8;
    // The colour sheet alone takes 4096 × 2048 × 4 bytes = 32 MiB and is accepted. A grey mask
    // adds one byte per pixel, 8 MiB, and the sum of 40 MiB is over the budget.
    if (masked) {
        clip["alphaSha256"] = archive.digest(kMaskResource);
    } else {
        // Both mask fields have to go, because a digest left without its resource id is an error
        // of its own.
        clip.erase("alphaResourceId");
        clip.erase("alphaSha256");
    }
}

std::string separated(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += hex.substr(i, 2) + (i + 2 < hex.size() ? ":" : "");
    }
    return out;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
    // the detour through unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(MotionClips, EdgeCases) {
    struct Case {
        const char* name;
        int version;
        Mutate mutate;
        const char* error;  // empty: compiles
    };
    const auto many_clips = [](json& root, Archive& archive, ResourcePorts&) {
        // Starting at 1 adds 256 clips to those already there; v1 has one clip, so it ends at 257.
        for (int i = 1; i < 257; ++i) {
            root["clips"].push_back(archive.atlas_clip("more" + std::to_string(i)));
        }
    };
    const Case cases[] = {
        {"257 clips in v1", 1, many_clips, "动效图集数量无效"},
        {"257 clips in v2", 2, many_clips, ""},
        {"loops missing", 1,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][0].erase("loops"); },
         "动效图集参数无效"},
        {"loops 0", 1, [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["loops"] = 0; }, ""},
        {"loops 1000", 1, [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["loops"] = 1000; },
         ""},
        {"loops 1001", 1, [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["loops"] = 1001; },
         "动效图集参数无效"},
        {"delta format in v2", 2,
         [](json& r, Archive& a, ResourcePorts&) { r["clips"].push_back(a.delta_clip("d")); },
         "动效图集参数无效"},
        {"scene format in v3", 3,
         [](json& r, Archive& a, ResourcePorts&) {
             // Valid v3 descriptors contain a delta clip and valid v4 ones scene clips, so here
             // and in the row above it is the version that fails.
             r["clips"].push_back(a.scene_clip("stage", "idle"));
         },
         "动效图集参数无效"},
        {"atlasFrameCount without frameIndices", 2,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["atlasFrameCount"] = 2; },
         "动效共享图集帧数无效"},
        {"frameIndices in v1", 1,
         [](json& r, Archive&, ResourcePorts&) {
             r["clips"][0]["frameIndices"] = {0, 1};
             r["clips"][0]["atlasFrameCount"] = 2;
         },
         "动效共享图集帧数无效"},
        {"index 2 of 2 cells", 2,
         [](json& r, Archive&, ResourcePorts&) {
             // Valid indices run from 0 to atlasFrameCount − 1. Three indices agree with the
             // clip's three durations, which leaves the range as the one broken rule.
             r["clips"][1]["frameIndices"] = {0, 1, 2};
         },
         "动效共享图集索引无效"},
        {"fewer indices than durations", 2,
         [](json& r, Archive&, ResourcePorts&) {
             r["clips"][1]["frameIndices"] = {0, 1};
         },
         "动效共享图集帧数无效"},
        {"8192 wide", 1, [](json& r, Archive& a, ResourcePorts&) { wide_strip(r, a, 256); }, ""},
        {"8224 wide", 1, [](json& r, Archive& a, ResourcePorts&) { wide_strip(r, a, 257); },
         "动效图集超过解码预算"},
        {"4096 × 2048 without a mask", 2,
         [](json& r, Archive& a, ResourcePorts&) { large_cells(r, a, false); }, ""},
        {"4096 × 2048 with a mask", 2,
         [](json& r, Archive& a, ResourcePorts&) { large_cells(r, a, true); },
         "动效图集及透明通道超过解码预算"},
        {"upper-case sha256", 1,
         [](json& r, Archive&, ResourcePorts&) {
             // A digest counts by the bytes it decodes to, so letter case and, in the next row,
             // separators make no difference.
             r["clips"][0]["sha256"] = upper(r["clips"][0]["sha256"].get<std::string>());
         },
         ""},
        {"separated sha256", 1,
         [](json& r, Archive&, ResourcePorts&) {
             r["clips"][0]["sha256"] = separated(r["clips"][0]["sha256"].get<std::string>());
         },
         ""},
        {"sha256 of 62 digits", 1,
         [](json& r, Archive&, ResourcePorts&) {
             // 62 digits decode to 31 bytes, one short of a SHA-256 digest.
             r["clips"][0]["sha256"] = r["clips"][0]["sha256"].get<std::string>().substr(2);
         },
         "动效图集格式或尺寸不匹配"},
        {"palette atlas in v1", 1,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["resourceId"] = kPaletteResource; },
         "动效图集格式或尺寸不匹配"},
        {"palette atlas in v2", 2,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][0]["resourceId"] = kPaletteResource; },
         ""},
        {"palette delta atlas", 3,
         [](json&, Archive& a, ResourcePorts&) {
             a.put(kDeltaResource, delta_header(32, 32, 2, 2) + png_claiming(64, 32, kPalette));
         },
         "动效图集格式或尺寸不匹配"},
        {"delta header of other geometry", 3,
         [](json&, Archive& a, ResourcePorts&) {
             // The header differs from that of the palette row in its last argument, 3 instead of
             // 2. The PNG keeps its 64 × 32, so the header has to be compared with the clip on its
             // own.
             a.put(kDeltaResource, delta_header(32, 32, 2, 3) + png_claiming(64, 32, kRgba));
         },
         "动效图集格式或尺寸不匹配"},
        {"plain header on a delta clip", 3,
         [](json&, Archive& a, ResourcePorts&) {
             a.put(kDeltaResource, atlas_header() + png_claiming(64, 32, kRgba));
         },
         "动效图集格式或尺寸不匹配"},
        {"PNG of another height", 1,
         [](json&, Archive& a, ResourcePorts&) {
             a.put(kAtlasResource, atlas_header() + png_claiming(64, 64, kRgba));
         },
         "动效图集格式或尺寸不匹配"},
        {"153-byte resource", 1,
         [](json&, Archive& a, ResourcePorts&) {
             // A clip needs the 128-byte atlas header and the first 26 bytes of the PNG, 154 in
             // all, so 153 is too short and the next row is just enough.
             a.put(kAtlasResource, a.bytes(kAtlasResource).substr(0, 153));
         },
         "动效图集不可读取"},
        {"154-byte resource", 1,
         [](json&, Archive& a, ResourcePorts&) {
             a.put(kAtlasResource, a.bytes(kAtlasResource).substr(0, 154));
         },
         ""},
        {"mask in v1", 1,
         [](json& r, Archive& a, ResourcePorts&) { r["clips"][0] = a.masked_clip("blink"); },
         "动效透明通道资源无效"},
        {"mask resource missing", 2,
         [](json&, Archive& a, ResourcePorts&) { a.remove(kMaskResource); },
         "动效透明通道资源无效"},
        {"mask resource unreadable", 2,
         [](json&, Archive& a, ResourcePorts&) { a.put(kMaskResource, atlas_header()); },
         "动效透明通道不可读取"},
        {"mask of another size", 2,
         [](json&, Archive& a, ResourcePorts&) {
             a.put(kMaskResource, atlas_header() + png_claiming(32, 32, kGrey));
         },
         "动效透明通道格式或尺寸不匹配"},
        {"alphaSha256 alone", 2,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][1].erase("alphaResourceId"); },
         "动效透明通道资源无效"},
        {"no resource port", 1,
         [](json&, Archive&, ResourcePorts& p) { p.resource_head = nullptr; }, "动效图集不可读取"},
        {"no hashing port", 1, [](json&, Archive&, ResourcePorts& p) { p.sha256_hex = nullptr; },
         "动效图集不可读取"},
        {"hashing fails", 1,
         [](json&, Archive&, ResourcePorts& p) {
             // A hashing port that returns no digest counts as failed and is reported like an
             // unreadable atlas.
             p.sha256_hex = [](const std::string&) { return std::string(); };
         },
         "动效图集不可读取"},
        {"scene port's own message", 4,
         [](json&, Archive&, ResourcePorts& p) {
             // A message written by the scene port reaches the caller unchanged; the next row
             // writes none and gets the general scene message.
             p.compile_scene = [](const json&, std::string* error) {
                 *error = "scene archive resource missing";
                 return SceneClip{};
             };
         },
         "scene archive resource missing"},
        {"scene port without a message", 4,
         [](json&, Archive&, ResourcePorts& p) {
             p.compile_scene = [](const json&, std::string*) { return SceneClip{}; };
         },
         "原素材动效场景无效或超出预算"},
        {"scene of a broken digest", 4,
         [](json& r, Archive&, ResourcePorts&) { r["clips"][3]["sha256"] = std::string(64, '0'); },
         "原素材动效场景无效或超出预算"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh archive per row keeps replaced or removed resources from reaching the next one.
        Archive archive;
        const auto compiled = compile_mutated(c.version, c.mutate, archive);
        EXPECT_EQ(compiled.error, c.error);
        EXPECT_EQ(compiled.definition != nullptr, std::string(c.error).empty());
    }
}

// Rebuilds the media key by hand from the admitted record, which fixes the hash input and its
// order: key, digest, mask digest, header. The key of the mask is not part of it.
TEST(MotionClips, AtlasDigestCoversKeyDigestsAndHeader) {
    Archive archive;
    std::string error;
    const auto definition = compile(valid_descriptor(2, archive), archive.ports(), &error);
    ASSERT_TRUE(definition) << error;
    ASSERT_EQ(archive.admitted().size(), 2u);
    const AtlasRecord& masked = archive.admitted()[1];
    const std::string header = archive.bytes(kAtlasResource).substr(0, 128);
    EXPECT_EQ(masked.key, "resources/10");
    // Records hold digests as raw bytes; hashing the hex text instead would give another media
    // key.
    EXPECT_EQ(masked.sha256, decode_hex(archive.digest(kAtlasResource)));
    EXPECT_EQ(masked.alpha_key, "resources/11");
    EXPECT_EQ(masked.alpha_sha256, decode_hex(archive.digest(kMaskResource)));
    EXPECT_EQ(masked.header, header);
    EXPECT_EQ(definition->clips.at("shared").media_key,
              "image://tesselinkskinmotion/" +
                  Linux::sha256_hex(masked.key + masked.sha256 + masked.alpha_sha256 + header));
    const AtlasRecord& plain = archive.admitted()[0];
    EXPECT_TRUE(plain.alpha_key.empty());
    EXPECT_TRUE(plain.alpha_sha256.empty());
    EXPECT_EQ(
        definition->clips.at("blink").media_key,
        "image://tesselinkskinmotion/" + Linux::sha256_hex(plain.key + plain.sha256 + header));
}

// Admission is optional: without the port the compile still succeeds and computes the media key,
// but the clip holds no lease.
TEST(MotionClips, WithoutAdmissionAnAtlasHasNoLease) {
    Archive archive;
    ResourcePorts ports = archive.ports();
    ports.admit_atlas = nullptr;
    std::string error;
    const auto definition = compile(valid_descriptor(1, archive), ports, &error);
    ASSERT_TRUE(definition) << error;
    EXPECT_FALSE(definition->clips.at("blink").resource);
    EXPECT_FALSE(definition->clips.at("blink").media_key.empty());
}

// Characters that are not hex digits are skipped, and an odd count is padded at the front, so
// "abc" is read as 0a bc. Text without a hex digit gives no bytes.
TEST(MotionClips, DecodeHex) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // The explicit lengths keep the leading zero byte, at which a plain C string would end.
    const Case cases[] = {
        {"", ""},
        {"00ff", std::string("\x00\xff", 2)},
        {"00FF", std::string("\x00\xff", 2)},
        {"0:0-f f", std::string("\x00\xff", 2)},
        {"abc", std::string("\x0a\xbc", 2)},
        {"xyz", ""},
        {"a", "\x0a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_hex(c.text), c.bytes);
    }
}

TEST(MotionClips, PngHeadMatches) {
    // These 26 bytes hold the PNG signature, the IHDR length and tag, width, height, the bit depth
    // at offset 24 and the colour type at offset 25.
    const std::string rgba = png_claiming(64, 32, kRgba).substr(0, 26);
    const std::string grey = png_claiming(64, 32, kGrey).substr(0, 26);
    std::string deep = grey;
    deep[24] = 16;
    std::string no_ihdr = grey;
    no_ihdr[12] = 'i';
    std::string no_signature = grey;
    no_signature[1] = 'X';
    struct Case {
        const char* name;
        std::string head;
        std::uint32_t width;
        bool any_colour;
        bool matches;
    };
    // The rows with altered bytes or lengths allow any colour, so colour cannot be what refuses
    // them.
    const Case cases[] = {
        {"grey", grey, 64, false, true},
        {"rgba as grey", rgba, 64, false, false},
        {"rgba, any colour", rgba, 64, true, true},
        {"other width", grey, 65, false, false},
        {"16-bit", deep, 64, true, false},
        {"no IHDR", no_ihdr, 64, true, false},
        {"no signature", no_signature, 64, true, false},
        {"25 bytes", grey.substr(0, 25), 64, true, false},
        {"27 bytes", grey + "x", 64, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(png_head_matches(c.head, c.width, 32, c.any_colour), c.matches);
    }
}

TEST(MotionClips, AtlasHeader) {
    const std::string header = atlas_header();
    ASSERT_EQ(header.size(), 128u);
    // The magic is 15 characters and a NUL, which the explicit length of 16 keeps; 112 bytes of
    // 0xFF then fill the header up to 128.
    EXPECT_EQ(header.substr(0, 16), std::string("TesselinkAtlas1\0", 16));
    EXPECT_EQ(header.substr(16), std::string(112, '\xFF'));
}

}  // namespace
}  // namespace Tesselink::Motion
