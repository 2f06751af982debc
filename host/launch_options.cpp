#include "host/launch_options.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "common/dictionary_catalogue.h"
#include "common/native_config_path.h"
#include "common/number_text.h"
#include "host/crash_capture.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kConfigArgument = "--config";
constexpr std::string_view kDictionaryDirArgument = "--dictionary-dir";
constexpr std::string_view kSkinFileArgument = "--skin-file";
constexpr std::string_view kGraphicalSessionArgument = "--graphical-session";
constexpr std::string_view kEmbeddedToolbarArgument = "--toolbar-mode=embedded";

std::filesystem::path absolute_against(const std::filesystem::path& value,
                                       const std::filesystem::path& working_directory) {
    if (value.is_absolute()) return value;
    return working_directory / value;
}

bool regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<LaunchOptions> read_launch_options(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& default_config_file,
                                                 const std::filesystem::path& working_directory) {
    LaunchOptions options;
    options.config_file = default_config_file;
    options.dictionary_directory =
        data_root_of(default_config_file) / Dictionaries::kEngineDictionaryFolder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        std::filesystem::path* value_field = nullptr;
        if (argument == kConfigArgument) {
            value_field = &options.config_file;
        } else if (argument == kDictionaryDirArgument) {
            value_field = &options.dictionary_directory;
        } else if (argument == kSkinFileArgument) {
            value_field = &options.skin_file;
        }
        if (value_field != nullptr) {
            if (i + 1 == arguments.size()) return std::nullopt;
            *value_field = absolute_against(arguments[++i], working_directory);
        } else if (argument == kGraphicalSessionArgument) {
            options.graphical_session = true;
        } else if (argument != kEmbeddedToolbarArgument) {
            return std::nullopt;
        }
    }
    return options;
}

HostPaths derive_host_paths(const LaunchOptions& options,
                            const std::filesystem::path& executable_directory,
                            const std::filesystem::path& default_config_file) {
    HostPaths paths;
    paths.data_root = data_root_of(options.config_file);
    paths.crash_directory = native_crash_directory(default_config_file);
    const auto wubi_bases =
        Dictionaries::wubi_base_candidates(options.dictionary_directory, executable_directory);
    paths.wubi_base_candidates.assign(wubi_bases.begin(), wubi_bases.end());
    paths.wubi_base_dictionary = regular_file(paths.wubi_base_candidates[0])
                                     ? paths.wubi_base_candidates[0]
                                     : paths.wubi_base_candidates[1];
    paths.wubi_user_dictionary =
        paths.data_root / Dictionaries::kWubiDictionaryFolder / Dictionaries::kWubiUserFile;
    paths.system_dictionary_directory =
        executable_directory / Dictionaries::kInstalledDictionaryFolder;
    paths.statistics_directory = paths.data_root / "statistics";
    paths.personal_phrase_directory = paths.data_root / "dict";
    paths.skin_directories = {paths.data_root / "skin", executable_directory / "Tesselink" / "skin",
                              executable_directory / "skin",
                              executable_directory / "data" / "skin"};
    paths.settings_application = executable_directory / "TesselinkConfig";
    return paths;
}

std::u16string random_identifier_hex() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(32);
    for (const unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

Id128 make_host_generation() {
    const std::u16string text = random_identifier_hex();
    if (text.size() != 32) return {};
    const auto high = parse_unsigned_utf16(std::u16string_view(text).substr(0, 16), 16);
    const auto low = parse_unsigned_utf16(std::u16string_view(text).substr(16), 16);
    if (!high || !low) return {};
    return Id128{*high, *low};
}

std::string generation_text(Id128 generation) {
    return std::to_string(generation.high) + "-" + std::to_string(generation.low);
}

}  // namespace Tesselink::Linux
