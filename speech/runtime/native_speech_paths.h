#pragma once

// Where the speech program finds its files, and its version text.

#include <filesystem>
#include <string_view>

namespace Tesselink::Linux::Asr {

// The client version every recognition request and the runtime report carry.
inline constexpr std::string_view client_version = "5.0.0.8194";

// The base directories of the speech program's files, read from the environment.
// A variable counts only when its value begins with "/"; the rest falls back to
// the home directory. Members are empty when no home directory is known and the
// variable does not help either.
struct SpeechDirectories {
    std::filesystem::path home;         // HOME, else the password database's entry
    std::filesystem::path data_home;    // XDG_DATA_HOME, else home/.local/share
    std::filesystem::path cache_home;   // XDG_CACHE_HOME, else home/.cache
    std::filesystem::path config_home;  // XDG_CONFIG_HOME, else home/.config
};

// Reads the environment: do not race with setenv.
[[nodiscard]] SpeechDirectories speech_directories_from_environment();

// The variable's value when it is set and begins with "/", else `fallback`.
// Reads the environment: do not race with setenv.
[[nodiscard]] std::filesystem::path environment_directory(const char* variable,
                                                          std::filesystem::path fallback);

// The five locations the speech components need. Built once at start-up and not
// changed afterwards; nothing is created or tested on disk.
struct NativeSpeechPaths {
    std::filesystem::path preferences_file;            // the host's preference file
    std::filesystem::path program_directory;           // empty when unknown
    std::filesystem::path hotword_cache_directory;     // cache home/Tesselink/cache/asr/hotwords
    std::filesystem::path offline_model_directory;     // data home/Tesselink/models/asr/...
    std::filesystem::path service_configuration_file;  // TESSELINK_ORLANE_CONFIG_PATH or empty

    // Reads TESSELINK_ORLANE_CONFIG_PATH. Throws std::invalid_argument
    // (kServiceConfigurationPathError) when it is set, not empty, and either has no
    // root directory or is longer than 4096 bytes.
    NativeSpeechPaths(std::filesystem::path preferences_file,
                      std::filesystem::path program_directory,
                      const std::filesystem::path& cache_home,
                      const std::filesystem::path& data_home);
};

inline constexpr std::string_view kServiceConfigurationPathError =
    "absolute bounded ORLANE configuration path required";
inline constexpr std::size_t kMaxServiceConfigurationPathBytes = 4096;

// The paths of this process: native_config_path() for the preference file and the
// directories of speech_directories_from_environment(). Throws as the constructor.
[[nodiscard]] NativeSpeechPaths native_speech_paths(std::filesystem::path program_directory);

}  // namespace Tesselink::Linux::Asr
