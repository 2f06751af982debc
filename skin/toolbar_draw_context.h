#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "skin/candidate_painter.h"
#include "skin/hotkey_table.h"

namespace Tesselink::Linux {

struct PreparedNativeSkin;

// What the toolbar drawing and its tooltips take from the window that shows the
// toolbar, beside the skin and the input state.
struct ToolbarDrawContext {
    // Tooltip texts by (widget code, skin item index) that replace the system's.
    std::map<std::pair<std::int32_t, std::int32_t>, std::u16string> tooltip_overrides;
    // The skin the overrides were made for; overrides for another skin refuse
    // the drawing. Borrowed, compared by identity only.
    const PreparedNativeSkin* overrides_skin = nullptr;
    CandidateImageHook image_hook;     // may be empty
    std::int32_t skin_feature_id = 0;  // the widget of the skin's own function
    bool panels_available = false;
    HotkeyTable hotkeys{};
};

}  // namespace Tesselink::Linux
