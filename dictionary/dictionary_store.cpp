#include "dictionary/dictionary_store.h"

#include <unistd.h>

#include <cmath>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/legacy_companion_digests.h"
#include "dictionary/utc_text.h"

namespace Tesselink::Linux::DictionaryStorage {

namespace {

namespace fs = std::filesystem;
namespace Json = Asr::JsonValues;

constexpr std::string_view kManifestPrefix = "artifacts/core_common/";
constexpr std::string_view kManifestSuffix = "/manifest.json";

const nlohmann::json& json_member(const nlohmann::json& object, std::string_view name) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    const auto found = object.find(Json::key(name));
    return found == object.end() ? kNull : *found;
}

bool is_string(const nlohmann::json& object, std::string_view name) {
    return json_member(object, name).is_string();
}

// Empty for a missing member, a non-string, or text with an unpaired surrogate.
std::string string_member_utf8(const nlohmann::json& object, std::string_view name) {
    const std::u16string units = Json::string_member(object, name);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return {};
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return {};
        }
    }
    return Storage::encode_utf8(units);
}

bool number_equals(const nlohmann::json& value, double wanted) {
    return value.is_number() && value.get<double>() == wanted;
}

std::optional<nlohmann::json> parse_json_object(std::string_view bytes) {
    return Json::parse_object_utf8(bytes, false);
}

FileOrigin origin_of(std::string_view word) {
    if (word == "bundled") return FileOrigin::bundled;
    if (word == "online") return FileOrigin::online;
    return FileOrigin::unspecified;
}

std::optional<GenerationFile> read_entry(const fs::path& root, const fs::path& generation_dir,
                                         const nlohmann::json& entry, std::string_view name,
                                         bool companion, const std::atomic<bool>* stop) {
    if (!entry.is_object()) return std::nullopt;
    if (string_member_utf8(entry, "file") != name || !is_string(entry, "file")) return std::nullopt;
    if (!is_string(entry, "version") || !is_string(entry, "show_version")) return std::nullopt;
    const std::u16string version = Json::string_member(entry, "version");
    if (!is_usable_version(version)) return std::nullopt;
    const std::string md5 = string_member_utf8(entry, "md5");
    if (!is_lower_hex(md5, 32)) return std::nullopt;
    const nlohmann::json& count = json_member(entry, "byte_count");
    if (!count.is_number()) return std::nullopt;
    const double bytes = count.get<double>();
    if (!std::isfinite(bytes) || std::trunc(bytes) != bytes || bytes <= 0 ||
        bytes > static_cast<double>(kMaxDictionaryFileBytes))
        return std::nullopt;
    const fs::path file = generation_dir / name;
    if (!path_is_within(root, file)) return std::nullopt;
    const auto byte_count = static_cast<std::int64_t>(bytes);
    if (md5_of_file(file, stop, byte_count, true, false) != md5) return std::nullopt;
    GenerationFile out;
    out.file = file;
    out.version = version;
    out.show_version = Json::string_member(entry, "show_version");
    out.md5 = md5;
    out.byte_count = byte_count;
    out.origin = origin_of(string_member_utf8(entry, "origin"));
    if (companion && out.origin == FileOrigin::unspecified && out.version == u"0") {
        for (const std::string_view legacy : legacy_companion_digests())
            if (legacy == out.md5) out.origin = FileOrigin::bundled;
    }
    return out;
}

bool ends_with_utc_zone(std::string_view text) {
    if (text.ends_with("Z")) return true;
    return text.size() > 5 && (text.ends_with("+00:00") || text.ends_with("-00:00"));
}

bool is_result_word(std::string_view word) {
    return word == kResultApplied || word == kResultAlreadyApplied || word == kResultBusy ||
           word == kResultFailedKeepPrevious || word == kResultFailedEngineReinitialized;
}

}  // namespace

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(id[0])) return false;
    for (const char c : id.substr(1))
        if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
    return true;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_usable_version(std::u16string_view version) {
    for (const char16_t unit : version)
        if (!Storage::is_unicode_space(unit)) return true;
    return false;
}

std::string json_string(std::string_view utf8) {
    return Json::quote(Storage::decode_utf8_lossy(utf8, false));
}

bool GenerationFile::matches(const std::filesystem::path& path,
                             const std::atomic<bool>* stop) const {
    return md5_of_file(path, stop, byte_count, true, false) == md5;
}

std::optional<Generation> read_generation(const fs::path& root, const fs::path& selection_path,
                                          const std::atomic<bool>* stop) {
    if (!path_is_within(root, selection_path)) return std::nullopt;
    const auto selection = parse_json_object(read_bounded_file(selection_path, kMaxSelectionBytes));
    if (!selection || !selection->is_object()) return std::nullopt;
    if (!number_equals(json_member(*selection, "schema_version"), 1) ||
        string_member_utf8(*selection, "kind") != kKindCoreCommon)
        return std::nullopt;
    const std::string id = string_member_utf8(*selection, "generation");
    const std::string manifest = string_member_utf8(*selection, "manifest");
    if (!is_valid_id(id) ||
        manifest != std::string(kManifestPrefix) + id + std::string(kManifestSuffix))
        return std::nullopt;
    const std::string manifest_sha256 = string_member_utf8(*selection, "manifest_sha256");
    if (!is_lower_hex(manifest_sha256, 64)) return std::nullopt;

    const fs::path manifest_path = root / fs::path(manifest);
    if (!path_is_within(root, manifest_path)) return std::nullopt;
    const std::string manifest_bytes = read_bounded_file(manifest_path, kMaxSelectionBytes);
    if (hex_digest(manifest_bytes, DigestAlgorithm::sha256) != manifest_sha256) return std::nullopt;
    const auto document = parse_json_object(manifest_bytes);
    if (!document || !document->is_object()) return std::nullopt;
    const std::string published = string_member_utf8(*document, "published_at_utc");
    if (published.empty() || !ends_with_utc_zone(published)) return std::nullopt;
    if (!number_equals(json_member(*document, "schema_version"), 1) ||
        string_member_utf8(*document, "kind") != kKindCoreCommon ||
        string_member_utf8(*document, "generation") != id || !parse_utc(published))
        return std::nullopt;

    const fs::path generation_dir = manifest_path.parent_path();
    auto primary = read_entry(root, generation_dir, json_member(*document, "primary"),
                              kPrimaryFileName, false, stop);
    if (!primary) return std::nullopt;
    auto companion = read_entry(root, generation_dir, json_member(*document, "companion"),
                                kCompanionFileName, true, stop);
    if (!companion) return std::nullopt;
    return Generation{id, std::move(*primary), std::move(*companion)};
}

std::optional<Generation> desired_generation(const fs::path& root, const std::atomic<bool>* stop) {
    if (auto current = read_generation(root, root / kDesiredFile, stop)) return current;
    return read_generation(root, root / kDesiredPreviousFile, stop);
}

bool write_consumer_lease(const fs::path& root, std::string_view consumer_id,
                          std::string_view engine_epoch) {
    const fs::path path = root / "snapshots/leases" / (std::string(consumer_id) + ".json");
    if (!is_valid_id(consumer_id) || !is_valid_id(engine_epoch) || !path_is_within(root, path))
        return false;
    const std::string text =
        "{\"consumer_id\":" + json_string(consumer_id) +
        ",\"engine_epoch\":" + json_string(engine_epoch) +
        ",\"kind\":" + json_string(kKindCoreCommon) +
        ",\"process_id\":" + std::to_string(::getpid()) +
        ",\"schema_version\":1,\"updated_at_utc\":" + json_string(format_utc(now_utc_ms())) + "}";
    return write_file_atomically(path, text);
}

bool write_consumer_applied(const fs::path& root, std::string_view consumer_id,
                            std::string_view engine_epoch, std::string_view target_generation,
                            std::string_view actual_generation, std::string_view result) {
    const fs::path path = root / "snapshots/applied" / (std::string(consumer_id) + ".json");
    if (!is_valid_id(consumer_id) || !is_valid_id(engine_epoch) ||
        !is_valid_id(target_generation) || !is_valid_id(actual_generation) ||
        !is_result_word(result) || !path_is_within(root, path))
        return false;
    const std::string text =
        "{\"actual_generation\":" + json_string(actual_generation) +
        ",\"consumer_id\":" + json_string(consumer_id) +
        ",\"engine_epoch\":" + json_string(engine_epoch) +
        ",\"kind\":" + json_string(kKindCoreCommon) + ",\"result\":" + json_string(result) +
        ",\"schema_version\":1,\"target_generation\":" + json_string(target_generation) +
        ",\"updated_at_utc\":" + json_string(format_utc(now_utc_ms())) + "}";
    return write_file_atomically(path, text);
}

void release_consumer_pins(const fs::path& root, std::string_view consumer_id,
                           std::string_view engine_epoch) {
    if (!is_valid_id(consumer_id) || !is_valid_id(engine_epoch)) return;
    const std::string name = std::string(consumer_id) + ".json";
    for (const fs::path& path :
         {root / "snapshots/leases" / name, root / "snapshots/applied" / name}) {
        if (!path_is_within(root, path)) continue;
        const auto record = parse_json_object(read_bounded_file(path, kMaxRecordBytes));
        if (record && is_string(*record, "engine_epoch") &&
            string_member_utf8(*record, "engine_epoch") == engine_epoch)
            (void)::unlink(path.c_str());
    }
}

}  // namespace Tesselink::Linux::DictionaryStorage
