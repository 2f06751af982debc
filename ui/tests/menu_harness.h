#pragma once

// A NativeHostMenu wired as the controller wires it: the backend's four operations go
// to the recording backend, the other ports and the panel callbacks to recorders that
// answer from tables the test sets.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/key_transaction.h"
#include "common/stamped_host_intent.h"
#include "ui/native_host_menu.h"
#include "ui/tests/recording_backend_port.h"

namespace Tesselink::Linux::Testing {

// Which optional ports and callbacks the menu gets.
struct MenuWiring {
    // All flags start as true, so a test names only what it takes away, as in {.open_panel =
    // false}.
    bool motion_state = true;
    bool control_motion = true;
    bool main_menu_entries = true;
    bool shortcut_hint = true;
    bool open_panel = true;
    bool panel_available = true;
};

// The arguments of one open-panel call, kept together so that a test compares the whole call at
// once.
struct OpenedPanel {
    NativePanelKind kind = 0;
    NativeKeyboardLayout layout = 0;
    StampedHostIntent intent;
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 0;

    friend bool operator==(const OpenedPanel&, const OpenedPanel&) = default;
};

// The arguments of one control_motion call; the intent counts in the comparison as much as the
// action.
struct MotionControl {
    StampedHostIntent intent;
    NativeMotionAction action = 0;

    friend bool operator==(const MotionControl&, const MotionControl&) = default;
};

// The same arguments give equal intents, and another role or value gives an unequal one. Value 4,
// for example, sets the ticket id to 44, the intent's value to 4 and its id to {0x77, 5}.
inline StampedHostIntent stamped_intent(std::uint32_t role, std::int32_t value) {
    StampedHostIntent made;
    made.role = role;
    made.ticket.id = 40 + value;
    made.intent.kind = Input::HostIntentKind::kSelect;
    made.intent.value = value;
    made.intent.stamp.words = {1, 2, 3, 4, 5};
    made.intent.id = {0x77, static_cast<std::uint64_t>(value) + 1};
    return made;
}

// The sequence is 1 for every event made here, so events differ only in keysym, pressed and
// repeat.
inline KeyTransaction key_event(std::int32_t keysym, bool pressed, bool repeat = false) {
    KeyTransaction key;
    key.sequence = 1;
    key.keysym = keysym;
    key.pressed = pressed;
    key.repeat = repeat;
    return key;
}

// X11 keysyms. For a Latin letter the keysym equals the character code, which is why 'a' can stand
// for itself.
inline constexpr std::int32_t kEscapeKey = 0xFF1B;
inline constexpr std::int32_t kUpKey = 0xFF52;
inline constexpr std::int32_t kDownKey = 0xFF54;
inline constexpr std::int32_t kReturnKey = 0xFF0D;
inline constexpr std::int32_t kLetterA = 'a';

// The labels of a tree's top level.
inline std::vector<std::wstring> top_labels(const std::vector<UI::MenuItem>& items) {
    // Does not go down into submenus; pass an item's children to get the labels of the next level.
    std::vector<std::wstring> labels;
    for (const UI::MenuItem& item : items) labels.push_back(item.label);
    return labels;
}

// The callbacks capture `this`, so a harness has to stay at the address where it was built for as
// long as the menu lives.
class MenuHarness {
public:
    explicit MenuHarness(MenuWiring wiring = {}) {
        menu = std::make_unique<NativeHostMenu>(ports(wiring));
        // With both flags off set_panel_callbacks is not called at all; with one off, that
        // callback is handed over default-constructed.
        if (wiring.open_panel || wiring.panel_available) {
            NativeHostMenu::OpenPanel open;
            NativeHostMenu::PanelAvailable available;
            if (wiring.open_panel) {
                open = [this](NativePanelKind kind, NativeKeyboardLayout layout,
                              const StampedHostIntent& intent, std::int32_t x, std::int32_t y,
                              double scale) {
                    panels.push_back({kind, layout, intent, x, y, scale});
                };
            }
            if (wiring.panel_available) {
                available = [this](NativePanelKind kind) { return !unavailable.contains(kind); };
            }
            menu->set_panel_callbacks(std::move(open), std::move(available));
        }
    }

    // The intent check and the four backend operations are always wired; the remaining ports are
    // left unset when their flag is false.
    NativeHostMenu::Ports ports(const MenuWiring& wiring) {
        NativeHostMenu::Ports made;
        made.intent_current = [this](const StampedHostIntent& intent) {
            ++intent_checks;
            // An intent is current unless it equals an entry of `stale` in full, so making one
            // stale leaves those built from other values alone.
            return std::find(stale.begin(), stale.end(), intent) == stale.end();
        };
        made.show_menu = [this](NativeMenuFrame frame) {
            return backend.show_menu(std::move(frame));
        };
        made.close_menu = [this](std::uint64_t ticket) { backend.close_menu(ticket); };
        made.navigate_menu = [this](std::uint64_t ticket, std::uint32_t navigation) {
            return backend.navigate_menu(ticket, navigation);
        };
        made.open_settings_page = [this](std::uint32_t page) {
            return backend.open_settings_page(static_cast<int>(page));
        };
        if (wiring.motion_state) made.motion_state = [this] { return motion; };
        if (wiring.control_motion) {
            made.control_motion = [this](const StampedHostIntent& intent,
                                         NativeMotionAction action) {
                motion_controls.push_back({intent, action});
            };
        }
        if (wiring.main_menu_entries) {
            made.main_menu_entries = [this](const StampedHostIntent& intent) {
                entry_requests.push_back(intent);
                return controller_entries();
            };
        }
        if (wiring.shortcut_hint) {
            made.shortcut_hint = [this](std::wstring_view label) {
                // The map's default ordering cannot look up a string view, so the key is built as
                // a string first. A label without a row gives an empty hint.
                const auto found = hints.find(std::wstring(label));
                return found == hints.end() ? std::u16string() : found->second;
            };
        }
        return made;
    }

    // The controller's part of the main menu; each action appends its label to `ran`.
    std::vector<UI::MenuEntry> controller_entries() {
        std::vector<UI::MenuEntry> entries;
        for (const std::wstring& label : controller_labels) {
            UI::MenuEntry entry;
            entry.label = label;
            // This entry gets children and no action, so it acts as a submenu; the other labels
            // become entries that act directly.
            if (label == L"更换皮肤") {
                // The list holds literals, so each turn builds its own string, and the action
                // keeps a copy that outlives the loop.
                for (const std::wstring skin : {L"✓ 默认", L"玻璃"}) {
                    UI::MenuEntry child;
                    child.label = skin;
                    child.action = [this, skin] { ran.push_back(skin); };
                    entry.children.push_back(std::move(child));
                }
            } else {
                entry.action = [this, label] { ran.push_back(label); };
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // The frames handed to show_menu, oldest first.
    std::vector<NativeMenuFrame> shown_frames() const {
        std::vector<NativeMenuFrame> frames;
        for (const auto& call : backend.calls()) {
            // The check on call.menu guards the dereference for a call recorded without a frame.
            if (call.operation == "show_menu" && call.menu) frames.push_back(*call.menu);
        }
        return frames;
    }

    // The last frame handed to show_menu.
    NativeMenuFrame last_frame() const {
        auto frames = shown_frames();
        // Gives a default frame when nothing was shown, because back() on an empty vector is
        // undefined.
        return frames.empty() ? NativeMenuFrame{} : frames.back();
    }

    std::uint64_t ticket() const { return menu->frame().request.ticket; }

    // The command of the top-level item `label` or of its child `child`; 0 for none.
    std::uint64_t command_of(const std::wstring& label, const std::wstring& child = {}) const {
        // Without `child` the first item with this label decides. With `child`, an item that lacks
        // it is passed over and the search goes on, ending in 0.
        for (const UI::MenuItem& item : menu->frame().request.items) {
            if (item.label != label) continue;
            if (child.empty()) return item.command;
            for (const UI::MenuItem& sub : item.children) {
                if (sub.label == child) return sub.command;
            }
        }
        return 0;
    }

    // Opens a context menu of four entries whose actions append their labels to `ran`.
    void open_context_menu(const StampedHostIntent& intent, std::uint64_t anchor = 9,
                           double scale = 1.0) {
        std::vector<UI::MenuEntry> entries;
        for (const std::wstring label : {L"固定首位", L"取消固定首位", L"搜索该词", L"删除该词"}) {
            UI::MenuEntry entry;
            entry.label = label;
            entry.action = [this, label] { ran.push_back(label); };
            entries.push_back(std::move(entry));
        }
        // The position is fixed at 30, 40; only intent, anchor and scale are up to the test.
        menu->open_candidate_menu(intent, 30, 40, false, anchor, scale, std::move(entries));
    }

    RecordingBackendPort backend;
    // Answers.
    std::vector<StampedHostIntent> stale;  // intents intent_current calls stale
    // On, three variants and known: the state in which both animation entries are offered.
    NativeHostMenu::MotionSnapshot motion{true, 3, true};
    std::set<NativePanelKind> unavailable;
    std::map<std::wstring, std::u16string> hints{{L"设置属性", u"Ctrl+Shift+S"},
                                                 {L"更换皮肤", u"Ctrl+Shift+K"}};
    std::vector<std::wstring> controller_labels{L"语音输入", L"简繁切换", L"全/双拼切换",
                                                L"隐藏状态栏", L"更换皮肤"};
    // Records.
    int intent_checks = 0;
    std::vector<MotionControl> motion_controls;
    std::vector<StampedHostIntent> entry_requests;
    std::vector<OpenedPanel> panels;
    // Only actions built by this harness write here, so an empty list proves that no controller or
    // context entry ran.
    std::vector<std::wstring> ran;

    // Declared last and therefore destroyed first, while the backend, answers and records its
    // callbacks refer to still exist.
    std::unique_ptr<NativeHostMenu> menu;
};

}  // namespace Tesselink::Linux::Testing
