#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::UI {

struct MenuPreview;

// Produces the picture shown beside a menu entry; run off the main thread.
using MenuPreviewSource = std::function<std::shared_ptr<const MenuPreview>()>;

// One entry of a menu tree as the host builds it: the action runs on the main thread
// when the entry is chosen. Labels hold one code point per unit.
struct MenuEntry {
    std::wstring label;
    std::function<void()> action;  // empty for an entry that only opens a submenu
    std::vector<MenuEntry> children;
    std::string extra_text;  // UTF-8, carried into the drawable item
    std::int32_t extra_value = 0;
    MenuPreviewSource preview;

    // A predicate that finds the entry labelled exactly `text` (same code points; an
    // empty text finds an empty label). The text must outlive the predicate.
    [[nodiscard]] static auto same_text(std::wstring_view text) {
        return [text](const MenuEntry& entry) { return std::wstring_view(entry.label) == text; };
    }
};

// The drawable form of an entry: its action replaced by a number, so that the item can
// travel to a backend thread.
struct MenuItem {
    std::wstring label;
    std::uint64_t command = 0;  // 1-based in the request's action list; 0 for no action
    std::vector<MenuItem> children;
    std::string extra_text;
    std::int32_t extra_value = 0;
    MenuPreviewSource preview;
};

// One shown menu.
struct MenuRequest {
    std::uint64_t ticket = 0;  // set by present_menu
    std::int32_t x = 0;        // anchor point, screen device pixels
    std::int32_t y = 0;
    bool dark = false;
    std::vector<MenuItem> items;  // set by present_menu
};

// Called with the menu's ticket and the chosen item's command.
using MenuResult = std::function<void(std::uint64_t ticket, std::uint64_t command)>;

// Where a menu is shown.
class MenuView {
public:
    virtual ~MenuView() = default;
    // Takes the request and its result callback over, forgetting any menu shown before
    // without calling its callback. Calls `on_result` at most once.
    virtual void show(MenuRequest request, MenuResult on_result) = 0;
    // Withdraws the shown menu and drops its callback uncalled.
    virtual void close() = 0;

protected:
    MenuView() = default;
    MenuView(const MenuView&) = default;
    MenuView& operator=(const MenuView&) = default;
};

// Numbers the entries' actions depth-first in pre-order from 1, gives the request the
// next process-wide menu ticket and its items, and shows it on `view`. The callback
// runs action c for (ticket, c) with 1 <= c <= the number of actions, and ignores
// every other pair; it may be called again and from copies. The caller fills x, y and
// dark. Any thread; the ticket counter is atomic.
void present_menu(MenuView& view, std::vector<MenuEntry> entries, MenuRequest request);

}  // namespace Tesselink::UI
