#pragma once

// The device id the speech program keeps in its own settings file for a host that
// has no D-Bus machine id: "asr/device_id" of "Tesselink/TesselinkSettings.conf".
// Every failure is a std::runtime_error carrying one of the texts below.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/ini_codec.h"
#include "common/ini_value.h"
#include "common/random_uuid.h"
#include "speech/runtime/bounded_file_read.h"

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kDeviceIdKey = "asr/device_id";
inline constexpr std::string_view kDeviceStagingPrefix = ".tesselink-device-";
inline constexpr std::size_t kMaxDeviceSettingsBytes = 524288;

inline constexpr std::string_view kDeviceEntropyUnavailable = "device entropy unavailable";
inline constexpr std::string_view kDeviceSettingsUnreadable = "device settings unreadable";
inline constexpr std::string_view kDeviceSettingsInvalid = "device settings invalid";
inline constexpr std::string_view kDeviceSettingsValueUnsupported =
    "device settings value unsupported";
inline constexpr std::string_view kDeviceSettingsDirectoryUnavailable =
    "device settings directory unavailable";
inline constexpr std::string_view kDeviceSettingsBusy = "device settings writer busy";
inline constexpr std::string_view kDeviceSettingsIdentityUnsupported =
    "device settings identity unsupported";
inline constexpr std::string_view kDeviceSettingsUpdateFailed = "device settings update failed";
inline constexpr std::string_view kDeviceSettingsStagingFailed = "device settings staging failed";
inline constexpr std::string_view kDeviceSettingsChanged = "device settings changed during write";
inline constexpr std::string_view kDeviceSettingsAppeared = "device settings appeared during write";
inline constexpr std::string_view kDeviceSettingsCommitFailed = "device settings commit failed";
inline constexpr std::string_view kDeviceSettingsSyncFailed = "device settings sync failed";
inline constexpr std::string_view kDeviceSettingsReopenFailed = "device settings reopen failed";

// A new random version-4 UUID: 36 lower-case characters in groups of 8, 4, 4, 4 and
// 12. Throws kDeviceEntropyUnavailable when no random bytes can be had.
[[nodiscard]] std::string random_hex();
[[nodiscard]] std::string random_hex(const RandomBytesSource& source);

// The text of one settings entry: a single plain part, or a list whose decoded
// values stay within 16384 and whose raw bytes within 524288 (then only a lone
// plain part gives text, anything else the empty text). Nothing for no entry, or
// for a value that does not decode.
[[nodiscard]] std::optional<std::u16string> preference_text(const Storage::IniValue* value);

// The codec of the settings editor: lossy UTF-8 decoding that keeps a leading
// byte-order mark, UTF-8 encoding, ASCII case folding, Unicode white space.
[[nodiscard]] Storage::IniCodec unicode();

// The trimmed device id of a settings file read with read_bounded_file; empty when
// the file or the entry is missing. Throws kDeviceSettingsUnreadable,
// kDeviceSettingsInvalid or kDeviceSettingsValueUnsupported.
[[nodiscard]] std::u16string read_device_id(const BoundedFileRead& settings);

// The steps of store_device_id a test can make fail, in the order they happen.
enum class DeviceStoreStep {
    staging,         // creating the staging file
    staging_sync,    // fsync of the staging file
    compare,         // just before the target is compared again (never fails)
    rename,          // moving the staging file over the target
    directory_sync,  // fsync of the parent directory
    read_back,       // the id read back from the renamed file
};

// Called at each step; answering true makes that step fail as its system call
// would have. At `compare` the answer is ignored: the test may touch the target.
using DeviceStoreFault = std::function<bool(DeviceStoreStep)>;

// The device id of the settings file, made and stored when it has none. Another
// process is kept out by "<settings>.lock" (taken without waiting), and the file is
// replaced whole through a staging file beside it after its identity and content
// were compared again: readers see the old file or the new one, never a torn one.
// Blocking file I/O with fsync; any thread.
[[nodiscard]] std::u16string store_device_id(const std::filesystem::path& settings_file);
[[nodiscard]] std::u16string store_device_id(const std::filesystem::path& settings_file,
                                             const DeviceStoreFault& fault);

}  // namespace Tesselink::Linux::Asr
