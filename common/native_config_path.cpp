/*
 * Finds the preferences file through the environment or the password database and reads host
 * settings, one speech switch and the speech service hosts from it. Each reader that takes a path
 * opens a fresh snapshot and turns an exception into defaults, so its caller sees no error. The
 * pair of service hosts is the one result kept: a process-wide cache behind a mutex fills on first
 * use and stays until the setter replaces or empties it.
 */
#include "common/native_config_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "common/host_name.h"
#include "common/ini_binding_preferences.h"
#include "common/ini_document.h"
#include "common/ini_variant.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kConfigRelativePath = "Tesselink/config/Tesselink-config.ini";
constexpr std::size_t kPasswdBuffer = 16384;
constexpr const char* kOnlineServiceHostKey = "Speech/OnlineServiceHost";
constexpr const char* kUnifiedServiceHostKey = "Speech/UnifiedServiceHost";

// An unset, empty or relative value gives an empty string: "data" is ignored, "/data" is returned.
std::string absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string password_home() {
    std::vector<char> buffer(kPasswdBuffer);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into `buffer`, so the copy into the returned string has to happen before the
    // buffer goes away.
    return found->pw_dir;
}

std::unique_ptr<Storage::Unix::IniSnapshot> open_settings(const std::string& path) {
    std::string absolute;
    if (!path.empty() && path.find('\0') == std::string::npos) {
        std::error_code error;
        const auto made = std::filesystem::absolute(path, error);
        if (!error) absolute = made.string();
    }
    // Made even when `absolute` stayed empty, so the result is never null and callers ask valid()
    // instead.
    return std::make_unique<Storage::Unix::IniSnapshot>(absolute, true,
                                                        Storage::IniUtf8Mode::replace);
}

std::string service_host(const Storage::PreferenceSnapshot& snapshot, const char* key) {
    std::string host = snapshot.string_value(key, "");
    // The NUL test comes first because c_str() would show valid_host_name just the part before it.
    if (host.find('\0') != std::string::npos || !valid_host_name(host.c_str())) return {};
    return host;
}

struct ServiceHostsCache {
    std::mutex mutex;
    std::optional<SpeechServiceHosts> hosts;  // guarded by mutex
};

ServiceHostsCache& service_hosts_cache() {
    static ServiceHostsCache cache;
    return cache;
}

}  // namespace

std::string native_config_path() {
    try {
        std::string base = absolute_env("XDG_DATA_HOME");
        if (base.empty()) {
            std::string home = absolute_env("HOME");
            if (home.empty()) home = password_home();
            if (home.empty()) return {};
            base = home + "/.local/share";
        }
        // HOME=/home/u without XDG_DATA_HOME gives
        // /home/u/.local/share/Tesselink/config/Tesselink-config.ini. The normalising is purely
        // textual and does not need the file to exist.
        return (std::filesystem::path(base) / kConfigRelativePath).lexically_normal().string();
    } catch (...) {
        return {};
    }
}

HostKeySettings read_host_settings(const std::string& path) {
    try {
        return read_host_settings(*open_settings(path));
    } catch (...) {
        return {};
    }
}

HostKeySettings read_host_settings(const Storage::PreferenceSnapshot& snapshot) {
    try {
        const Storage::IniBindingPreferences prefs(&snapshot, &snapshot, true);
        return read_host_key_settings(prefs);
    } catch (...) {
        return {};
    }
}

std::filesystem::path data_root_of(const std::filesystem::path& config_file) {
    // Two steps up: /d/Tesselink/config/Tesselink-config.ini gives /d/Tesselink.
    return config_file.parent_path().parent_path();
}

bool speech_non_voice_context_enabled(const std::string& path) {
    try {
        const auto snapshot = open_settings(path);
        if (!snapshot->valid()) return false;
        const Storage::IniValue* value = snapshot->find("Speech/NonVoiceContextEnabled");
        if (value == nullptr || value->list || value->parts.size() != 1) return false;
        const auto scalar = Storage::decode_preference_text(value->parts.front());
        return scalar && (scalar->text == u"1" || scalar->text == u"true");
    } catch (...) {
        return false;
    }
}

SpeechServiceHosts read_speech_service_hosts(const std::string& path) {
    try {
        const auto snapshot = open_settings(path);
        if (!snapshot->valid()) return {};
        return {service_host(*snapshot, kOnlineServiceHostKey),
                service_host(*snapshot, kUnifiedServiceHostKey)};
    } catch (...) {
        return {};
    }
}

SpeechServiceHosts speech_service_hosts() {
    auto& cache = service_hosts_cache();
    std::lock_guard lock(cache.mutex);
    // Read under the lock, so threads that arrive together wait for one read and get the same
    // answer. A pair of empty hosts fills the cache too, so a file without hosts is not read
    // again.
    if (!cache.hosts) cache.hosts = read_speech_service_hosts(native_config_path());
    return *cache.hosts;
}

void set_speech_service_hosts_for_testing(std::optional<SpeechServiceHosts> hosts) {
    auto& cache = service_hosts_cache();
    std::lock_guard lock(cache.mutex);
    cache.hosts = std::move(hosts);
}

}  // namespace Tesselink::Linux
