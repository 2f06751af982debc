#include "engine/cloud_query_settings.h"

#include <algorithm>

#include "common/base64.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

// The values shipped with the program, used when the preferences name none.
constexpr std::string_view kDefaultRequestKey = "se5tyXFPHfG5LjG0D4PjOwUVuJ6fd+jRkzIy7UJdnl4=";
constexpr std::string_view kDefaultDeviceKey = "Cp4ULoLuVDGlIKpKbcifzcYiMfaG1kHE7gQQ0eM2SFM=";
constexpr std::string_view kDefaultClientId = "8a0bf3df6ccd9b761cf59fdc";
constexpr std::size_t kKeyBytes = 32;

std::vector<std::uint8_t> key_bytes(std::string_view base64) {
    const auto decoded = base64_decode(Storage::decode_utf8_lossy(base64, false), kKeyBytes);
    if (!decoded || decoded->size() != kKeyBytes) return {};
    return {decoded->begin(), decoded->end()};
}

}  // namespace

CloudQuerySettings read_cloud_query_settings(const Storage::PreferenceSnapshot& preferences) {
    CloudQuerySettings settings;
    settings.url = preferences.string_value(kCloudServiceUrlKey, "");
    settings.request_key =
        key_bytes(preferences.string_value(kCloudRequestKeyKey, kDefaultRequestKey));
    settings.device_key =
        key_bytes(preferences.string_value(kCloudDeviceKeyKey, kDefaultDeviceKey));
    settings.client_id = preferences.string_value(kCloudClientIdKey, kDefaultClientId);
    const std::int64_t timeout = preferences.int64_value(kCloudTimeoutKey, kCloudDefaultTimeoutMs);
    settings.timeout_ms =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(timeout, 1, kCloudMaxTimeoutMs));
    return settings;
}

}  // namespace Tesselink::Linux
