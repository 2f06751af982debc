#include "speech/runtime/client_metadata.h"

#include <sys/utsname.h>

#include <cerrno>
#include <stdexcept>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "common/utf8.h"
#include "speech/runtime/bounded_file_read.h"
#include "speech/runtime/device_identity.h"
#include "speech/runtime/native_speech_paths.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;
using Tesselink::Asr::SpeechClientMetadata;

constexpr std::size_t kMachineIdBytes = 32;
constexpr std::size_t kDmiBytes = 4096;
constexpr std::size_t kOsReleaseBytes = 65536;
constexpr std::string_view kVersionIdPrefix = "VERSION_ID=";
constexpr std::u16string_view kUnknown = u"unknown";

bool absolute_without_nul(const fs::path& path) {
    return path.has_root_directory() && path.native().find('\0') == std::string::npos;
}

std::u16string decoded(std::string_view bytes) {
    return Storage::decode_utf8_lossy(bytes, true);
}

std::u16string decoded_trimmed(std::string_view bytes) {
    return Tesselink::Asr::trim_unicode_space(decoded(bytes));
}

std::u16string read_trimmed(const fs::path& path, std::size_t limit) {
    const BoundedFileRead read = read_bounded_file(path, limit, true);
    return read.error == 0 ? decoded_trimmed(read.content) : std::u16string();
}

std::u16string machine_identity(const NativeSpeechClientMetadataSource::State& state) {
    BoundedFileRead read = read_bounded_file(state.paths.machine_id, kMachineIdBytes, true);
    if (read.error == ENOENT) {
        read = read_bounded_file(state.paths.local_machine_id, kMachineIdBytes, true);
    }
    std::u16string identity = read.error == 0 ? decoded_trimmed(read.content) : std::u16string();
    if (identity.empty()) return store_device_id(state.paths.settings_file);
    for (char16_t& unit : identity) {
        if (unit > 0x7F) throw std::runtime_error(std::string(kNonAsciiMachineId));
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return identity;
}

std::u16string operating_system() {
    struct utsname names {};
    if (::uname(&names) != 0) return std::u16string(kUnknown);
    std::string system(names.sysname);
    for (char& c : system) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return decoded(system);
}

std::u16string operating_system_version(const ClientMetadataPaths& paths) {
    BoundedFileRead read = read_bounded_file(paths.os_release, kOsReleaseBytes, false);
    if (read.content.empty())
        read = read_bounded_file(paths.usr_os_release, kOsReleaseBytes, false);
    if (read.error != 0) return std::u16string(kUnknown);
    return os_release_version(read.content);
}

}  // namespace

ClientMetadataPaths::ClientMetadataPaths(const fs::path& config_home) {
    if (!absolute_without_nul(config_home))
        throw std::invalid_argument(std::string(kConfigHomeError));
    settings_file = config_home / "Tesselink/TesselinkSettings.conf";
}

NativeSpeechClientMetadataSource::NativeSpeechClientMetadataSource(std::string version,
                                                                   std::string application,
                                                                   ClientMetadataPaths paths)
    : state_(std::make_unique<State>()) {
    state_->version = std::move(version);
    state_->application = std::move(application);
    state_->paths = std::move(paths);
    for (const std::string* text : {&state_->version, &state_->application}) {
        if (text->empty() || !Storage::is_well_formed_utf8(*text)) {
            throw std::invalid_argument(std::string(kMetadataTextError));
        }
    }
    const ClientMetadataPaths& p = state_->paths;
    for (const fs::path* path : {&p.machine_id, &p.local_machine_id, &p.sys_vendor, &p.product_name,
                                 &p.os_release, &p.usr_os_release, &p.settings_file}) {
        if (!absolute_without_nul(*path)) {
            throw std::invalid_argument(std::string(kMetadataPathsError));
        }
    }
}

NativeSpeechClientMetadataSource::~NativeSpeechClientMetadataSource() = default;

SpeechClientMetadata NativeSpeechClientMetadataSource::device_metadata() const {
    const std::lock_guard lock(state_->mutex);
    if (!state_->cached) state_->cached = describe_device(*state_);
    return *state_->cached;
}

std::shared_ptr<NativeSpeechClientMetadataSource> make_client_metadata_source(
    ClientMetadataPaths paths) {
    return std::make_shared<NativeSpeechClientMetadataSource>(
        std::string(client_version), std::string(kApplicationName), std::move(paths));
}

SpeechClientMetadata describe_device(const NativeSpeechClientMetadataSource::State& state) {
    DeviceDescription description;
    description.identity = machine_identity(state);
    description.vendor = read_trimmed(state.paths.sys_vendor, kDmiBytes);
    description.product = read_trimmed(state.paths.product_name, kDmiBytes);
    description.os = operating_system();
    description.os_version = operating_system_version(state.paths);
    return SpeechClientMetadata{state.version, state.application,
                                device_description_text(description)};
}

std::string device_description_text(const DeviceDescription& description) {
    using Tesselink::Asr::JsonValues::quote;
    std::string text = "{\"brand\":" + quote(description.vendor);
    text += ",\"m2\":" + quote(description.identity);
    text += ",\"maker\":" + quote(description.vendor);
    text += ",\"mid\":" + quote(description.identity);
    text += ",\"model\":" + quote(description.product);
    text += ",\"os\":" + quote(description.os);
    text += ",\"os_version\":" + quote(description.os_version);
    text += "}";
    return text;
}

std::u16string os_release_version(std::string_view content) {
    std::optional<std::string_view> value;
    while (true) {
        const std::size_t end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        if (line.size() > 10 && line.starts_with(kVersionIdPrefix)) {
            std::string_view rest = line.substr(kVersionIdPrefix.size());
            if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
                rest = rest.substr(1, rest.size() - 2);
            }
            value = rest;
        }
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    if (!value || value->empty()) return std::u16string(kUnknown);
    return decoded(*value);
}

}  // namespace Tesselink::Linux::Asr
