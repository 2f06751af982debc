/*
 * Builds the host's menus, hands them to the display backend through ports and runs the chosen
 * entry's action. Both opening methods check the intent, close what is shown, fill the frame and
 * call UI::present_menu, which comes back through show with the request and the result callback;
 * the backend's answer then arrives in activate. Impl holds the state they share: the callback
 * that marks a menu as shown, the frame with its ticket, the alive flag, the motion snapshot and
 * the key latches. State is always cleared before a port or action runs that might re-enter the
 * menu.
 */
#include "ui/native_host_menu.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ui/native_menu_labels.h"
#include "ui/port/native_skin_backend_port.h"
#include "ui/port/surface_scale.h"

namespace Tesselink::Linux {
namespace {

using namespace MenuLabels;

constexpr std::uint32_t kCommonPage = 0;
constexpr std::uint32_t kSkinPage = 1;

// The keys a shown menu reacts to, in the order of the key latches.
constexpr std::array<std::int32_t, 4> kMenuKeys = {0xFF1B, 0xFF52, 0xFF54, 0xFF0D};
// These positions index both kMenuKeys and key_latches, so the three must change together. Keysym
// 0xFF54, for instance, is found at position 2, which is kDown.
constexpr std::size_t kEscape = 0;
constexpr std::size_t kUp = 1;
constexpr std::size_t kDown = 2;
constexpr std::size_t kReturn = 3;

std::optional<std::size_t> menu_key_index(std::int32_t keysym) {
    const auto found = std::find(kMenuKeys.begin(), kMenuKeys.end(), keysym);
    if (found == kMenuKeys.end()) return std::nullopt;
    return static_cast<std::size_t>(found - kMenuKeys.begin());
}

// The action may stay empty, as it does for the soft keyboard entry, which only carries children.
UI::MenuEntry labelled(std::wstring_view label, std::function<void()> action = {}) {
    UI::MenuEntry entry;
    entry.label = std::wstring(label);
    entry.action = std::move(action);
    return entry;
}

// What a main-menu event asked for; every action keeps its own copy of what it needs.
struct OpenRequest {
    StampedHostIntent intent;
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1.0;
    bool dark = false;
};

// The toolbar's menu puts the skin list second and the soft keyboard last.
void reorder_for_toolbar(std::vector<UI::MenuEntry>& entries) {
    const auto change_skin =
        std::find_if(entries.begin(), entries.end(), UI::MenuEntry::same_text(kChangeSkinLabel));
    if (change_skin != entries.end()) {
        // With a single entry this is the first position, so nothing moves and the iterator stays
        // in range.
        const auto second = entries.begin() + std::min<std::ptrdiff_t>(1, std::ssize(entries) - 1);
        if (change_skin > second) {
            // Shifts the entries in between back by one and keeps their order: with S at index 3,
            // A B C S D becomes A S B C D.
            std::rotate(second, change_skin, change_skin + 1);
        } else if (change_skin < second) {
            // Only an entry at index 0 gets here: S A B becomes A S B.
            std::rotate(change_skin, change_skin + 1, second + 1);
        }
    }
    // Searched only now, because the rotation above may have moved the entry.
    const auto keyboard =
        std::find_if(entries.begin(), entries.end(), UI::MenuEntry::same_text(kSoftKeyboardLabel));
    if (keyboard != entries.end()) std::rotate(keyboard, keyboard + 1, entries.end());
}

}  // namespace

struct NativeHostMenu::Impl {
    Impl(NativeHostMenu& view, Ports given) : self(view), ports(std::move(given)) {}

    [[nodiscard]] bool shown() const { return static_cast<bool>(on_result); }

    // Tells the frame copy the backend holds that its menu is gone.
    void withdraw_alive() {
        if (!alive) return;
        alive->store(false);
        alive.reset();
    }

    // Clearing known is enough to retire the snapshot, since the other two fields mean nothing
    // without it.
    void reset_frame() {
        frame = NativeMenuFrame{};
        motion_snapshot.known = false;
    }

    // May be called with no menu shown: the steps then find nothing to do. The ticket has to be
    // copied before reset_frame clears it.
    void close() {
        withdraw_alive();
        UI::MenuResult dropped = std::exchange(on_result, {});
        const std::uint64_t ticket = frame.request.ticket;
        // Reset before the port runs, so that a close reached again from it finds no menu.
        reset_frame();
        // Destroys the callback, and whatever it captured, after the state is reset but before the
        // port is called.
        dropped = nullptr;
        if (ticket != 0) ports.close_menu(ticket);
    }

    // A candidate menu depends on the intent alone. A main menu also goes stale when its motion
    // entries no longer fit, for example when it was composed with 3 variants and the skin now has
    // 1.
    [[nodiscard]] bool still_current() const {
        if (!ports.intent_current(frame.intent)) return false;
        if (frame.candidate_menu != 0) return true;
        if (!ports.motion_state) return true;
        const MotionSnapshot now = ports.motion_state();
        // The fields are compared by hand instead of with ==, so that two unknown states count as
        // equal whatever their other values are.
        if (now.known != motion_snapshot.known) return false;
        if (!now.known) return true;
        return now.enabled == motion_snapshot.enabled && now.variants == motion_snapshot.variants;
    }

    void refresh() {
        if (shown() && !still_current()) close();
    }

    [[nodiscard]] std::vector<UI::MenuEntry> compose_main_menu(const OpenRequest& request) const;
    void append_panel_entries(const OpenRequest& request,
                              std::vector<UI::MenuEntry>& entries) const;
    void append_motion_entries(const OpenRequest& request,
                               std::vector<UI::MenuEntry>& entries) const;
    void present_main_menu(const OpenRequest& request, std::vector<UI::MenuEntry> entries);

    NativeHostMenu& self;  // the view present_menu shows on

    Ports ports;
    MotionSnapshot motion_snapshot;  // what the shown main menu was composed with
    NativeMenuFrame frame;
    UI::MenuResult on_result;  // held exactly while a menu is shown
    SharedFlag alive;          // shared with frame.alive and the backend's copies
    // Escape, Up, Down, Return: set by a consumed key-down until its key-up; they
    // outlive the menu, so that the key-up is swallowed after it closed.
    std::array<bool, 4> key_latches{};
    OpenPanel open_panel;
    PanelAvailable panel_available;
};

std::vector<UI::MenuEntry> NativeHostMenu::Impl::compose_main_menu(
    const OpenRequest& request) const {
    std::vector<UI::MenuEntry> entries;
    // The actions capture a copy of the port and not this object, so they do not depend on the
    // menu that offered them.
    const auto open_page = ports.open_settings_page;
    entries.push_back(labelled(kSettingsLabel, [open_page] { (void)open_page(kCommonPage); }));
    entries.push_back(labelled(kSkinSettingsLabel, [open_page] { (void)open_page(kSkinPage); }));
    append_panel_entries(request, entries);
    append_motion_entries(request, entries);
    if (ports.main_menu_entries) {
        for (UI::MenuEntry& entry : ports.main_menu_entries(request.intent)) {
            entries.push_back(std::move(entry));
        }
    }
    // Done last, because the reordering looks through the complete list, including the
    // controller's entries.
    if (request.intent.role == StampedHostIntent::kToolbar) reorder_for_toolbar(entries);
    return entries;
}

void NativeHostMenu::Impl::append_panel_entries(const OpenRequest& request,
                                                std::vector<UI::MenuEntry>& entries) const {
    if (!open_panel) return;
    // The helper refers to the request, but each action it returns copies the values. The request
    // is a local of open and may be gone when the entry is chosen.
    const auto opening = [this, &request](NativePanelKind kind, NativeKeyboardLayout layout) {
        return [open = open_panel, kind, layout, intent = request.intent, x = request.x,
                y = request.y, scale = request.scale] { open(kind, layout, intent, x, y, scale); };
    };
    const std::pair<std::wstring_view, NativePanelKind> panels[] = {
        {kSymbolsLabel, PanelKind::kSymbols},     {kSoftKeyboardLabel, PanelKind::kSoftKeyboard},
        {kClipboardLabel, PanelKind::kClipboard}, {kHandwritingLabel, PanelKind::kHandwriting},
        {kToolboxLabel, PanelKind::kToolbox},     {kToolbarEditorLabel, PanelKind::kToolbarEditor},
    };
    for (const auto& [label, kind] : panels) {
        // Without a panel_available callback every panel in the table is offered.
        if (panel_available && !panel_available(kind)) continue;
        if (kind != PanelKind::kSoftKeyboard) {
            entries.push_back(labelled(label, opening(kind, KeyboardLayout::kFull)));
            continue;
        }
        // The soft keyboard becomes a submenu, since it is the one panel whose layout the user
        // picks; the others are passed kFull.
        UI::MenuEntry keyboard = labelled(label);
        keyboard.children.push_back(
            labelled(kFullKeyboardLabel, opening(kind, KeyboardLayout::kFull)));
        keyboard.children.push_back(
            labelled(kNineKeyKeyboardLabel, opening(kind, KeyboardLayout::kNineKey)));
        entries.push_back(std::move(keyboard));
    }
}

void NativeHostMenu::Impl::append_motion_entries(const OpenRequest& request,
                                                 std::vector<UI::MenuEntry>& entries) const {
    if (!ports.motion_state) return;
    const MotionSnapshot state = ports.motion_state();
    if (!state.known || !ports.control_motion) return;
    const auto control = [&request, control = ports.control_motion](NativeMotionAction action) {
        return [control, intent = request.intent, action] { control(intent, action); };
    };
    // The label names what the toggle will do, so it reads "off" while the animation is on.
    entries.push_back(
        labelled(state.enabled ? kMotionOffLabel : kMotionOnLabel, control(MotionAction::kToggle)));
    // Stepping needs the animation on and at least two variants; with one variant only the toggle
    // is added.
    if (state.enabled && state.variants > 1) {
        entries.push_back(labelled(kNextVariantLabel, control(MotionAction::kNextVariant)));
    }
}

void NativeHostMenu::Impl::present_main_menu(const OpenRequest& request,
                                             std::vector<UI::MenuEntry> entries) {
    // The entries were composed while the previous menu was still up. Closing comes before the
    // checks, so an unusable scale or a stale intent leaves no menu.
    close();
    if (!UI::surface_scale_usable(request.scale)) return;
    // Asked again although open already did, because ports have run since then and the intent may
    // have gone stale.
    if (!ports.intent_current(request.intent)) return;
    // One hint for each top-level entry, at the same index; children get none. This has to happen
    // before the entries are moved away.
    if (ports.shortcut_hint) {
        frame.shortcut_hints.reserve(entries.size());
        for (const UI::MenuEntry& entry : entries) {
            frame.shortcut_hints.push_back(ports.shortcut_hint(entry.label));
        }
    }
    frame.intent = request.intent;
    frame.scale = request.scale;
    // The frame shares this flag, so the copy given to show_menu sees it turn false when the menu
    // is withdrawn.
    alive = make_shared_flag(true);
    frame.alive = alive;
    motion_snapshot = ports.motion_state ? ports.motion_state() : MotionSnapshot{};
    UI::MenuRequest shown_request;
    shown_request.x = request.x;
    shown_request.y = request.y;
    shown_request.dark = request.dark;
    UI::present_menu(self, std::move(entries), std::move(shown_request));
}

NativeHostMenu::NativeHostMenu(Ports ports) {
    // Throwing before impl_ exists is fine, as the destructor does not run for an object whose
    // constructor threw. The optional ports are tested where they are used.
    if (!ports.intent_current || !ports.show_menu || !ports.close_menu || !ports.navigate_menu ||
        !ports.open_settings_page) {
        throw std::invalid_argument("NativeHostMenu: a required port is empty");
    }
    impl_ = std::make_unique<Impl>(*this, std::move(ports));
}

NativeHostMenu::~NativeHostMenu() {
    impl_->close();
}

// Affects menus composed from now on; entries of a menu already shown keep their copy of the
// earlier open_panel.
void NativeHostMenu::set_panel_callbacks(OpenPanel open_panel, PanelAvailable panel_available) {
    impl_->open_panel = std::move(open_panel);
    impl_->panel_available = std::move(panel_available);
}

void NativeHostMenu::show(UI::MenuRequest request, UI::MenuResult on_result) {
    Impl& menu = *impl_;
    menu.frame.request = std::move(request);
    // A held callback is what marks a menu as shown, so an empty one still counts.
    menu.on_result = on_result ? std::move(on_result) : [](std::uint64_t, std::uint64_t) {};
    // The callback is stored before the port runs, so the menu already counts as shown during the
    // call. On refusal close resets everything and still sends close_menu if the ticket is not 0.
    if (!menu.ports.show_menu(menu.frame)) menu.close();
}

void NativeHostMenu::close() {
    impl_->close();
}

void NativeHostMenu::open(StampedHostIntent intent, std::int32_t x, std::int32_t y, double scale,
                          bool dark) {
    Impl& menu = *impl_;
    // Checked before anything is composed or closed, so a stale event does not disturb the menu on
    // screen.
    if (!menu.ports.intent_current(intent)) return;
    const OpenRequest request{std::move(intent), x, y, scale, dark};
    menu.present_main_menu(request, menu.compose_main_menu(request));
}

void NativeHostMenu::open_candidate_menu(const StampedHostIntent& intent, std::int32_t x,
                                         std::int32_t y, bool dark, std::uint64_t anchor,
                                         double scale, std::vector<UI::MenuEntry> entries) {
    Impl& menu = *impl_;
    // Another candidate menu is replaced, but a main menu keeps its place. These three tests
    // precede close, so a rejected call changes nothing.
    if (menu.shown() && menu.frame.candidate_menu == 0) return;
    if (entries.empty() || !UI::surface_scale_usable(scale)) return;
    if (!menu.ports.intent_current(intent)) return;
    menu.close();
    menu.frame.intent = intent;
    menu.frame.scale = scale;
    menu.frame.anchor = anchor;
    // This mark makes still_current skip the motion state and handle_key close on a key press, so
    // no motion snapshot is taken here.
    menu.frame.candidate_menu = 1;
    menu.alive = make_shared_flag(true);
    menu.frame.alive = menu.alive;
    UI::MenuRequest request;
    request.x = x;
    request.y = y;
    request.dark = dark;
    UI::present_menu(*this, std::move(entries), std::move(request));
}

void NativeHostMenu::activate(std::uint64_t ticket, std::uint64_t command) {
    Impl& menu = *impl_;
    // Ignores late results for an earlier ticket. A second result for the same ticket also stops
    // here, because the first one emptied on_result.
    if (!menu.shown() || ticket != menu.frame.request.ticket) return;
    UI::MenuResult chosen = std::exchange(menu.on_result, {});
    // Has to be computed before the next two steps, which clear the flag, the intent and the
    // snapshot it reads. Command 0 ends the menu without running an action.
    const bool fire = flag_set(menu.alive) && command != 0 && menu.still_current();
    menu.withdraw_alive();
    // The backend reports a result only for a menu it already took down: no close_menu.
    menu.reset_frame();
    // The action runs with the menu already reset, so it may open another one.
    if (fire) chosen(ticket, command);
}

// A latch remembers that the key-down was consumed, so the matching key-up is consumed too and the
// application does not see half a key stroke.
bool NativeHostMenu::handle_key(const KeyTransaction& key) {
    Impl& menu = *impl_;
    const std::optional<std::size_t> index = menu_key_index(key.keysym);
    bool held_down = false;  // a repeat of a consumed Up or Down
    if (index && menu.key_latches[*index]) {
        if (!key.pressed) {
            menu.key_latches[*index] = false;
            return true;
        }
        if (!key.repeat) {
            // A fresh press with the latch still set means the key-up never arrived, so the key is
            // handled as new.
            menu.key_latches[*index] = false;
        } else {
            // A repeated Escape or Return would close or activate a second time.
            if (!menu.shown() || *index == kEscape || *index == kReturn) return true;
            held_down = true;
        }
    }
    if (!held_down && !menu.shown()) return false;
    // Navigation must not reach a stale menu. If this closes it, the key is passed on as though no
    // menu had been there.
    menu.refresh();
    if (!menu.shown()) return false;
    // A candidate menu is not driven by keys: a press closes it and is still passed on, a release
    // leaves it open.
    if (menu.frame.candidate_menu != 0) {
        if (key.pressed) menu.close();
        return false;
    }
    if (!index) {
        menu.close();
        return false;
    }
    // No latch was set for this release, so its key-down went elsewhere, as when Return was
    // pressed before the menu opened.
    if (!key.pressed) return false;
    // Latched before the menu may close, so that the release of Escape is swallowed afterwards.
    menu.key_latches[*index] = true;
    if (*index == kEscape) {
        menu.close();
        return true;
    }
    const std::uint32_t navigation = *index == kUp     ? MenuNavigation::kPrevious
                                     : *index == kDown ? MenuNavigation::kNext
                                                       : MenuNavigation::kActivate;
    // Return only asks the backend to activate; the action itself runs when the result reaches
    // activate. The key counts as consumed even if the backend refuses and the menu is closed.
    if (!menu.ports.navigate_menu(menu.frame.request.ticket, navigation)) menu.close();
    return true;
}

void NativeHostMenu::refresh() {
    impl_->refresh();
}

bool NativeHostMenu::still_current() const {
    return impl_->still_current();
}

// The reference stays valid as long as this object, but its contents change with each opening or
// closing.
const NativeMenuFrame& NativeHostMenu::frame() const {
    return impl_->frame;
}

bool NativeHostMenu::shown() const {
    return impl_->shown();
}

}  // namespace Tesselink::Linux
