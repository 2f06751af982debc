#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/port/native_panel_frame.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Linux {
class NativeBitmaps;
}

namespace Tesselink::UI {

// The program's own icons for menus and panels, decoded once per process: every
// built-in source numbered 1, 2, 3 ... in name order and decoded together. Never
// changes after it is made, so any thread may read and draw it.
class BuiltinIcons {
public:
    BuiltinIcons(std::map<std::string, std::int32_t, std::less<>> ids,
                 std::shared_ptr<const Linux::NativeBitmaps> bitmaps);

    // The id of an icon by its exact name.
    [[nodiscard]] std::optional<std::int32_t> find(std::string_view name) const;
    // Empty when the sources could not be decoded; a found name then draws nothing.
    [[nodiscard]] const std::shared_ptr<const Linux::NativeBitmaps>& bitmaps() const;
    // Draws icon `name` scaled into `rect`, tinted with an ARGB colour when given.
    // False when the name is unknown or nothing could be drawn.
    bool draw(cairo_t* cr, std::string_view name, const Linux::PanelRect& rect,
              std::optional<std::uint32_t> tint) const;

private:
    std::map<std::string, std::int32_t, std::less<>> ids_;
    std::shared_ptr<const Linux::NativeBitmaps> bitmaps_;
};

// The process's icon cache, made on first use (thread-safe).
[[nodiscard]] const BuiltinIcons& builtin_icons();

}  // namespace Tesselink::UI
