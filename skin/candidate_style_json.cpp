/*
 * Turns a JSON text into settings of an existing candidate record, validating as it goes. The
 * entry point parses the bytes and hands the tree to apply, which picks by schema string how much
 * is read: both schemas may set the ordinary label colour, and the style schema goes on to the
 * material, switches, surface and padding. The typed readers in between turn a missing or mistyped
 * member into an empty result, false or 0, so a bad member does not stop the ones after it.
 */
#include "skin/candidate_style_json.h"

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Tesselink::Linux {

namespace {

using Json = nlohmann::json;

constexpr char kSchema[] = "schema";
constexpr char kOrdinaryLabelColor[] = "ordinaryLabelColor";
constexpr char kNativeMaterial[] = "nativeMaterial";
constexpr char kSelectedBackground[] = "selectedBackground";
constexpr char kPageButtonsInPreedit[] = "pageButtonsInPreedit";
constexpr char kCompactSingleLine[] = "compactSingleLine";
constexpr char kMacosSurface[] = "macosSurface";
constexpr char kPaddingX[] = "paddingX";
constexpr char kPaddingY[] = "paddingY";
constexpr char kSurfaceColor[] = "color";
constexpr char kSurfaceBorderColor[] = "borderColor";
constexpr char kSurfaceSelectedColor[] = "selectedColor";
constexpr char kSurfaceRadius[] = "radius";
constexpr char kMica[] = "mica";
constexpr char kSolid[] = "solid";

// The pointer leads into the parsed tree and is valid only while that document lives. Null covers
// both a value that is not an object and an absent name, so callers need one test.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get_ref<const std::string&>();
}

bool bool_member(const Json& object, const char* name) {
    const Json* value = member(object, name);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool hex_digits(std::string_view text) {
    for (const char c : text) {
        // The cast is needed because isxdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "#" and 6 or 8 hex digits.
bool colour_text(const std::string& text, bool allow_alpha) {
    if (text.size() != 7 && !(allow_alpha && text.size() == 9)) return false;
    return text[0] == '#' && hex_digits(std::string_view(text).substr(1));
}

// A JSON number equal to an integer in [low, high].
std::optional<double> whole_number(const Json* value, double low, double high) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->get<double>();
    // Accepts 4 and 4.0 but not 4.5, and both ends of the range count as inside.
    if (!std::isfinite(number) || number < low || number > high || std::floor(number) != number) {
        return std::nullopt;
    }
    return number;
}

std::int32_t padding(const Json& document, const char* name) {
    // An out-of-range value is dropped, not clamped: 12 gives 12, 13 gives 0.
    const auto number = whole_number(member(document, name), 0, 12);
    return number ? static_cast<std::int32_t>(*number) : 0;
}

std::u16string ascii_to_utf16(const std::string& text) {
    // Widens byte by byte, which is right only for ASCII; the callers pass constants and already
    // checked colour texts.
    return std::u16string(text.begin(), text.end());
}

void read_surface(const Json& document, Skin::CandidateRecords& out) {
    const Json* surface = member(document, kMacosSurface);
    if (surface == nullptr || !surface->is_object()) return;
    // Collected apart and moved over only when all three colours and the radius hold, so a partly
    // valid surface leaves the earlier one untouched.
    std::map<std::u16string, Skin::SurfaceValue> entries;
    for (const char* name : {kSurfaceColor, kSurfaceBorderColor, kSurfaceSelectedColor}) {
        const auto text = string_member(*surface, name);
        if (!text || !colour_text(*text, true)) return;
        entries.emplace(ascii_to_utf16(name), ascii_to_utf16(*text));
    }
    const auto radius = whole_number(member(*surface, kSurfaceRadius), 0, 32);
    if (!radius) return;
    entries.emplace(ascii_to_utf16(kSurfaceRadius), *radius);
    out.surface = std::move(entries);
}

void apply(const Json& document, Skin::CandidateRecords& out) {
    const std::string schema = string_member(document, kSchema).value_or(std::string());
    const bool style = schema == kCandidateStyleSchema;
    if (!style && schema != kCandidateLabelsSchema) return;

    if (const auto colour = string_member(document, kOrdinaryLabelColor);
        colour && colour_text(*colour, false)) {
        // "#1A2B3C" becomes 0xFF1A2B3C. The six digits were checked above, so stoul can neither
        // fail nor overflow.
        out.ordinary_label_colour =
            0xFF000000u | static_cast<std::uint32_t>(std::stoul(colour->substr(1), nullptr, 16));
    }
    if (!style) return;

    if (string_member(document, kNativeMaterial) == std::string(kMica)) {
        out.native_material = ascii_to_utf16(kMica);
    }
    // From here the switches and paddings are assigned even when their members are absent, giving
    // false or 0, whereas the material and surface are replaced only by valid input.
    out.solid_selected_background = string_member(document, kSelectedBackground) == kSolid;
    out.page_buttons_in_preedit = bool_member(document, kPageButtonsInPreedit);
    out.compact_single_line = bool_member(document, kCompactSingleLine);
    read_surface(document, out);
    out.padding_x = padding(document, kPaddingX);
    out.padding_y = padding(document, kPaddingY);
}

}  // namespace

void read_candidate_style_json(std::uint64_t size, const char* bytes, Skin::CandidateRecords& out) {
    if (bytes == nullptr || size == 0) return;
    try {
        const Json document = Json::parse(bytes, bytes + size, nullptr, /*allow_exceptions=*/false,
                                          /*ignore_comments=*/false);
        if (document.is_discarded()) return;
        apply(document, out);
    } catch (...) {
        // Only allocation can throw here; the settings then keep what they had.
    }
}

}  // namespace Tesselink::Linux
