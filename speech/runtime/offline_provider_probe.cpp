#include "speech/runtime/offline_provider_probe.h"

namespace Tesselink::Linux::Asr {
namespace {

// The build identity this program hands to its provider.
constexpr std::string_view kExpectedProviderBuild =
    "a6733c6bd2c3c3c39e9046c9cabdb5171be8e46f69cb2598f7d68526dee2280b";

}  // namespace

// Stand-in until the offline provider loader lands, which replaces this whole file:
// no provider is ever found, so the runtime check reports it missing.
OfflineProviderProbe probe_offline_provider() {
    OfflineProviderProbe probe;
    probe.expected_build = std::string(kExpectedProviderBuild);
    probe.error = std::string(kOfflineProviderAbsent);
    return probe;
}

}  // namespace Tesselink::Linux::Asr
