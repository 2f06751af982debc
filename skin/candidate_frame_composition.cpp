/*
 * Turns one input frame into a painted candidate window. The request step checks the paging
 * values, cuts the current page out of the loaded candidates and gathers settings and scale. The
 * compose step then draws that request with the skin, lets the motion painter collect scene hits
 * during drawing, and attaches those hits and the caption state to the image. An empty result at
 * either step ends the work, so no partial image is returned.
 */
#include "skin/candidate_frame_composition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "skin/candidate_frame.h"
#include "skin/candidate_window_drawing.h"
#include "skin/motion_painter.h"
#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {
namespace {

constexpr char kCandidateSurface[] = "candidate";
// The largest int32, because the first index is narrowed to that type.
constexpr std::int64_t kMaxFirstIndex = 0x7FFFFFFF;

// The name-mode trigger keys by trigger index 1 … 9: the character the key
// types and its name. Index 1 also stands for every index outside 2 … 9.
struct TriggerKey {
    std::u16string_view character;
    std::u16string_view name;
};
// The order is fixed: trigger index n is stored at position n - 1.
constexpr std::array<TriggerKey, 9> kTriggerKeys{{
    {u";", u"分号"},
    {u",", u"逗号"},
    {u".", u"句号"},
    {u"~", u"波浪号"},
    {u"/", u"斜杠"},
    {u"\\", u"反斜杠"},
    {u"'", u"单引号"},
    {u"[", u"左方括号"},
    {u"]", u"右方括号"},
}};

constexpr std::u16string_view kMoreNames = u"显示更多人名";
constexpr std::u16string_view kLeaveNames = u"退出人名模式";
constexpr std::u16string_view kPress = u"按";
constexpr std::u16string_view kClick = u"鼠标点击";

}  // namespace

// Joins an action and a purpose: press the named key or click, then show more names in mode 1 or
// leave in any other non-zero mode.
std::u16string name_mode_caption(const NativeInputFrame& frame) {
    if (frame.name_mode_mode == 0) return {};
    const std::u16string_view suffix = frame.name_mode_mode == 1 ? kMoreNames : kLeaveNames;
    std::u16string caption;
    if (frame.name_mode_key != 0 && frame.name_mode_key_plain) {
        // Key 4 gives position 3, the tilde; key 12 is outside the range and gives position 0, the
        // semicolon. Key 0 doesn't get here and takes the click wording.
        const std::size_t index =
            frame.name_mode_key >= 2 && frame.name_mode_key <= 9 ? frame.name_mode_key - 1 : 0;
        const TriggerKey& key = kTriggerKeys[index];
        caption.append(kPress).append(key.name).append(u"(").append(key.character).append(u")");
    } else {
        caption.append(kClick);
    }
    caption.append(suffix);
    return caption;
}

std::optional<CandidateFrameRequest> candidate_frame_request(
    const NativeHostPresentation& presentation, const NativeInputFrame& frame,
    std::int32_t hovered_key, std::int32_t pressed_key) {
    if (!frame.shown) return std::nullopt;
    const std::u16string caption = name_mode_caption(frame);

    const std::int64_t page = frame.page;
    const std::int64_t size = frame.page_size;
    // Checked before anything is narrowed or sliced: a negative page or a size below 1 would give
    // unusable bounds.
    if (page < 0 || size < 1 || page * size > kMaxFirstIndex) return std::nullopt;
    const std::int64_t first = page * size;
    const std::int64_t count = std::int64_t(frame.candidate_texts.size());
    // In 64 bits: first + size can pass the int32 range when first is near it.
    const std::int64_t last = std::max(first, std::min(count, first + size));

    CandidateFrameRequest request;
    UI::CandidateFrame& candidates = request.frame;
    candidates.preedit = frame.preedit;
    candidates.caret = frame.caret;
    candidates.first_index = std::int32_t(first);
    candidates.highlighted = frame.highlight;
    candidates.has_previous_page = page > 0;
    candidates.has_next_page = frame.more_pages;
    if (frame.name_mode_mode != 0) {
        candidates.mode_hint = caption;
        candidates.hint_clickable = frame.name_mode_shown != 0;
    }
    // This guard also keeps the iterators in range, since first may lie beyond the loaded
    // candidates.
    if (first < last) {
        candidates.candidates.assign(frame.candidate_texts.begin() + first,
                                     frame.candidate_texts.begin() + last);
    }
    // Labels follow the position on the page, so each page starts again at "a.". Without letter
    // selection they stay empty.
    if (frame.letter_selection) {
        candidates.labels.clear();
        for (std::size_t i = 0; i < candidates.candidates.size(); ++i) {
            candidates.labels.push_back(std::u16string{char16_t(u'a' + i), u'.'});
        }
    }
    // One origin per loaded candidate, or the list says nothing: any origin is
    // a cloud candidate, pending and failed ones included.
    const bool origins_match = std::int64_t(frame.origin_codes.size()) == count;
    if (origins_match) {
        for (std::int64_t i = first; i < last; ++i) {
            candidates.cloud_flags.push_back(frame.origin_codes[std::size_t(i)] != 0);
        }
    }

    CandidateWindowSettings& settings = request.settings;
    const NativeSkinConfiguration& configuration = presentation.configuration;
    settings.window_kind = configuration.window_kind;
    settings.font_size = configuration.font_size;
    settings.page_size = frame.page_size;
    // Origins of the visible page take priority, and configured marks serve only when the origin
    // count doesn't match. Matching origins on an empty page leave the kinds unset.
    if (origins_match && first < last) {
        settings.icon_kinds.assign(frame.origin_codes.begin() + first,
                                   frame.origin_codes.begin() + last);
    } else if (!origins_match) {
        settings.icon_kinds = configuration.candidate_marks;
    }
    settings.numbered_labels = configuration.candidate_layout_flags[0];
    settings.legacy = configuration.preferences;
    settings.special_mode = frame.composition_state;
    settings.stroke_variant = true;
    settings.stroke_key_metrics = {hovered_key, pressed_key};

    // The scale of the presentation's first surface wins; the caret's own scale is used only
    // without surfaces.
    request.scale = presentation.surfaces ? presentation.surfaces->first.scale
                                          : drawing_scale(frame.caret_anchor.scale);
    return request;
}

std::optional<NativeCandidateImage> compose_candidate_frame(
    const NativeHostPresentation& presentation, const NativeInputFrame& frame,
    std::int32_t hovered_key, std::int32_t pressed_key, NativeHighlightGlide* glide) {
    if (!presentation.skin) return std::nullopt;
    const auto request = candidate_frame_request(presentation, frame, hovered_key, pressed_key);
    if (!request) return std::nullopt;

    std::vector<NativeSceneHit> hits;
    std::optional<NativeCandidateImage> image;
    {
        const CandidateImageHook painter = motion_painter(
            presentation.motion_frame, presentation.skin->fonts.get(), kCandidateSurface, hits);
        const CandidateAnchor anchor =
            frame_anchor_words(compose_frame_anchor(presentation, frame));
        // An empty hook is passed as null, not as a pointer to an uncallable object.
        image = draw_candidate_window(*presentation.skin, request->frame, request->settings,
                                      painter ? &painter : nullptr, glide, request->scale, anchor);
    }
    if (!image) return std::nullopt;
    image->scene_hits = std::move(hits);
    // Set only while the caption is shown in name mode: false for the "more names" wording of mode
    // 1, true for the "leave" wording. Otherwise the field keeps the value drawing gave it.
    if (frame.name_mode_mode != 0 && frame.name_mode_shown != 0) {
        image->name_mode_hint = frame.name_mode_mode != 1;
    }
    return image;
}

bool is_screen_caret(const AnchorBody& caret) {
    // Equal edges pass, so a caret of zero width or height still counts. The scale must be finite,
    // above 0 and at most 16, which also rules out NaN.
    return caret.valid != 0 && caret.right >= caret.left && caret.bottom >= caret.top &&
           std::isfinite(caret.scale) && caret.scale > 0 && caret.scale <= 16 && caret.kind == 5 &&
           caret.variant == 1 && caret.mode == 2;
}

}  // namespace Tesselink::Linux
