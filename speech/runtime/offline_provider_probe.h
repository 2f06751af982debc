#pragma once

// What the runtime check learns of the offline recognition provider.

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kOfflineProviderAbsent =
    "offline provider is absent or not a controlled sibling";
inline constexpr std::string_view kOfflineProviderUnavailable =
    "offline provider or its runtime dependencies are unavailable";
inline constexpr std::string_view kOfflineProviderEntryUnavailable =
    "offline provider ABI entry is unavailable";
inline constexpr std::string_view kOfflineProviderMismatch = "offline provider ABI/build mismatch";

struct OfflineProviderProbe {
    std::uint32_t interface_version = 1;  // the provider interface asked for
    std::string expected_build;           // 64 lower-case hexadecimal digits
    bool loaded = false;
    bool offline_recognition = false;  // the loaded provider's entry table offers it
    std::string error;                 // empty when loaded, else one of the texts above
};

// Loads the provider from beside the executable, asks for its entry table and
// drops the handle before returning. Any thread.
[[nodiscard]] OfflineProviderProbe probe_offline_provider();

}  // namespace Tesselink::Linux::Asr
