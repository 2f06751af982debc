#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A skin's toolbar customization document (resource 901): which toolbar items
// the user may show and which show by default, the layout family and its
// geometry. Toolbar items are numbered 0 to 10; a set of them is a mask with bit
// n for item n.
namespace Tesselink::StaticSkin {

inline constexpr char kToolbarCustomizationSchema[] = "tesselink.toolbar-customization";
inline constexpr std::size_t kToolbarDocumentLimit = 32768;

inline constexpr std::int32_t kToolbarLayoutNone = 0;
inline constexpr std::int32_t kToolbarLayoutFlow = 1;
inline constexpr std::int32_t kToolbarLayoutStrip = 2;
inline constexpr std::int32_t kToolbarLayoutStage = 3;

struct ToolbarStripGeometry {
    std::int32_t resource_id = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t button_width = 0;
    std::int32_t button_height = 0;
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::int32_t gap = 0;

    friend bool operator==(const ToolbarStripGeometry&, const ToolbarStripGeometry&) = default;
};

struct ToolbarStage {
    std::int32_t stage_width = 0;
    std::int32_t stage_height = 0;
    std::int32_t button_width = 0;
    std::int32_t button_height = 0;
    std::int32_t gap_x = 0;
    std::int32_t gap_y = 0;
    std::int32_t padding = 0;
    std::int32_t stage_gap = 0;
    std::optional<std::int32_t> columns;
    std::optional<std::int32_t> vertical_columns;
    std::int32_t placement = 0;  // 0 right, 1 below, 2 above

    friend bool operator==(const ToolbarStage&, const ToolbarStage&) = default;
};

// Drawn behind one toolbar button of a stage; the button by its widget code.
struct ToolbarBackplate {
    std::int32_t control_id = 0;
    std::int32_t decoration_id = 0;
    std::int32_t resource_id = 0;

    friend bool operator==(const ToolbarBackplate&, const ToolbarBackplate&) = default;
};

// All zero (no optional set, empty text, no backplates) when the skin declares
// no customization.
struct ToolbarMetadata {
    bool editable = false;
    bool allow_layout = false;
    bool allow_color = false;
    std::uint32_t allowed_items = 0;
    std::int32_t layout = kToolbarLayoutNone;
    std::optional<ToolbarStripGeometry> horizontal;
    std::optional<ToolbarStripGeometry> vertical;
    std::int32_t voice_glyph = 0;  // resource numbers; 0 = not given
    std::int32_t full_width_glyph = 0;
    std::int32_t wubi_glyph = 0;
    std::optional<std::uint32_t> default_items;
    std::string icon_color_text;              // as written
    std::optional<std::uint32_t> icon_color;  // 0xRRGGBB
    std::optional<ToolbarStage> stage;
    std::vector<ToolbarBackplate> backplates;  // document order

    friend bool operator==(const ToolbarMetadata&, const ToolbarMetadata&) = default;
};

// A version-1 or version-2 document. Pure; never throws.
[[nodiscard]] ToolbarMetadata toolbar_metadata(std::string_view document);

// The version-1 (stage) reading only; parts read before a failing step stay set.
[[nodiscard]] ToolbarMetadata toolbar_metadata_v1(std::string_view document);

}  // namespace Tesselink::StaticSkin
