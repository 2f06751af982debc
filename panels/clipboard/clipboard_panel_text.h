#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text shaping of the clipboard panel's frame: everything it shows comes from outside
// writers and may be of any size and not UTF-8, while a frame's texts must be UTF-8
// within the display port's limits. All functions are pure.
namespace Tesselink::Linux {

inline constexpr std::size_t kClipboardPreviewUnits = 100;
inline constexpr std::size_t kClipboardTooltipUnits = 1024;
// The most UTF-16 units the editors save: a common phrase, a clipboard record.
inline constexpr std::size_t kPhraseContentUnits = 20000;
inline constexpr std::size_t kRecordContentUnits = 65536;

// One line of at most 100 UTF-16 units: invalid bytes become U+FFFD, leading and
// trailing white space goes, inner runs become one space. Reads only as much of
// `text` as the preview needs.
[[nodiscard]] std::string clipboard_preview_text(std::string_view text);

// `text` repaired to UTF-8 (each invalid sequence one U+FFFD), cut to `units` UTF-16
// units with "…" appended when something was cut. Reads at most what it keeps.
[[nodiscard]] std::string clipboard_display_text(std::string_view text,
                                                 std::size_t units = kClipboardTooltipUnits);

// Leading and trailing Unicode white space removed (after a lossy decode).
[[nodiscard]] std::string trim_unicode_space(std::string_view text);

// The length of `text` in UTF-16 units after a lossy decode.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// Strict UTF-8 of at most `units` UTF-16 units: the editor can show and save it whole.
[[nodiscard]] bool editor_can_hold(std::string_view text, std::size_t units);

}  // namespace Tesselink::Linux
