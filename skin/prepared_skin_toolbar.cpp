/*
 * Decides whether a skin being prepared keeps its toolbar customization. The images the
 * customization names are collected, those not yet decoded are decoded and merged into the skin,
 * and the result is then tested against the rules of its layout: flow, strip or stage. Decoding
 * has to come first, because the tests read pixel sizes from the skin's image set. A failure in
 * either step ends in the same reset, so a caller sees the outcome in the skin itself and gets no
 * result to test.
 */
#include "skin/prepared_skin_toolbar.h"

#include <algorithm>
#include <bit>
#include <set>
#include <vector>

#include "skin/native_bitmaps.h"
#include "skin/prepared_skin.h"

namespace Tesselink::Linux {

namespace {

constexpr std::int64_t kMaxSide = 8192;
// 4096 by 4096 and 8192 by 2048 both reach this exactly and pass; 8192 by 2049 is over.
constexpr std::int64_t kMaxPixels = 16777216;
constexpr std::size_t kFlowWidgets = 12;
constexpr std::uint32_t kStripItems = 0x7F7;  // items 0, 1, 2 and 4 to 10; never "account"
constexpr std::uint32_t kPresetDefaultItems = 0x607;

using Resources = std::map<std::int32_t, const Skin::ResourceIndexEntry*>;

// Clears member by member, since assigning a fresh object would also wipe default_items.
void reset(StaticSkin::ToolbarMetadata& customization) {
    customization.editable = false;
    customization.allow_layout = false;
    customization.allow_color = false;
    customization.allowed_items = 0;
    customization.layout = StaticSkin::kToolbarLayoutNone;
    customization.horizontal.reset();
    customization.vertical.reset();
    customization.voice_glyph = 0;
    customization.full_width_glyph = 0;
    customization.wubi_glyph = 0;
    customization.stage.reset();
    customization.backplates.clear();
}

bool side_ok(std::int64_t side) {
    return side >= 1 && side <= kMaxSide;
}

// Both sides are tested before the product is formed, so it is at most 8192 * 8192 = 67108864 and
// cannot overflow.
bool area_ok(std::int64_t width, std::int64_t height) {
    return side_ok(width) && side_ok(height) && width * height <= kMaxPixels;
}

// Zero stands for no image and is skipped, and a number used twice, say one picture for both
// strips, is listed once. Backplate pictures are not collected, so they have to be in the skin's
// image set already.
std::vector<std::int32_t> customization_images(const StaticSkin::ToolbarMetadata& customization) {
    std::vector<std::int32_t> numbers;
    auto add = [&numbers](std::int32_t number) {
        if (number != 0 && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) {
            numbers.push_back(number);
        }
    };
    add(customization.voice_glyph);
    add(customization.full_width_glyph);
    add(customization.wubi_glyph);
    if (customization.horizontal) add(customization.horizontal->resource_id);
    if (customization.vertical) add(customization.vertical->resource_id);
    return numbers;
}

// Keeps references, not copies, so it must not outlive the skin or the number list.
class CustomizationCheck {
public:
    CustomizationCheck(const PreparedNativeSkin& skin, const std::vector<std::int32_t>& images)
        : skin_(skin), customization_(skin.toolbar_customization), images_(images) {}

    [[nodiscard]] bool passes() const {
        // A customization that cannot be edited is worth keeping just for its stage, so one that
        // is neither editable nor staged fails here.
        if (!customization_.editable) return stage_passes();
        for (const std::int32_t number : images_) {
            const auto [width, height] = skin_.images->pixel_size(number);
            if (!area_ok(width, height)) return false;
        }
        switch (customization_.layout) {
            case StaticSkin::kToolbarLayoutFlow:
                return flow_passes() && optional_stage_passes();
            case StaticSkin::kToolbarLayoutStrip:
                return strips_pass() && optional_stage_passes();
            case StaticSkin::kToolbarLayoutStage:
                return stage_passes();
            default:
                return false;
        }
    }

private:
    // Flow and strip layouts may come without a stage, but one that is present must hold in full.
    [[nodiscard]] bool optional_stage_passes() const {
        return !customization_.stage || stage_passes();
    }

    [[nodiscard]] bool flow_passes() const {
        const Skin::StatusBarGeometry& bar = skin_.status_bar;
        const auto& widgets = skin_.status_bar_widgets;
        if (widgets.size() != kFlowWidgets || bar.mode != 0) return false;
        if (bar.margin_left == 0 && bar.margin_top == 0 && bar.margin_right == 0 &&
            bar.margin_bottom == 0) {
            return false;
        }
        const Skin::StatusBarWidget& first = widgets[0];
        // The first two widgets set the step for the whole row. A step smaller than the width
        // would make neighbours overlap.
        const std::int64_t step = std::int64_t(widgets[1].x) - first.x;
        if (first.width <= 0 || first.height <= 0 || step < first.width || first.x < 0 ||
            first.y < 0) {
            return false;
        }
        // The twelfth widget starts 11 steps after the first. With x 4, width 20 and step 24 its
        // right edge is 11 * 24 + 4 + 20 = 288, so a bar 287 wide fails.
        if (11 * step + first.x + first.width > bar.width ||
            std::int64_t(first.height) + first.y > bar.height) {
            return false;
        }
        std::set<std::int32_t> codes;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            const Skin::StatusBarWidget& widget = widgets[i];
            // 38 to 48 gives eleven codes and 54 the twelfth. With twelve widgets and no repeats
            // accepted, passing the loop means each code occurs exactly once, in whatever order.
            const bool item_code = (widget.code >= 38 && widget.code <= 48) || widget.code == 54;
            if (widget.image_only || widget.anchor != 0 || !item_code ||
                !codes.insert(widget.code).second) {
                return false;
            }
            if (widget.width != first.width || widget.height != first.height ||
                widget.y != first.y || widget.x != first.x + step * std::int64_t(i)) {
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] bool strips_pass() const {
        if (!customization_.horizontal || !customization_.vertical) return false;
        // One button is counted on top of the allowed items: allowed_items 0x607 has five bits
        // inside the mask, so n is 6.
        const std::int64_t n = 1 + std::popcount(customization_.allowed_items & kStripItems);
        return strip_passes(*customization_.horizontal, n, true) &&
               strip_passes(*customization_.vertical, n, false);
    }

    [[nodiscard]] bool strip_passes(const StaticSkin::ToolbarStripGeometry& strip, std::int64_t n,
                                    bool horizontal) const {
        const auto [pixel_width, pixel_height] = skin_.images->pixel_size(strip.resource_id);
        // Cross multiplication compares the aspect ratios without rounding: a 200 by 100 picture
        // fits a strip of 100 by 50, since 200 * 50 = 100 * 100, but not one of 100 by 51.
        if (std::int64_t(pixel_width) * strip.height != std::int64_t(pixel_height) * strip.width) {
            return false;
        }
        const std::int64_t across = std::int64_t(strip.left) + strip.right;
        const std::int64_t down = std::int64_t(strip.top) + strip.bottom;
        const std::int64_t run_gap = (n - 1) * strip.gap;
        // Buttons add up along the strip's direction, with gaps between them but not at the ends.
        // A horizontal strip with n 6, buttons 30 wide, gap 2 and left plus right 10 is 10 + 180 +
        // 10 = 200 wide.
        const std::int64_t width =
            horizontal ? across + n * strip.button_width + run_gap : across + strip.button_width;
        const std::int64_t height =
            horizontal ? down + strip.button_height : down + n * strip.button_height + run_gap;
        return area_ok(width, height);
    }

    [[nodiscard]] bool stage_passes() const {
        if (!customization_.stage) return false;
        const StaticSkin::ToolbarStage& stage = *customization_.stage;
        if (!skin_.images->is_blank(skin_.status_bar.background_resource)) return false;
        std::set<std::int32_t> decorations;
        for (const StaticSkin::ToolbarBackplate& backplate : customization_.backplates) {
            decorations.insert(backplate.decoration_id);
            // Code and first picture must both match the same image-only widget; a backplate with
            // no such widget fails the stage.
            const bool placed = std::any_of(
                skin_.status_bar_widgets.begin(), skin_.status_bar_widgets.end(),
                [&backplate](const Skin::StatusBarWidget& widget) {
                    return widget.image_only && widget.code == backplate.decoration_id &&
                           std::int64_t(widget.images[0]) == backplate.resource_id;
                });
            if (!placed || !skin_.images->images().contains(backplate.resource_id)) return false;
        }
        for (const Skin::StatusBarWidget& widget : skin_.status_bar_widgets) {
            // Backplate widgets may reach beyond the stage, which is why their codes are gathered
            // first. The other image-only widgets must lie inside it, and widgets that are not
            // image-only are not measured.
            if (!widget.image_only || decorations.contains(widget.code)) continue;
            if (widget.x < 0 || widget.y < 0 ||
                std::int64_t(widget.x) + widget.width > stage.stage_width ||
                std::int64_t(widget.y) + widget.height > stage.stage_height) {
                return false;
            }
        }
        return true;
    }

    const PreparedNativeSkin& skin_;
    const StaticSkin::ToolbarMetadata& customization_;
    const std::vector<std::int32_t>& images_;
};

// Decodes the customization images the skin's own images lack into
// `skin.images`; false when one is no image of the package or cannot be had.
bool decode_customization_images(PreparedNativeSkin& skin, const Resources& resources,
                                 const std::vector<std::int32_t>& numbers) {
    BitmapResources queue;
    for (const std::int32_t number : numbers) {
        if (skin.images->images().contains(number)) continue;
        const auto found = resources.find(number);
        // One unusable number fails the whole set before anything is decoded.
        if (found == resources.end() || found->second->kind == 0) return false;
        queue.emplace(number, found->second->data);
    }
    if (queue.empty()) return true;
    const auto extra = decode_bitmap_resources(queue, kPreparedDecodeBudget, skin.admission, {});
    if (!extra) return false;
    std::vector<std::int32_t> ids;
    for (const auto& [number, bytes] : queue) ids.push_back(number);
    auto merged = merge_skin_bitmaps(*skin.images, *extra, ids);
    if (!merged) return false;
    // Replaced once decoding and merging have both succeeded, so a failure above leaves the old
    // image set in place. If the check then rejects the customization, the merged images stay in
    // the skin.
    skin.images = std::move(merged);
    return true;
}

}  // namespace

void settle_toolbar_customization(PreparedNativeSkin& skin, const Resources& resources,
                                  bool has_document) {
    StaticSkin::ToolbarMetadata& customization = skin.toolbar_customization;
    const std::vector<std::int32_t> numbers = customization_images(customization);
    if (!decode_customization_images(skin, resources, numbers) ||
        !CustomizationCheck(skin, numbers).passes()) {
        reset(customization);
        return;
    }
    // Reached after all tests passed. Without a document, bits 0, 1, 2, 9 and 10 become the
    // default items; otherwise the existing ones stay.
    if (!has_document && customization.editable) customization.default_items = kPresetDefaultItems;
}

}  // namespace Tesselink::Linux
