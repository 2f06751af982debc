/*
 * Loads a model folder from disk and checks it completely before handing it out. read_tone_folder
 * reads the configuration first, because it names the other two files, then passes their text to
 * parse_tone_plan and parse_codebook. Those two work on text alone and can be used without a
 * folder. Failure travels upwards as an empty optional, and a result is returned only when all
 * parts were accepted, so callers never see a half-filled folder. No state is kept between calls.
 */
#include "platform/asr_offline/tone_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace Tesselink::AsrOffline {
namespace {

using Json = nlohmann::json;

constexpr int kMinHz = 400;
constexpr int kMaxHz = 3400;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxTokenBytes = 64;

// Thrown by the parser callback to abandon a parse midway; parse_json catches it, so it does not
// reach callers.
struct TooDeep {};

// Strict JSON, no deeper than the model files ever need; null on anything else.
Json parse_json(std::string_view text) {
    try {
        const Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
            if (depth > static_cast<int>(kMaxDepth)) throw TooDeep{};
            return true;
        };
        // With exceptions off, a syntax error yields a discarded value instead of a throw. Neither
        // that nor the null returned below is an object, so the callers' is_object test turns both
        // away.
        return Json::parse(text.begin(), text.end(), limit, false, false);
    } catch (const TooDeep&) {
        return Json();
    }
}

// Strict UTF-8 to UTF-16: no overlong forms, surrogates or values past U+10FFFF.
std::optional<std::u16string> utf16_of(std::string_view bytes) {
    std::u16string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        char32_t value = 0;
        char32_t least = 0;
        // The lead byte tells how many bytes follow and the least value that needs such a length.
        // E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, which is above 0x800 and passes;
        // C0 80 gives 0, below 0x80, and is refused as overlong.
        if (lead < 0x80) {
            value = lead;
        } else if ((lead & 0xe0) == 0xc0) {
            extra = 1, value = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2, value = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3, value = lead & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        // The sequence needs extra + 1 bytes. Since i is below the size, the subtraction cannot
        // wrap.
        if (bytes.size() - i <= extra) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) return std::nullopt;
            value = (value << 6) | (next & 0x3f);
        }
        if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
            return std::nullopt;
        }
        // Values beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits give 0xD83D and lower ten bits 0xDE00.
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (value & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += extra + 1;
    }
    return out;
}

std::optional<int> small_integer(const Json& object, const char* key, int least, int most) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < least || value > most) return std::nullopt;
    return static_cast<int>(value);
}

// Needs exactly kToneGroupSize integers. On failure `out` may already be partly overwritten, so
// the caller has to discard it. Order and spacing are left to parse_tone_plan.
bool read_group(const Json& object, const char* key, std::array<int, kToneGroupSize>& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != kToneGroupSize) return false;
    for (std::size_t i = 0; i < kToneGroupSize; ++i) {
        const Json& value = (*it)[i];
        if (!value.is_number_integer()) return false;
        const auto hz = value.get<std::int64_t>();
        if (hz < kMinHz || hz > kMaxHz) return false;
        out[i] = static_cast<int>(hz);
    }
    return true;
}

// An absent control keeps its default, but a present one of the wrong type or range fails the
// whole plan. An "error" object must have a "kind", while its "detail" may be left out.
bool read_controls(const Json& test, ToneTestControls& out) {
    if (!test.is_object()) return false;
    if (test.contains("load_delay_ms")) {
        const auto delay = small_integer(test, "load_delay_ms", 0, 60000);
        if (!delay) return false;
        out.load_delay_ms = static_cast<std::uint32_t>(*delay);
    }
    if (const auto error = test.find("error"); error != test.end()) {
        if (!error->is_object()) return false;
        const auto kind = error->find("kind");
        // Compared as 64 bits before the cast, since 4294967296 would otherwise be narrowed to 0.
        if (kind == error->end() || !kind->is_number_unsigned() ||
            kind->get<std::uint64_t>() > UINT32_MAX) {
            return false;
        }
        out.error_kind = static_cast<std::uint32_t>(kind->get<std::uint64_t>());
        if (const auto detail = error->find("detail"); detail != error->end()) {
            if (!detail->is_number_unsigned() || detail->get<std::uint64_t>() > UINT32_MAX) {
                return false;
            }
            out.error_detail = static_cast<std::uint32_t>(detail->get<std::uint64_t>());
        }
    }
    if (const auto refuse = test.find("refuse_after_bytes"); refuse != test.end()) {
        if (!refuse->is_number_unsigned()) return false;
        out.refuse_after_bytes = refuse->get<std::uint64_t>();
    }
    if (const auto stuck = test.find("run_until_cancelled"); stuck != test.end()) {
        if (!stuck->is_boolean()) return false;
        out.run_until_cancelled = stuck->get<bool>();
    }
    return true;
}

// The whole of a small regular file, refusing links and anything over the limit.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat status {};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is read below.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uint64_t>(status.st_size) <= kMaxModelFileBytes) {
        std::string bytes;
        char buffer[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            // Counted again while reading because the file may grow after fstat. Exactly
            // kMaxModelFileBytes is still accepted.
            if (static_cast<std::uint64_t>(bytes.size()) + static_cast<std::uint64_t>(n) >
                kMaxModelFileBytes) {
                ok = false;
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        if (ok) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

// A member naming a file of the folder: relative, no "..", no empty name.
std::optional<std::filesystem::path> folder_file(const Json& config, const char* key) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return std::nullopt;
    const std::string name = it->get<std::string>();
    // A JSON string can hold an escaped NUL, at which open would cut the path short.
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    const std::filesystem::path path(name);
    // Joining a folder with an absolute path drops the folder, so such a name would lead outside
    // it.
    if (path.has_root_path()) return std::nullopt;
    // Compared by component: "a..b" passes, while "a/../b" is refused even though it would stay
    // inside.
    for (const auto& part : path) {
        if (part == "..") return std::nullopt;
    }
    return path;
}

// Callers that do not want the reason pass null.
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

std::optional<TonePlan> parse_tone_plan(std::string_view text) {
    const Json root = parse_json(text);
    if (!root.is_object()) return std::nullopt;
    TonePlan plan;
    if (!read_group(root, "low_hz", plan.low_hz) || !read_group(root, "high_hz", plan.high_hz)) {
        return std::nullopt;
    }
    const auto tone = small_integer(root, "tone_ms", 10, 1000);
    const auto gap = small_integer(root, "gap_ms", 10, 1000);
    // The decoder's window is as long as the gap, so this rule lets a whole window fit inside a
    // tone.
    if (!tone || !gap || *gap > *tone) return std::nullopt;
    plan.tone_ms = *tone;
    plan.gap_ms = *gap;
    // Tones closer than two bins of the gap-long analysis window blur together.
    const int spacing = 2 * 1000 / plan.gap_ms;
    // A 20 ms gap asks for 100 Hz between neighbours, a 10 ms gap for 200. The longest gap, 1000
    // ms, still gives 2, so a positive spacing is always required and equal or falling frequencies
    // fail here too.
    for (std::size_t i = 1; i < kToneGroupSize; ++i) {
        if (plan.low_hz[i] - plan.low_hz[i - 1] < spacing) return std::nullopt;
        if (plan.high_hz[i] - plan.high_hz[i - 1] < spacing) return std::nullopt;
    }
    // Joins the groups: the lowest high tone must clear the highest low tone by the same spacing.
    if (plan.high_hz[0] - plan.low_hz[kToneGroupSize - 1] < spacing) return std::nullopt;
    if (const auto test = root.find("test"); test != root.end()) {
        if (!read_controls(*test, plan.test)) return std::nullopt;
    }
    return plan;
}

std::optional<std::vector<std::u16string>> parse_codebook(std::string_view text) {
    std::vector<std::u16string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        // A final line break leaves start at the end of the text and the loop stops, so it adds no
        // empty token; a second one makes an empty line and fails. Only '\n' separates lines, so a
        // carriage return stays in its token.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.empty() || line.size() > kMaxTokenBytes || tokens.size() == kMaxTokens) {
            return std::nullopt;
        }
        auto token = utf16_of(line);
        if (!token) return std::nullopt;
        tokens.push_back(std::move(*token));
        start = end + 1;
    }
    if (tokens.empty()) return std::nullopt;
    return tokens;
}

std::optional<ToneFolder> read_tone_folder(const std::filesystem::path& folder,
                                           std::string* error) {
    const auto config_text = read_small_file(folder / "config.json");
    if (!config_text) {
        set_error(error, "tone model: cannot read config.json");
        return std::nullopt;
    }
    const Json config = parse_json(*config_text);
    if (!config.is_object()) {
        set_error(error, "tone model: config.json is not a JSON object");
        return std::nullopt;
    }
    const auto model_name = folder_file(config, "model");
    const auto tokens_name = folder_file(config, "tokens");
    if (!model_name || !tokens_name) {
        set_error(error, "tone model: config.json names no model or tokens file in the folder");
        return std::nullopt;
    }
    ToneFolder result;
    // A missing or non-array list is not an error here, and entries that are not strings are
    // skipped. The folder then loads with no languages, and tone_language_supported answers false
    // for any tag.
    if (const auto languages = config.find("languages");
        languages != config.end() && languages->is_array()) {
        for (const Json& tag : *languages) {
            if (tag.is_string()) result.languages.push_back(tag.get<std::string>());
        }
    }
    const auto plan_text = read_small_file(folder / *model_name);
    // A file that cannot be read and one that does not parse both end as an empty plan, hence the
    // shared message.
    auto plan = plan_text ? parse_tone_plan(*plan_text) : std::nullopt;
    if (!plan) {
        set_error(error, "tone model: unreadable or malformed frequency plan");
        return std::nullopt;
    }
    const auto codebook_text = read_small_file(folder / *tokens_name);
    auto tokens = codebook_text ? parse_codebook(*codebook_text) : std::nullopt;
    if (!tokens) {
        set_error(error, "tone model: unreadable or malformed codebook");
        return std::nullopt;
    }
    result.plan = std::move(*plan);
    result.tokens = std::move(*tokens);
    return result;
}

bool tone_language_supported(const ToneFolder& folder, std::string_view tag) {
    // Without a hyphen, find gives npos and substr keeps the whole tag.
    const auto primary = [](std::string_view t) { return t.substr(0, t.find('-')); };
    for (const std::string& declared : folder.languages) {
        if (declared == tag) return true;
        // Both sides are cut to their primary subtag, so a declared "zh-Hant" serves "zh-Hans" as
        // well. The comparison is case-sensitive. An empty tag can match only an equal entry.
        if (!tag.empty() && primary(declared) == primary(tag)) return true;
    }
    return false;
}

}  // namespace Tesselink::AsrOffline
