#pragma once

// The symbol panel's element ids and the fixed geometry its view and its event
// handling share, in logical pixels of the 570 × 374 frame.

#include <algorithm>
#include <cstdint>

#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux {

namespace SymbolPanelIds {
inline constexpr std::int64_t kClose = -1;
inline constexpr std::int64_t kPageUpId = 10;
inline constexpr std::int64_t kPageDownId = 11;
inline constexpr std::int64_t kPreviousCategories = 12;
inline constexpr std::int64_t kNextCategories = 13;
inline constexpr std::int64_t kClearRecent = 14;
inline constexpr std::int64_t kRetry = 15;
inline constexpr std::int64_t kConfirmClear = 16;
inline constexpr std::int64_t kCancelClear = 17;
inline constexpr std::int64_t kScrollBar = 18;
inline constexpr std::int64_t kStayOnTop = 19;
inline constexpr std::int64_t kMinimise = 20;
inline constexpr std::int64_t kFirstTab = 100;        // + tab index
inline constexpr std::int64_t kFirstCategory = 1000;  // + category index
inline constexpr std::int64_t kFirstCell = 10000;     // + index of the shown entry
}  // namespace SymbolPanelIds

namespace SymbolPanelGeometry {
inline constexpr double kWidth = 570;
inline constexpr double kHeight = 374;
// The scrolling grid of symbol cells.
inline constexpr PanelRect kGrid{32, 76.8, 506, 236.4};
inline constexpr double kCellHeight = 32;
inline constexpr double kRowHeight = 48;
inline constexpr double kEmoticonRowHeight = 47.28;  // the "字符表情" tab

// The scroll thumb's height for a grid content this high (236.4² / height, at
// least 18).
[[nodiscard]] inline double scroll_thumb_height(double content_height) {
    return std::max(18.0, 55884.96 / content_height);
}
}  // namespace SymbolPanelGeometry

}  // namespace Tesselink::Linux
