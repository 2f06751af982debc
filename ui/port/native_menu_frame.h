#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_flag.h"
#include "common/stamped_host_intent.h"
#include "ui/port/menu_model.h"

namespace Tesselink::Linux {

// One menu handed to a display backend. The backend shows it only while `alive`
// exists and holds true; the menu stores false when it withdraws the menu.
struct NativeMenuFrame {
    // Backends refuse a frame with no items or more top-level items than this.
    static constexpr std::size_t kMaxTopLevelItems = 16;

    UI::MenuRequest request;
    StampedHostIntent intent;  // the intent the menu was opened for
    double scale = 1.0;        // device pixels per logical pixel, 0.5 to 4
    SharedFlag alive;
    std::uint64_t anchor = 0;  // a candidate menu's candidate anchor word; 0 for the main menu
    std::uint32_t candidate_menu = 0;  // 1 for a candidate's context menu
    // One per top-level item of the main menu, in item order; empty for a candidate menu.
    std::vector<std::u16string> shortcut_hints;
};

}  // namespace Tesselink::Linux
