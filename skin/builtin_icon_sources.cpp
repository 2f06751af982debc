/*
 * Builds a name-ordered map over the generated icon table; each view points at the table's own
 * bytes, so no icon data is copied.
 */
#include "skin/builtin_icon_sources.h"

#include "skin/builtin_icon_data.h"

namespace Tesselink::Linux {

std::map<std::string, std::string_view> builtin_icon_sources() {
    std::map<std::string, std::string_view> icons;
    for (const BuiltinIconData& icon : builtin_icon_data()) {
        icons.emplace(icon.name,
                      std::string_view(reinterpret_cast<const char*>(icon.bytes), icon.size));
    }
    return icons;
}

}  // namespace Tesselink::Linux
