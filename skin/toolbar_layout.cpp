/*
 * Computes where toolbar buttons go and which icon each one shows, without drawing anything.
 * toolbar_button_codes turns the item mask into display order, and both strip layouts walk that
 * list, place one button per code and ask toolbar_icon_name for its icon. One takes its sizes from
 * the skin's strip geometry, the other from the built-in bar, rounded to device pixels.
 * layout_stage_buttons works apart from them: it gets only a button count and searches for the
 * grid that leaves the stage picture largest. Input that can't be laid out gives a
 * default-constructed result.
 */
#include "skin/toolbar_layout.h"

#include <algorithm>
#include <cmath>

#include "skin/drawing_scale_range.h"

namespace Tesselink::Linux {
namespace {

// Display order after the edit button; "search" (10) comes before "toolbox" (9).
constexpr std::int32_t kItemOrder[] = {0, 1, 2, 4, 5, 6, 7, 8, 10, 9};

// The built-in bar: buttons 80/3 long, inset 8/3, 32 thick (logical pixels).
constexpr double kDefaultButton = 80.0 / 3.0;
constexpr double kDefaultInset = 8.0 / 3.0;
// Equals one button plus an inset on both sides: 80/3 + 2 × 8/3 = 32.
constexpr double kDefaultThickness = 32;

// Room the stage grid may take: 2 × 180 along the bar, 180 across it.
constexpr double kStageBox = 180;
// Scales closer than this count as equal, so rounding noise can't outvote the wanted column count.
constexpr double kScaleTolerance = 1e-6;

// Rounds to the nearest device pixel and converts back: 8/3 at scale 1.25 is 3.33 device pixels,
// which becomes 3 and returns as 2.4.
double snap(double value, double scale) {
    return std::round(value * scale) / scale;
}

// Searches from the back, so the last of several items with one code wins; -1 means no match.
std::int32_t last_skin_item(const std::vector<ToolbarItemRect>& items, std::int32_t code) {
    for (std::size_t i = items.size(); i-- > 0;) {
        if (items[i].code == code) return std::int32_t(i);
    }
    return -1;
}

}  // namespace

// Bits without an entry in kItemOrder, such as bit 3, are ignored. A zero mask still yields the
// edit button, so the list is never empty.
std::vector<std::int32_t> toolbar_button_codes(std::uint32_t visible_items) {
    std::vector<std::int32_t> codes{kToolbarEditItem};
    for (const std::int32_t code : kItemOrder) {
        if ((visible_items & (1u << code)) != 0) codes.push_back(code);
    }
    return codes;
}

std::string_view toolbar_icon_name(std::int32_t code, const ToolbarState& state) {
    switch (code) {
        case kToolbarEditItem:
            return "toolbar_logo";
        case 0:
            // Caps lock outranks the language, and show_chinese_icon keeps the Chinese icon even
            // in English mode.
            if (state.caps_lock) return "toolbar_caps_lock";
            if (state.english_mode && !state.show_chinese_icon) return "toolbar_en";
            return "toolbar_ch";
        case 1:
            return state.half_width ? "toolbar_half" : "toolbar_quan";
        case 2:
            return state.english_punctuation ? "toolbar_punctuation_en" : "toolbar_punctuation_ch";
        case 4:
            return "toolbar_keyboard";
        case 5:
            return "toolbar_skin";
        case 6:
            return "toolbar_emoji";
        case 7:
            // Wubi is tested first, so double_pinyin has no effect while it is set.
            if (state.wubi) return "toolbar_wubi";
            return state.double_pinyin ? "toolbar_shuang" : "toolbar_quan";
        case 8:
            return state.simplified ? "toolbar_jian" : "toolbar_fan";
        case 9:
            return "toolbar_settings";
        case 10:
            return "toolbar_voice";
        default:
            return {};
    }
}

ToolbarButtonLayout layout_toolbar_buttons(const ToolbarState& state,
                                           const std::vector<ToolbarItemRect>& skin_items,
                                           const StaticSkin::ToolbarMetadata& customization) {
    if (!customization.editable) return {};
    // Items the skin doesn't allow are dropped here even if the state shows them; the edit button
    // is not subject to the mask.
    const std::uint32_t mask = state.visible_items & customization.allowed_items;
    // A skin that forbids layout changes is laid out horizontally, whatever the state asks for.
    const bool horizontal = !customization.allow_layout || state.horizontal;
    const auto& geometry = horizontal ? customization.horizontal : customization.vertical;
    // toolbar_metadata fills the geometry for strip layouts only, so flow and stage customizations
    // end here.
    if (!geometry) return {};

    const std::vector<std::int32_t> codes = toolbar_button_codes(mask);
    // 64-bit: the geometry's numbers come from the skin's document.
    const std::int64_t n = std::int64_t(codes.size());
    const std::int64_t w = geometry->button_width;
    const std::int64_t h = geometry->button_height;
    const std::int64_t g = geometry->gap;
    const std::int64_t pl = geometry->left;
    const std::int64_t pt = geometry->top;
    const std::int64_t across_x = pl + geometry->right;
    const std::int64_t across_y = pt + geometry->bottom;

    ToolbarButtonLayout layout;
    if (horizontal) {
        // Gaps lie only between buttons, hence n - 1. Three buttons 24 wide with gap 4 and margins
        // of 6 give 8 + 72 + 12 = 92; the third starts at 6 + 28 × 2 = 62 and ends 6 short of the
        // edge.
        layout.width = double(g * (n - 1) + w * n + across_x);
        layout.height = double(across_y + h);
    } else {
        layout.width = double(across_x + w);
        layout.height = double(across_y + g * (n - 1) + h * n);
    }
    layout.buttons.reserve(codes.size());
    for (std::int64_t i = 0; i < n; ++i) {
        ToolbarButton button;
        button.code = codes[std::size_t(i)];
        button.x = double(horizontal ? pl + (g + w) * i : pl);
        button.y = double(horizontal ? pt : pt + (g + h) * i);
        button.width = double(w);
        button.height = double(h);
        button.icon = toolbar_icon_name(button.code, state);
        button.skin_item = last_skin_item(skin_items, button.code);
        layout.buttons.push_back(button);
    }
    layout.content_width = layout.width;
    layout.content_height = layout.height;
    return layout;
}

ToolbarButtonLayout layout_default_toolbar_buttons(const ToolbarState& state, double scale) {
    if (!drawing_scale_usable(scale)) return {};
    const std::vector<std::int32_t> codes = toolbar_button_codes(state.visible_items);
    const double n = double(codes.size());
    const double length = snap(n * kDefaultButton + 2 * kDefaultInset, scale);
    const double thickness = snap(kDefaultThickness, scale);

    ToolbarButtonLayout layout;
    layout.width = state.horizontal ? length : thickness;
    layout.height = state.horizontal ? thickness : length;
    const double across0 = snap(kDefaultInset, scale);
    const double across1 = snap(kDefaultInset + kDefaultButton, scale);
    layout.buttons.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const double a = double(i) * kDefaultButton + kDefaultInset;
        // Both edges are rounded instead of the width, so neighbours meet without a gap. At scale
        // 1 the first three buttons span 3 to 29, 29 to 56 and 56 to 83, which makes them 26, 27
        // and 27 long.
        const double along0 = snap(a, scale);
        const double along1 = snap(a + kDefaultButton, scale);
        ToolbarButton button;
        button.code = codes[i];
        if (state.horizontal) {
            button.x = along0;
            button.width = along1 - along0;
            button.y = across0;
            button.height = across1 - across0;
        } else {
            button.x = across0;
            button.width = across1 - across0;
            button.y = along0;
            button.height = along1 - along0;
        }
        button.icon = toolbar_icon_name(button.code, state);
        layout.buttons.push_back(button);
    }
    return layout;
}

ToolbarStageLayout layout_stage_buttons(const StaticSkin::ToolbarStage& stage, bool horizontal,
                                        int count) {
    if (count < 1 || count > 11) return {};
    // These limits are tighter than the parser's: a button width of 64 passes toolbar_metadata_v1
    // but is laid out as 32. The lower limit of 1 on the stage size also keeps the divisions below
    // defined.
    const double bw = std::clamp(stage.button_width, 1, 32);
    const double bh = std::clamp(stage.button_height, 1, 32);
    const double gx = std::clamp(stage.gap_x, 0, 8);
    const double gy = std::clamp(stage.gap_y, 0, 8);
    const double p = std::clamp(stage.padding, 0, 8);
    const double sg = std::clamp(stage.stage_gap, 0, 8);
    const double sw = std::clamp(stage.stage_width, 1, 4096);
    const double sh = std::clamp(stage.stage_height, 1, 4096);
    // The placement is an index into the parser's list: 0 right, 1 below, 2 above. A vertical bar
    // never sets the picture beside the grid, so 0 acts like below there.
    const bool beside = horizontal && stage.placement == 0;
    const bool above = !beside && stage.placement == 2;

    const std::optional<std::int32_t>& wanted = horizontal ? stage.columns : stage.vertical_columns;
    const int o = wanted ? std::clamp(*wanted, 1, count) : count;
    const double box_w = horizontal ? 2 * kStageBox : kStageBox;
    const double box_h = horizontal ? kStageBox : 2 * kStageBox;

    const auto grid_width = [&](int c) { return c * bw + (c - 1) * gx + 2 * p; };
    const auto grid_height = [&](int c) {
        // Rounds up: 11 buttons in 4 columns need 3 rows.
        const int r = (count + c - 1) / c;
        return r * bh + (r - 1) * gy + 2 * p;
    };

    // Tries every column count and keeps the largest picture scale, capped at 1; among equals the
    // count nearest the wanted one wins. Take four 24-pixel buttons, gaps of 4, no padding, stage
    // gap 8 and a 300 × 100 picture beside them: 1 and 2 columns both allow scale 1, 3 columns
    // only 272/300. With 4 columns wanted, 2 is chosen.
    double best = -1;
    int best_c = o;
    for (int c = 1; c <= count; ++c) {
        const double gw = grid_width(c);
        const double gh = grid_height(c);
        if (gw > box_w || gh > box_h) continue;
        const double sx = beside ? (box_w - (gw + sg)) / sw : box_w / sw;
        const double sy = beside ? box_h / sh : (box_h - (gh + sg)) / sh;
        const double scale = std::min({1.0, sx, sy});
        if (!(scale > 0)) continue;
        if (scale > best + kScaleTolerance) {
            best = scale;
            best_c = c;
        } else if (std::abs(scale - best) <= kScaleTolerance &&
                   std::abs(c - o) < std::abs(best_c - o)) {
            best = scale;
            best_c = c;
        }
    }
    // If no column count qualified, the wanted one stays and the picture is not shrunk.
    const double s = best < 0 ? 1.0 : best;
    const int columns = best_c;
    const double gw = grid_width(columns);
    const double gh = grid_height(columns);
    const double stage_w = sw * s;
    const double stage_h = sh * s;

    ToolbarStageLayout layout;
    layout.scale = s;
    double grid_x = 0;
    double grid_y = 0;
    if (beside) {
        // Continuing the example, the grid is 52 × 52: the whole is 360 × 100, and the grid starts
        // at x 308 and y 24, centred against the picture.
        const double tall = std::max(gh, stage_h);
        layout.width = std::int32_t(std::ceil(gw + sg + stage_w));
        layout.height = std::int32_t(std::ceil(tall));
        layout.stage_x = 0;
        layout.stage_y = std::floor((tall - stage_h) / 2);
        grid_x = sg + stage_w + p;
        grid_y = std::floor((tall - gh) / 2) + p;
    } else {
        const double wide = std::max(gw, stage_w);
        layout.width = std::int32_t(std::ceil(wide));
        layout.height = std::int32_t(std::ceil(stage_h + sg + gh));
        layout.stage_x = std::floor((wide - stage_w) / 2);
        grid_x = std::floor((wide - gw) / 2) + p;
        if (above) {
            grid_y = p;
            // gh already includes the padding on both sides, so only the stage gap is added.
            layout.stage_y = sg + gh;
        } else {
            layout.stage_y = 0;
            grid_y = stage_h + sg + p;
        }
    }
    layout.buttons.reserve(std::size_t(count));
    for (int j = 0; j < count; ++j) {
        layout.buttons.push_back(
            {grid_x + (bw + gx) * (j % columns), grid_y + (bh + gy) * (j / columns), bw, bh});
    }
    return layout;
}

}  // namespace Tesselink::Linux
