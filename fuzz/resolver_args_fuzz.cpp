// The resolver's argument checks over argument vectors from the input (entries
// separated by NUL bytes): an accepted question always keeps the rules of its mode.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resolver/resolver_arguments.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux;
    using namespace Tesselink::Linux::Resolver;
    // The program's name, then one empty argument to collect into. Each NUL starts another, so the
    // five arguments of an accepted question take exactly three NULs in the input.
    std::vector<std::string> entries(1, "TesselinkASRResolver");
    entries.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            entries.emplace_back();
        } else {
            entries.back() += static_cast<char>(data[i]);
        }
    }
    // Pointers are gathered only after entries has stopped growing, since growth may move the
    // strings and leave earlier pointers dangling.
    std::vector<const char*> argv;
    for (const auto& entry : entries) argv.push_back(entry.c_str());
    const SpeechServiceHosts hosts{"asr.tesselink.test", "api.tesselink.test"};
    const auto request = check_arguments(static_cast<int>(argv.size()), argv.data(), hosts);
    // A refusal is a valid outcome for any input; only accepted questions are held to the rules
    // below.
    if (!request) return 0;
    check(argv.size() == 5);
    check(request->parent >= 1);
    const bool loopback = request->host == "localhost" || request->host == "127.0.0.1";
    switch (request->mode) {
        case Mode::resolve:
            // A plain question may name only this machine or a speech service host. A service host
            // is tied to port 443, while loopback may use any port from 1 to 65535.
            check(loopback || request->service_host);
            check(request->port >= 1 && request->port <= 65535);
            check(!request->service_host || request->port == 443);
            break;
        case Mode::resolve_display:
            check(valid_host_name(request->host.c_str()) && request->port >= 6000);
            break;
        case Mode::resolve_proxy:
            check(valid_host_name(request->host.c_str()) && request->port >= 1);
            break;
        case Mode::proxy:
            // In this mode host holds a whole URL rather than a name, and the port argument has to
            // be the literal "0".
            check(acceptable_proxy_url(request->host, hosts));
            check(request->host.rfind("https://", 0) == 0 && request->host.size() <= 4096);
            check(request->host.find_first_of(" #") == std::string::npos);
            check(request->port_text == "0");
            break;
    }
    return 0;
}
