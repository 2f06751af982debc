#pragma once

// Captures every preparation source (preferences, account, skill catalogs, account
// hotword settings, service configuration, cloud hotword cache, model folder) at one
// moment into an immutable snapshot, and tells whether the files it was made from
// have changed since. Reads are bounded and stable (FileCapture); changes are found
// through one inotify watch set and confirmed by stat stamps.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/file_watch_set.h"
#include "common/random_uuid.h"
#include "speech/preparation/native_preparation_snapshot.h"

namespace Tesselink::Asr {
class SpeechClientMetadataSource;
}

namespace Tesselink::Linux::Asr {

// The five locations the capture reads, as the speech program's paths give them.
struct NativePreparationPaths {
    std::filesystem::path preferences_file;         // the host's preference file
    std::filesystem::path executable_directory;     // holds the shipped catalog and public key
    std::filesystem::path hotword_cache_directory;  // the cloud hotword cache
    std::filesystem::path default_model_directory;  // the offline model used by default
    std::filesystem::path service_configuration;    // optional; empty when not configured
};

inline constexpr std::string_view kPreparationPathsError =
    "absolute native preparation paths required";
inline constexpr std::string_view kServiceConfigurationError =
    "absolute service configuration required";
inline constexpr std::string_view kPreparationExecutorMismatch =
    "preparation I/O executor mismatch";

// Error codes of a failed capture (NativePreparationCapture::error) and construction.
inline constexpr std::string_view kWatchUnavailable = "watch-unavailable";
inline constexpr std::string_view kConfigurationUnavailable = "configuration-unavailable";
inline constexpr std::string_view kConfigurationInvalid = "configuration-invalid";
inline constexpr std::string_view kAccountUnavailable = "account-unavailable";
inline constexpr std::string_view kAccountInvalid = "account-invalid";
inline constexpr std::string_view kBuiltinCatalogInvalid = "builtin-catalog-invalid";
inline constexpr std::string_view kValueEncoding = "value-encoding";
inline constexpr std::string_view kPathEncoding = "path-encoding";
inline constexpr std::string_view kAccountPreferencesUnavailable =
    "account-preferences-unavailable";
inline constexpr std::string_view kAccountPreferencesInvalid = "account-preferences-invalid";
inline constexpr std::string_view kClientMetadataUnavailable = "client-metadata-unavailable";
inline constexpr std::string_view kSnapshotLimit = "snapshot-limit";
inline constexpr std::string_view kSourcesChanged = "sources-changed-during-capture";
inline constexpr std::string_view kPreparationUnavailable = "preparation-unavailable";
inline constexpr std::string_view kIdentityUnavailable = "identity-unavailable";

// At most this many snapshots of one instance are alive at once.
inline constexpr std::size_t kMaxLiveSnapshots = 16;

// The cloud hotwords endpoint whose URL names the cache file: the recognition
// service host of this process (speech_service_hosts) and "/v1/asrsdk/hotwords".
[[nodiscard]] std::u16string cloud_hotword_endpoint();

// Single-threaded: the constructing thread owns it. Every operation except
// generation() and watch_descriptor() throws std::logic_error
// (kPreparationExecutorMismatch) on any other thread.
class NativeSessionPreparation {
public:
    struct Ports {
        // Fills a buffer as getrandom(2) does; empty: the kernel's.
        RandomBytesSource random_bytes;
        // Called on the owner thread after every chunk read of a source, with the
        // source's path; tests change files there.
        std::function<void(const std::filesystem::path&)> between_chunks;
    };

    // Throws std::invalid_argument (kPreparationPathsError, kServiceConfigurationError)
    // for a relative path or one holding NUL, and Error kIdentityUnavailable when no
    // random identity can be had. `metadata` must outlive the preparation.
    NativeSessionPreparation(NativePreparationPaths paths,
                             const Tesselink::Asr::SpeechClientMetadataSource* metadata,
                             Ports ports = {});
    ~NativeSessionPreparation();
    NativeSessionPreparation(const NativeSessionPreparation&) = delete;
    NativeSessionPreparation& operator=(const NativeSessionPreparation&) = delete;

    // A new snapshot, or none and an error code; at most two attempts when sources
    // change while they are read.
    [[nodiscard]] NativePreparationCapture capture();
    // Whether nothing the snapshot was made from has changed since.
    [[nodiscard]] bool current(const std::shared_ptr<const NativePreparationSnapshot>& snapshot);
    // Reads pending watch events; call when watch_descriptor() is readable.
    FileWatchSet::DrainResult refresh();
    // The inotify descriptor to poll; negative when there is none. Any thread.
    [[nodiscard]] int watch_descriptor() const;
    // Grows on every change seen; snapshots of older generations are not current.
    // Any thread.
    [[nodiscard]] std::uint64_t generation() const;
    // Grows whenever the account session file is found changed.
    [[nodiscard]] std::uint64_t account_epoch() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::Asr
