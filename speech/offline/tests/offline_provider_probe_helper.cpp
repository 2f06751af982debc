// Probes the offline provider beside this program and tries to create it, printing
// one "name=value" line for each result. The loader's admission tests run copies of
// it from folders they lay out.

#include <cstdio>
#include <string>

#include "speech/offline/native_offline_provider.h"
#include "speech/runtime/offline_provider_probe.h"

int main() {
    using namespace Tesselink::Linux::Asr;
    const OfflineProviderProbe probe = probe_offline_provider();
    std::string error;
    const auto provider = NativeOfflineProvider::create(&error);
    const std::string out =
        "abi=" + std::to_string(probe.abi) + "\nexpected_build=" + probe.expected_build +
        "\nrecognition_available=" + (probe.recognition_available ? "1" : "0") +
        "\nloadable=" + (probe.loadable ? "1" : "0") + "\nerror=" + probe.error +
        "\ncreate=" + (provider ? "ok" : error) + "\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
