// Resource text from the root window's RESOURCE_MANAGER, asked for "Xft.dpi".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "display/x11/native_desktop_settings.h"

// libX11's quark table compares a name with memcmp over the asked length
// against stored names that differ before their end, where the comparison
// stops; ASan's strict check would report the bytes memcmp never reaches.
extern "C" const char* __asan_default_options() {
    return "strict_memcmp=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::X11;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto dpi = xrm_dpi(text); dpi && (!std::isfinite(*dpi) || *dpi <= 0)) std::abort();
    const double scale = desktop_scale(desktop_dpi({}, text));
    if (!(scale >= 0.5 && scale <= 4)) std::abort();
    (void)drag_threshold({}, text);
    return 0;
}
