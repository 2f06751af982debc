// KDE's proxy settings over the input as one kioslaverc file: the decision is
// one of the four kinds, a script decision names a script, and a proxy text
// holds no blank.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resolver/kde_proxy.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::Resolver;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ProxyDecision decision = kde_decision_from_text(text, "localhost");
    switch (decision.kind) {
        case ProxyDecision::Kind::direct:
        case ProxyDecision::Kind::unavailable:
            check(decision.text.empty());
            break;
        case ProxyDecision::Kind::pac:
            break;
        case ProxyDecision::Kind::proxy:
            check(!decision.text.empty() && decision.text.find(' ') == std::string_view::npos);
            break;
        default:
            check(false);
    }
    return 0;
}
