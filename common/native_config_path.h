#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/host_key_settings.h"

namespace Tesselink::Storage {
class PreferenceSnapshot;
}

namespace Tesselink::Linux {

// "Tesselink/config/Tesselink-config.ini" below $XDG_DATA_HOME, $HOME/.local/share
// or the password database's home, lexically normalised; empty when no base
// directory is found. Reads the environment: do not race with setenv.
[[nodiscard]] std::string native_config_path();

// The host key settings straight from a preferences file; the defaults for an
// unusable path or file. Any thread.
[[nodiscard]] HostKeySettings read_host_settings(const std::string& path);
// The same from a snapshot already read, which must outlive the call.
[[nodiscard]] HostKeySettings read_host_settings(const Storage::PreferenceSnapshot& snapshot);

// The data root of a preferences file: the parent of its "config" folder.
[[nodiscard]] std::filesystem::path data_root_of(const std::filesystem::path& config_file);

// "Speech/NonVoiceContextEnabled" is exactly "1" or "true" as a scalar text (a
// typed int 1, bool true or double 1 included); false otherwise. Any thread.
[[nodiscard]] bool speech_non_voice_context_enabled(const std::string& path);

// The hosts of the online speech service. An empty host is not configured and
// matches no name: with both empty nothing of speech input reaches the network.
struct SpeechServiceHosts {
    std::string online;   // the recognition service
    std::string unified;  // the unified service, also the only proxy question's host
    bool operator==(const SpeechServiceHosts&) const = default;
};

// "Speech/OnlineServiceHost" and "Speech/UnifiedServiceHost" of a preferences
// file; a missing, empty or invalid host (valid_host_name) stays empty. Any thread.
[[nodiscard]] SpeechServiceHosts read_speech_service_hosts(const std::string& path);

// The hosts of native_config_path(), read once per process on first use. Any
// thread; the first call reads the environment.
[[nodiscard]] SpeechServiceHosts speech_service_hosts();

// Replaces what speech_service_hosts() answers in this process (none: read the
// file again on next use). For in-process tests.
void set_speech_service_hosts_for_testing(std::optional<SpeechServiceHosts> hosts);

}  // namespace Tesselink::Linux
