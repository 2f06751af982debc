#pragma once

// What the runtime check learns of the offline recognition provider, and the
// loader's failure texts it may report.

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
    std::uint32_t abi = 1;               // the provider interface asked for
    std::string expected_build;          // 64 lower-case hexadecimal digits
    bool recognition_available = false;  // the loaded provider's entry table offers it
    bool loadable = false;
    std::string error;  // empty when loadable, else one of the texts above
};

// Loads the provider from beside the executable, reads its entry table and closes
// it again before returning; never creates a recogniser context. Any thread.
[[nodiscard]] OfflineProviderProbe probe_offline_provider();

}  // namespace Tesselink::Linux::Asr
