/*
 * Assembles the built-in skin in memory: it reads a palette out of the built-in archive, derives
 * the colours, makes the icons and cloud pictures, and fills one layout block per orientation from
 * them. With an admission the palette is read anew against that budget; without one it comes from
 * a per-process cache. The skin goes into the caller's slot only after every step has succeeded,
 * and a failure leaves the slot empty and returns null.
 */
#include "skin/default_prepared_skin.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "skin/admitted_buffers.h"
#include "skin/builtin_skin_archive.h"
#include "skin/candidate_cloud_icon.h"
#include "skin/default_skin_icons.h"
#include "skin/default_skin_palette.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint16_t kStyleResource = 95;
constexpr std::uint32_t kAllItemsButAccount = 0x7F7;

// The "defaultPalette" of the first resource 95 that holds one; an empty object
// (which selects the seed colours) when none does.
nlohmann::json palette_of(const Skin::Archive& archive) {
    for (const Skin::ResourceIndexEntry& resource : archive.resources) {
        if (resource.id != kStyleResource) continue;
        const auto style =
            nlohmann::json::parse(resource.data, nullptr, /*allow_exceptions=*/false);
        // The pointer leads into style, which dies at the end of this pass, so the palette is
        // returned as a copy.
        if (const nlohmann::json* palette = default_palette_of(style)) return *palette;
    }
    return nlohmann::json::object();
}

// Read once per process, for callers without a budget.
const std::array<nlohmann::json, 2>& process_palettes() {
    static const std::array<nlohmann::json, 2> palettes = [] {
        const std::string_view archive = builtin_skin_archive();
        std::array<nlohmann::json, 2> out{nlohmann::json::object(), nlohmann::json::object()};
        // Index 0 holds the light palette and 1 the dark one. An appearance that is not admitted
        // keeps its empty object, and since the static is filled once, it stays so for the life of
        // the process.
        for (const int appearance : {0, 1}) {
            const auto admitted = Skin::admit_skin_bytes(std::string(archive), appearance, nullptr);
            if (admitted) out[appearance] = palette_of(*admitted);
        }
        return out;
    }();
    return palettes;
}

// The palette read through `admission`, which pays for the archive copy while
// it is read; empty after a refusal, with the message in *error.
std::optional<nlohmann::json> admitted_palette(
    bool dark, std::string* error, const std::shared_ptr<Skin::ResourceAdmission>& admission) {
    const std::string_view archive = builtin_skin_archive();
    std::shared_ptr<std::string> copy =
        Skin::make_admitted_string(admission, archive.size(), archive);
    if (!copy) {
        if (error != nullptr) *error = kDefaultSkinOverBudget;
        return std::nullopt;
    }
    const auto admitted = Skin::admit_skin_file(std::move(copy), dark ? 1 : 0, error, admission);
    if (!admitted) return std::nullopt;
    return palette_of(*admitted);
}

StaticSkin::ToolbarMetadata toolbar_customization(std::uint32_t icon_colour) {
    StaticSkin::ToolbarMetadata metadata;
    metadata.editable = true;
    metadata.allow_layout = true;
    metadata.allow_color = true;
    metadata.allowed_items = kAllItemsButAccount;
    metadata.layout = StaticSkin::kToolbarLayoutFlow;
    metadata.icon_color = icon_colour;
    return metadata;
}

UI::CandidateElementImages::Button page_button(std::int32_t placement, std::int32_t x,
                                               std::int32_t image, std::int32_t id) {
    UI::CandidateElementImages::Button button;
    button.placement = placement;
    button.x = x;
    button.y = 23;
    button.width = 6;
    button.height = 10;
    button.image_id = image;
    button.from_image_element = true;
    button.id = id;
    button.valid = true;
    return button;
}

UI::CandidateImageLayout image_layout(bool vertical, std::uint32_t divider, bool dark) {
    UI::CandidateImageLayout layout;
    // Insets are in the order left, top, right, bottom. Around the candidates, a vertical list has
    // 60 on the right and 27 below, a horizontal one 35 and 10.
    layout.composition_insets = vertical ? std::array{14, 7, 80, 2} : std::array{14, 5, 70, 4};
    layout.candidate_insets = vertical ? std::array{11, 7, 60, 27} : std::array{11, 7, 35, 10};
    layout.vertical = vertical;
    layout.candidate_spacing = 8;
    layout.row_spacing = 5;
    layout.part_gap = 3;
    layout.divider_colour = divider;
    layout.drawn_border = dark;
    layout.split_style = 1;
    layout.skin_background = false;
    layout.trailing_spacing = 8;
    return layout;
}

std::shared_ptr<const PreparedNativeSkin> fail(std::shared_ptr<PreparedNativeSkin>& slot,
                                               std::string* error, const char* message) {
    // Emptying the slot repeats what the builder did at its start. A null message leaves *error as
    // the failing step left it, so a more exact reason is not overwritten.
    slot.reset();
    if (error != nullptr && message != nullptr) *error = message;
    return nullptr;
}

}  // namespace

std::shared_ptr<const PreparedNativeSkin> make_default_prepared_skin(
    std::shared_ptr<PreparedNativeSkin>& slot, bool dark, std::string* error,
    std::shared_ptr<Skin::ResourceAdmission>&& admission, bool portable) {
    if (error != nullptr) error->clear();
    // Lets go of the previous skin before the new one is built, so a failed build cannot leave the
    // old one behind in the slot.
    slot.reset();
    auto skin = std::make_shared<PreparedNativeSkin>();
    // The parameter is empty after this move, so the later steps read the budget from
    // skin->admission.
    skin->admission = std::move(admission);
    if (portable) skin->source.guid = kBuiltinGlassPortableId;
    skin->dark = dark;
    skin->builtin = true;

    nlohmann::json palette;
    if (skin->admission) {
        auto read = admitted_palette(dark, error, skin->admission);
        if (!read) return fail(slot, error, nullptr);
        palette = std::move(*read);
    } else {
        palette = process_palettes()[dark ? 1 : 0];
    }
    const DefaultSkinColours colours = default_skin_colours(&palette, dark, portable);
    skin->toolbar_customization = toolbar_customization(colours.icon_colour);
    skin->toolbar_background_color = colours.toolbar_surface;

    auto icons = make_default_skin_icons(skin->admission);
    if (!icons) return fail(slot, error, kDefaultSkinIconsFailed);
    skin->builtin_icons = std::move(icons->bitmaps);
    skin->builtin_icon_ids = std::move(icons->ids);
    skin->builtin_icon_underlays = std::move(icons->underlays);

    std::int32_t cloud = 0;
    // The table is immutable once built; the member is the mutable-typed handle
    // every prepared skin uses.
    skin->cloud_icon_images = std::const_pointer_cast<NativeBitmaps>(
        make_candidate_cloud_icon(dark, skin->admission, cloud));
    if (!skin->cloud_icon_images) return fail(slot, error, kDefaultSkinCloudIconFailed);
    skin->cloud_icon_id = cloud;
    // candidate_window_inputs looks up a mark at its number less 1, so mark 2 shows the cloud and
    // marks 1, 3 and 4 show nothing.
    skin->candidate_marks = {0, cloud, 0, 0};
    skin->images = skin->builtin_icons;

    const char* const variant = dark ? "dark" : "light";
    const auto icon = [&skin](const std::string& name) {
        const auto found = skin->builtin_icon_ids.find(name);
        return found == skin->builtin_icon_ids.end() ? 0 : found->second;
    };
    const std::int32_t previous = icon(std::string("candidate_page_up_") + variant);
    const std::int32_t next = icon(std::string("candidate_page_down_") + variant);
    const UI::CandidateAppearance appearance = default_candidate_appearance(colours);
    for (UI::CandidateLayoutSkin* block : {&skin->horizontal, &skin->vertical}) {
        const bool vertical = block == &skin->vertical;
        block->appearance = appearance;
        // Both cloud ids are merged in because the window drawing uses the pair, cloud for one
        // picture and cloud - 1 for the other, and it looks marks up in the block's own images.
        block->images =
            merge_skin_bitmaps(*skin->images, *skin->cloud_icon_images, {cloud, cloud - 1});
        if (!block->images) return fail(slot, error, kDefaultSkinCloudBindFailed);
        block->item_images.image_layout = image_layout(vertical, colours.divider, dark);
        auto& elements = block->item_images.element_images;
        // With a width of 6, the horizontal pair covers x 17 to 23 and 31 to 37 and the vertical
        // pair 12 to 18 and 26 to 32, so either way 8 is left between them.
        elements.slot_1 = page_button(vertical ? 6 : 8, vertical ? 12 : 31, previous, 1);
        elements.slot_0 = page_button(vertical ? 6 : 8, vertical ? 26 : 17, next, 0);
    }

    // The slot and the return value share one skin; assigning here, after the last step that can
    // fail, keeps a half-built one from being seen.
    slot = skin;
    return skin;
}

}  // namespace Tesselink::Linux
