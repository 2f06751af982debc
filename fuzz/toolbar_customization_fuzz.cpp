/*
 * Reads one document with both toolbar metadata readers and aborts on a value out of range or a
 * combination the rules forbid. The version-one result may carry no editable settings, and the
 * general reader is held to the same rule when its result is not editable. An editable result goes
 * through the shared checks first, then through those that tie the layout to its geometry and the
 * default items to the allowed ones. Nothing is kept between inputs.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "skin/toolbar_metadata.h"

// Every value either reading accepts is re-checked against its range.
namespace {

using namespace Tesselink::StaticSkin;

constexpr std::uint32_t kItemMask = 0x7F7;  // items 0 to 10 but 3

void within(std::int32_t value, std::int32_t min, std::int32_t max) {
    if (value < min || value > max) std::abort();
}

void check_strip(const ToolbarStripGeometry& strip) {
    within(strip.resource_id, 1, 999);
    within(strip.width, 1, 1024);
    within(strip.height, 1, 1024);
    within(strip.button_width, 16, 64);
    within(strip.button_height, 16, 64);
    within(strip.left, 0, 1024);
    within(strip.right, 0, 1024);
    within(strip.top, 0, 1024);
    within(strip.bottom, 0, 1024);
    within(strip.gap, 0, 1024);
    // The margins must leave at least one unit between them: width 100 with left 60 and right 40
    // aborts, with right 39 it passes. The range checks above hold each margin to 1024, so the
    // sums cannot overflow.
    if (strip.left + strip.right >= strip.width || strip.top + strip.bottom >= strip.height) {
        std::abort();
    }
}

void check_common(const ToolbarMetadata& m) {
    if (m.default_items && (*m.default_items & ~kItemMask)) std::abort();
    if (m.icon_color.has_value() != !m.icon_color_text.empty()) std::abort();
    if (m.icon_color && (*m.icon_color > 0xFFFFFF || m.icon_color_text.size() != 7 ||
                         m.icon_color_text[0] != '#')) {
        std::abort();
    }
    if (m.stage) {
        const ToolbarStage& s = *m.stage;
        within(s.stage_width, 1, 1024);
        within(s.stage_height, 1, 1024);
        within(s.button_width, 16, 64);
        within(s.button_height, 16, 64);
        if (!s.columns || !s.vertical_columns) std::abort();
        within(*s.columns, 1, 11);
        within(*s.vertical_columns, 1, 11);
        within(s.gap_x, 0, 32);
        within(s.gap_y, 0, 32);
        within(s.padding, 0, 32);
        within(s.stage_gap, 0, 64);
        within(s.placement, 0, 2);
        if (!m.icon_color) std::abort();
    }
    if (!m.stage && !m.backplates.empty()) std::abort();
    if (m.backplates.size() > 11) std::abort();
    std::set<std::int32_t> controls;
    std::set<std::int32_t> decorations;
    for (const ToolbarBackplate& plate : m.backplates) {
        // The accepted ids are 38 to 48 without 42, which is ten, and 54. As no control may
        // repeat, that gives the limit of 11 plates.
        if (!((plate.control_id >= 38 && plate.control_id <= 48 && plate.control_id != 42) ||
              plate.control_id == 54)) {
            std::abort();
        }
        within(plate.decoration_id, 100, 65535);
        within(plate.resource_id, 1, 999);
        if (!controls.insert(plate.control_id).second) std::abort();
        if (!decorations.insert(plate.decoration_id).second) std::abort();
    }
}

void check_version_one(const ToolbarMetadata& m) {
    check_common(m);
    // Default items, an icon colour and a stage with its plates remain possible in version one, so
    // they are left to the shared checks.
    if (m.editable || m.allow_layout || m.allow_color || m.allowed_items || m.layout ||
        m.horizontal || m.vertical || m.voice_glyph || m.full_width_glyph || m.wubi_glyph) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    check_version_one(toolbar_metadata_v1(document));

    const ToolbarMetadata m = toolbar_metadata(document);
    if (!m.editable) {
        check_version_one(m);
        return 0;
    }
    check_common(m);
    if (m.allowed_items & ~kItemMask) std::abort();
    if (!m.default_items || (*m.default_items & ~m.allowed_items)) std::abort();
    within(m.layout, kToolbarLayoutFlow, kToolbarLayoutStage);
    // This test alone would let another layout carry a single strip, since both sides would be
    // false; the next line demands both strips or neither.
    if ((m.layout == kToolbarLayoutStrip) != (m.horizontal && m.vertical)) std::abort();
    if (m.horizontal.has_value() != m.vertical.has_value()) std::abort();
    if (m.horizontal) check_strip(*m.horizontal);
    if (m.vertical) check_strip(*m.vertical);
    if ((m.layout == kToolbarLayoutStage) != m.stage.has_value()) std::abort();
    for (const std::int32_t glyph : {m.voice_glyph, m.full_width_glyph, m.wubi_glyph}) {
        if (glyph != 0) within(glyph, 1, 999);
    }
    return 0;
}
