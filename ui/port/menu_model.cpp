#include "ui/port/menu_model.h"

#include <atomic>
#include <utility>

namespace Tesselink::UI {
namespace {

// Tickets are never reused, so a result for an older menu can never match a newer one.
std::atomic<std::uint64_t> menu_tickets{0};

std::vector<MenuItem> flatten(std::vector<MenuEntry>& entries,
                              std::vector<std::function<void()>>& actions) {
    std::vector<MenuItem> items;
    items.reserve(entries.size());
    for (MenuEntry& entry : entries) {
        std::uint64_t command = 0;
        if (entry.action) {
            actions.push_back(std::move(entry.action));
            command = actions.size();
        }
        // The parent is numbered before its children.
        std::vector<MenuItem> children = flatten(entry.children, actions);
        items.push_back({std::move(entry.label), command, std::move(children),
                         std::move(entry.extra_text), entry.extra_value, std::move(entry.preview)});
    }
    return items;
}

}  // namespace

void present_menu(MenuView& view, std::vector<MenuEntry> entries, MenuRequest request) {
    request.ticket = menu_tickets.fetch_add(1) + 1;
    std::vector<std::function<void()>> actions;
    request.items = flatten(entries, actions);
    MenuResult on_result = [ticket = request.ticket, actions = std::move(actions)](
                               std::uint64_t shown, std::uint64_t command) {
        if (shown != ticket || command == 0 || command > actions.size()) return;
        const auto& action = actions[command - 1];
        if (action) action();
    };
    view.show(std::move(request), std::move(on_result));
}

}  // namespace Tesselink::UI
