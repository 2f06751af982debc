#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "skin/archive.h"
#include "skin/bitmap_placement.h"
#include "skin/candidate_layout_skin.h"
#include "skin/candidate_records.h"
#include "skin/legacy_candidate_keys.h"
#include "skin/legacy_candidate_style.h"
#include "skin/status_bar_layout.h"
#include "skin/toolbar_metadata.h"

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

class NativeBitmaps;
class NativeSkinFonts;

inline constexpr std::size_t kCandidateLayoutKinds = 6;  // 0 … 5; even kinds horizontal

// The text settings of one candidate window kind, as the skin gives them.
using CandidateTextSettings = LegacyCandidateStyle;

// One toolbar item of a skin: a status-bar widget as the toolbar uses it.
struct ToolbarItem {
    // Toolbar item 0 … 10, -1 the edit button, -2 no item (no name, or image only).
    std::int32_t item = 0;
    std::int32_t widget_code = 0;
    float left = 0;  // skin pixels
    float top = 0;
    float right = 0;
    float bottom = 0;
    std::array<std::int32_t, 3> images{};
    bool multi = false;
    bool image_only = false;
    bool unnamed = false;      // -2 because the code has no name
    bool status_icon = false;  // an image is a status icon resource
    std::u16string text;
    std::optional<std::uint32_t> icon_color;  // RGB of a single flat colour icon

    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};

// Everything needed to draw one skin variant. Built complete by skin preparation
// or as the built-in default skin, then only read, from any thread, through
// std::shared_ptr<const PreparedNativeSkin>. The images, fonts, split skins and
// payload it holds may outlive it in frames that still use them.
struct PreparedNativeSkin {
    Skin::Archive source;  // the payload inside keeps the package bytes alive
    Skin::CandidateRecords candidate_records;
    UI::CandidateLayoutSkin horizontal;  // kind 0
    UI::CandidateLayoutSkin vertical;    // kind 1
    // Kinds 2 … 5: split horizontal, split vertical, single-line horizontal and
    // single-line vertical.
    std::array<std::optional<UI::CandidateLayoutSkin>, 4> split_layouts;
    Skin::StatusBarGeometry status_bar;
    std::vector<Skin::StatusBarWidget> status_bar_widgets;
    UI::CandidateImageDraw status_bar_background;
    std::vector<ToolbarItem> toolbar_items;  // one per status-bar widget, same order
    StaticSkin::ToolbarMetadata toolbar_customization;
    std::optional<std::uint32_t> toolbar_icon_color;  // RGB shared by every item icon
    std::shared_ptr<NativeBitmaps> images;
    std::shared_ptr<NativeSkinFonts> fonts;  // null when the skin has none
    std::string font_error;
    std::shared_ptr<NativeBitmaps> builtin_icons;  // under -100, -101, …
    std::map<std::string, std::int32_t> builtin_icon_ids;
    std::shared_ptr<NativeBitmaps> cloud_icon_images;  // null in package skins
    std::int32_t cloud_icon_id = 0;
    std::array<std::int32_t, 4> candidate_marks{};  // images of marks 1 … 4
    bool has_motion = false;
    bool builtin = false;
    bool dark = false;
    std::uint32_t toolbar_background_color = 0;  // ARGB; built-in skin only
    std::map<std::string, std::int32_t> builtin_icon_underlays;
    std::array<CandidateTextSettings, kCandidateLayoutKinds> candidate_settings{};
    // Per kind: the record header's id and reserved words, sign-extended; (0, 0)
    // when the record is absent.
    std::array<LayoutPair, kCandidateLayoutKinds> record_words{};
    std::array<std::int32_t, kCandidateLayoutKinds> selected_images{};  // 0 = none
    std::shared_ptr<Skin::ResourceAdmission> admission;
};

}  // namespace Tesselink::Linux
