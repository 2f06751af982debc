#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/preference_snapshot.h"

namespace Tesselink::Linux {

// Preference keys of the cloud service.
inline constexpr std::string_view kCloudServiceUrlKey = "Cloud/ServiceUrl";
inline constexpr std::string_view kCloudRequestKeyKey = "Cloud/RequestKey";  // Base64, 32 bytes
inline constexpr std::string_view kCloudDeviceKeyKey = "Cloud/DeviceKey";    // Base64, 32 bytes
inline constexpr std::string_view kCloudClientIdKey = "Cloud/ClientId";      // 24 hex digits
inline constexpr std::string_view kCloudTimeoutKey = "Cloud/TimeoutMs";

inline constexpr std::int32_t kCloudDefaultTimeoutMs = 5000;
inline constexpr std::int32_t kCloudMaxTimeoutMs = 60000;

// What the cloud query hands to the conversion library. The keys and the
// identifier are credentials: never log them.
struct CloudQuerySettings {
    std::string url;  // empty: no service, nothing is ever sent
    std::vector<std::uint8_t> request_key;
    std::vector<std::uint8_t> device_key;
    std::string client_id;
    std::int32_t timeout_ms = kCloudDefaultTimeoutMs;
};

// Absent keys take the defaults (no URL, the shipped keys and identifier, 5000
// ms); a key or identifier that is present but unreadable reads as empty, so
// the library refuses it and the cloud stays off. The time-out is clamped to
// 1..60000 ms. Any thread.
[[nodiscard]] CloudQuerySettings read_cloud_query_settings(
    const Storage::PreferenceSnapshot& preferences);

}  // namespace Tesselink::Linux
