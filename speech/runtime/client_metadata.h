#pragma once

// The three texts recognition requests carry about this client: its version, the
// application name and a JSON description of the device.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "speech/preparation/speech_client_metadata.h"

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kApplicationName = "TesselinkASR";
inline constexpr std::string_view kConfigHomeError = "absolute XDG config home required";
inline constexpr std::string_view kMetadataTextError = "real application metadata required";
inline constexpr std::string_view kMetadataPathsError = "absolute client metadata paths required";
inline constexpr std::string_view kNonAsciiMachineId = "non-ASCII machine identity unsupported";

// The files the description is made of; every one can be pointed elsewhere.
struct ClientMetadataPaths {
    std::filesystem::path machine_id = "/var/lib/dbus/machine-id";
    std::filesystem::path local_machine_id = "/usr/local/var/lib/dbus/machine-id";
    std::filesystem::path sys_vendor = "/sys/class/dmi/id/sys_vendor";
    std::filesystem::path product_name = "/sys/class/dmi/id/product_name";
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path usr_os_release = "/usr/lib/os-release";
    std::filesystem::path settings_file;  // the speech program's own settings

    ClientMetadataPaths() = default;
    // The defaults, and "Tesselink/TesselinkSettings.conf" under `config_home`,
    // which must be absolute and free of NUL (std::invalid_argument kConfigHomeError).
    explicit ClientMetadataPaths(const std::filesystem::path& config_home);
};

// Computes the description on the first successful call and keeps it for the life
// of the process; a failed call caches nothing, so the next one tries again.
class NativeSpeechClientMetadataSource final : public Tesselink::Asr::SpeechClientMetadataSource {
public:
    struct State {
        std::string version;
        std::string application;
        ClientMetadataPaths paths;
        std::mutex mutex;                                            // guards cached
        std::optional<Tesselink::Asr::SpeechClientMetadata> cached;  // set once
    };

    // Reads nothing. Throws std::invalid_argument: kMetadataTextError for an empty
    // or malformed UTF-8 text, kMetadataPathsError for a path that is not absolute
    // or holds NUL.
    NativeSpeechClientMetadataSource(std::string version, std::string application,
                                     ClientMetadataPaths paths);
    ~NativeSpeechClientMetadataSource() override;
    NativeSpeechClientMetadataSource(const NativeSpeechClientMetadataSource&) = delete;
    NativeSpeechClientMetadataSource& operator=(const NativeSpeechClientMetadataSource&) = delete;

    // The first call holds the lock through its file reads (and perhaps the
    // device id's fsyncs); callers meanwhile wait and then get the cached copy.
    [[nodiscard]] Tesselink::Asr::SpeechClientMetadata device_metadata() const override;

private:
    std::unique_ptr<State> state_;
};

// The source of this program: client_version, kApplicationName and `paths`.
[[nodiscard]] std::shared_ptr<NativeSpeechClientMetadataSource> make_client_metadata_source(
    ClientMetadataPaths paths);

// Reads the machine identity (the D-Bus machine id upper-cased, else the stored
// device id), the DMI vendor and product, uname and os-release. Throws
// std::runtime_error (kNonAsciiMachineId, or the device id's failures). Does not
// touch `state.cached` or its mutex.
[[nodiscard]] Tesselink::Asr::SpeechClientMetadata describe_device(
    const NativeSpeechClientMetadataSource::State& state);

// The device description's text of its parts, members in their fixed order.
struct DeviceDescription {
    std::u16string vendor;
    std::u16string identity;
    std::u16string product;
    std::u16string os;
    std::u16string os_version;
};
[[nodiscard]] std::string device_description_text(const DeviceDescription& description);

// VERSION_ID of an os-release text: the last such line, one pair of surrounding
// double quotes removed; "unknown" when none or the last is empty.
[[nodiscard]] std::u16string os_release_version(std::string_view content);

}  // namespace Tesselink::Linux::Asr
