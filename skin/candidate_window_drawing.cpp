/*
 * Combines a prepared skin, a frame and the window settings into what the painter needs, then
 * paints. candidate_window_inputs picks a layout block, copies its appearance, its images and the
 * frame, and edits the copies in layers: skin records first, then the text size, then the user's
 * settings, then label colours and fonts derived from the result. Later layers overwrite earlier
 * ones, so the order of the steps decides which setting wins. draw_candidate_window runs that and
 * passes the copies on, with the glide only when the inputs allow it.
 */
#include "skin/candidate_window_drawing.h"

#include <algorithm>
#include <string_view>

#include "skin/legacy_candidate_keys.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kMostKind = 5;
constexpr std::uint32_t kMostFontSize = 96;
constexpr std::int32_t kSmallestTextSize = 8;
constexpr std::int32_t kLargestTextSize = 48;
constexpr std::string_view kPortableGlassGuid = "builtin.glass.portable";
constexpr std::uint32_t kGlassSelectionDark = 0x52FFFFFF;
constexpr std::uint32_t kGlassSelectionLight = 0x33203763;
constexpr std::int32_t kGlassCornerRadius = 8;
constexpr std::int32_t kMostPadding = 64;
constexpr std::int32_t kStrokeTagKind = 3;
constexpr float kCloudIconSize = 16;

constexpr std::u16string_view kDigitHelpLines[] = {
    u"·数字（如：v123）",
    u"·日期（如：v2017/1/1）",
    u"·算式（如：v1+2）",
    u"·函数（如：vlog(2)）",
};
constexpr std::u16string_view kStrokeHelpLower = u"·笔画、拆字输入，如：u'hspn（木），u'rx（像）";
constexpr std::u16string_view kStrokeHelpUpper = u"·笔画、拆字输入，如：U'hspn（木），U'rx（像）";

struct StrokeKey {
    std::u16string_view text;
    char16_t key;
};
constexpr StrokeKey kStrokeKeys[] = {
    {u"一 h", u'h'}, {u"丨 s", u's'}, {u"丿 p", u'p'}, {u"丶 n", u'n'}, {u"乛 z", u'z'},
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A colour setting without an alpha byte is meant opaque.
std::uint32_t opaque(std::uint32_t colour) {
    // 0x203040 becomes 0xFF203040 while 0x80203040 is kept. The callers treat 0 as unset and never
    // pass it, so black has to be given as 0xFF000000.
    return colour < 0x1000000u ? colour | 0xFF000000u : colour;
}

std::array<std::int32_t, 4> insets_of(const UI::Edges& e) {
    return {e.left, e.top, e.right, e.bottom};
}

// The fixed metrics a skin-image layout is drawn with.
UI::CandidateImageLayout image_layout_of(const UI::CandidateItemImages& images, bool vertical,
                                         std::int32_t candidate_spacing,
                                         std::int32_t background_width) {
    UI::CandidateImageLayout layout;
    layout.composition_insets = images.has_composition_margins
                                    ? insets_of(images.composition_margins)
                                    : std::array<std::int32_t, 4>{10, 4, 10, 4};
    layout.candidate_insets = images.has_candidate_margins
                                  ? insets_of(images.candidate_margins)
                                  : std::array<std::int32_t, 4>{8, 4, 32, 4};
    layout.vertical = vertical;
    layout.candidate_spacing = candidate_spacing;
    layout.row_spacing = 5;
    layout.part_gap = 3;
    layout.divider_colour = 0;
    layout.drawn_border = false;
    layout.split_style = 1;
    layout.skin_background = true;
    layout.trailing_spacing = 8;
    layout.padding_x = 0;
    layout.padding_y = 0;
    layout.background_width = background_width;
    return layout;
}

// The split skin of `images` replaced by a private copy, which is returned.
UI::CandidateSplitLayoutSkin& own_split(UI::CandidateItemImages& images) {
    // Requires images.split to be set. The copy keeps edits away from the split skin that the
    // block's images came with. Each call replaces images.split, so take a new reference after it.
    images.split = copy_split_layout_skin(*images.split);
    return *images.split;
}

void apply_divider(UI::CandidateItemImages& images, const NativeSkinPreferences& legacy,
                   bool reduced) {
    auto& elements = images.element_images;
    // Hiding has to clear both ways a line can be drawn, the layout's divider colour and the
    // sliced band. The reduced window loses its line even when the user asks for one.
    if (legacy.show_divider_line == 0 || reduced) {
        if (images.image_layout) images.image_layout->divider_colour = 0;
        elements.has_sliced = false;
        elements.sliced = {};
        return;
    }
    if (legacy.divider_colour == 0) return;
    const std::uint32_t colour = opaque(std::uint32_t(legacy.divider_colour));
    if (images.image_layout) images.image_layout->divider_colour = colour;
    if (elements.has_sliced) {
        // A plain line where the band was: no image, no slicing.
        auto& band = elements.sliced;
        band.image_id = 0;
        band.slice_left = band.slice_top = band.slice_right = band.slice_bottom = 0;
        band.zero = 0;
        band.enabled = false;
        band.mode_flag = false;
        band.draw_kind = 0;
        band.colour = colour;
    }
}

void complete_frame(UI::CandidateFrame& frame, const CandidateWindowSettings& settings) {
    if (settings.special_mode == 1) {
        // Digit mode replaces whatever labels came with the frame by one letter per candidate:
        // index 0 gives "a.", index 2 gives "c.".
        frame.labels.clear();
        for (std::size_t i = 0; i < frame.candidates.size(); ++i) {
            frame.labels.push_back({char16_t(u'a' + i), u'.'});
        }
        if (frame.candidates.empty() && (frame.preedit == u"v" || frame.preedit == u"V")) {
            const char16_t letter = frame.preedit[0];
            frame.help_lines.clear();
            for (const auto line : kDigitHelpLines) {
                std::u16string text(line);
                // The examples follow the letter typed: after "V" the first line shows V123
                // instead of v123.
                std::replace(text.begin(), text.end(), u'v', letter);
                frame.help_lines.push_back(std::move(text));
            }
        }
    } else if (settings.special_mode == 2 && !frame.preedit.empty() &&
               (frame.preedit[0] == u'U' || frame.preedit[0] == u'u')) {
        // Set for a preedit starting with u or U, and it matters before painting too:
        // candidate_window_inputs keeps the skin layout for help lines shown in this mode.
        frame.stroke_mode = true;
        if (settings.stroke_variant) {
            frame.tags.clear();
            for (const auto& key : kStrokeKeys) {
                frame.tags.push_back({std::u16string(key.text), kStrokeTagKind, key.key});
            }
        }
        if (frame.preedit.size() == 1 && frame.candidates.empty()) {
            frame.help_lines = {
                std::u16string(frame.preedit[0] == u'U' ? kStrokeHelpUpper : kStrokeHelpLower)};
        }
    }
}

}  // namespace

CandidateBlockChoice candidate_layout_block(const PreparedNativeSkin& skin,
                                            std::int32_t window_kind, bool legacy_split,
                                            std::int32_t special_mode) {
    const std::int32_t kind = window_kind;
    const bool vertical = (kind & 1) != 0;
    // Split windows and single-line windows use their own block when the skin
    // has one.
    const UI::CandidateLayoutSkin& plain = vertical ? skin.vertical : skin.horizontal;
    const auto split_or_plain = [&](std::size_t i) -> const UI::CandidateLayoutSkin* {
        // Entries 0 and 1 are the split blocks and 2 and 3 the single-line ones, horizontal before
        // vertical. Kind 5 in normal mode thus asks for entry 3 and falls back to skin.vertical
        // when it is empty.
        return skin.split_layouts[i] ? &*skin.split_layouts[i] : &plain;
    };
    CandidateBlockChoice choice{&plain, std::size_t(kind), false};
    if (kind == 2 || kind == 3) {
        choice.block = split_or_plain(vertical);
    } else if (kind == 4 || kind == 5) {
        if (special_mode != 0) {
            // Digit mode and the stroke filter need the composition line.
            choice.settings_index = vertical;
            if (legacy_split) choice.block = split_or_plain(vertical);
        } else {
            choice.reduced = true;
            choice.block = split_or_plain(2 + vertical);
        }
    } else if (legacy_split) {
        choice.block = split_or_plain(vertical);
    }
    return choice;
}

std::optional<CandidateWindowInputs> candidate_window_inputs(
    const PreparedNativeSkin& skin, const UI::CandidateFrame& frame,
    const CandidateWindowSettings& settings) {
    // The unsigned casts turn negatives into huge numbers, so one comparison checks both ends.
    // What passes has a kind from 0 to 5, which the block choice and the per-kind arrays below
    // rely on as an index.
    if (std::uint32_t(settings.window_kind) > kMostKind ||
        std::uint32_t(settings.font_size) > kMostFontSize) {
        return std::nullopt;
    }
    const std::int32_t kind = settings.window_kind;
    const bool vertical = (kind & 1) != 0;
    const auto& legacy = settings.legacy;
    const bool legacy_split = legacy && legacy->split_enabled != 0;
    const CandidateBlockChoice choice =
        candidate_layout_block(skin, kind, legacy_split, settings.special_mode);
    const UI::CandidateLayoutSkin* block = choice.block;
    const std::size_t k = choice.settings_index;
    const bool reduced = choice.reduced;

    CandidateWindowInputs in;
    in.block = block;
    UI::CandidateAppearance& a = in.appearance;
    a = candidate_appearance(*block);
    a.stroke_key_metrics = settings.stroke_key_metrics;
    // A block that brings its own appearance counts as built-in here. Without split images it
    // keeps the image layout it came with, and several defaults below differ for it.
    const bool builtin_block = block->appearance.has_value();

    UI::CandidateItemImages& images = in.item_images;
    images = block->item_images;
    if (images.split) {
        auto& split = own_split(images);
        split.composition.image_layout = image_layout_of(split.composition, vertical, 12, 0);
        split.candidates.image_layout = image_layout_of(split.candidates, vertical, 12, 0);
        if (legacy) split.placement = legacy->split_style;
    } else if (!builtin_block) {
        const std::int32_t background_width =
            block->images ? block->images->logical_size(-1).first : 0;
        images.image_layout = image_layout_of(images, vertical, 8, background_width);
    }

    const auto& records = skin.candidate_records;
    if (records.solid_selected_background) {
        const std::int32_t px = std::clamp(records.padding_x, 0, kMostPadding);
        // Kind 4 in normal mode with compact_single_line set gets no vertical padding: a padding_y
        // of 6 becomes 0 there but stays 6 for kind 5.
        const std::int32_t py = reduced && !vertical && records.compact_single_line
                                    ? 0
                                    : std::clamp(records.padding_y, 0, kMostPadding);
        const auto pad = [&](UI::CandidateItemImages& im) {
            if (!im.image_layout) return;
            im.image_layout->padding_x = px;
            im.image_layout->padding_y = py;
        };
        pad(images);
        if (images.split) {
            auto& split = own_split(images);
            pad(split.composition);
            pad(split.candidates);
        }
    }

    // First of three sources for the radius. The glass selection may set it to 8, and a user
    // radius of 0 or more, applied later, wins over both.
    a.corner_radius = skin.candidate_settings[k].border_radius.value_or(0);
    if (!records.solid_selected_background) a.selection_image = skin.selected_images[k];
    // The image is dropped here only when there are no user settings; with them, the show switch
    // below decides.
    if (builtin_block && !legacy) a.selection_image = 0;

    a.columns = vertical ? 1 : settings.page_size;
    a.detached_composition = false;
    a.show_composition = !reduced;
    a.numbered_labels = settings.numbered_labels;

    if (settings.font_size != 0) {
        // The earlier check lets sizes up to 96 through, and this narrows them: 5 is drawn as 8
        // and 60 as 48.
        const std::int32_t s = std::clamp(settings.font_size, kSmallestTextSize, kLargestTextSize);
        a.text_size = s;
        for (auto& style : a.styles) style.size = style.latin_size = s;
    }

    // The glass skin has one text colour, so its selection plate is the only
    // mark of the highlighted candidate: it is shown in every window and mode.
    // The glide that moves the plate needs glass motion on a horizontal window.
    const bool glass_skin =
        skin.builtin && equals_ignoring_ascii_case(skin.source.guid, kPortableGlassGuid);
    in.portable_glass =
        glass_skin && legacy && legacy->glass_motion && !vertical && settings.special_mode == 0;
    const auto show_glass_selection = [&] {
        // A colour already present is kept, so a user's selected background set before this call
        // is not replaced by the glass default.
        if (a.selected_background == 0) {
            a.selected_background = skin.dark ? kGlassSelectionDark : kGlassSelectionLight;
        }
        if (!legacy || legacy->border_radius < 0) a.corner_radius = kGlassCornerRadius;
    };
    // With user settings present the plate is left to the show switch below, which can also turn
    // it off.
    if (glass_skin && !legacy) show_glass_selection();

    if (legacy) {
        const NativeSkinPreferences& l = *legacy;
        a.detached_composition = legacy_split && !reduced;
        if (images.image_layout) images.image_layout->split_style = l.split_style;

        if (!l.font_cn.empty()) {
            for (auto& style : a.styles) style.family = l.font_cn;
        }
        if (l.font_size > 0) {
            for (auto& style : a.styles) style.bold = false;
        }
        // Only style 0 keeps a separate Latin font; the loop near the end makes styles 1 to 3 use
        // their main family for Latin text.
        if (!l.font_en.empty()) a.styles[0].latin_family = l.font_en;

        if (builtin_block) {
            // Applied before the single colours so that a colour the user set, below, overrides
            // its palette entry.
            if (const auto palette = glass_state_palette(std::uint32_t(l.state_item_colour))) {
                a.preedit_color = a.text_color = palette->first;
                a.selected_text_color = palette->second;
                a.cursor_color = palette->second;
            }
        }
        if (l.preedit_colour != 0) a.preedit_color = opaque(std::uint32_t(l.preedit_colour));
        if (l.cursor_colour != 0) a.cursor_color = opaque(std::uint32_t(l.cursor_colour));
        if (l.unselected_colour != 0) a.text_color = opaque(std::uint32_t(l.unselected_colour));
        if (l.selected_colour != 0) {
            a.selected_text_color = opaque(std::uint32_t(l.selected_colour));
        }
        if (l.selected_background_colour != 0) {
            a.selected_background = opaque(std::uint32_t(l.selected_background_colour));
        }

        // A selection background left to its default is the skin's, except that
        // the glass shows one and other built-in blocks show none.
        std::int32_t show = l.show_selected_background;
        if (show < 0 && glass_skin) show = 1;
        if (show < 0 && builtin_block) show = 0;
        // Negative means default, 0 hide and positive show, so a value still at -1 here takes
        // neither branch. Hiding wins over a chosen colour: the background set just above is
        // cleared again.
        if (show == 0) {
            a.selected_background = 0;
            a.selection_image = 0;
        } else if (show > 0 && glass_skin) {
            show_glass_selection();
        }
        if (l.selected_background_colour != 0) a.selection_image = 0;
        if (l.border_radius >= 0) a.corner_radius = l.border_radius;

        apply_divider(images, l, reduced);
        if (images.split) {
            auto& split = own_split(images);
            apply_divider(split.composition, l, reduced);
            apply_divider(split.candidates, l, reduced);
        }
    }

    // Labels copy the text colours, so this has to follow every step that may change those.
    a.label_color = a.text_color;
    a.selected_label_color = a.selected_text_color;
    for (std::size_t i = 1; i <= 3; ++i) {
        a.styles[i].latin_family = a.styles[i].family;
        a.styles[i].latin_size = a.styles[i].size;
    }
    // Style 3 ends as style 2 without bold, so whatever was set on it earlier is lost. The copy
    // must come after the loop to pick up style 2's final fonts.
    a.styles[3] = a.styles[2];
    a.styles[3].bold = false;

    in.frame = frame;
    UI::CandidateFrame& working = in.frame;
    complete_frame(working, settings);
    if (!working.stroke_mode && !working.help_lines.empty()) {
        // Help lines need the whole window: no skin-image layout, one part.
        images.image_layout.reset();
        images.split.reset();
        a.detached_composition = false;
    }

    const std::size_t marked = std::min(settings.icon_kinds.size(), working.candidates.size());
    for (std::size_t i = 0; i < marked; ++i) {
        const std::int32_t mark = settings.icon_kinds[i];
        if (mark < 1 || mark > 4) continue;
        // Marks count from 1 and the array from 0, so mark 2 reads candidate_marks[1]. Id 0 means
        // the skin has no picture for that mark.
        const std::int32_t id = skin.candidate_marks[std::size_t(mark - 1)];
        if (id == 0 || !block->images) continue;
        const auto [width, height] = block->images->pixel_size(id);
        if (width <= 0 || height <= 0) continue;
        // Grown only once a picture is really to be placed, so a page without marks keeps the icon
        // list it came with.
        if (working.icons.size() < working.candidates.size()) {
            working.icons.resize(working.candidates.size());
        }
        if (id == skin.cloud_icon_id) {
            // The cloud comes as a pair, with the second picture at the id just below. It is drawn
            // 16 by 16 whatever its pixel size, while other marks use their own.
            working.icons[i] = {id, id - 1, kCloudIconSize, kCloudIconSize};
        } else {
            working.icons[i] = {id, id, float(width), float(height)};
        }
    }
    if (skin.cloud_icon_id != 0) {
        a.tinted_images[skin.cloud_icon_id] = false;
        a.tinted_images[skin.cloud_icon_id - 1] = true;
    }
    return in;
}

std::optional<NativeCandidateImage> draw_candidate_window(const PreparedNativeSkin& skin,
                                                          const UI::CandidateFrame& frame,
                                                          const CandidateWindowSettings& settings,
                                                          const CandidateImageHook* hook,
                                                          NativeHighlightGlide* glide, double scale,
                                                          const CandidateAnchor& anchor) {
    auto in = candidate_window_inputs(skin, frame, settings);
    if (!in) return std::nullopt;
    // Clearing before dropping the pointer keeps a glide from resuming old state when the glass
    // window returns.
    if (!in->portable_glass && glide != nullptr) {
        if (glide->has_state) glide->clear();
        glide = nullptr;
    }
    static const CandidateImageHook kNoHook;
    return paint_candidate_image(in->frame, in->appearance, in->block->images, &in->item_images,
                                 skin.admission, scale, anchor, hook != nullptr ? *hook : kNoHook,
                                 glide);
}

}  // namespace Tesselink::Linux
