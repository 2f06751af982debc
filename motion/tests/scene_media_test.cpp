/*
 * Tests how captured PNG and APNG bytes become ready-to-draw frames, from the chunk parser through
 * the rebuilt single-frame PNGs to the composited pixels. Most cases build an image in memory,
 * wrap it with entry into a manifest and bytes, pass it to decode_scene_media and look up frames
 * by key and index. Others call parse_apng, build_frame_png or draw_png directly to pin down one
 * stage. Where an admission is passed, its counters show what memory was reserved and that a
 * refused call gives it back.
 */
#include "motion/native_scene_media.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motion/tests/support/apng_writer.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;
using Testing::ApngBuilder;
using Testing::solid_apng;
using Testing::solid_data;
using Testing::SolidFrame;

// Pixels are 32-bit words in cairo's ARGB32 layout: alpha in the top byte, then red, green and
// blue, with colours already multiplied by alpha.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kHalfBlue = 0x80000080;  // premultiplied

constexpr char kKey[] = "image://tesselinkskinmedia/scene/hero";

// Durations are taken as json rather than as numbers so that tests can pass null, a plain number
// or an object. The default url is the key plus "/0"; lookups use the key without that last part.
Scene::CapturedMedia entry(std::string bytes, int width, int height, json durations,
                           std::string url = std::string(kKey) + "/0") {
    Scene::CapturedMedia media;
    media.url = std::move(url);
    media.image = {{"width", width}, {"height", height}, {"durationsMs", std::move(durations)}};
    media.bytes = std::make_shared<const std::string>(std::move(bytes));
    return media;
}

// Builds an array of count entries of 100, and its length is what states the number of frames:
// durations(2) is [100, 100].
json durations(int count) {
    return json(std::vector<int>(static_cast<std::size_t>(count), 100));
}

std::uint32_t pixel_at(const NativeSceneMedia::Frame& frame, int x, int y) {
    std::uint32_t value = 0;
    // The stride counts bytes, so the row offset is y times stride and the column offset x times
    // 4. In an image 3 wide with stride 12, pixel (1, 1) starts at byte 16. Copying avoids reading
    // a word through a byte pointer.
    std::memcpy(&value, frame.pixels->data() + static_cast<std::size_t>(y) * frame.stride + x * 4,
                4);
    return value;
}

// Channels of composited pixels may differ by one from the exact blend.
void expect_near_pixel(std::uint32_t got, std::uint32_t want) {
    // Each byte is compared on its own, since a difference of one in red is 0x10000 in the whole
    // word.
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_LE(std::abs(a - b), 1) << std::hex << "got " << got << " want " << want;
    }
}

TEST(SceneMedia, EmptyListGivesEmptySet) {
    std::string error;
    // No entries is a success with an empty set, not a null result, and it works without an
    // admission.
    const auto media = decode_scene_media({}, nullptr, &error);
    ASSERT_TRUE(media);
    EXPECT_TRUE(media->media.empty());
    EXPECT_EQ(error, "");
}

TEST(SceneMedia, StillPngBecomesOneFrameChargedToTheAdmission) {
    const std::vector<std::uint32_t> pixels = {kRed, kGreen, kBlue, 0, kHalfBlue, kRed};
    auto admission = std::make_shared<Skin::ResourceAdmission>(1u << 24);
    {
        const auto media = decode_scene_media(
            {entry(Skin::Fixtures::png_from_argb(3, 2, pixels), 3, 2, durations(1))}, admission,
            nullptr);
        ASSERT_TRUE(media);
        ASSERT_EQ(media->media.size(), 1u);
        const auto* frame = media->find(kKey, 0);
        ASSERT_NE(frame, nullptr);
        // The image has one frame, so index 1 finds nothing instead of wrapping round.
        EXPECT_EQ(media->find(kKey, 1), nullptr);
        EXPECT_EQ(frame->width, 3);
        EXPECT_EQ(frame->height, 2);
        EXPECT_EQ(frame->stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 3));
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            // The index runs row by row: i = 4 is x 1, y 1, the half-transparent pixel. The
            // comparison is exact, as a still image goes through no blending.
            EXPECT_EQ(pixel_at(*frame, i % 3, i / 3), pixels[static_cast<std::size_t>(i)]);
        }
        // Three by two pixels take 24 bytes, and the fixed 128 on top makes a charge of 152. The
        // charge is listed under the buffer's address.
        const std::uint64_t charge = frame->pixels->size() + 128;
        EXPECT_EQ(media->buffer_charges(),
                  (std::map<const void*, std::uint64_t>{{frame->pixels.get(), charge}}));
        // Only the frame's own charge outlives the call.
        EXPECT_EQ(admission->used(), charge);
    }
    // The set went out of scope with the block above, and releasing its buffer gave the charge
    // back.
    EXPECT_EQ(admission->used(), 0u);
}

TEST(SceneMedia, RefusesEntriesThatBreakARule) {
    const std::string png = Skin::Fixtures::solid_png(4, 3, kRed);
    struct Case {
        const char* name;
        Scene::CapturedMedia media;
    };
    // Replaces the whole manifest, for cases where a field is missing or has the wrong type and
    // entry could not express it.
    auto with_manifest = [&](json manifest) {
        Scene::CapturedMedia media = entry(png, 4, 3, durations(1));
        media.image = std::move(manifest);
        return media;
    };
    Scene::CapturedMedia no_bytes = entry(png, 4, 3, durations(1));
    no_bytes.bytes.reset();
    // Every case changes one thing about an image that is otherwise 4 by 3 with one duration. The
    // GIF case overwrites six of the eight signature bytes and keeps the length; the 7-byte case
    // is one short of a signature. The zero padding alone is 32 MiB, so the PNG in front of it
    // takes the total over the limit.
    std::vector<Case> cases = {
        {"a still image with two durations", entry(png, 4, 3, durations(2))},
        {"one pixel wider than the file", entry(png, 5, 3, durations(1))},
        {"one pixel shorter than the file", entry(png, 4, 2, durations(1))},
        {"not a PNG", entry("GIF89a" + png.substr(6), 4, 3, durations(1))},
        {"shorter than a signature", entry(png.substr(0, 7), 4, 3, durations(1))},
        {"no bytes", no_bytes},
        {"more than 32 MiB of bytes",
         entry(png + std::string(33'554'432, '\0'), 4, 3, durations(1))},
        {"width 0", entry(png, 0, 3, durations(1))},
        {"width 4097", entry(png, 4097, 3, durations(1))},
        {"durations null", entry(png, 4, 3, nullptr)},
        {"durations missing", with_manifest({{"width", 4}, {"height", 3}})},
        {"manifest an array", with_manifest(json::array({4, 3}))},
        {"width a string", with_manifest({{"width", "4"}, {"height", 3}, {"durationsMs", {1}}})},
        {"empty durations", entry(png, 4, 3, json::array())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 64 MiB leaves ample room for these small images, so a refusal comes from the broken rule
        // and not from the admission. A new one for each case keeps the counters apart.
        auto admission = std::make_shared<Skin::ResourceAdmission>(1u << 26);
        std::string error;
        EXPECT_FALSE(decode_scene_media({c.media}, admission, &error));
        EXPECT_EQ(error, kSceneMediaDecodeError);
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(SceneMedia, ReadsManifestNumbersForgivingly) {
    // The file is really 4 by 1, and a size that differs from the file is refused. Decoding
    // therefore succeeds only when the odd manifest values come out as 4, 1 and one frame.
    const std::string png = Skin::Fixtures::solid_png(4, 1, kGreen);
    struct Case {
        const char* name;
        json width;
        json height;
        json durations;
    };
    // 4.9 becomes 4 and true becomes 1. For durations only the element count matters: a lone
    // number has size 1 in nlohmann::json, as has an object with one member. 4294967300 is 2 to
    // the power 32 plus 4, so its low 32 bits are 4.
    const Case cases[] = {
        {"a floating width truncates", 4.9, 1, durations(1)},
        {"a boolean height counts as 1", 4, true, durations(1)},
        {"one number means one frame", 4, 1, 100},
        {"an object counts its members", 4, 1, {{"a", 1}}},
        {"an integer is cut to 32 bits", 4294967296LL + 4, 1, durations(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene::CapturedMedia media = entry(png, 4, 1, durations(1));
        media.image = {{"width", c.width}, {"height", c.height}, {"durationsMs", c.durations}};
        const auto decoded = decode_scene_media({media}, nullptr, nullptr);
        ASSERT_TRUE(decoded);
        ASSERT_NE(decoded->find(kKey, 0), nullptr);
        EXPECT_EQ(pixel_at(*decoded->find(kKey, 0), 3, 0), kGreen);
    }
}

TEST(SceneMedia, DropsTheDefaultImageBeforeTheFirstFrameControl) {
    const std::string apng = ApngBuilder(2, 2)
                                 .actl(1)
                                 .idat(solid_data(2, 2, kRed))
                                 .fctl(0, 0, 2, 2, 0, 0)
                                 .fdat(solid_data(2, 2, kBlue))
                                 .iend()
                                 .bytes();
    // One duration matches the single frame control. Image data that comes before it is only a
    // fallback picture, so the red IDAT does not count as a frame.
    const auto media = decode_scene_media({entry(apng, 2, 2, durations(1))}, nullptr, nullptr);
    ASSERT_TRUE(media);
    ASSERT_NE(media->find(kKey, 0), nullptr);
    // Blue comes from the fdAT; red here would mean that the fallback picture had been used.
    EXPECT_EQ(pixel_at(*media->find(kKey, 0), 1, 1), kBlue);
}

TEST(SceneMedia, UsesImageDataAfterTheFirstFrameControlAsFrameZero) {
    const std::string apng =
        solid_apng(2, 2, {{0, 0, 2, 2, 0, 0, kGreen}, {0, 0, 2, 2, 0, 0, kBlue}});
    // Parsing is checked apart from decoding, so that the stored chunk bytes can be compared and
    // not only the resulting pixels.
    const auto parsed = parse_apng(apng);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->frames.size(), 2u);
    // The IDAT chunk is kept as it is, the fdAT becomes an IDAT with a fresh CRC.
    EXPECT_EQ(parsed->frames[0].data, Testing::png_chunk("IDAT", solid_data(2, 2, kGreen)));
    EXPECT_EQ(parsed->frames[1].data, Testing::png_chunk("IDAT", solid_data(2, 2, kBlue)));
    const auto media = decode_scene_media({entry(apng, 2, 2, durations(2))}, nullptr, nullptr);
    ASSERT_TRUE(media);
    EXPECT_EQ(pixel_at(*media->find(kKey, 0), 0, 0), kGreen);
    EXPECT_EQ(pixel_at(*media->find(kKey, 1), 0, 0), kBlue);
}

TEST(SceneMedia, ComposesEachFrameByItsBlendAndDispose) {
    // frame 0 red everywhere; frame 1 half blue over the top-left quarter, then
    // the canvas is restored; frame 2 green at the bottom-right quarter, then
    // cleared; frame 3 half blue replacing the top-left pixel.
    const std::string apng = solid_apng(4, 4,
                                        {
                                            {0, 0, 4, 4, 0, 0, kRed},
                                            {0, 0, 2, 2, 2, 1, kHalfBlue},
                                            {2, 2, 2, 2, 1, 0, kGreen},
                                            {0, 0, 1, 1, 0, 0, kHalfBlue},
                                        });
    const auto media = decode_scene_media({entry(apng, 4, 4, durations(4))}, nullptr, nullptr);
    ASSERT_TRUE(media);
    // The count is asserted first because the probes below index this vector directly.
    ASSERT_EQ(media->media.at(kKey).size(), 4u);
    const auto& frames = media->media.at(kKey);
    struct Probe {
        const char* name;
        std::size_t frame;
        int x, y;
        std::uint32_t want;
    };
    // In frame 1 half blue covers red with alpha 128 of 255, which leaves 127 of the red:
    // 0xFF7F0080. In frame 3 the same colour replaces the pixel instead, so its alpha stays 0x80.
    // A frame is captured before its own dispose step, which is why frame 2 still shows green and
    // only frame 3 shows the cleared area.
    const Probe probes[] = {
        {"frame 0 is red", 0, 3, 3, kRed},
        {"blend 1 draws half blue over red", 1, 0, 0, 0xFF7F0080},
        {"blend 1 leaves the rest", 1, 3, 3, kRed},
        {"dispose 2 restored the canvas before frame 2", 2, 0, 0, kRed},
        {"frame 2 shows its own pixels before dispose 1", 2, 3, 3, kGreen},
        {"blend 0 replaces alpha too", 3, 0, 0, kHalfBlue},
        {"dispose 1 cleared frame 2's rectangle", 3, 2, 2, 0},
        {"dispose 1 cleared only that rectangle", 3, 1, 1, kRed},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        // Blending rounds, so the comparison allows one step in each channel.
        expect_near_pixel(pixel_at(frames[p.frame], p.x, p.y), p.want);
    }
    // Every frame has its own buffer, each charged once.
    EXPECT_EQ(media->buffer_charges().size(), 4u);
}

TEST(SceneMedia, ParserRefusesBrokenAnimations) {
    const std::string red = solid_data(2, 2, kRed);
    const std::string blue = solid_data(2, 2, kBlue);
    // The declared frame count is a parameter while the content stays at two frames. The builder
    // is returned without IEND so that a case can append chunks or leave the end out.
    auto two_frames = [&](std::uint32_t declared) {
        return ApngBuilder(2, 2)
            .actl(declared)
            .fctl(0, 0, 2, 2, 0, 0)
            .idat(red)
            .fctl(0, 0, 2, 2, 0, 0)
            .fdat(blue);
    };
    std::string bad_crc = two_frames(2).iend().bytes();
    // The file ends with a 12-byte IEND, and before that come the 4 bytes of the fdAT's CRC. An
    // offset of 20 from the end thus hits the fourth-last data byte, and the stored CRC no longer
    // matches.
    bad_crc[bad_crc.size() - 20] ^= 1;  // inside the fdAT data
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Frame controls and fdAT chunks share one sequence: the two controls take 0 and 1 and the
    // fdAT 2, so a second fdAT numbered 2 is a repeat. The frame past the canvas starts at x 1 and
    // is 2 wide, which ends at 3 on a canvas of 2.
    const Case cases[] = {
        {"three declared, two frame controls", two_frames(3).iend().bytes()},
        {"three declared, a fourth frame control", two_frames(3)
                                                       .fctl(0, 0, 2, 2, 0, 0)
                                                       .fdat(blue)
                                                       .fctl(0, 0, 2, 2, 0, 0)
                                                       .fdat(blue)
                                                       .iend()
                                                       .bytes()},
        {"a repeated fdAT sequence", two_frames(2).fdat(blue, 2).iend().bytes()},
        {"a frame control out of sequence",
         ApngBuilder(2, 2).actl(1).fctl(0, 0, 2, 2, 0, 0, 1).idat(red).iend().bytes()},
        {"one byte after IEND", two_frames(2).iend().raw(std::string(1, '\0')).bytes()},
        {"a damaged CRC", bad_crc},
        {"no IEND", two_frames(2).bytes()},
        {"a frame past the canvas",
         ApngBuilder(2, 2).actl(1).fctl(1, 0, 2, 2, 0, 0).idat(red).iend().bytes()},
        {"dispose 3", ApngBuilder(2, 2).actl(1).fctl(0, 0, 2, 2, 3, 0).idat(red).iend().bytes()},
        {"blend 2", ApngBuilder(2, 2).actl(1).fctl(0, 0, 2, 2, 0, 2).idat(red).iend().bytes()},
        {"a frame without data", ApngBuilder(2, 2).actl(1).fctl(0, 0, 2, 2, 0, 0).iend().bytes()},
        {"a frame control before acTL",
         ApngBuilder(2, 2).fctl(0, 0, 2, 2, 0, 0).actl(1).idat(red).iend().bytes()},
        {"acTL after image data",
         ApngBuilder(2, 2).idat(red).actl(1).fctl(0, 0, 2, 2, 0, 0).fdat(red).iend().bytes()},
        {"a 4096 × 4096 canvas",
         ApngBuilder(4096, 4096).actl(1).fctl(0, 0, 2, 2, 0, 0).idat(red).iend().bytes()},
        {"a canvas 4097 wide",
         ApngBuilder(4097, 1).actl(1).fctl(0, 0, 1, 1, 0, 0).idat(red).iend().bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_apng(c.bytes));
    }
    // The unchanged two-frame file parses, which shows that the refusals above come from the
    // changes and not from the shared builder.
    EXPECT_TRUE(parse_apng(two_frames(2).iend().bytes()));
}

TEST(SceneMedia, AnimationWithAByteAfterIendIsNotDecodedAsAStillImage) {
    // A single frame with a single duration would also suit a still image. The null result shows
    // that a file the animation parser refuses is not tried again as a plain PNG.
    const std::string apng = solid_apng(2, 2, {{0, 0, 2, 2, 0, 0, kRed}}) + std::string(1, '\0');
    std::string error;
    EXPECT_FALSE(decode_scene_media({entry(apng, 2, 2, durations(1))}, nullptr, &error));
    EXPECT_EQ(error, kSceneMediaDecodeError);
}

TEST(SceneMedia, FramesRepeatEarlyAncillaryChunksOnly) {
    const std::string apng = ApngBuilder(2, 2)
                                 .actl(1)
                                 .chunk("tEXt", std::string("Comment\0early", 13))
                                 .chunk("tRNS", std::string(6, '\0'))
                                 .fctl(0, 0, 2, 2, 0, 0)
                                 .idat(solid_data(2, 2, kRed))
                                 .chunk("tEXt", std::string("Comment\0late", 12))
                                 .iend()
                                 .bytes();
    const auto parsed = parse_apng(apng);
    ASSERT_TRUE(parsed);
    // Only the early tEXt is shared. The tRNS is dropped although it is early too, and the late
    // tEXt because it follows the first frame control. The length of 13 counts the NUL inside the
    // text.
    EXPECT_EQ(parsed->shared_chunks, Testing::png_chunk("tEXt", std::string("Comment\0early", 13)));
    // The frame is rebuilt as a complete PNG, to see that what was left out of the shared chunks
    // does not come back by another way.
    const std::string frame =
        build_frame_png(parsed->ihdr, parsed->shared_chunks, parsed->frames[0].data, 2, 2);
    EXPECT_EQ(frame.find("tRNS"), std::string::npos);
    EXPECT_EQ(frame.find("late"), std::string::npos);
    EXPECT_NE(frame.find("early"), std::string::npos);
    const auto media = decode_scene_media({entry(apng, 2, 2, durations(1))}, nullptr, nullptr);
    ASSERT_TRUE(media);
    EXPECT_EQ(pixel_at(*media->find(kKey, 0), 1, 0), kRed);
}

// The chunks of `bytes` from `at` on, each with its stored CRC and zlib's CRC-32
// of its type and data in one call; empty when a chunk runs past the end.
struct ChunkCrc {
    std::string type;
    std::uint32_t stored = 0;
    std::uint32_t zlib = 0;
};
// A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes surround the
// data. For an empty chunk at 0 the CRC is read at 8 and the next chunk starts at 12.
std::vector<ChunkCrc> chunk_crcs(std::string_view bytes, std::size_t at) {
    const auto be32 = [&](std::size_t i) {
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended and
        // spoiling the higher bits.
        return std::uint32_t{static_cast<unsigned char>(bytes[i])} << 24 |
               std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 16 |
               std::uint32_t{static_cast<unsigned char>(bytes[i + 2])} << 8 |
               std::uint32_t{static_cast<unsigned char>(bytes[i + 3])};
    };
    std::vector<ChunkCrc> chunks;
    while (at < bytes.size()) {
        // This check must come before be32 reads the length, and it also keeps the subtraction on
        // the line after that from wrapping below zero.
        if (bytes.size() - at < 12) return {};
        const std::uint64_t length = be32(at);
        if (length > bytes.size() - at - 12) return {};
        // The CRC covers the type and the data but not the length field, hence the start at 4 and
        // the 4 extra bytes.
        const std::string_view covered = bytes.substr(at + 4, length + 4);
        chunks.push_back(
            {std::string(covered.substr(0, 4)), be32(at + 8 + length),
             static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(covered.data()),
                                              static_cast<uInt>(covered.size())))});
        at += length + 12;
    }
    return chunks;
}

TEST(SceneMedia, EveryChunkWrittenCarriesZlibsCrc) {
    // Frame 1 holds an fdAT with no data after its sequence number: an empty IDAT.
    const std::string apng = ApngBuilder(2, 2)
                                 .actl(2)
                                 .chunk("tEXt", std::string("Comment\0early", 13))
                                 .fctl(0, 0, 2, 2, 0, 0)
                                 .idat(solid_data(2, 2, kRed))
                                 .fctl(0, 0, 2, 2, 0, 0)
                                 .fdat("")
                                 .fdat(solid_data(2, 2, kBlue))
                                 .iend()
                                 .bytes();
    const auto parsed = parse_apng(apng);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->frames.size(), 2u);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t first;  // where the first chunk starts
        std::vector<std::string> types;
    };
    // Parsed frame data is a bare run of chunks that starts at 0, whereas a built PNG has its
    // 8-byte signature first. Frame 1 is built with no shared chunks, so its list has no tEXt.
    const Case cases[] = {
        {"frame 0 as parsed", parsed->frames[0].data, 0, {"IDAT"}},
        {"frame 1 as parsed", parsed->frames[1].data, 0, {"IDAT", "IDAT"}},
        {"frame 0 as a PNG",
         build_frame_png(parsed->ihdr, parsed->shared_chunks, parsed->frames[0].data, 2, 2),
         8,
         {"IHDR", "tEXt", "IDAT", "IEND"}},
        {"frame 1 as a PNG",
         build_frame_png(parsed->ihdr, "", parsed->frames[1].data, 2, 2),
         8,
         {"IHDR", "IDAT", "IDAT", "IEND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = chunk_crcs(c.bytes, c.first);
        // The loop indexes both lists, so their sizes must agree first. A walk that ran past the
        // end returns an empty list and fails here too.
        ASSERT_EQ(chunks.size(), c.types.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(chunks[i].type, c.types[i]);
            EXPECT_EQ(chunks[i].stored, chunks[i].zlib);
        }
    }
    // The published CRCs of the two chunks without data.
    EXPECT_EQ(chunk_crcs(parsed->frames[1].data, 0).front().stored, 0x35AF061Eu);
    // cases[2] is the PNG built from frame 0, and its last chunk is IEND. Reordering the table
    // would break this check.
    EXPECT_EQ(chunk_crcs(cases[2].bytes, 8).back().stored, 0xAE426082u);
}

TEST(SceneMedia, BuildFramePngRefusesImpossibleSizes) {
    const auto parsed = parse_apng(solid_apng(2, 2, {{0, 0, 2, 2, 0, 0, kRed}}));
    ASSERT_TRUE(parsed);
    struct Case {
        const char* name;
        std::string ihdr;
        std::uint32_t width, height;
        bool built;
    };
    // An IHDR holds 13 bytes, so 12 is one short. Each side may reach 4096, but the area is
    // limited as well: 4096 by 2048 is built and twice that is not. The image data is that of a 2
    // by 2 frame throughout, so building does not compare the data with the size.
    const Case cases[] = {
        {"a frame of the canvas", parsed->ihdr, 2, 2, true},
        {"a 12-byte IHDR", parsed->ihdr.substr(0, 12), 2, 2, false},
        {"width 0", parsed->ihdr, 0, 2, false},
        {"height 4097", parsed->ihdr, 1, 4097, false},
        {"4096 × 4096", parsed->ihdr, 4096, 4096, false},
        {"4096 × 2048", parsed->ihdr, 4096, 2048, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png =
            build_frame_png(c.ihdr, "", parsed->frames[0].data, c.width, c.height);
        // An empty string is how a refusal is returned.
        EXPECT_EQ(!png.empty(), c.built);
    }
}

TEST(SceneMedia, DrawPngRefusesTruncatedAndMissizedFiles) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    const std::string png = Skin::Fixtures::solid_png(4, 4, kGreen);
    // Cutting 20 bytes removes the IEND, the CRC before it and the last 4 bytes of image data.
    EXPECT_FALSE(draw_png(cr, png.substr(0, png.size() - 20), 0, 0, 4, 4, false));
    EXPECT_FALSE(draw_png(cr, png, 0, 0, 4, 3, false));
    // A cairo context that has entered an error state ignores further drawing, so the refusals
    // must leave it usable for the draw that follows.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    EXPECT_TRUE(draw_png(cr, png, 0, 0, 4, 4, false));
    // Cairo requires a flush before the pixel memory is read directly, as drawing may still be
    // pending.
    cairo_surface_flush(surface);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, cairo_image_surface_get_data(surface), 4);
    EXPECT_EQ(pixel, kGreen);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(SceneMedia, RefusesAFrameCountBeyondTheDecodeBudgetBeforeDecoding) {
    auto admission = std::make_shared<Skin::ResourceAdmission>(0xFFFFFFFFu);
    // The file itself is tiny; only the manifest claims 4096 frames of 1024 by 1024. At 4 MiB a
    // frame that would be 16 GiB.
    const std::string apng = solid_apng(2, 2, {{0, 0, 2, 2, 0, 0, kRed}});
    std::string error;
    EXPECT_FALSE(decode_scene_media({entry(apng, 1024, 1024, durations(4096))}, admission, &error));
    EXPECT_EQ(error, kSceneMediaDecodeError);
    // Both counters at zero show that no reservation was even attempted, so the refusal comes from
    // the claimed size and not from an admission that ran out.
    EXPECT_EQ(admission->peak(), 0u);
    EXPECT_EQ(admission->refused(), 0u);
}

TEST(SceneMedia, DuplicateKeyKeepsTheFirstImage) {
    const std::string red = Skin::Fixtures::solid_png(2, 2, kRed);
    const std::string blue = Skin::Fixtures::solid_png(2, 2, kBlue);
    // The part after the last slash is not in the key, so "/0" and "/7" meet under the same one. A
    // url without a slash is its own key.
    const auto media =
        decode_scene_media({entry(red, 2, 2, durations(1), std::string(kKey) + "/0"),
                            entry(blue, 2, 2, durations(1), std::string(kKey) + "/7"),
                            entry(blue, 2, 2, durations(1), "no-slash")},
                           nullptr, nullptr);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->media.size(), 2u);
    EXPECT_EQ(pixel_at(*media->find(kKey, 0), 0, 0), kRed);
    ASSERT_NE(media->find("no-slash", 0), nullptr);
    // The second image under the shared key leaves no buffer behind: one charge is for red and one
    // for the entry without a slash.
    EXPECT_EQ(media->buffer_charges().size(), 2u);
}

TEST(SceneMedia, RefusedReservationReleasesEverythingOfTheCall) {
    const std::string png = Skin::Fixtures::solid_png(64, 64, kRed);
    // 64 by 64 pixels at 4 bytes are 16384 bytes, and a finished frame is charged 128 more. The
    // limits below are sums of these and of the PNG's own size.
    const std::uint64_t frame = 64 * 64 * 4;
    struct Case {
        const char* name;
        std::uint32_t limit;
    };
    // The first image needs its transient reservation and then its frame; the
    // second the same beside the first frame.
    const Case cases[] = {
        {"no room for the first transient", static_cast<std::uint32_t>(png.size() + frame)},
        {"no room for the first frame beside its transient",
         static_cast<std::uint32_t>(png.size() + 2 * frame + 64)},
        {"no room for the second image", static_cast<std::uint32_t>(png.size() + 3 * frame + 128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = std::make_shared<Skin::ResourceAdmission>(c.limit);
        std::string error;
        EXPECT_FALSE(decode_scene_media(
            {entry(png, 64, 64, durations(1), "a/0"), entry(png, 64, 64, durations(1), "b/0")},
            admission, &error));
        EXPECT_EQ(error, kSceneMediaDecodeError);
        // Nothing may stay reserved after a refusal, including the frame of an image that was
        // finished before a later one failed.
        EXPECT_EQ(admission->used(), 0u);
        // The error text is the same as for a broken image; this counter shows that the admission
        // turned a request down.
        EXPECT_GE(admission->refused(), 1u);
    }
    auto roomy = std::make_shared<Skin::ResourceAdmission>(1u << 24);
    const auto media = decode_scene_media(
        {entry(png, 64, 64, durations(1), "a/0"), entry(png, 64, 64, durations(1), "b/0")}, roomy,
        nullptr);
    ASSERT_TRUE(media);
    // With 16 MiB the same two entries succeed. What remains is 2 times 16512, or 33024 bytes, so
    // the transient reservations have been returned while the set is still alive.
    EXPECT_EQ(roomy->used(), 2 * (frame + 128));
}

}  // namespace
}  // namespace Tesselink::Linux
