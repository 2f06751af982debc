#include "speech/runtime/native_speech_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/native_config_path.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path; nothing otherwise.
const char* absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

fs::path password_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return fs::path(found->pw_dir);
}

fs::path under_home(const fs::path& home, const char* relative) {
    return home.empty() ? fs::path() : home / relative;
}

}  // namespace

SpeechDirectories speech_directories_from_environment() {
    SpeechDirectories directories;
    if (const char* home = absolute_variable("HOME")) {
        directories.home = home;
    } else {
        directories.home = password_home();
    }
    const fs::path& home = directories.home;
    directories.data_home =
        environment_directory("XDG_DATA_HOME", under_home(home, ".local/share"));
    directories.cache_home = environment_directory("XDG_CACHE_HOME", under_home(home, ".cache"));
    directories.config_home = environment_directory("XDG_CONFIG_HOME", under_home(home, ".config"));
    return directories;
}

fs::path environment_directory(const char* variable, fs::path fallback) {
    if (const char* value = absolute_variable(variable)) return fs::path(value);
    return fallback;
}

NativeSpeechPaths::NativeSpeechPaths(fs::path preferences, fs::path program,
                                     const fs::path& cache_home, const fs::path& data_home)
    : preferences_file(std::move(preferences)),
      program_directory(std::move(program)),
      hotword_cache_directory(cache_home / "Tesselink/cache/asr/hotwords"),
      offline_model_directory(data_home / "Tesselink/models/asr/sensevoice-int8-20240717") {
    const char* configured = std::getenv("TESSELINK_ORLANE_CONFIG_PATH");
    if (configured == nullptr || configured[0] == '\0') return;
    const std::string value(configured);
    fs::path file(value);
    if (!file.has_root_directory() || value.size() > kMaxServiceConfigurationPathBytes) {
        throw std::invalid_argument(std::string(kServiceConfigurationPathError));
    }
    service_configuration_file = std::move(file);
}

NativeSpeechPaths native_speech_paths(fs::path program_directory) {
    const SpeechDirectories directories = speech_directories_from_environment();
    return NativeSpeechPaths(native_config_path(), std::move(program_directory),
                             directories.cache_home, directories.data_home);
}

}  // namespace Tesselink::Linux::Asr
