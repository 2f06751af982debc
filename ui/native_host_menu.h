#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_transaction.h"
#include "common/stamped_host_intent.h"
#include "ui/port/menu_model.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The host's one menu at a time: the main menu of the candidate window and the
// toolbar, or a candidate's context menu. It reaches the display backend and the
// runtime only through its ports, and forwards Escape, Up, Down and Return while a
// menu is shown. Main thread only, like every port it calls.
class NativeHostMenu final : public UI::MenuView {
public:
    // The skin animation state the main menu offers entries for and goes stale with.
    struct MotionSnapshot {
        bool enabled = false;       // the skin animation is on
        std::int32_t variants = 0;  // the skin's motion variants
        bool known = false;         // false: the other two say nothing

        friend bool operator==(const MotionSnapshot&, const MotionSnapshot&) = default;
    };

    // The controller's side of the menu; all called on the main thread. The first
    // five are required; an empty one of the others removes what depends on it.
    struct Ports {
        // Whether the intent still matches the input frame on screen.
        std::function<bool(const StampedHostIntent&)> intent_current;
        // Hands the menu to the display backend; false when refused.
        std::function<bool(NativeMenuFrame)> show_menu;
        // Withdraws the menu with this ticket.
        std::function<void(std::uint64_t ticket)> close_menu;
        // 0 previous entry, 1 next entry, 2 activate the selected one; false when the
        // backend cannot.
        std::function<bool(std::uint64_t ticket, std::uint32_t navigation)> navigate_menu;
        // Opens a settings page (0 common, 1 skin); the answer is not used.
        std::function<bool(std::uint32_t page)> open_settings_page;
        std::function<MotionSnapshot()> motion_state;
        std::function<void(const StampedHostIntent&, NativeMotionAction)> control_motion;
        // The controller's own main-menu entries, appended after the menu's.
        std::function<std::vector<UI::MenuEntry>(const StampedHostIntent&)> main_menu_entries;
        // The hotkey text shown beside a main-menu entry; empty for none.
        std::function<std::u16string(std::wstring_view label)> shortcut_hint;
    };

    // Opens a panel for the intent at the menu's anchor point and scale.
    using OpenPanel =
        std::function<void(NativePanelKind, NativeKeyboardLayout, const StampedHostIntent&,
                           std::int32_t x, std::int32_t y, double scale)>;
    // Whether the main menu offers the panel.
    using PanelAvailable = std::function<bool(NativePanelKind)>;

    // Throws std::invalid_argument when one of the five required ports is empty.
    explicit NativeHostMenu(Ports ports);
    // Closes a shown menu first.
    ~NativeHostMenu() override;
    NativeHostMenu(const NativeHostMenu&) = delete;
    NativeHostMenu& operator=(const NativeHostMenu&) = delete;

    // Installs (or, with empty functions, removes) the panel entries' callbacks.
    void set_panel_callbacks(OpenPanel open_panel, PanelAvailable panel_available);

    // Takes the request over and hands a copy of the frame to show_menu; a refused
    // frame is closed at once. The opening operation fills the frame's other fields.
    void show(UI::MenuRequest request, UI::MenuResult on_result) override;
    // Withdraws the shown menu (close_menu for its ticket) and drops its callback
    // uncalled; without a menu, makes no port call.
    void close() override;

    // Composes the main menu for a main-menu event and shows it in place of any menu
    // shown. A stale intent leaves everything as it is; a scale outside 0.5..4 leaves
    // no menu.
    void open(StampedHostIntent intent, std::int32_t x, std::int32_t y, double scale, bool dark);
    // Shows a candidate's context menu. Nothing changes while the main menu is shown,
    // or for no entries, a scale that is not finite or outside 0.5..4, or a stale
    // intent.
    void open_candidate_menu(const StampedHostIntent& intent, std::int32_t x, std::int32_t y,
                             bool dark, std::uint64_t anchor, double scale,
                             std::vector<UI::MenuEntry> entries);

    // The backend's result for a menu it has already taken down: runs the chosen
    // entry's action once when the ticket is the shown one, the command is not 0 and
    // the menu is still current. No close_menu is sent.
    void activate(std::uint64_t ticket, std::uint64_t command);
    // Escape, Up, Down and Return drive a shown main menu; any other key closes it.
    // True when the key was consumed. The key-up of a consumed key-down is swallowed,
    // even after the menu went away.
    [[nodiscard]] bool handle_key(const KeyTransaction& key);

    // Closes a shown menu that is no longer current.
    void refresh();
    // Whether the shown menu's intent is current and, for the main menu, the skin
    // animation state is the one it was composed with.
    [[nodiscard]] bool still_current() const;

    // The menu shown now, or the default frame.
    [[nodiscard]] const NativeMenuFrame& frame() const;
    [[nodiscard]] bool shown() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
