#include "ui/port/builtin_icons.h"

#include <cairo.h>

#include <cmath>
#include <utility>

#include "skin/builtin_icon_sources.h"
#include "skin/native_bitmaps.h"

namespace Tesselink::UI {
namespace {

constexpr std::uint64_t kIconBudget = 67108864;
constexpr std::uint64_t kTintOn = std::uint64_t(1) << 32;

BuiltinIcons make_icons() {
    std::map<std::string, std::int32_t, std::less<>> ids;
    Linux::BitmapResources resources;
    std::int32_t next = 1;
    for (const auto& [name, bytes] : Linux::builtin_icon_sources()) {
        ids.emplace(name, next);
        resources.emplace(next, bytes);
        ++next;
    }
    std::shared_ptr<const Linux::NativeBitmaps> bitmaps =
        Linux::decode_builtin_icon_resources(resources, kIconBudget, nullptr, {});
    return BuiltinIcons(std::move(ids), std::move(bitmaps));
}

}  // namespace

BuiltinIcons::BuiltinIcons(std::map<std::string, std::int32_t, std::less<>> ids,
                           std::shared_ptr<const Linux::NativeBitmaps> bitmaps)
    : ids_(std::move(ids)), bitmaps_(std::move(bitmaps)) {}

std::optional<std::int32_t> BuiltinIcons::find(std::string_view name) const {
    const auto found = ids_.find(name);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
}

const std::shared_ptr<const Linux::NativeBitmaps>& BuiltinIcons::bitmaps() const {
    return bitmaps_;
}

bool BuiltinIcons::draw(cairo_t* cr, std::string_view name, const Linux::PanelRect& rect,
                        std::optional<std::uint32_t> tint) const {
    const std::optional<std::int32_t> id = find(name);
    if (!id || !bitmaps_) return false;
    // Corners go to float: anything a panel can hold is far inside its range.
    for (double v : {rect.x, rect.y, rect.width, rect.height}) {
        if (!(std::fabs(v) < 1e9)) return false;
    }
    const Linux::BitmapRect destination{{float(rect.x), float(rect.y)},
                                        {float(rect.x + rect.width), float(rect.y + rect.height)}};
    const std::uint64_t tint_word = tint ? kTintOn | *tint : 0;
    return bitmaps_->draw(cr, *id, 1, 1, 0, destination, 1.0, tint_word, false);
}

const BuiltinIcons& builtin_icons() {
    static const BuiltinIcons icons = make_icons();
    return icons;
}

}  // namespace Tesselink::UI
