/*
 * Prepares what a skin's motion needs before painting: compiled clips, decoded atlases, composed
 * scene media and optional adventure content. The compiler does not read the archive itself but
 * calls back through ports into a working object, which finds resources, verifies digests, decodes
 * atlases and charges the admission. Resource heads must be read before an atlas can be admitted,
 * because that step records the bytes the atlas is later looked up in. Leases that belong to the
 * result are stored in it, while those for temporary work end with the call. A failure gives null
 * and one error text, and standard exceptions are turned into the same form.
 */
#include "motion/prepared_motion_resources.h"

#include <cstring>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "adventure/content.h"
#include "common/sha256.h"
#include "motion/core/motion_compile.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_json.h"
#include "skin/archive.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kDescriptorUnavailable = "motion descriptor unavailable or oversized";
constexpr std::string_view kConstructionBudget = "motion compilation construction budget exceeded";
constexpr std::string_view kMetadataBudget = "motion metadata budget exceeded";
constexpr std::string_view kUnsupportedVersion = "native motion supports descriptor versions 1–4";
constexpr std::string_view kResourceNotPrepared = "motion resource was not prepared";
constexpr std::string_view kCaptureBudget = "scene media capture budget exceeded";
constexpr std::string_view kAtlasDigestMismatch = "motion atlas actual digest mismatch";
constexpr std::string_view kAlphaDigestMismatch = "motion alpha actual digest mismatch";
constexpr std::string_view kAtlasDecodeFailed = "motion atlas decode failed or exceeded budget";
constexpr std::string_view kSceneResourceMissing = "scene archive resource missing";
constexpr std::string_view kSceneMetadataBudget = "scene metadata budget exceeded";

constexpr std::uint64_t kMaxDescriptorBytes = 524'288;
constexpr std::uint64_t kMaxAdventureBytes = 524'288;
constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kPngHeadBytes = 26;
constexpr std::uint64_t kMaxAtlasBytes = 33'554'432;  // after the header
constexpr std::uint64_t kAtlasDecodeCap = 33'554'432;
constexpr std::uint64_t kMaxScenePayload = 33'554'432;
constexpr std::uint64_t kMaxMediaPayload = 2'097'152;
constexpr std::uint64_t kMaxMetadataBytes = 134'217'728;
// The explicit length keeps the final zero byte. Without it the view would stop at 15 characters
// and could not equal the 16 header bytes it is compared with.
constexpr std::string_view kDeltaMagic("TesselinkDelta1\0", 16);

// Used for the length field of scene containers. The caller must make sure that four bytes exist
// at `at`.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

// The atlas layout fields use the opposite byte order: 01 00 00 00 is 1 here and 16,777,216 in
// read_be32.
std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24;
}

// The range is tested before narrowing to 16 bits, where 65537 would otherwise turn into resource
// 1.
const Skin::ResourceIndexEntry* find_entry(const Skin::Archive& archive, std::int64_t id) {
    if (id < 0 || id > 0xFFFF) return nullptr;
    return Skin::find_resource(archive, static_cast<std::uint16_t>(id));
}

// A whole number in 1 … 999.
std::optional<int> archive_id(const nlohmann::json& value) {
    // An unsigned value is judged in its own type, since a very large one does not survive the
    // conversion to a signed 64-bit number.
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const std::int64_t id = value.get<std::int64_t>();
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > 999) return std::nullopt;
        if (id >= 1 && id <= 999) return static_cast<int>(id);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double id = value.get<double>();
        // 12.0 is accepted and 12.5 is not. The range comes first so that the cast to int is
        // defined; NaN fails these comparisons too.
        if (id >= 1 && id <= 999 && id == static_cast<double>(static_cast<int>(id))) {
            return static_cast<int>(id);
        }
    }
    return std::nullopt;
}

// Compares as a double, so 2 and 2.0 both count, while 2.5, "2" and true do not.
bool supported_version(const nlohmann::json& root) {
    if (!root.is_object()) return false;
    const auto version = root.find("version");
    if (version == root.end() || !version->is_number()) return false;
    const double number = version->get<double>();
    return number == 1 || number == 2 || number == 3 || number == 4;
}

// Nothing worth keeping: null, or an empty object or array.
bool empty_document(const nlohmann::json& value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// The working state of one prepare call; its ports run on the calling thread only.
struct Preparation {
    // Keeps references to the archive and to the result being filled, so both must outlive this
    // object; the digest is copied.
    Preparation(const Skin::Archive& source, std::string_view skin_digest,
                std::shared_ptr<Skin::ResourceAdmission> budget, PreparedMotionResources& made)
        : archive(source), digest(skin_digest), admission(std::move(budget)), resources(made) {}

    const Skin::Archive& archive;
    std::string digest;
    std::shared_ptr<Skin::ResourceAdmission> admission;
    PreparedMotionResources& resources;

    // Filled by resource_head and read by verified_image. The views own nothing and rely on the
    // archive staying alive during the call.
    std::map<std::string, std::string_view> resource_bytes;  // by resource key
    std::map<std::string, std::shared_ptr<const Motion::ResourceLease>> atlas_cache;
    // Resources already charged, so that reading one again costs nothing more.
    std::set<int> admitted_scene_ids;
    // Whole sizes of the admitted media resources, each counted once; build reserves this amount
    // before it captures media.
    std::uint64_t scene_media_bytes = 0;
    // The ports return only null on refusal, so the reason waits here until build finds a clip
    // without a resource.
    std::string port_error;
    bool scene_refused = false;  // the latest scene_resource refusal was for budget or size

    // Digest and variant are part of the key, so the same id in another skin or variant has a
    // different one. With digest d, variant v and id 7 it is "velskin/d/v/resource_7.data".
    std::string resource_key(int id) const {
        return "velskin/" + digest + "/" + archive.variant + "/resource_" + std::to_string(id) +
               ".data";
    }

    Motion::ResourceHead resource_head(int id) {
        Motion::ResourceHead head;
        const Skin::ResourceIndexEntry* entry = find_entry(archive, id);
        if (entry == nullptr) {
            head.status = Motion::ResourceHead::kMissing;
            return head;
        }
        const std::string_view bytes = entry->data;
        // At least 154 bytes are needed: 128 of header and 26 of the image. The subtraction runs
        // only once that holds, so it cannot wrap.
        if (bytes.size() < kHeaderBytes + kPngHeadBytes ||
            bytes.size() - kHeaderBytes > kMaxAtlasBytes) {
            head.status = Motion::ResourceHead::kUnreadable;
            return head;
        }
        head.status = Motion::ResourceHead::kOk;
        head.key = resource_key(id);
        head.header = std::string(bytes.substr(0, kHeaderBytes));
        head.png_head = std::string(bytes.substr(kHeaderBytes, kPngHeadBytes));
        // Without this entry verified_image would find nothing under the key. Asking for the same
        // id again leaves the map as it is.
        resource_bytes.emplace(head.key, bytes);
        return head;
    }

    // The bytes after the header of the resource under `key`, when their SHA-256
    // is `digest`.
    std::optional<std::string_view> verified_image(const std::string& key,
                                                   const std::string& expected) const {
        // Knows only keys that resource_head has handed out; any other key counts as a failed
        // check.
        const auto found = resource_bytes.find(key);
        if (found == resource_bytes.end() || found->second.size() < kHeaderBytes) {
            return std::nullopt;
        }
        const std::string_view image = found->second.substr(kHeaderBytes);
        // Compares raw 32-byte digests, not hex text. The header is outside the hash, so it covers
        // the image alone.
        if (motion_sha256_digest(image) != expected) return std::nullopt;
        return image;
    }

    std::shared_ptr<const Motion::ResourceLease> admit_atlas(const std::string& identity,
                                                             const Motion::AtlasRecord& record) {
        // Clips with the same atlas identity share one decode and one lease. A failed attempt is
        // not stored and would be tried again.
        if (const auto cached = atlas_cache.find(identity); cached != atlas_cache.end()) {
            return cached->second;
        }
        const auto atlas = verified_image(record.key, record.sha256);
        if (!atlas) {
            port_error = kAtlasDigestMismatch;
            return nullptr;
        }
        std::string_view alpha;
        // No alpha key means no separate mask, and the decoder gets an empty view. A mask that is
        // named must pass its own digest check.
        if (!record.alpha_key.empty()) {
            const auto mask = verified_image(record.alpha_key, record.alpha_sha256);
            if (!mask) {
                port_error = kAlphaDigestMismatch;
                return nullptr;
            }
            alpha = *mask;
        }
        std::optional<MotionAtlasLayout> layout;
        // The layout needs 32 header bytes: the 16 of the magic, then four little-endian numbers
        // at 16, 20, 24 and 28. Without the magic the decoder is given no layout.
        if (record.header.size() >= 32 &&
            std::string_view(record.header).substr(0, 16) == kDeltaMagic) {
            layout = MotionAtlasLayout{read_le32(record.header, 16), read_le32(record.header, 20),
                                       read_le32(record.header, 24), read_le32(record.header, 28)};
        }
        auto bitmaps = decode_motion_bitmaps(*atlas, alpha, kAtlasDecodeCap, admission, layout);
        if (!bitmaps) {
            port_error = kAtlasDecodeFailed;
            return nullptr;
        }
        // The lease takes its share of the bitmaps first, because the next statement moves the
        // pointer into the result.
        auto lease = std::make_shared<const AtlasLease>(bitmaps);
        // find_bitmaps looks atlases up by this prefixed URL, so both sides must build it in the
        // same way.
        resources.atlas_bitmaps.emplace(std::string(kAtlasUrlPrefix) + identity,
                                        std::move(bitmaps));
        atlas_cache.emplace(identity, lease);
        return lease;
    }

    Scene::ResourceBytes scene_resource(int id) {
        const Skin::ResourceIndexEntry* entry = find_entry(archive, id);
        // Refused here without setting scene_refused, so compile_scene reports the resource as
        // missing rather than over budget.
        if (entry == nullptr || entry->kind != 0 || !archive.payload ||
            entry->data.size() <= Scene::kContainerPrefixSize - 1) {
            return {};
        }
        const std::string_view bytes = entry->data;
        // Points into the archive without copying and carries the payload along; compile_scene
        // tells success from refusal by that owner.
        Scene::ResourceBytes view{archive.payload, bytes.size(),
                                  reinterpret_cast<const unsigned char*>(bytes.data())};
        if (admitted_scene_ids.contains(id)) return view;
        const bool media = bytes.substr(0, Scene::kMediaMagic.size()) == Scene::kMediaMagic;
        const std::uint64_t length = read_be32(bytes, kHeaderBytes);
        // Based on the length declared in the container: 1,000 bytes are charged as (1,000 + 256)
        // × 16 = 20,096. A 32-bit length cannot overflow this in 64 bits.
        const std::uint64_t charge = (length + 256) * 16;
        AdmissionLease lease;
        // Media may declare up to 2 MiB and scenes up to 32 MiB, and the running metadata total,
        // which already includes the descriptor, may reach 128 MiB. The admission is asked only
        // when these limits hold.
        const bool fits = length <= (media ? kMaxMediaPayload : kMaxScenePayload) &&
                          resources.metadata_bytes + charge <= kMaxMetadataBytes;
        if (fits && admission) lease = admission->reserve(charge);
        if (!fits || (admission && !lease)) {
            scene_refused = true;
            return {};
        }
        // Kept in the result, so the charge lasts as long as the compiled scene data can be used.
        if (lease) resources.scene_leases.push_back(std::move(lease));
        resources.metadata_bytes += charge;
        if (media) scene_media_bytes += bytes.size();
        // Recorded only after every charge has succeeded, so a refused id is tested afresh on the
        // next request.
        admitted_scene_ids.insert(id);
        return view;
    }

    // Requests both resources before compiling, so that a missing one and an exhausted budget get
    // different messages. It also charges them, and the compiler's own reads of the same ids then
    // come free.
    Motion::SceneClip compile_scene(const nlohmann::json& clip, std::string* error) {
        // Cleared for each clip, or a refusal from an earlier one would give the wrong message.
        scene_refused = false;
        bool found = clip.is_object();
        for (const char* member : {"resourceId", "mediaResourceId"}) {
            if (!found) break;
            const auto value = clip.find(member);
            const auto id = value == clip.end() ? std::nullopt : archive_id(*value);
            // A member that is absent, or is not a whole number in 1 … 999, counts as missing, and
            // the second member is then not looked at.
            found = id && scene_resource(*id).owner != nullptr;
        }
        if (!found) {
            if (error != nullptr)
                *error = scene_refused ? kSceneMetadataBudget : kSceneResourceMissing;
            return {};
        }
        // Reads through scene_resource, so any further id the compiler asks for is checked and
        // charged as well.
        const Scene::ResourceReader reader = [this](int id) { return scene_resource(id); };
        const Scene::Sha256Port sha256 = [](std::string_view bytes) {
            return motion_sha256(bytes);
        };
        Motion::SceneClip compiled;
        compiled.scene = Scene::compile_from_archive(clip, digest + "/" + archive.variant, reader,
                                                     sha256, error);
        if (compiled.scene) compiled.resource = compiled.scene->media;
        return compiled;
    }

    // The callbacks hold `this`, so they must not be called after the Preparation is gone.
    Motion::ResourcePorts ports() {
        Motion::ResourcePorts made;
        made.resource_head = [this](int id) { return resource_head(id); };
        made.compile_scene = [this](const nlohmann::json& clip, std::string* error) {
            return compile_scene(clip, error);
        };
        made.sha256_hex = [](const std::string& bytes) { return motion_sha256(bytes); };
        made.admit_atlas = [this](const std::string& identity, const Motion::AtlasRecord& record) {
            return admit_atlas(identity, record);
        };
        return made;
    }

    // Adventure content is optional: each refusal here simply returns, and the preparation goes on
    // without it. Must run after compilation, which supplies the reference with the resource id
    // and the expected hash.
    void admit_adventure() {
        const auto& reference = resources.compiled->adventure;
        if (!reference) return;
        const Skin::ResourceIndexEntry* entry = find_entry(archive, reference->resource_id);
        if (entry == nullptr || entry->kind != 0 || entry->data.size() > kMaxAdventureBytes) return;
        if (motion_sha256(entry->data) != reference->sha256) return;
        const std::uint64_t charge = (std::uint64_t{entry->data.size()} + 256) * 16;
        AdmissionLease lease;
        // Reserved before parsing, so the parsed tree is covered from the start. If the content
        // turns out empty, the local lease ends with this function and metadata_bytes stays as it
        // was.
        if (admission) {
            lease = admission->reserve(charge);
            if (!lease) return;
        }
        nlohmann::json content = Adventure::parse_content(entry->data);
        if (empty_document(content)) return;
        resources.adventure_content = std::move(content);
        resources.adventure_lease = std::move(lease);
        resources.metadata_bytes += charge;
    }
};

// Returns false so that build can report and leave in one statement; a caller that passed no error
// string is allowed.
bool fail(std::string* error, std::string_view text) {
    if (error != nullptr) *error = text;
    return false;
}

// Steps of prepare after the construction lease; false with *error written.
bool build(Preparation& work, const Skin::ResourceIndexEntry& descriptor, std::string* error) {
    PreparedMotionResources& resources = work.resources;
    // Sets the total that scene_resource and admit_adventure later add to, so it must come before
    // compilation. A descriptor of 10,000 bytes counts as (10,000 + 128) × 32 = 324,096.
    resources.metadata_bytes = (std::uint64_t{descriptor.data.size()} + 128) * 32;
    if (work.admission) {
        resources.metadata_lease = work.admission->reserve(resources.metadata_bytes);
        if (!resources.metadata_lease) return fail(error, kMetadataBudget);
    }
    const nlohmann::json root = Scene::parse(descriptor.data);
    // Tested before compiling, so the ports are not called for a descriptor of an unsupported
    // version.
    if (!supported_version(root)) return fail(error, kUnsupportedVersion);

    std::string compile_error;
    resources.compiled = Motion::compile(root, work.ports(), &compile_error);
    if (!resources.compiled) return fail(error, compile_error);

    work.admit_adventure();

    std::vector<std::shared_ptr<const Scene::Definition>> scenes;
    // A clip has to end up with a scene or a resource. One with neither fails the whole
    // preparation, with the port's reason when there is one.
    for (const auto& [id, clip] : resources.compiled->clips) {
        if (clip.scene) {
            scenes.push_back(clip.scene);
        } else if (!clip.resource) {
            return fail(error, work.port_error.empty() ? kResourceNotPrepared : work.port_error);
        }
    }
    // The adventure gets the first scene in the order of the compiled clips, and none when the
    // content was not admitted.
    if (resources.adventure_content && !scenes.empty()) resources.adventure_scene = scenes.front();
    // A skin with atlases alone is finished here, and scene_media stays null.
    if (scenes.empty()) return true;

    // Covers the captured media only while this function runs, through both capture and decoding;
    // the composed frames take their own leases.
    AdmissionLease capture_lease;
    if (work.admission) {
        capture_lease = work.admission->reserve(work.scene_media_bytes);
        if (!capture_lease) return fail(error, kCaptureBudget);
    }
    std::string capture_error;
    const std::vector<Scene::CapturedMedia> entries = Scene::capture_media(scenes, &capture_error);
    // The error text is the sign of failure here, since an empty list of entries is a valid
    // result.
    if (!capture_error.empty()) return fail(error, capture_error);
    std::string decode_error;
    resources.scene_media = decode_scene_media(entries, work.admission, &decode_error);
    if (!resources.scene_media) return fail(error, decode_error);
    return true;
}

}  // namespace

// merge leaves out addresses already present, so a pixel buffer used in several places is counted
// once.
std::map<const void*, std::uint64_t> PreparedMotionResources::referenced_resources() const {
    std::map<const void*, std::uint64_t> blocks;
    for (const auto& [url, bitmaps] : atlas_bitmaps) {
        if (bitmaps) blocks.merge(bitmaps->pixel_buffers());
    }
    if (scene_media) blocks.merge(scene_media->buffer_charges());
    return blocks;
}

// Null for an unknown URL, which the painting code turns into a layer that was claimed but not
// painted.
std::shared_ptr<NativeBitmaps> PreparedMotionResources::find_bitmaps(std::string_view url) const {
    const auto found = atlas_bitmaps.find(std::string(url));
    return found == atlas_bitmaps.end() ? nullptr : found->second;
}

std::shared_ptr<const PreparedMotionResources> prepare_motion_resources(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error) {
    try {
        const Skin::ResourceIndexEntry* descriptor = find_entry(archive, archive.motion_resource);
        // Checked before anything is reserved or parsed, because the size also sets the two
        // charges that follow.
        if (descriptor == nullptr || descriptor->data.empty() ||
            descriptor->data.size() > kMaxDescriptorBytes) {
            fail(error, kDescriptorUnavailable);
            return nullptr;
        }
        // Pays for the temporary work of compiling and ends when this function returns, on success
        // or failure. A 10,000-byte descriptor reserves (10,000 + 64) × 64 = 644,096 bytes.
        AdmissionLease construction;
        if (admission) {
            construction = admission->reserve((std::uint64_t{descriptor->data.size()} + 64) * 64);
            if (!construction) {
                fail(error, kConstructionBudget);
                return nullptr;
            }
        }
        // Created before the working object, which refers to it and is destroyed first. If build
        // fails, the half-filled result goes away together with the leases stored in it.
        auto resources = std::make_shared<PreparedMotionResources>();
        Preparation work(archive, skin_digest, admission, *resources);
        if (!build(work, *descriptor, error)) return nullptr;
        return resources;
    } catch (const std::exception& e) {
        // The hash functions below report failure by throwing; the exception's text becomes the
        // error, like any other refusal.
        fail(error, e.what());
        return nullptr;
    }
}

// Only converts the result to the resource type that the preparation callback returns.
std::shared_ptr<const NativeSkinMotionResources> prepare(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error) {
    return prepare_motion_resources(archive, skin_digest, admission, error);
}

// The returned callable captures nothing, so it can be kept and called for any number of archives;
// each call builds its own working state.
NativeSkinMotionPreparation skin_motion_preparation() {
    return [](const Skin::Archive& archive, std::string_view skin_digest,
              const std::shared_ptr<Skin::ResourceAdmission>& admission,
              std::string* error) { return prepare(archive, skin_digest, admission, error); };
}

std::string motion_sha256(std::string_view bytes) {
    std::string digest = sha256_hex(bytes);
    // A hash of the wrong length is thrown as an error, so it cannot take part in a comparison or
    // become part of a key.
    if (digest.size() != 64) throw std::runtime_error(std::string(kMotionSha256Unavailable));
    return digest;
}

// The raw form of the hash, 32 bytes, which verified_image compares with atlas records;
// motion_sha256 gives 64 hex characters instead, so the two must not be mixed.
std::string motion_sha256_digest(std::string_view bytes) {
    std::string digest = sha256_raw(bytes);
    if (digest.size() != 32) throw std::runtime_error(std::string(kMotionSha256Unavailable));
    return digest;
}

}  // namespace Tesselink::Linux
