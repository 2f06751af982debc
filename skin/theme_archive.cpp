/*
 * Turns the bytes of a theme ZIP into an Archive for the light or dark appearance. The ZIP is read
 * into views, the manifest is parsed and checked, the remaining entries are sorted into light,
 * dark or shared by their paths, and the shared resources are merged under each appearance's own.
 * The manifest comes first because its version decides whether shared/ is allowed. Both
 * appearances must be complete, whichever one is asked for. Names and data stay views into the ZIP
 * bytes, so the returned archive holds the ZIP as its payload.
 */
#include "skin/theme_archive.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string_view>

#include "skin/icu_text.h"
#include "skin/theme_zip.h"

namespace Tesselink::Skin {
namespace {

constexpr std::uint64_t kZipLimit = 0x8000000;
constexpr std::size_t kManifestLimit = 0x2000;
constexpr int kManifestDepthLimit = 1024;
constexpr std::uint64_t kMotionLimit = 0x80000;
constexpr std::uint64_t kSpeechCapsuleLimit = 0x8000;
constexpr char kManifestName[] = "theme.json";
constexpr char kLicenseName[] = "LICENSE";
constexpr char kSchema[] = "tesselink.skin-theme";

using Resources = std::map<int, std::string_view>;  // id -> full entry name

// Apart from the manifest, everything here views the ZIP bytes, so this state must not outlive
// them.
struct ThemeState {
    std::map<std::string_view, std::string_view> files;  // name -> data, bytewise order
    Resources light;
    Resources dark;
    Resources shared;
    nlohmann::json manifest;
};

std::optional<Archive> refuse(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
}

// Anything but an object with a string under `member` reads as empty, so callers need one test for
// both missing and mistyped values.
std::string string_member(const nlohmann::json& value, const char* member) {
    if (!value.is_object()) return {};
    const auto found = value.find(member);
    if (found == value.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

std::string_view extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// The comparison is case-sensitive: "png" gives 1, "PNG" gives nothing.
std::optional<std::uint16_t> kind_of(std::string_view extension) {
    if (extension == "data") return 0;
    if (extension == "png") return 1;
    if (extension == "gif") return 2;
    if (extension == "bmp") return 3;
    return std::nullopt;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The id of a "resource_NNN.EXT" file name, or nothing.
std::optional<int> resource_id(std::string_view file) {
    // The shortest valid name has 16 characters: nine for "resource_", three digits, a dot and a
    // three-letter extension. Testing the size first keeps the indexing in range.
    // "resource_012.png" yields 12.
    if (file.size() < 16 || !file.starts_with("resource_") || !is_digit(file[9]) ||
        !is_digit(file[10]) || !is_digit(file[11]) || file[12] != '.' ||
        !kind_of(file.substr(13))) {
        return std::nullopt;
    }
    return (file[9] - '0') * 100 + (file[10] - '0') * 10 + (file[11] - '0');
}

// Parses without exceptions; a syntax error comes back as a discarded value. The flag is needed
// beside that, because returning false from the callback drops just the nested value, and the rest
// could still parse as an object.
std::optional<nlohmann::json> parse_manifest(std::string_view text) {
    bool too_deep = false;
    const nlohmann::json::parser_callback_t callback =
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kManifestDepthLimit) {
                too_deep = true;
                return false;
            }
            return true;
        };
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), callback,
                                                 /*allow_exceptions=*/false,
                                                 /*ignore_comments=*/false);
    if (too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// 2 or 3, or nothing when the manifest's schema, version or variants are not ours.
std::optional<int> manifest_version(const nlohmann::json& manifest) {
    const auto schema = manifest.find("schema");
    if (schema == manifest.end() || !schema->is_string() || schema->get<std::string>() != kSchema) {
        return std::nullopt;
    }
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_number()) return std::nullopt;
    // Read as a double, so 3 and 3.0 are the same version, while 2.5 is refused.
    const double number = version->get<double>();
    if (number != 2.0 && number != 3.0) return std::nullopt;
    // A variant that is not a string reads as "", which the comparison refuses.
    const auto variants = manifest.find("variants");
    if (variants == manifest.end() || !variants->is_object() ||
        string_member(*variants, "light") != "light" ||
        string_member(*variants, "dark") != "dark") {
        return std::nullopt;
    }
    return number == 3.0 ? 3 : 2;
}

// Exactly 32 digits or capitals A to F, without braces or hyphens; lower-case letters are refused.
bool is_theme_guid(const std::string& guid) {
    if (guid.size() != 32) return false;
    for (const char c : guid) {
        if (!is_digit(c) && !(c >= 'A' && c <= 'F')) return false;
    }
    return true;
}

bool is_theme_name(const std::string& name) {
    const auto text = IcuText::from_utf8(name);
    return text && !trim_white_space(*text).empty();
}

// Starts from the shared resources and lets the appearance's own replace them.
std::optional<Resources> merge(const Resources& shared, const Resources& own) {
    // An appearance may replace a shared resource but not change its type: shared/resource_005.png
    // against light/resource_005.data gives nothing.
    Resources merged = shared;
    for (const auto& [id, name] : own) {
        const auto found = merged.find(id);
        if (found != merged.end() && extension_of(found->second) != extension_of(name)) {
            return std::nullopt;
        }
        merged[id] = name;
    }
    return merged;
}

// Called on merged resources, so a layout in shared/ counts for both appearances.
bool has_layouts(const Resources& resources) {
    return resources.contains(0) && resources.contains(1) && resources.contains(6);
}

// A data resource of both appearances named by `member`, 1..limit bytes long; else 0.
std::int32_t resource_reference(const ThemeState& state, const Resources& light,
                                const Resources& dark, const char* member, std::uint64_t limit) {
    const auto found = state.manifest.find(member);
    if (found == state.manifest.end() || !found->is_number()) return 0;
    const double value = found->get<double>();
    // The range and whole-number tests come before the cast, which would be undefined for a NaN or
    // a huge value. 7.0 is accepted, 7.5 is not; 0 is left out because it is the answer for "no
    // reference".
    if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value > 999) return 0;
    const int id = static_cast<int>(value);
    for (const Resources* resources : {&light, &dark}) {
        const auto entry = resources->find(id);
        if (entry == resources->end() || !entry->second.ends_with(".data")) return 0;
        // at() finds the name, since resource names are taken from the keys of `files`.
        const std::string_view data = state.files.at(entry->second);
        if (data.empty() || data.size() > limit) return 0;
    }
    return id;
}

}  // namespace

// The default text also serves code 1 and unknown codes; raw_name is used by code 12 alone.
std::string theme_zip_message(std::uint32_t code, std::string_view raw_name) {
    switch (code) {
        case 2:
            return "主题包大小无效";
        case 3:
            return "无效或不支持的主题 ZIP 目录";
        case 4:
            return "主题 ZIP 目录越界";
        case 5:
            return "主题 ZIP 条目损坏";
        case 6:
            return "主题包仅支持无加密的 ZIP Stored 普通文件";
        case 7:
            return "主题包文件路径无效或重复";
        case 8:
            return "主题 ZIP 文件头与目录不一致";
        case 9:
            return "主题 ZIP 文件内容越界";
        case 10:
            return "主题 ZIP 文件内容重叠";
        case 11:
            return "主题资源总大小超出上限";
        case 12:
            return "主题资源校验失败：" + std::string(raw_name);
        case 13:
            return "主题 ZIP 目录长度不一致";
        default:
            return "主题 ZIP 输出参数无效";
    }
}

std::optional<Archive> read_theme_archive(const std::shared_ptr<const std::string>& zip, bool dark,
                                          std::string* error) {
    std::vector<ZipEntry> entries;
    ZipError zip_error;
    // The null test must come first, as the call reads through `zip`. A null `zip` reports code 1,
    // which theme_zip_message answers with its default text.
    if (!zip || !read_theme_zip(zip->size(), zip->data(), &entries, &zip_error, kZipLimit)) {
        return refuse(error, theme_zip_message(zip ? zip_error.code : 1, zip_error.raw_name));
    }
    ThemeState state;
    // Names are distinct here because read_theme_zip refuses repeats, so emplace drops nothing.
    for (const ZipEntry& entry : entries) state.files.emplace(entry.name, entry.data);

    const auto manifest_entry = state.files.find(kManifestName);
    if (manifest_entry == state.files.end() || manifest_entry->second.empty() ||
        manifest_entry->second.size() > kManifestLimit) {
        return refuse(error, kThemeManifestMissing);
    }
    auto manifest = parse_manifest(manifest_entry->second);
    if (!manifest) return refuse(error, kThemeUnsupportedSchema);
    state.manifest = std::move(*manifest);
    const auto version = manifest_version(state.manifest);
    if (!version) return refuse(error, kThemeUnsupportedSchema);
    const bool shared_allowed = *version == 3;

    std::string guid = string_member(state.manifest, "guid");
    std::string name = string_member(state.manifest, "name");
    if (!is_theme_guid(guid) || !is_theme_name(name)) return refuse(error, kThemeBadIdentity);

    for (const auto& [entry_name, data] : state.files) {
        if (entry_name == kManifestName || entry_name == kLicenseName) continue;
        if (data.empty() && (entry_name == "light/" || entry_name == "dark/" ||
                             (shared_allowed && entry_name == "shared/"))) {
            continue;  // a directory entry
        }
        // What follows the first slash must itself be a resource file name, so a top-level file
        // and a deeper path such as light/a/resource_001.png are both refused.
        const std::size_t slash = entry_name.find('/');
        const std::string_view directory = entry_name.substr(0, slash);
        Resources* resources = nullptr;
        if (slash != std::string_view::npos) {
            if (directory == "light") resources = &state.light;
            if (directory == "dark") resources = &state.dark;
            if (shared_allowed && directory == "shared") resources = &state.shared;
        }
        const auto id = resources ? resource_id(entry_name.substr(slash + 1)) : std::nullopt;
        if (!id) return refuse(error, kThemeUnsupportedPath + std::string(entry_name));
        // The id alone is the key: resource_005.png and resource_005.data in one directory clash.
        if (data.empty() || !resources->emplace(*id, entry_name).second) {
            return refuse(error, kThemeDuplicateResource);
        }
    }

    const auto light = merge(state.shared, state.light);
    const auto dark_resources = light ? merge(state.shared, state.dark) : std::nullopt;
    if (!light || !dark_resources) return refuse(error, kThemeOverrideKindClash);
    if (!has_layouts(*light) || !has_layouts(*dark_resources)) {
        return refuse(error, kThemeIncomplete);
    }

    Archive archive;
    archive.motion_resource =
        resource_reference(state, *light, *dark_resources, "motionResource", kMotionLimit);
    archive.speech_capsule_resource = resource_reference(
        state, *light, *dark_resources, "speechCapsuleResource", kSpeechCapsuleLimit);
    // A bad speech capsule reference is reported in the status and the theme still loads; an
    // absent one leaves the status alone. A bad motion reference just reads as 0.
    if (state.manifest.contains("speechCapsuleResource") && archive.speech_capsule_resource == 0) {
        archive.speech_capsule_status = kThemeInvalidReference;
    }

    const Resources& chosen = dark ? *dark_resources : *light;
    archive.resources.reserve(chosen.size());
    for (const auto& [id, entry_name] : chosen) {
        const std::string_view data = state.files.at(entry_name);
        ResourceIndexEntry entry;
        // The narrowing here and for the length loses nothing: ids stop at 999 and file sizes at
        // kZipLimit, 128 MiB.
        entry.id = static_cast<std::uint16_t>(id);
        // Has a value, because resource_id accepted just the extensions kind_of knows.
        entry.kind = *kind_of(extension_of(entry_name));
        entry.length = static_cast<std::uint32_t>(data.size());
        entry.data = data;
        archive.resources.push_back(entry);
    }
    archive.version = static_cast<std::uint8_t>(*version);
    archive.resource_count = static_cast<std::uint16_t>(archive.resources.size());
    archive.guid = std::move(guid);
    archive.name = std::move(name);
    archive.author = string_member(state.manifest, "author");
    archive.create_date = string_member(state.manifest, "createDate");
    archive.description = string_member(state.manifest, "description");
    // The entry data above points into these bytes; holding the ZIP keeps it valid.
    archive.payload = zip;
    archive.is_theme = true;
    archive.variant = dark ? "dark" : "light";
    return archive;
}

}  // namespace Tesselink::Skin
