/*
 * Reads a skin's toolbar customization from JSON text into ToolbarMetadata, checking type and
 * range of the values it takes. toolbar_metadata is the entry for both versions: it passes version
 * 1 on to toolbar_metadata_v1 and reads version 2 itself, borrowing the version-1 reader for the
 * stage and the icon colour. The two fail differently: version 1 returns what it had gathered
 * before the first bad stage value, while version 2 returns an empty result for most errors. The
 * small helpers report a missing or unfit value as an empty optional, so callers decide whether it
 * matters.
 */
#include "skin/toolbar_metadata.h"

#include <cctype>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

namespace Tesselink::StaticSkin {

namespace {

using Json = nlohmann::json;

constexpr int kDepthLimit = 64;  // the root is level 0
// Codes 0 to 10 without the account item leave ten possible entries.
constexpr std::size_t kItemListLimit = 10;
// As many as stage_control accepts: ten codes from 38 to 48 without 42, plus 54.
constexpr std::size_t kBackplateLimit = 11;
constexpr int kAccountItem = 3;

constexpr char kSchema[] = "schema";
constexpr char kVersion[] = "version";
constexpr char kEditable[] = "editable";
constexpr char kAllowLayout[] = "allowLayout";
constexpr char kAllowColor[] = "allowColor";
constexpr char kAllowedItems[] = "allowedItems";
constexpr char kDefaultItems[] = "defaultItems";
constexpr char kLayout[] = "layout";
constexpr char kFlow[] = "flow";
constexpr char kStrip[] = "strip";
constexpr char kStageLayout[] = "stage";
constexpr char kHorizontal[] = "horizontal";
constexpr char kVertical[] = "vertical";
constexpr char kGlyphs[] = "glyphs";
constexpr char kVoice[] = "voice";
constexpr char kFullWidth[] = "fullWidth";
constexpr char kWubi[] = "wubi";
constexpr char kIconColor[] = "iconColor";
constexpr char kResourceId[] = "resourceId";
constexpr char kWidth[] = "width";
constexpr char kHeight[] = "height";
constexpr char kButtonWidth[] = "buttonWidth";
constexpr char kButtonHeight[] = "buttonHeight";
constexpr char kLeft[] = "left";
constexpr char kRight[] = "right";
constexpr char kTop[] = "top";
constexpr char kBottom[] = "bottom";
constexpr char kGap[] = "gap";
constexpr char kStageWidth[] = "stageWidth";
constexpr char kStageHeight[] = "stageHeight";
constexpr char kColumns[] = "columns";
constexpr char kVerticalColumns[] = "verticalColumns";
constexpr char kGapX[] = "gapX";
constexpr char kGapY[] = "gapY";
constexpr char kPadding[] = "padding";
constexpr char kStageGap[] = "stageGap";
constexpr char kHorizontalPlacement[] = "horizontalPlacement";
constexpr char kBackplates[] = "backplates";
constexpr char kControlId[] = "controlId";
constexpr char kDecorationId[] = "decorationId";
// The position in this list is stored as the stage's placement, and layout_stage_buttons compares
// it with 0 and 2, so the order must not change.
constexpr const char* kPlacements[] = {"right", "below", "above"};

// The pointer refers into `object` and is valid only as long as that lives. A member present as
// JSON null gives a non-null pointer, so it counts as present.
const Json* member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::string string_member(const Json& object, const char* name) {
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<bool> bool_member(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Judges the value, not the spelling: 3.0 passes as 3, while 3.5 and the string "3" are refused.
std::optional<double> whole_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return number;
}

std::optional<std::int32_t> int_member(const Json& object, const char* name, std::int32_t min,
                                       std::int32_t max) {
    const Json* value = member(object, name);
    if (!value) return std::nullopt;
    const auto number = whole_number(*value);
    // The range is checked while the number is still a double, because converting one that doesn't
    // fit, such as 1e12, to 32 bits is undefined.
    if (!number || *number < min || *number > max) return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

// Folds the codes into a mask with bit n for item n: [0, 2, 5] becomes 1 + 4 + 32 = 37. One bad or
// repeated code refuses the whole list. An empty array is valid and gives 0, which callers can
// tell from a refused list.
std::optional<std::uint32_t> item_list(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || !value->is_array() || value->size() > kItemListLimit) return std::nullopt;
    std::uint32_t mask = 0;
    for (const Json& element : *value) {
        const auto number = whole_number(element);
        if (!number || *number < 0 || *number > 10 || *number == kAccountItem) return std::nullopt;
        const std::uint32_t bit = 1u << static_cast<int>(*number);
        if (mask & bit) return std::nullopt;
        mask |= bit;
    }
    return mask;
}

std::optional<std::uint32_t> icon_color(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        // The character functions need a non-negative argument, and plain char may be signed.
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        const std::uint32_t digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // Each digit moves the earlier ones up four bits, so "#1A2B3C" ends as 0x1A2B3C, with red
        // in the highest of the three bytes.
        value = (value << 4) | digit;
    }
    return value;
}

// All ten numbers are required; one that is missing or out of range refuses the geometry.
std::optional<ToolbarStripGeometry> strip_geometry(const Json& document, const char* name) {
    const Json* object = member(document, name);
    if (!object || !object->is_object()) return std::nullopt;
    const auto resource_id = int_member(*object, kResourceId, 1, 999);
    const auto width = int_member(*object, kWidth, 1, 1024);
    const auto height = int_member(*object, kHeight, 1, 1024);
    const auto button_width = int_member(*object, kButtonWidth, 16, 64);
    const auto button_height = int_member(*object, kButtonHeight, 16, 64);
    const auto left = int_member(*object, kLeft, 0, 1024);
    const auto right = int_member(*object, kRight, 0, 1024);
    const auto top = int_member(*object, kTop, 0, 1024);
    const auto bottom = int_member(*object, kBottom, 0, 1024);
    const auto gap = int_member(*object, kGap, 0, 1024);
    if (!resource_id || !width || !height || !button_width || !button_height || !left || !right ||
        !top || !bottom || !gap) {
        return std::nullopt;
    }
    // The margins must leave at least one pixel: with width 100 and left 40, a right margin of 59
    // passes and 60 doesn't. The sums stay at 2048 or less, so they can't overflow.
    if (*left + *right >= *width || *top + *bottom >= *height) return std::nullopt;
    // The values are passed by position, so their order has to follow the struct.
    return ToolbarStripGeometry{*resource_id, *width, *height, *button_width, *button_height,
                                *left,        *right, *top,    *bottom,       *gap};
}

bool stage_control(std::int32_t code) {
    return (code >= 38 && code <= 48 && code != 42) || code == 54;
}

// Parses without throwing; a discarded value for malformed text, a root that is
// not an object, or (with `limit_depth`) any element deeper than the limit.
Json parse_object(std::string_view document, bool limit_depth) {
    // The size is checked before parsing, so an oversized text costs no parsing work.
    if (document.empty() || document.size() > kToolbarDocumentLimit)
        return Json(Json::value_t::discarded);
    bool too_deep = false;
    Json parsed;
    if (limit_depth) {
        // Returning false only drops the element concerned and parsing goes on, which would leave
        // a document with pieces missing. The flag is what makes the whole document count as
        // refused.
        const Json::parser_callback_t callback = [&too_deep](int depth, Json::parse_event_t,
                                                             Json&) {
            if (depth > kDepthLimit) {
                too_deep = true;
                return false;
            }
            return true;
        };
        // The final false turns exceptions off; a syntax error then comes back as a discarded
        // value.
        parsed = Json::parse(document.begin(), document.end(), callback, false);
    } else {
        parsed = Json::parse(document.begin(), document.end(), nullptr, false);
    }
    if (too_deep || parsed.is_discarded() || !parsed.is_object()) {
        return Json(Json::value_t::discarded);
    }
    return parsed;
}

bool schema_matches(const Json& document) {
    return string_member(document, kSchema) == kToolbarCustomizationSchema;
}

}  // namespace

// Each early return after the version check keeps the default items and icon colour read so far,
// so a document with a broken stage still delivers those. Stage and backplates are set together at
// the very end, or not at all.
ToolbarMetadata toolbar_metadata_v1(std::string_view document) {
    ToolbarMetadata result;
    const Json root = parse_object(document, false);
    if (root.is_discarded() || !schema_matches(root)) return result;
    const Json* version = member(root, kVersion);
    if (!version || !version->is_number() || version->get<double>() != 1) return result;

    // An invalid list just leaves the default items empty; it doesn't stop the reading.
    result.default_items = item_list(root, kDefaultItems);
    const std::string color_text = string_member(root, kIconColor);
    if (const auto color = icon_color(color_text)) {
        result.icon_color = color;
        result.icon_color_text = color_text;
    }

    struct Range {
        const char* name;
        std::int32_t min, max;
    };
    // The rows are tied by position to values[0] to values[9] further down; a row that is moved or
    // inserted needs the same change there.
    static constexpr Range kStageRanges[] = {{kStageWidth, 1, 1024}, {kStageHeight, 1, 1024},
                                             {kButtonWidth, 16, 64}, {kButtonHeight, 16, 64},
                                             {kColumns, 1, 11},      {kVerticalColumns, 1, 11},
                                             {kGapX, 0, 32},         {kGapY, 0, 32},
                                             {kPadding, 0, 32},      {kStageGap, 0, 64}};
    std::int32_t values[std::size(kStageRanges)] = {};
    for (std::size_t i = 0; i < std::size(kStageRanges); ++i) {
        const auto value =
            int_member(root, kStageRanges[i].name, kStageRanges[i].min, kStageRanges[i].max);
        if (!value) return result;
        values[i] = *value;
    }

    const std::string placement_text = string_member(root, kHorizontalPlacement);
    std::optional<std::int32_t> placement;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kPlacements)); ++i) {
        if (placement_text == kPlacements[i]) placement = i;
    }
    // A stage also needs a valid icon colour, though the colour alone can be returned without a
    // stage.
    if (!placement || !result.icon_color) return result;

    const Json* plates = member(root, kBackplates);
    // The array must be present but may be empty.
    if (!plates || !plates->is_array() || plates->size() > kBackplateLimit) return result;
    std::vector<ToolbarBackplate> backplates;
    std::set<std::int32_t> controls;
    std::set<std::int32_t> decorations;
    for (const Json& plate : *plates) {
        if (!plate.is_object()) return result;
        const auto control = int_member(plate, kControlId, 38, 54);
        const auto decoration = int_member(plate, kDecorationId, 100, 65535);
        const auto resource = int_member(plate, kResourceId, 1, 999);
        if (!control || !decoration || !resource || !stage_control(*control)) return result;
        // A control and a decoration may each appear in one backplate only; resource ids may
        // repeat.
        if (!controls.insert(*control).second || !decorations.insert(*decoration).second) {
            return result;
        }
        backplates.push_back({*control, *decoration, *resource});
    }

    ToolbarStage stage;
    stage.stage_width = values[0];
    stage.stage_height = values[1];
    stage.button_width = values[2];
    stage.button_height = values[3];
    stage.columns = values[4];
    stage.vertical_columns = values[5];
    stage.gap_x = values[6];
    stage.gap_y = values[7];
    stage.padding = values[8];
    stage.stage_gap = values[9];
    stage.placement = *placement;
    result.stage = stage;
    result.backplates = std::move(backplates);
    return result;
}

// Rejects unknown versions. For version 2, the permissions and both item lists must be valid
// before the layout is looked at.
ToolbarMetadata toolbar_metadata(std::string_view document) {
    const Json root = parse_object(document, true);
    if (root.is_discarded() || !schema_matches(root)) return {};
    const Json* version = member(root, kVersion);
    if (!version || !version->is_number()) return {};
    const double version_number = version->get<double>();
    // The text is parsed a second time there without a depth limit; it has already passed the
    // limit here.
    if (version_number == 1) return toolbar_metadata_v1(document);
    if (version_number != 2) return {};

    const auto editable = bool_member(root, kEditable);
    const auto allow_layout = bool_member(root, kAllowLayout);
    const auto allow_color = bool_member(root, kAllowColor);
    // editable must be true, whereas the two permissions only have to be present as booleans and
    // may be false.
    if (!editable || !*editable || !allow_layout || !allow_color) return {};
    const auto allowed = item_list(root, kAllowedItems);
    const auto defaults = item_list(root, kDefaultItems);
    // The defaults must be a subset of the allowed items. With 0, 1 and 2 allowed (7) and 0 and 4
    // as defaults (17), bit 16 is left over and the document is refused.
    if (!allowed || !defaults || (*defaults & ~*allowed) != 0) return {};

    // The stage and the icon colour follow the version-1 rules, read from the
    // document as re-serialised with version 1.
    Json as_v1 = root;
    as_v1[kVersion] = 1;
    // The replace handler keeps dump from throwing on invalid UTF-8. The new text has to pass the
    // size limit in parse_object again; if it doesn't, v1 has neither stage nor colour.
    const ToolbarMetadata v1 =
        toolbar_metadata_v1(as_v1.dump(-1, ' ', false, Json::error_handler_t::replace));

    ToolbarMetadata result;
    const std::string layout = string_member(root, kLayout);
    if (layout == kFlow) {
        result.layout = kToolbarLayoutFlow;
    } else if (layout == kStrip) {
        result.layout = kToolbarLayoutStrip;
        result.horizontal = strip_geometry(root, kHorizontal);
        result.vertical = strip_geometry(root, kVertical);
        // Both orientations are required, even if the skin forbids changing the layout.
        if (!result.horizontal || !result.vertical) return {};
    } else if (layout == kStageLayout) {
        // v1.stage is empty if any stage value, the backplates or the icon colour failed, so here
        // a bad colour refuses the document.
        if (!v1.stage) return {};
        result.layout = kToolbarLayoutStage;
        result.stage = v1.stage;
        result.backplates = v1.backplates;
    } else {
        return {};
    }

    // The glyph block is optional, and so is each name in it; an omitted one keeps its default. A
    // name that is present with an unfit value, null included, refuses the document.
    if (const Json* glyphs = member(root, kGlyphs)) {
        if (!glyphs->is_object()) return {};
        const std::pair<const char*, std::int32_t*> fields[] = {
            {kFullWidth, &result.full_width_glyph},
            {kVoice, &result.voice_glyph},
            {kWubi, &result.wubi_glyph}};
        for (const auto& [name, field] : fields) {
            if (!member(*glyphs, name)) continue;
            const auto glyph = int_member(*glyphs, name, 1, 999);
            if (!glyph) return {};
            *field = *glyph;
        }
    }

    // For flow and strip the colour is optional: an invalid one leaves icon_color empty and the
    // rest of the result stands.
    result.icon_color_text = v1.icon_color_text;
    result.icon_color = v1.icon_color;
    result.editable = true;
    result.allow_layout = *allow_layout;
    result.allow_color = *allow_color;
    result.allowed_items = *allowed;
    result.default_items = *defaults;
    return result;
}

}  // namespace Tesselink::StaticSkin
