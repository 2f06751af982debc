/*
 * Turns the built-in icon sources into one decoded bitmap set and the name maps that lead into it.
 * A single pass over the sources hands out descending numbers and splits SVG icons in two, one
 * decode call then takes the whole batch, and the toolbar strips are cut down afterwards in the
 * decoded set. A failed decode or cut gives an empty result, never a partly filled one.
 */
#include "skin/default_skin_icons.h"

#include <string_view>
#include <vector>

#include "skin/builtin_icon_sources.h"
#include "skin/native_bitmaps.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kFirstIconId = -100;
constexpr std::uint64_t kIconBudget = 0x4000000;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not scanned again. `from`
    // must not be empty: an empty pattern matches everywhere and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Normal, hovered, pressed and disabled, for the light and the dark arrows.
constexpr std::int32_t kPageArrowFrames = 4;

}  // namespace

std::optional<DefaultSkinIcons> make_default_skin_icons(
    const std::shared_ptr<Skin::ResourceAdmission>& admission) {
    const auto sources = builtin_icon_sources();
    DefaultSkinIcons icons;
    BitmapResources resources;
    BitmapFrameCounts frames;
    // The rewritten SVG texts, alive until decoded; reserved so views stay put.
    std::vector<std::string> texts;
    texts.reserve(2 * sources.size());

    std::int32_t n = kFirstIconId;
    for (const auto& [name, bytes] : sources) {
        if (name.starts_with("candidate_cloud_")) continue;
        // If the first icon is an SVG, its glyph gets -100 and its backplate -101, and the next
        // icon starts at -102; any other format uses up one number.
        icons.ids[name] = n;
        if (name.starts_with("candidate_page_")) frames[n] = kPageArrowFrames;
        if (bytes.size() > 3 && bytes.starts_with("<svg")) {
            std::string sized(bytes);
            replace_all(sized, "width=\"24\"", "width=\"96\"");
            replace_all(sized, "height=\"24\"", "height=\"96\"");
            std::string glyph = sized;
            // Matching is case-sensitive, hence both spellings of each colour. The glyph loses the
            // surface colour and the backplate below loses the ink, so each keeps what the other
            // drops.
            for (const char* surface : {"#F9F9FB", "#f9f9fb"}) replace_all(glyph, surface, "none");
            for (const char* ink : {"#6AA3F3", "#6aa3f3"}) replace_all(glyph, ink, "#ffffff");
            std::string backplate = std::move(sized);
            for (const char* ink : {"#6AA3F3", "#6aa3f3"}) replace_all(backplate, ink, "none");
            resources[n] = texts.emplace_back(std::move(glyph));
            resources[n - 1] = texts.emplace_back(std::move(backplate));
            icons.underlays[name] = n - 1;
            n -= 2;
        } else {
            resources[n] = bytes;
            n -= 1;
        }
    }

    icons.bitmaps = decode_builtin_icon_resources(resources, kIconBudget, admission, frames);
    if (!icons.bitmaps) return std::nullopt;
    for (const char* strip : {"toolbar_fan", "toolbar_fan_highres", "toolbar_full"}) {
        const auto found = icons.ids.find(strip);
        if (found == icons.ids.end()) continue;
        icons.bitmaps = extract_first_cell(*icons.bitmaps, found->second, 3, 1);
        if (!icons.bitmaps) return std::nullopt;
    }
    // This must follow the cuts: with the name redirected earlier, the loop would cut the
    // high-resolution strip twice, leaving a third of its first frame.
    if (const auto high = icons.ids.find("toolbar_fan_highres"); high != icons.ids.end()) {
        icons.ids["toolbar_fan"] = high->second;
    }
    return icons;
}

}  // namespace Tesselink::Linux
