#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tesselink::UI {

// Image key of the built-in cloud mark; the layout draws it as lines, never as
// a skin image.
inline constexpr std::int32_t kCloudGlyphImage = -9400;

// A small key shown with the composition. Kinds 3 (a clickable filter key whose
// value goes back as a key) and 4 are shown; other kinds are not.
struct CandidateTag {
    std::u16string text;
    std::int32_t kind = 0;
    std::int32_t value = 0;

    friend bool operator==(const CandidateTag&, const CandidateTag&) = default;
};

// An icon drawn after a candidate; sizes in logical pixels. Image 0 is no icon.
struct CandidateIcon {
    std::int32_t image = 0;
    std::int32_t alternate = 0;  // drawn for the highlighted candidate when not 0
    float width = 0;
    float height = 0;

    friend bool operator==(const CandidateIcon&, const CandidateIcon&) = default;
};

// What the candidate window shows for one input frame. A plain value, copied
// deeply; equality compares every field (a NaN icon size is never equal).
struct CandidateFrame {
    std::u16string preedit;                  // at most 2048 units for a layout
    std::vector<std::u16string> candidates;  // the current page, at most 45
    std::int32_t caret = 0;                  // UTF-16 offset in `preedit`; clamped
    std::int32_t first_index = 0;            // of the page's first candidate
    std::int32_t highlighted = 0;            // position on the page
    bool has_previous_page = false;
    bool has_next_page = false;
    std::u16string mode_hint;  // auxiliary text of the composition line
    bool hint_clickable = false;
    std::vector<std::u16string> labels;       // empty: the layout numbers candidates
    std::vector<std::u16string> help_lines;   // at most 32
    std::vector<CandidateTag> tags;           // at most 8
    std::vector<std::u16string> comments;     // per candidate, at most as many
    std::vector<std::u16string> annotations;  // per candidate; highlighted only
    std::vector<CandidateIcon> icons;         // per candidate, at most as many
    bool stroke_mode = false;
    std::vector<bool> cloud_flags;  // per candidate: it came from the cloud

    // Entry `index` of `icons` when it names an image; else the cloud mark when
    // `cloud_flags` covers exactly the candidates and marks this one; else no
    // icon (image 0).
    [[nodiscard]] CandidateIcon candidate_icon(std::size_t index) const;

    friend bool operator==(const CandidateFrame&, const CandidateFrame&) = default;
};

}  // namespace Tesselink::UI
