// The XSETTINGS manager's property, walked for every name the backend reads.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "display/x11/native_desktop_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::X11;
    // An exact-size copy, so that ASan sees any read past the property.
    const auto copy = std::make_unique<std::uint8_t[]>(size);
    // With an empty input the copy is skipped and the property is an empty span, which every
    // reader below must accept.
    if (size > 0) std::copy(data, data + size, copy.get());
    const std::span<const std::uint8_t> property(copy.get(), size);
    for (const std::string_view name :
         {"Xft/DPI", "Net/ThemeName", "Gtk/EnableAnimations", "Net/DndDragThreshold", ""}) {
        const XSettingValue value = find_xsetting(property, name);
        // Only a String value has text whose place can be checked; a missing name or another type
        // is a valid answer.
        if (!value.found || value.type != XSettingValue::Type::String) continue;
        const auto* text = reinterpret_cast<const std::uint8_t*>(value.text.data());
        // The text must be a view into the property itself: in a 20-byte property, 8 bytes at
        // offset 12 end exactly at 20 and pass, 9 abort.
        if (text < property.data() || text + value.text.size() > property.data() + size) {
            std::abort();
        }
    }
    // Written as a negation so that not-a-number, which compares false with everything, aborts
    // too.
    if (const auto dpi = xsettings_dpi(property); dpi && !(*dpi > 0)) std::abort();
    const double dpi = desktop_dpi(property, {});
    if (!std::isfinite(dpi) || dpi <= 0) std::abort();
    (void)drag_threshold(property, {});
    (void)xsettings_animations_enabled(property);
    return 0;
}
