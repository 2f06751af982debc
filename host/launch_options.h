#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/executable_directory.h"
#include "common/hex128.h"

namespace Tesselink::Linux {

inline constexpr std::string_view kHealthCheckReadyArgument = "--health-check-ready";

// What the command line of TesselinkHost chooses.
struct LaunchOptions {
    std::filesystem::path config_file;
    std::filesystem::path dictionary_directory;
    std::filesystem::path skin_file;  // empty: the configured skin
    bool graphical_session = false;

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

// The options for `arguments` (argv[1] on); none for a bad command line, which
// the host answers with 64. `default_config_file` is the configuration file
// without "--config"; the default dictionary directory is formed from it, so a
// later "--config" does not move it. Relative values are made absolute against
// `working_directory` without resolving links. Pure.
[[nodiscard]] std::optional<LaunchOptions> read_launch_options(
    const std::vector<std::string>& arguments, const std::filesystem::path& default_config_file,
    const std::filesystem::path& working_directory);

// Every location the host derives from its options and its executable directory.
struct HostPaths {
    std::filesystem::path data_root;
    std::filesystem::path crash_directory;
    std::filesystem::path wubi_base_dictionary;
    std::vector<std::filesystem::path> wubi_base_candidates;
    std::filesystem::path wubi_user_dictionary;
    std::filesystem::path system_dictionary_directory;
    std::filesystem::path statistics_directory;
    std::filesystem::path personal_phrase_directory;
    std::vector<std::filesystem::path> skin_directories;
    std::filesystem::path settings_application;
};

// `default_config_file` places the crash directory, whatever "--config" says.
// Looks at the file system only to choose the wubi base dictionary.
[[nodiscard]] HostPaths derive_host_paths(const LaunchOptions& options,
                                          const std::filesystem::path& executable_directory,
                                          const std::filesystem::path& default_config_file);

// 32 lower-case hex digits of a version-4 UUID from getrandom; empty when the
// kernel gives no random bytes.
[[nodiscard]] std::u16string random_identifier_hex();

// A fresh random 128-bit identifier; zero when none could be made.
[[nodiscard]] Id128 make_host_generation();

// The decimal high half, "-", the decimal low half ("0-0" for a zero identifier).
[[nodiscard]] std::string generation_text(Id128 generation);

}  // namespace Tesselink::Linux
