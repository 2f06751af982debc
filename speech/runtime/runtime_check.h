#pragma once

// The self-test behind `TesselinkASR --check-runtime`: can the public key beside the
// program encrypt a request, and does the offline provider load.

#include <filesystem>
#include <functional>
#include <string>

#include "speech/runtime/offline_provider_probe.h"

namespace Tesselink::Linux::Asr {

struct RuntimeCheckResult {
    bool ok = false;   // the key encrypted a handshake and the provider loaded
    std::string text;  // the report: one line of compact JSON, no newline
};

// What the check calls out to; tests put doubles in.
struct RuntimeCheckPorts {
    std::function<OfflineProviderProbe()> probe = probe_offline_provider;
    // Runs once the key file's bytes are read, before its status is taken again.
    std::function<void()> after_key_read;
};

// "data/rsa_public_key.pem" under the program directory, which must be absolute.
// A missing, linked, irregular, oversized or changing key file shows in the report
// as not present. Never throws for a bad file or provider.
[[nodiscard]] RuntimeCheckResult check_runtime(const std::filesystem::path& program_directory);
[[nodiscard]] RuntimeCheckResult check_runtime(const std::filesystem::path& program_directory,
                                               const RuntimeCheckPorts& ports);

inline constexpr std::size_t kMaxPublicKeyBytes = 65536;

}  // namespace Tesselink::Linux::Asr
