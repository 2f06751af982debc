/*
 * Turns the "clips" array of a motion descriptor into entries of the definition. compile_clips
 * hands each element to the scene or the atlas compiler; these check its members, fetch a compiled
 * scene or resource heads through the ports, and add the clip under its id as their last step. The
 * first failure stops the run with false and a message. Clips added before it stay, so after a
 * failure the definition is only partly filled.
 */
#include <algorithm>
#include <string_view>
#include <utility>

#include "common/json_values.h"
#include "motion/core/descriptor_values.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/scene_definition.h"

namespace Tesselink::Motion {
namespace {

using nlohmann::json;
using namespace Values;

constexpr std::string_view kFormatAtlas = "png-atlas";
constexpr std::string_view kFormatDelta = "png-delta-atlas";
constexpr std::string_view kFormatScene = "native-scene";
// The explicit length of 16 keeps the closing NUL, which a view built from the bare literal would
// drop.
constexpr std::string_view kAtlasMagic("TesselinkAtlas1\0", 16);
constexpr std::string_view kDeltaMagic("TesselinkDelta1\0", 16);
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kAtlasMediaPrefix = "image://tesselinkskinmotion/";
constexpr std::string_view kSceneMediaPrefix = "native-scene/";
constexpr std::size_t kHeaderBytes = 128;
// Ends just behind the colour type in IHDR: 8 bytes of signature, 4 of chunk length, 4 of chunk
// type, 4 each for width and height, then bit depth and colour type make 26.
constexpr std::size_t kPngHeadBytes = 26;
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kMaxClipsV1 = 256;
constexpr std::size_t kMaxClips = 512;
constexpr std::size_t kMaxDurations = 128;
constexpr std::int32_t kMaxResourceId = 999;
constexpr std::int32_t kMaxFrameSide = 1024;
constexpr std::int32_t kMaxColumns = 32;
constexpr std::int32_t kMaxLoops = 1000;
constexpr std::int32_t kMinDurationMs = 16;
constexpr std::int32_t kMaxDurationMs = 10000;
constexpr std::int32_t kMaxAtlasFrames = 4096;
constexpr std::uint64_t kMaxAtlasSide = 8192;
// Tighter than the side limit: at 4 bytes per pixel it allows 8388608 pixels, so an atlas 8192
// wide may be only 1024 high.
constexpr std::uint64_t kMaxAtlasBytes = 33554432;
constexpr unsigned char kColourGrey = 0;
constexpr unsigned char kColourPalette = 3;
constexpr unsigned char kColourRgba = 6;

constexpr std::string_view kClipCountInvalid = "动效图集数量无效";
constexpr std::string_view kSceneIdInvalid = "原素材动效标识无效";
constexpr std::string_view kSceneInvalid = "原素材动效场景无效或超出预算";
constexpr std::string_view kAtlasParametersInvalid = "动效图集参数无效";
constexpr std::string_view kFrameCountInvalid = "动效帧数无效";
constexpr std::string_view kDurationInvalid = "动效帧时长无效";
constexpr std::string_view kSharedCountInvalid = "动效共享图集帧数无效";
constexpr std::string_view kSharedIndexInvalid = "动效共享图集索引无效";
constexpr std::string_view kAtlasOverBudget = "动效图集超过解码预算";
constexpr std::string_view kDeltaWithMask = "差分图集必须包含完整 RGBA 通道";
constexpr std::string_view kMaskOverBudget = "动效图集及透明通道超过解码预算";
constexpr std::string_view kAtlasMissing = "动效图集缺失";
constexpr std::string_view kAtlasUnreadable = "动效图集不可读取";
constexpr std::string_view kAtlasMismatch = "动效图集格式或尺寸不匹配";
constexpr std::string_view kMaskInvalid = "动效透明通道资源无效";
constexpr std::string_view kMaskUnreadable = "动效透明通道不可读取";
constexpr std::string_view kMaskMismatch = "动效透明通道格式或尺寸不匹配";

// Returns false in every case, so a check can report and leave in one statement. The message is
// copied; a null error just drops it.
bool fail(std::string* error, std::string_view message) {
    if (error) {
        *error = message;
    }
    return false;
}

// PNG stores the highest byte first: 00 00 02 00 gives 512. The cast to unsigned char stops a byte
// of 0x80 or more from being sign-extended over the bits already read. bytes must reach to at + 4,
// as indexing is unchecked.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Overwrites four bytes in place, lowest first: 300 becomes 2C 01 00 00. The string must already
// be long enough, since indexing does not extend it.
void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Takes the scene from the compile_scene port and sets no frame sizes or durations. The port's own
// message is preferred to the general one.
bool compile_scene_clip(const json& object, std::string id, const ResourcePorts& ports,
                        Definition& definition, std::string* error) {
    if (!valid_id(id) || definition.clips.contains(id)) {
        return fail(error, kSceneIdInvalid);
    }
    if (!ports.compile_scene) {
        return fail(error, kSceneInvalid);
    }
    std::string message;
    SceneClip compiled = ports.compile_scene(object, &message);
    if (!compiled.scene) {
        return fail(error, message.empty() ? kSceneInvalid : std::string_view(message));
    }
    Clip clip;
    clip.scene_state = Values::text(object, "sceneState");
    // Built from digests and state, not from the id, so clips with the same content and state
    // share a key.
    clip.media_key = std::string(kSceneMediaPrefix) + Values::text(object, "sha256") +
                     Values::text(object, "mediaSha256") + clip.scene_state;
    // A negative peak would wrap to a huge unsigned number, hence the floor of 0. It has to be
    // read before the scene is moved out below.
    clip.decoded_bytes =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, compiled.scene->peak_pixel_bytes));
    clip.scene = std::move(compiled.scene);
    clip.resource = std::move(compiled.resource);
    definition.clips.emplace(std::move(id), std::move(clip));
    return true;
}

// Works from members and decoding budget to resource heads and finally the digest, so a bad
// descriptor is refused before a resource is requested. Shared frames, palette colour and masks
// need version 2, delta atlases version 3.
bool compile_atlas_clip(double version, const json& object, std::string id,
                        const ResourcePorts& ports, Definition& definition, std::string* error) {
    const std::string format = Values::text(object, "format");
    // Below version 3 the delta format leaves this false and then fails the format check as an
    // unknown format.
    const bool delta = version >= 3 && format == kFormatDelta;
    const auto resource_id = whole(object, "resourceId", 1, kMaxResourceId);
    const auto frame_width = whole(object, "frameWidth", 1, kMaxFrameSide);
    const auto frame_height = whole(object, "frameHeight", 1, kMaxFrameSide);
    const auto columns = whole(object, "columns", 1, kMaxColumns);
    // Zero is a valid value here; the check below tests whether the optional holds a number, not
    // the number itself.
    const auto loops = whole(object, "loops", 0, kMaxLoops);
    if ((!delta && format != kFormatAtlas) || !valid_id(id) || definition.clips.contains(id) ||
        !resource_id || !frame_width || !frame_height || !columns || !loops) {
        return fail(error, kAtlasParametersInvalid);
    }
    Clip clip;
    clip.frame_width = *frame_width;
    clip.frame_height = *frame_height;
    clip.columns = *columns;
    clip.loops = *loops;

    const json& durations = array_view(object, "durationsMs");
    if (durations.empty() || durations.size() > kMaxDurations) {
        return fail(error, kFrameCountInvalid);
    }
    for (const auto& element : durations) {
        const auto duration = whole(element, kMinDurationMs, kMaxDurationMs);
        if (!duration) {
            return fail(error, kDurationInvalid);
        }
        clip.durations_ms.push_back(*duration);
        // At most 128 * 10000 = 1280000 ms, well within 32 bits.
        clip.total_ms += *duration;
    }

    clip.atlas_frame_count = static_cast<std::int32_t>(clip.durations_ms.size());
    // Either member switches to shared frames, and then both are needed, with one index per
    // duration. Durations [100, 100, 100] with indices [0, 1, 0] and a count of 2 show the first
    // atlas frame twice.
    if (present(object, "frameIndices") || present(object, "atlasFrameCount")) {
        const auto count = whole(object, "atlasFrameCount", 1, kMaxAtlasFrames);
        const json& indices = array_view(object, "frameIndices");
        if (version < 2 || !count || indices.size() != clip.durations_ms.size()) {
            return fail(error, kSharedCountInvalid);
        }
        for (const auto& element : indices) {
            // The count is at least 1, so the upper bound is never negative.
            const auto index = whole(element, 0, *count - 1);
            if (!index) {
                return fail(error, kSharedIndexInvalid);
            }
            clip.frame_indices.push_back(*index);
        }
        clip.atlas_frame_count = *count;
    }

    const std::uint64_t width =
        static_cast<std::uint64_t>(clip.columns) * static_cast<std::uint64_t>(clip.frame_width);
    // Rounds up so that a partly filled last row counts: 10 frames in 4 columns give (10 + 3) / 4
    // = 3 rows.
    const std::uint64_t rows =
        (static_cast<std::uint64_t>(clip.atlas_frame_count) + clip.columns - 1) / clip.columns;
    const std::uint64_t height = rows * static_cast<std::uint64_t>(clip.frame_height);
    if (width > kMaxAtlasSide || height > kMaxAtlasSide || width * height * 4 > kMaxAtlasBytes) {
        return fail(error, kAtlasOverBudget);
    }
    // One of the two members is enough to ask for a mask, so an incomplete pair is refused further
    // down instead of being ignored.
    const bool masked = present(object, "alphaResourceId") || present(object, "alphaSha256");
    if (delta && masked) {
        return fail(error, kDeltaWithMask);
    }
    // The mask adds one byte per pixel and needs a second budget check: 4096 by 2048 pixels take
    // exactly 33554432 bytes without a mask, but 41943040 with one.
    clip.decoded_bytes = (masked ? 5 : 4) * width * height;
    if (clip.decoded_bytes > kMaxAtlasBytes) {
        return fail(error, kMaskOverBudget);
    }

    if (!ports.resource_head) {
        return fail(error, kAtlasUnreadable);
    }
    const ResourceHead atlas = ports.resource_head(*resource_id);
    if (atlas.status == ResourceHead::kMissing) {
        return fail(error, kAtlasMissing);
    }
    if (atlas.status != ResourceHead::kOk) {
        return fail(error, kAtlasUnreadable);
    }

    const std::string digest_bytes = decode_hex(Values::text(object, "sha256"));
    std::string expected = atlas_header();
    // A delta atlas states its geometry in bytes 16 to 31 of the header, tying the resource to
    // this descriptor; the bytes behind keep their 0xFF. Both magics are 16 bytes long, so the
    // replacement does not shift anything.
    if (delta) {
        expected.replace(0, kDeltaMagic.size(), kDeltaMagic);
        put_little_endian(expected, 16, static_cast<std::uint32_t>(clip.frame_width));
        put_little_endian(expected, 20, static_cast<std::uint32_t>(clip.frame_height));
        put_little_endian(expected, 24, static_cast<std::uint32_t>(clip.columns));
        put_little_endian(expected, 28, static_cast<std::uint32_t>(clip.atlas_frame_count));
    }
    // An incomplete head must not be indexed at 25. It reads as grey, which is not allowed for an
    // atlas, and so ends as a mismatch.
    const unsigned char colour = atlas.png_head.size() == kPngHeadBytes
                                     ? static_cast<unsigned char>(atlas.png_head[25])
                                     : kColourGrey;
    const bool colour_allowed =
        colour == kColourRgba || (colour == kColourPalette && version >= 2 && !delta);
    // The head check accepts any colour type because colour_allowed has already decided on it. A
    // digest that does not decode to 32 bytes fails here as well.
    if (digest_bytes.size() != kDigestBytes || atlas.header != expected ||
        !png_head_matches(atlas.png_head, static_cast<std::uint32_t>(width),
                          static_cast<std::uint32_t>(height), true) ||
        !colour_allowed) {
        return fail(error, kAtlasMismatch);
    }

    AtlasRecord record{atlas.key, digest_bytes, {}, {}, atlas.header};
    if (masked) {
        const auto alpha_id = whole(object, "alphaResourceId", 1, kMaxResourceId);
        if (version < 2 || !alpha_id) {
            return fail(error, kMaskInvalid);
        }
        const ResourceHead mask = ports.resource_head(*alpha_id);
        if (mask.status == ResourceHead::kMissing) {
            return fail(error, kMaskInvalid);
        }
        // The mask carries the plain atlas header. Delta atlases, which use another, were already
        // refused together with a mask.
        if (mask.status != ResourceHead::kOk || mask.header != atlas_header()) {
            return fail(error, kMaskUnreadable);
        }
        record.alpha_key = mask.key;
        record.alpha_sha256 = decode_hex(Values::text(object, "alphaSha256"));
        // The mask must have the same pixel size as the atlas and be 8-bit grey, which the last
        // argument false demands.
        if (record.alpha_sha256.size() != kDigestBytes ||
            !png_head_matches(mask.png_head, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height), false)) {
            return fail(error, kMaskMismatch);
        }
    }

    if (!ports.sha256_hex) {
        return fail(error, kAtlasUnreadable);
    }
    // Covers the resource key, both content digests and the header, so a change in one of them
    // leads to another media key. Without a mask its digest is simply empty.
    const std::string digest =
        ports.sha256_hex(record.key + record.sha256 + record.alpha_sha256 + record.header);
    if (digest.empty()) {
        return fail(error, kAtlasUnreadable);
    }
    // Optional port, called only after the checks have passed, so a refused clip's atlas is not
    // admitted.
    if (ports.admit_atlas) {
        clip.resource = ports.admit_atlas(digest, record);
    }
    clip.media_key = std::string(kAtlasMediaPrefix) + digest;
    definition.clips.emplace(std::move(id), std::move(clip));
    return true;
}

}  // namespace

// 128 bytes: the magic, then 0xFF from byte 16 on. Since callers compare the whole header, a stray
// byte in the filler is a mismatch too.
std::string atlas_header() {
    std::string header(kHeaderBytes, '\xFF');
    header.replace(0, kAtlasMagic.size(), kAtlasMagic);
    return header;
}

// Offsets within the head: chunk type at 12, width at 16, height at 20, bit depth at 24, colour
// type at 25. The length test has to stay first, as the reads after it rely on the short circuit.
// The chunk length at 8 is not compared.
bool png_head_matches(std::string_view head, std::uint32_t width, std::uint32_t height,
                      bool any_colour) {
    return head.size() == kPngHeadBytes && head.substr(0, kPngSignature.size()) == kPngSignature &&
           head.substr(12, 4) == "IHDR" && big_endian(head, 16) == width &&
           big_endian(head, 20) == height && static_cast<unsigned char>(head[24]) == 8 &&
           (any_colour || static_cast<unsigned char>(head[25]) == kColourGrey);
}

// Pairs digits from the end, so with an odd count the first digit stands alone: "abc" gives 0A BC.
// Characters that are not hex digits are skipped, so "12-34" gives 12 34. No error is reported;
// the callers here check the length of the result.
std::string decode_hex(std::string_view text) {
    std::string bytes;
    int low = -1;
    for (auto at = text.rbegin(); at != text.rend(); ++at) {
        const int digit = Asr::JsonValues::hex_digit_value(*at);
        if (digit < 0) {
            continue;
        }
        if (low < 0) {
            low = digit;
        } else {
            bytes.push_back(static_cast<char>((digit << 4) | low));
            low = -1;
        }
    }
    if (low >= 0) {
        bytes.push_back(static_cast<char>(low));
    }
    // The bytes were collected last to first.
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

bool compile_clips(double version, const json& root, const ResourcePorts& ports,
                   Definition& definition, std::string* error) {
    const json& clips = array_view(root, "clips");
    // A missing or mistyped "clips" reads as an empty array and gets the same message as too many
    // clips.
    if (clips.empty() || clips.size() > (version == 1 ? kMaxClipsV1 : kMaxClips)) {
        return fail(error, kClipCountInvalid);
    }
    for (const auto& element : clips) {
        // An element that is no object reads as an empty one and is then refused for its missing
        // format.
        const json& object = as_object(element);
        std::string id = Values::text(object, "id");
        // Scenes are recognised in version 4 alone; in other versions the atlas compiler gets the
        // element and refuses its format.
        const bool scene = version == 4 && Values::text(object, "format") == kFormatScene;
        const bool ok =
            scene ? compile_scene_clip(object, std::move(id), ports, definition, error)
                  : compile_atlas_clip(version, object, std::move(id), ports, definition, error);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace Tesselink::Motion
