/*
 * Compiles a scene from an archive or a directory through one shared path. Each entry point fills
 * a SceneSource with a cache key and two callbacks; compile tries the definition cache first and
 * runs the callbacks only on a miss: scene bytes, decoding, head check, media bank, definition,
 * store. Banks have a cache of their own, so different scenes can share a container. The cache
 * mutex is taken separately for each lookup or registration and is not held while a scene is
 * decoded.
 */
#include "motion/scene/scene_compile.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "motion/scene/resource_files.h"
#include "motion/scene/scene_cache.h"
#include "motion/scene/scene_compiler.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {
namespace {

constexpr std::uint64_t kMinSceneFileBytes = 1;

std::string decimal_member(const nlohmann::json& reference, std::string_view name) {
    return std::to_string(json_whole_int(json_member(reference, name)));
}

// Joins everything that decides the compiled content. The NUL separators keep resource 1 with
// media 23 apart from resource 12 with media 3. "sceneState" is left out on purpose of sharing:
// references that differ only in state reach the same Definition, and look_up_definition checks
// the state.
std::string definition_key(const std::string& scene_key, const nlohmann::json& reference) {
    std::string key = scene_key;
    for (const auto& part :
         {decimal_member(reference, "resourceId"), decimal_member(reference, "mediaResourceId"),
          json_string(json_member(reference, "sha256"), ""),
          json_string(json_member(reference, "mediaSha256"), "")}) {
        key.push_back('\0');
        key += part;
    }
    return key;
}

// What the definition cache says about a key.
struct CacheAnswer {
    // True with a null scene means the definition is cached but lacks the wanted state. Compiling
    // again would give the same document, so compile fails at once.
    bool found = false;                       // a live entry exists
    std::shared_ptr<const Definition> scene;  // it, when it has the reference's state
};

CacheAnswer look_up_definition(const std::string& key, const nlohmann::json& reference) {
    auto& caches = scene_caches();
    std::lock_guard lock(caches.mutex);
    const auto found = caches.definitions.find(key);
    if (found == caches.definitions.end()) return {};
    // An entry whose scene has died counts as a miss, and store_definition later replaces it.
    auto scene = found->second.lock();
    if (!scene) return {};
    const auto& states = json_object(json_member(scene->document, "states"));
    if (!states.contains(json_string(json_member(reference, "sceneState"), ""))) {
        return {true, nullptr};
    }
    return {true, std::move(scene)};
}

// Expired entries are swept on each store, which keeps the map from growing with dead keys. When
// two threads compile the same key, the later store wins and the earlier scene stays valid for its
// holders.
void store_definition(const std::string& key, const std::shared_ptr<const Definition>& scene) {
    auto& caches = scene_caches();
    std::lock_guard lock(caches.mutex);
    std::erase_if(caches.definitions, [](const auto& entry) { return entry.second.expired(); });
    caches.definitions[key] = scene;
}

// The 32 digest bytes of "mediaSha256", when the media members are usable.
std::optional<std::string> media_digest(const nlohmann::json& reference) {
    std::string digest = hex_bytes(json_string(json_member(reference, "mediaSha256"), ""));
    if (digest.size() != 32) return std::nullopt;
    // Callers convert the number with json_whole_int after this check, so they can rely on 1 to
    // 999.
    if (!json_int_in_range(json_member(reference, "mediaResourceId"), kFirstResource,
                           kLastResource)) {
        return std::nullopt;
    }
    return digest;
}

// The caller guarantees four bytes from `at`. Bytes 00 00 01 02 give 258.
std::uint32_t be32_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Finds or opens the bank of a container held by an archive. The lock is dropped while the reader
// and the hash run, so the cache is asked twice: first to save that work, then again before
// registering.
std::shared_ptr<const Bank> archive_bank(const nlohmann::json& reference, std::string_view identity,
                                         const ResourceReader& reader, const Sha256Port& sha256) {
    const auto digest = media_digest(reference);
    if (!digest) return nullptr;
    const auto media_id = json_whole_int(json_member(reference, "mediaResourceId"));
    // The identity is part of the key, so equal containers in two archives get separate banks.
    const std::string key =
        sha256(std::string(identity) + "/" + std::to_string(media_id) + *digest);
    auto& caches = scene_caches();
    {
        std::lock_guard lock(caches.mutex);
        if (auto bank = find_bank_locked(key)) return bank;
    }
    if (!reader) return nullptr;
    const ResourceBytes record = reader(media_id);
    // The minimum of 133 bytes also guarantees that the 132-byte prefix can be read and that the
    // subtraction below does not wrap.
    if (!record.owner || record.size < kMinMediaContainerBytes ||
        record.size > kMaxMediaContainerBytes || record.data == nullptr) {
        return nullptr;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(record.data),
                                 static_cast<std::size_t>(record.size));
    if (!container_header_matches(bytes, kMediaMagic)) return nullptr;
    // Both sides are compared as decoded bytes, not as hexadecimal text. The cheap header test
    // comes first, so other data is not hashed.
    if (hex_bytes(sha256(bytes)) != *digest) return nullptr;
    const std::uint32_t manifest_length = be32_at(bytes, kContainerHeaderSize);
    if (manifest_length > kMaxManifestBytes ||
        manifest_length > bytes.size() - kContainerPrefixSize) {
        return nullptr;
    }
    // Copied before the lock is taken, so that copying the port does not run under the mutex.
    Sha256Port port = sha256;
    std::lock_guard lock(caches.mutex);
    // Another thread may have registered this bank while the lock was free; using it avoids a
    // second bank for one container.
    if (auto bank = find_bank_locked(key)) return bank;
    // The path is empty because the bank gets the bytes themselves; record.owner goes along, since
    // `bytes` points into memory it keeps alive.
    return open_media_bank({}, key, *digest, manifest_length,
                           bytes.substr(kContainerPrefixSize, manifest_length), bytes.size(),
                           std::move(port), ContainerSource{record.owner, bytes});
}

// Finds or opens the bank of a container file. Only the prefix and the manifest are read here; the
// expected digest is handed to the bank for when the container is loaded. The lock is held from
// the lookup to the registration, so one lookup is enough.
std::shared_ptr<const Bank> directory_bank(const nlohmann::json& reference,
                                           const std::string& directory, const Sha256Port& sha256) {
    const auto digest = media_digest(reference);
    if (!digest) return nullptr;
    const auto media_id =
        static_cast<std::uint32_t>(json_whole_int(json_member(reference, "mediaResourceId")));
    const auto path =
        resource_file_path(directory, media_id, kMinMediaContainerBytes, kMaxMediaContainerBytes);
    if (!path) return nullptr;
    // The path is canonical, so different spellings of the directory lead to the same key.
    const std::string key = sha256(*path + *digest);
    Sha256Port port = sha256;
    auto& caches = scene_caches();
    std::lock_guard lock(caches.mutex);
    if (auto bank = find_bank_locked(key)) return bank;

    std::ifstream in(*path, std::ios::binary);
    std::string prefix(kContainerPrefixSize, '\0');
    if (!in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()))) return nullptr;
    if (!container_header_matches(prefix, kMediaMagic)) return nullptr;
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(*path, error);
    if (error) return nullptr;
    const std::uint32_t manifest_length = be32_at(prefix, kContainerHeaderSize);
    // The limit is tested first, which keeps the sum small: at most 132 + 2,097,152.
    if (manifest_length > kMaxManifestBytes || kContainerPrefixSize + manifest_length > size) {
        return nullptr;
    }
    std::string manifest(manifest_length, '\0');
    // The stream stands at byte 132 after the prefix, exactly where the manifest starts, so no
    // seek is needed.
    if (!in.read(manifest.data(), static_cast<std::streamsize>(manifest.size()))) return nullptr;
    return open_media_bank(*path, key, *digest, manifest_length, manifest, size, std::move(port),
                           ContainerSource{});
}

// Where one compile path takes its bytes from.
struct SceneSource {
    std::string scene_key;
    // The view must stay valid until decoding ends: the archive path stores the owner in `keep`,
    // the directory path uses a string that outlives the compile call.
    std::function<std::string_view(std::shared_ptr<const void>& keep)> read_scene;
    std::function<std::shared_ptr<const Bank>()> open_bank;
};

std::shared_ptr<const Definition> compile(const nlohmann::json& reference,
                                          const SceneSource& source, const Sha256Port& sha256) {
    if (!sha256 || source.scene_key.empty()) return nullptr;
    if (!json_int_in_range(json_member(reference, "resourceId"), kFirstResource, kLastResource)) {
        return nullptr;
    }
    const std::string key = definition_key(source.scene_key, reference);
    // A hit returns even when its scene is null; see CacheAnswer.
    if (auto cached = look_up_definition(key, reference); cached.found) return cached.scene;

    std::shared_ptr<const void> keep;
    const std::string_view bytes = source.read_scene(keep);
    nlohmann::json document = decode_scene_container(bytes, reference, sha256);
    if (!document_head_valid(document)) return nullptr;
    // Opened only once the document head is valid, so a bad scene costs no media reading.
    auto bank = source.open_bank();
    if (!bank) return nullptr;
    auto scene = build_definition(std::move(document), reference, std::move(bank));
    if (!scene) return nullptr;
    // Only complete scenes are stored; a failed compile leaves no entry and is tried afresh next
    // time.
    store_definition(key, scene);
    return scene;
}

// Leaves *error untouched on success, so callers should judge by the returned pointer.
std::shared_ptr<const Definition> report(std::shared_ptr<const Definition> scene,
                                         std::string* error) {
    if (!scene && error) *error = kSceneCompileError;
    return scene;
}

std::shared_ptr<const Definition> compile_from_resources(
    std::string scene_key, std::string_view identity, const nlohmann::json& reference,
    const ResourceReader& reader, const Sha256Port& sha256, std::string* error) {
    // The callbacks capture by reference, which works because compile runs them before this
    // function returns.
    SceneSource source;
    source.scene_key = std::move(scene_key);
    source.read_scene = [&](std::shared_ptr<const void>& keep) -> std::string_view {
        if (!reader) return {};
        ResourceBytes record = reader(json_whole_int(json_member(reference, "resourceId")));
        if (!record.owner || record.data == nullptr || record.size > kMaxSceneContainerBytes) {
            return {};
        }
        // `record` dies with this callback; moving its owner out keeps the returned view valid.
        keep = std::move(record.owner);
        return {reinterpret_cast<const char*>(record.data), static_cast<std::size_t>(record.size)};
    };
    source.open_bank = [&] { return archive_bank(reference, identity, reader, sha256); };
    return report(compile(reference, source, sha256), error);
}

}  // namespace

std::shared_ptr<const Definition> compile_from_archive(const nlohmann::json& reference,
                                                       std::string_view identity,
                                                       const ResourceReader& reader,
                                                       const Sha256Port& sha256,
                                                       std::string* error) {
    // The prefix keeps archive keys apart from directory keys, which are absolute paths.
    return compile_from_resources("archive:" + std::string(identity), identity, reference, reader,
                                  sha256, error);
}

std::shared_ptr<const Definition> compile_from_directory(const nlohmann::json& reference,
                                                         const std::string& directory,
                                                         const Sha256Port& sha256,
                                                         std::string* error) {
    std::error_code failure;
    // canonical also fails for a directory that does not exist, so that case is reported here.
    const auto canonical = std::filesystem::canonical(directory, failure);
    if (failure) return report(nullptr, error);
    const std::string home = canonical.generic_string();
    // Lives outside the callback because read_scene returns a view into it.
    std::string bytes;
    SceneSource source;
    source.scene_key = home;
    source.read_scene = [&](std::shared_ptr<const void>&) -> std::string_view {
        const auto id =
            static_cast<std::uint32_t>(json_whole_int(json_member(reference, "resourceId")));
        const auto path = resource_file_path(home, id, kMinSceneFileBytes, kMaxSceneContainerBytes);
        if (!path) return {};
        bytes = read_file_bytes(*path, kMaxSceneContainerBytes);
        return bytes;
    };
    source.open_bank = [&] { return directory_bank(reference, home, sha256); };
    return report(compile(reference, source, sha256), error);
}

}  // namespace Tesselink::Scene
