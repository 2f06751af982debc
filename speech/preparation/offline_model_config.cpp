/*
 * Turns an offline model folder's config.json into a configuration with checked file paths. The
 * reader loads the bounded text and hands it to the loader, which parses it, screens out
 * unsuitable models, resolves each needed file inside the folder and collects the languages. A
 * failed check yields an empty optional with no reason attached. Language tags are normalized on
 * loading and again on lookup, so both sides of a comparison use the same spelling. The code keeps
 * no state between calls.
 */
#include "speech/preparation/offline_model_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

namespace Tesselink::Asr {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kMaxDepth = 1024;

// Thrown from the parser callback to stop at the depth limit; caught by the loader.
struct DepthLimit {};

// A missing member and one of another type both give "", so callers can't tell them apart.
std::string string_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Changes ASCII letters alone, independent of locale, so the bytes of multi-byte UTF-8 characters
// stay intact.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Opens for reading without waiting on a FIFO or a device; -1 on failure.
int open_for_reading(const fs::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The display name when "name" gives none: the last non-empty component.
std::string last_component(fs::path path) {
    fs::path name = path.filename();
    // A trailing slash leaves filename() empty: "/models/zh/" steps up to "/models/zh" and gives
    // "zh". The root is its own parent, which ends the loop with an empty name.
    while (name.empty()) {
        const fs::path parent = path.parent_path();
        if (parent == path) break;
        path = parent;
        name = path.filename();
    }
    return name.string();
}

// One file member as the canonical path of a regular, non-empty, readable file
// inside the canonical folder; empty when it does not resolve.
fs::path resolve_file(const Json& config, const char* key, const fs::path& folder,
                      const fs::path& canonical_folder) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return {};
    const std::string member = it->get<std::string>();
    if (member.empty() || member.find('\0') != std::string::npos) return {};
    const fs::path relative(member);
    // Joining a rooted path with / would discard the folder, so it is refused before the join.
    if (relative.has_root_directory()) return {};
    std::error_code error;
    // canonical() fails for a missing file and resolves links and "..", so the containment test
    // below sees the real location.
    const fs::path file = fs::canonical(folder / relative, error);
    if (error) return {};
    if (!fs::is_regular_file(file, error) || error) return {};
    const auto size = fs::file_size(file, error);
    if (error || size == 0) return {};
    // A link inside the folder that points out of it lands here outside the folder.
    const fs::path inside = file.lexically_relative(canonical_folder);
    const std::string generic = inside.generic_string();
    // With folder /m/a, /m/a/sub/x gives "sub/x" and passes, while /m/b/x gives "../b/x" and is
    // refused. Testing for "../" rather than ".." keeps a file named "..x" acceptable.
    if (inside.empty() || inside.has_root_directory() || generic == ".." ||
        generic.starts_with("../") || generic.starts_with("..\\")) {
        return {};
    }
    // Opening the file is the test of read permission; the descriptor itself isn't used.
    const int fd = open_for_reading(file);
    if (fd < 0) return {};
    ::close(fd);
    return file;
}

}  // namespace

std::string normalize_offline_language(std::string_view tag) {
    if (tag == "zh-Hans") return "zh";
    if (tag == "zh-Hant-yue") return "yue";
    return std::string(tag);
}

// Can be called directly with text from elsewhere, so it repeats the folder and size checks of the
// reader. The folder must exist, since file members are resolved against it.
std::optional<OfflineModelConfiguration> load_offline_model_config(const fs::path& folder,
                                                                   std::string_view text) {
    if (folder.empty()) return std::nullopt;
    if (folder.native().find('\0') != std::string::npos) return std::nullopt;
    if (text.size() > kMaxOfflineModelConfigBytes) return std::nullopt;

    Json config;
    try {
        const Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) throw DepthLimit{};
            return true;
        };
        // With exceptions off, a syntax error gives a discarded value, which the is_object() check
        // rejects. DepthLimit comes from the callback and still propagates, hence the catch.
        // Comments in the JSON count as errors.
        config = Json::parse(text.begin(), text.end(), limit, false, false);
    } catch (const DepthLimit&) {
        return std::nullopt;
    }
    if (!config.is_object()) return std::nullopt;

    const std::string role = string_member(config, "role");
    const std::string name = string_member(config, "name");
    const std::string lower_name = ascii_lower(name);
    // An absent or non-string role passes; the name checks below still apply, so "My-VAD" is
    // refused either way.
    if (!role.empty() && role != "asr") return std::nullopt;
    if (lower_name.find("vad") != std::string::npos) return std::nullopt;
    if (lower_name.find("punctuation") != std::string::npos) return std::nullopt;
    const auto stream = config.find("stream");
    // A boolean is required because it decides which model files are looked up; there is no
    // default.
    if (stream == config.end() || !stream->is_boolean()) return std::nullopt;

    std::error_code error;
    const fs::path canonical_folder = fs::canonical(folder, error);
    if (error) return std::nullopt;

    OfflineModelConfiguration result;
    result.streaming = stream->get<bool>();
    result.name = name.empty() ? last_component(folder) : name;
    // "token" is consulted when "tokens" is absent. A present but unusable "tokens" fails the load
    // without trying the other key.
    result.tokens = resolve_file(config, config.contains("tokens") ? "tokens" : "token", folder,
                                 canonical_folder);
    if (result.tokens.empty()) return std::nullopt;
    // A streaming model needs all three of its files, any other a single "model" file. Paths of
    // the kind not chosen are left unset.
    if (result.streaming) {
        for (auto [key, out] :
             {std::pair{"encoder", &result.encoder}, std::pair{"decoder", &result.decoder},
              std::pair{"joiner", &result.joiner}}) {
            *out = resolve_file(config, key, folder, canonical_folder);
            if (out->empty()) return std::nullopt;
        }
    } else {
        result.model = resolve_file(config, "model", folder, canonical_folder);
        if (result.model.empty()) return std::nullopt;
    }
    if (const auto languages = config.find("languages");
        languages != config.end() && languages->is_array()) {
        for (const Json& tag : *languages) {
            // Entries that aren't strings are skipped, and duplicates are kept: "zh-Hans" and "zh"
            // together store "zh" twice.
            if (tag.is_string()) {
                result.languages.push_back(normalize_offline_language(tag.get<std::string>()));
            }
        }
    }
    // A missing, non-array or empty list ends here too, so a returned configuration has at least
    // one language.
    if (result.languages.empty()) return std::nullopt;
    return result;
}

std::optional<OfflineModelConfiguration> read_offline_model_configuration(const fs::path& folder) {
    if (folder.empty() || folder.native().find('\0') != std::string::npos) return std::nullopt;
    const int fd = open_for_reading(folder / "config.json");
    if (fd < 0) return std::nullopt;
    // One byte past the limit tells a file of exactly 1 MiB from a larger one.
    std::string text;
    text.resize(kMaxOfflineModelConfigBytes + 1);
    std::size_t filled = 0;
    bool failed = false;
    // A read may return fewer bytes than asked, so it repeats until end of file, an error or a
    // full buffer. A full buffer means the file is over the limit.
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed || filled > kMaxOfflineModelConfigBytes) return std::nullopt;
    // Drops the unused zero bytes, which would otherwise reach the parser as trailing garbage.
    text.resize(filled);
    return load_offline_model_config(folder, text);
}

bool supports_language(const OfflineModelConfiguration& config, std::string_view tag) {
    const auto declared = [&](std::string_view language) {
        return std::find(config.languages.begin(), config.languages.end(), language) !=
               config.languages.end();
    };
    // The mixed tag is satisfied by two separate entries, "zh" and "en"; either one alone isn't
    // enough. Other tags need an exact, case-sensitive match after normalizing.
    if (tag == "zh-Hans-mixed-en") return declared("zh") && declared("en");
    return declared(normalize_offline_language(tag));
}

}  // namespace Tesselink::Asr
