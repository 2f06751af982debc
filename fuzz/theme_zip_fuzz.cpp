/*
 * Feeds arbitrary bytes to the theme archive reader and aborts when a refusal or an accepted entry
 * breaks what callers rely on.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skin/theme_zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Skin;
    const auto* bytes = reinterpret_cast<const char*>(data);
    std::vector<ZipEntry> entries;
    ZipError error;
    if (!read_theme_zip(size, bytes, &entries, &error, 0x8000000)) {
        // A refusal must hand back no partial entries, so a caller cannot use half an archive.
        if (!entries.empty() || error.code < 2 || error.code > 13) std::abort();
        return 0;
    }
    // Entries are views into the input rather than copies, so data must outlive them.
    const auto inside = [&](std::string_view view) {
        return view.data() >= bytes && view.data() + view.size() <= bytes + size;
    };
    for (const ZipEntry& entry : entries) {
        if (!inside(entry.name) || !inside(entry.raw_name) || !inside(entry.data)) std::abort();
        if (!is_safe_entry_path(entry.name.size(), entry.name.data())) std::abort();
        if (!is_well_formed_utf8(entry.raw_name.size(), entry.raw_name.data())) std::abort();
    }
    return 0;
}
