// read_pac_file's percent-decoding and path rules over arbitrary locations. The
// input becomes a location below a private directory (or stays as it is when
// it starts with "file://"), so that every file it may read is one of ours.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_files.h"
#include "resolver/pac_script.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Linux::Resolver;
    static const FuzzDirectory directory("tesselink-pac-location-fuzz");
    static const std::string seeded =
        directory.write("a.pac", "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    (void)seeded;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string location = "file://" + directory.path.string() + "/" + input;
    const auto path = pac_file_path(location);
    if (path) {
        check(!path->empty() && (*path)[0] == '/');
        check(path->find('\0') == std::string::npos);
        check(location.find_first_of("?#") == std::string::npos);
        check(path->size() <= location.size());
    }
    // Files are looked up only below the private directory.
    const bool inside = path && path->find("/..") == std::string::npos;
    if (!path || inside) {
        const auto script = read_pac_file(location);
        if (script) check(path && !script->empty() && script->size() <= kMaxPacScript);
        if (!path) check(!script);
    }
    // The same rules with and without the "localhost" host.
    const std::string with_host = "file://localhost" + directory.path.string() + "/" + input;
    check(pac_file_path(with_host) == path);
    return 0;
}
