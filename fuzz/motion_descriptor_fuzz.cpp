#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "motion/core/motion_compile.h"
#include "motion/core/tests/support/descriptor_builder.h"

namespace {

namespace T = Tesselink::Motion::Testing;
using nlohmann::json;

const T::Archive& archive() {
    static const T::Archive resources;
    return resources;
}

const Tesselink::Motion::ResourcePorts& ports() {
    static const Tesselink::Motion::ResourcePorts made = archive().ports();
    return made;
}

void check(const std::shared_ptr<const Tesselink::Motion::Definition>& definition,
           const std::string& error) {
    // A definition or exactly one message, never both.
    if (definition ? error != "untouched" : (error.empty() || error == "untouched")) {
        std::abort();
    }
}

}  // namespace

// The first byte picks the input's form: 0, the whole descriptor text; 1 to 5, a
// JSON merge patch over a valid descriptor (versions 1 to 4 and the input-session
// one), so that mutations reach the clip, layer and actor checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::string error = "untouched";
    if (data[0] % 6 == 0) {
        check(Tesselink::Motion::compile_text(length, text, ports(), &error), error);
        return 0;
    }
    const json patch = json::parse(text, text + length, nullptr, false);
    if (patch.is_discarded()) return 0;
    const int form = data[0] % 6;
    json root = form == 5 ? T::session_descriptor(archive()) : T::valid_descriptor(form, archive());
    root.merge_patch(patch);
    const std::string descriptor = root.dump();
    if (descriptor.size() > Tesselink::Motion::kMaxDescriptorBytes) return 0;
    check(Tesselink::Motion::compile_text(descriptor.size(), descriptor.data(), ports(), &error),
          error);
    return 0;
}
