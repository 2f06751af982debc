/*
 * Feeds fuzz bytes as the font manifest, resource 902, to load_skin_fonts, next to a font file as
 * resource 10. Both resources are views into one payload string that the archive shares, manifest
 * first and font after it. A run aborts when fonts come back together with an error text, or when
 * the budget still holds a charge once the fonts are released.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "skin/archive.h"
#include "skin/native_skin_fonts.h"
#include "skin/resource_admission.h"

namespace {

// A valid font beside the fuzzed manifest, as resource 10, so that manifests
// naming it reach the font checks and the registration.
const std::string& font() {
    static const std::string bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    const std::string& bytes = font();
    auto payload = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
    // Append before taking the views below, since growing the string may move its buffer.
    payload->append(bytes);
    Skin::Archive archive;
    Skin::ResourceIndexEntry manifest;
    manifest.id = 902;
    manifest.length = static_cast<std::uint32_t>(size);
    manifest.data = std::string_view(*payload).substr(0, size);
    Skin::ResourceIndexEntry entry;
    entry.id = 10;
    entry.length = static_cast<std::uint32_t>(bytes.size());
    entry.data = std::string_view(*payload).substr(size);
    archive.resources = {manifest, entry};
    archive.payload = payload;

    auto admission = std::make_shared<Skin::ResourceAdmission>(8u << 20);
    std::string error;
    bool exhausted = false;
    auto fonts = Linux::load_skin_fonts(archive, &error, admission, &exhausted);
    if (fonts && !error.empty()) std::abort();
    // The fonts go first, so that used() counts only charges that were not returned.
    fonts.reset();
    if (admission->used() != 0) std::abort();
    return 0;
}
