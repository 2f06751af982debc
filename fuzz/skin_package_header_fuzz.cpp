// An installed package's header read for the skin menu, from a file holding the
// input: the identity is 32 upper-case hex digits or nothing, and the display
// name holds no control unit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "fuzz/fuzz_files.h"
#include "skin/resource_admission.h"
#include "skin/skin_package_capture.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzDirectory directory("skin-package-header");
    static const auto admission = std::make_shared<Tesselink::Skin::ResourceAdmission>(1u << 26);
    const std::string path =
        directory.write("p.velskin", std::string_view(reinterpret_cast<const char*>(data), size));
    Tesselink::Linux::SkinPackageIdentity identity;
    try {
        identity = Tesselink::Linux::read_package_identity(path, 1u << 24, admission);
    } catch (const std::runtime_error&) {
        return 0;  // a theme archive that could not be read whole
    }
    check(admission->used() == 0);
    if (identity.id.empty()) {
        check(identity.name.empty());
        return 0;
    }
    check(identity.id.size() == 32);
    for (const char c : identity.id) check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    for (const wchar_t c : identity.name) {
        check(c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF);
    }
    return 0;
}
