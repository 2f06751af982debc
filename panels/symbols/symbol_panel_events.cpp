/*
 * Turns panel events into state changes and, where the caller has something to do, a returned
 * action. An event must match the current frame, then passes through layers in a fixed order: open
 * menu, close request, secondary press, busy or pending commit, clear confirmation, and last
 * ordinary input. Element presses, Return and the paging keys meet in act_on, which edits tab,
 * category, selection, scroll and notice. Changes that keep the panel open end in rebuild_view,
 * which pulls the values into range and raises the frame's revision.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/ini_codec.h"
#include "panels/symbols/native_symbol_panel_impl.h"
#include "panels/symbols/symbol_panel_search.h"
#include "panels/symbols/symbol_panel_view.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kEscape = 0xFF1B;
constexpr std::uint32_t kReturn = 0xFF0D;
constexpr std::uint32_t kPageUp = 0xFF55;
constexpr std::uint32_t kPageDown = 0xFF56;
constexpr std::uint32_t kUp = 0xFF52;
constexpr std::uint32_t kDown = 0xFF54;

// Counted in UTF-8 bytes, not characters; a query of exactly 4096 bytes still passes.
constexpr std::size_t kMaxQueryBytes = 4096;
constexpr double kWheelStep = 48;

using namespace SymbolPanelIds;
using namespace SymbolPanelGeometry;

// An absent rectangle contains nothing. The left and top edges count as inside, the right and
// bottom edges do not, so adjoining rectangles never both claim a point.
bool inside(const std::optional<PanelRect>& rect, double x, double y) {
    return rect && x >= rect->x && y >= rect->y && x < rect->x + rect->width &&
           y < rect->y + rect->height;
}

bool pressed(const NativePanelEvent& event, std::uint32_t keysym) {
    return event.kind == NativePanelEvent::kKey && event.down && event.keysym == keysym;
}

bool acceptable_query(const std::string& text) {
    return text.size() <= kMaxQueryBytes && std::memchr(text.data(), 0, text.size()) == nullptr &&
           Storage::decode_utf8(text).has_value();
}

}  // namespace

NativePanelAction NativeSymbolPanel::Impl::handle_event(const NativePanelEvent& event) {
    NativePanelAction action;
    // rebuild_view raises the revision, so an event aimed at an earlier frame is dropped here
    // instead of hitting whatever element now has that id.
    if (!is_open() || event.panel_generation != view.panel_generation ||
        event.panel_revision != view.panel_revision) {
        return action;
    }
    const auto element = static_cast<std::int64_t>(event.value);

    // The menu takes events before everything else. Escape, a close request or the press of any
    // element closes it, while other events leave it open and reach nothing below.
    if (menu_open) {
        switch (event.kind) {
            case NativePanelEvent::kKey:
                if (!pressed(event, kEscape)) return action;
                break;
            case NativePanelEvent::kItemActivated:
                if (element == kStayOnTop) stay_on_top = !stay_on_top;
                if (element == kMinimise) action.type = NativePanelAction::kHide;
                break;
            case NativePanelEvent::kCloseRequest:
                break;
            default:
                return action;
        }
        menu_open = false;
        rebuild_view();
        return action;
    }

    // Handled ahead of the busy check so the panel can be closed while a job or commit is pending.
    // With the confirmation showing, the request cancels that and leaves the panel open.
    if (event.kind == NativePanelEvent::kCloseRequest) {
        if (confirm_clear) {
            confirm_clear = false;
            rebuild_view();
        } else {
            close();
            action.type = NativePanelAction::kClose;
        }
        return action;
    }
    if (event.kind == NativePanelEvent::kSecondaryPress) {
        open_menu(event);
        return action;
    }
    // From here on a pending job or commit swallows the event, Escape and typing included.
    if (busy || awaiting_commit || commit_undetermined) return action;

    if (confirm_clear) {
        const bool press = event.kind == NativePanelEvent::kItemActivated;
        if (pressed(event, kEscape) || (press && element == kCancelClear)) {
            confirm_clear = false;
            rebuild_view();
        } else if (press && element == kConfirmClear) {
            confirm_clear = false;
            submit(SymbolPanelJob::kClearRecent, {});
            rebuild_view();
        }
        return action;
    }

    switch (event.kind) {
        case NativePanelEvent::kTextChanged:
            // A rejected text leaves the previous query, selection and frame revision as they
            // were.
            if (!acceptable_query(event.text)) return action;
            view.input_text = event.text;
            scroll = 0;
            selection = -1;
            notice.clear();
            rebuild_view();
            return action;
        case NativePanelEvent::kItemActivated:
            // The id has to belong to an enabled item of the current frame, which is how disabled
            // buttons are kept from acting.
            for (const PanelItem& item : view.items) {
                if (item.id == element && item.enabled) {
                    act_on(element, event.y, action);
                    // act_on may call rebuild_view, which clears view.items, so the loop must not
                    // touch the list again.
                    break;
                }
            }
            return action;
        case NativePanelEvent::kScroll:
            if (event.x >= kGrid.x && event.x < kGrid.x + kGrid.width && event.y >= kGrid.y &&
                event.y < kGrid.y + kGrid.height) {
                // May overshoot at either end; rebuild_view clamps the sum to the content.
                scroll += static_cast<double>(event.delta) * kWheelStep;
                rebuild_view();
            }
            return action;
        case NativePanelEvent::kKey:
            if (!event.down) return action;
            switch (event.keysym) {
                case kEscape:
                    close();
                    action.type = NativePanelAction::kClose;
                    break;
                case kReturn:
                    if (selection >= 0) act_on(kFirstCell + selection, 0, action);
                    break;
                case kPageUp:
                    // Paging goes straight to act_on because rebuild_view creates no items with
                    // these two ids.
                    act_on(kPageUpId, 0, action);
                    break;
                case kPageDown:
                    act_on(kPageDownId, 0, action);
                    break;
                case kUp:
                case kDown:
                    move_selection(event.keysym == kUp);
                    break;
                default:
                    break;
            }
            return action;
        default:
            return action;
    }
}

void NativeSymbolPanel::Impl::open_menu(const NativePanelEvent& event) {
    // The menu opens on the header's bare area: the press must carry no element id and lie in the
    // drag rectangle but outside the search box, which sits within it.
    if (confirm_clear || awaiting_commit || event.value != 0 ||
        !inside(view.drag_rect, event.x, event.y) || inside(view.input_rect, event.x, event.y)) {
        return;
    }
    menu_open = true;
    menu_x = event.x;
    menu_y = event.y;
    rebuild_view();
}

void NativeSymbolPanel::Impl::move_selection(bool up) {
    const auto n = static_cast<std::int64_t>(shown.size());
    if (n > 0) {
        // With nothing selected, either direction picks the first entry.
        if (selection < 0) {
            selection = 0;
        } else {
            // Steps by entry, not by row, and wraps at both ends. With five entries, up from 0
            // gives (0 - 1 + 5) % 5 = 4 and down from 4 gives 0. The added n keeps the remainder
            // from going negative.
            selection = up ? (selection % n - 1 + n) % n : (selection + 1) % n;
        }
    }
    if (selection >= 0 && static_cast<std::size_t>(selection) < cells.size()) {
        const double y =
            static_cast<double>(cells[static_cast<std::size_t>(selection)].row) * row_height();
        // Scrolls just far enough to show the whole cell. Row 5 at 48 pixels a row starts at 240
        // and ends at 272, so a grid at scroll 0 moves to 272 - 236.4 = 35.6.
        if (scroll > y) {
            scroll = y;
        } else if (y + kCellHeight > scroll + kGrid.height) {
            scroll = y + kCellHeight - kGrid.height;
        }
    }
    rebuild_view();
}

void NativeSymbolPanel::Impl::act_on(std::int64_t id, double pointer_y, NativePanelAction& action) {
    if (id == kRetry && !catalog_ready) {
        submit(SymbolPanelJob::kLoad, {});
        rebuild_view();
        return;
    }
    if (!catalog_ready) return;
    // Remembered because the notice is cleared at once: the branches that change nothing else
    // still have to rebuild if a message was on display, and otherwise leave the revision alone.
    const bool had_notice = !notice.empty();
    notice.clear();

    const UI::SymbolTab* current = current_tab();
    const std::size_t category_count = current ? current->categories.size() : 0;
    if (id >= kFirstTab && id < kFirstTab + 4) {
        tab = static_cast<std::int32_t>(id - kFirstTab);
        category = 0;
        category_page = 0;
        selection = -1;
        scroll = 0;
        view.input_text.clear();
    } else if (id >= kFirstCategory && id < kFirstCell) {
        if (static_cast<std::size_t>(id - kFirstCategory) >= category_count) {
            if (had_notice) rebuild_view();
            return;
        }
        category = static_cast<std::int32_t>(id - kFirstCategory);
        selection = -1;
        scroll = 0;
        view.input_text.clear();
    } else if (id == kPageUpId || id == kPageDownId) {
        scroll += id == kPageUpId ? -kGrid.height : kGrid.height;
        selection = -1;
    } else if (id == kPreviousCategories || id == kNextCategories) {
        const std::size_t per_page = categories_per_page(current, metrics.get());
        if (id == kPreviousCategories && category_page > 0) --category_page;
        // Moves on only if the next page has a category to start with. With 12 categories and 5 a
        // page, page 1 advances since 10 < 12, and page 2 stays since 15 is not; category then
        // becomes 2 * 5 = 10.
        if (id == kNextCategories && (category_page + 1) * per_page < category_count) {
            ++category_page;
        }
        category = static_cast<std::int32_t>(category_page * per_page);
        selection = -1;
        scroll = 0;
    } else if (id == kScrollBar) {
        if (!(content_height > kGrid.height)) {
            if (had_notice) rebuild_view();
            return;
        }
        const double thumb = scroll_thumb_height(content_height);
        // Centres the thumb on the pointer. Content of 480 gives a thumb of about 116.4 and 120 of
        // travel; a press at y 195, the middle of the grid, yields 0.5 and a scroll of 121.8.
        double f = (pointer_y - kGrid.y - thumb / 2) / (kGrid.height - thumb);
        // A pointer that is not a number scrolls nowhere.
        f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
        scroll = (content_height - kGrid.height) * f;
    } else if (id == kClearRecent) {
        if (tab != 3) {
            if (had_notice) rebuild_view();
            return;
        }
        confirm_clear = true;
    } else if (id >= kFirstCell) {
        const auto index = static_cast<std::uint64_t>(id - kFirstCell);
        if (index >= shown.size()) {
            if (had_notice) rebuild_view();
            return;
        }
        selection = static_cast<std::int64_t>(index);
        // The entry is kept apart from shown, which may be refilled before the commit is settled.
        // Setting awaiting_commit makes handle_event ignore further cell presses, so one press
        // asks for one commit.
        pending_entry = shown[index];
        awaiting_commit = true;
        action.type = NativePanelAction::kCommitText;
        action.text = pending_entry.text;
    } else {
        // The close element and anything else: nothing beyond the cleared notice.
        if (had_notice) rebuild_view();
        return;
    }
    rebuild_view();
}

}  // namespace Tesselink::Linux
