// What the controller hands the menu, the panels and the runtime: the ports through
// which they reach the backend and each other, the runtime's hooks, and the preference
// updates of menu entries and shortcuts.

#include <string>
#include <utility>

#include "common/stderr_line.h"
#include "common/utf8.h"
#include "skin/prepared_native_skin.h"
#include "ui/native_host_skin_controller_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int32_t kEscapeKeysym = 0xff1b;
// Pages count from 0, so 0 to 4 are accepted and 5 is refused before the backend is called.
constexpr int kLastSettingsPage = 4;
constexpr char kPreferenceUpdateFailed[] = "Native Host: desktop preference update failed";

// Null stands for a kind without a name, and motion_input drops such an event.
const char* motion_input_name(std::int32_t kind) {
    switch (kind) {
        case SkinMotionInputEvent::kKey:
            return "key";
        case SkinMotionInputEvent::kCommit:
            return "commit";
        case SkinMotionInputEvent::kCancel:
            return "cancel";
        case SkinMotionInputEvent::kBlur:
            return "blur";
        default:
            return nullptr;
    }
}

}  // namespace

// Each bad character becomes one U+FFFD, so the number of characters stays the same. For example
// 'a', 0xD800, 'b' gives 1 + 3 + 1 = 5 bytes.
std::string motion_input_text(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        // A surrogate or a value beyond Unicode has no UTF-8.
        const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        Storage::append_utf8(out, scalar ? c : U'\uFFFD');
    }
    return out;
}

// The ports hold a plain pointer to this object. That works because the menu is one of its members
// and is freed with it.
NativeHostMenu::Ports NativeHostSkinController::Impl::menu_ports() {
    NativeHostMenu::Ports ports;
    ports.intent_current = [this](const StampedHostIntent& intent) {
        return intent_current(intent);
    };
    ports.show_menu = [this](NativeMenuFrame frame) {
        // The running selection motion is cancelled before the backend receives the menu's frame.
        cancel_selection_motion();
        return backend.show_menu(std::move(frame));
    };
    ports.close_menu = [this](std::uint64_t ticket) {
        // Once stopping has begun, the menu can still close on its own side, but the backend is no
        // longer called for it.
        if (!stop_started) backend.close_menu(ticket);
    };
    ports.navigate_menu = [this](std::uint64_t ticket, std::uint32_t navigation) {
        return backend.navigate_menu(ticket, navigation);
    };
    ports.open_settings_page = [this](std::uint32_t page) {
        // The page is unsigned here, so the upper bound is enough, and it also keeps the cast to
        // int exact. The panels' port takes an int and has to test for negative pages too.
        return page <= kLastSettingsPage && backend.open_settings_page(static_cast<int>(page));
    };
    ports.motion_state = [this] { return motion_state(); };
    ports.control_motion = [this](const StampedHostIntent& intent, NativeMotionAction action) {
        control_motion(intent, action);
    };
    ports.main_menu_entries = [this](const StampedHostIntent& intent) {
        return main_menu_entries(intent);
    };
    ports.shortcut_hint = [this](std::wstring_view label) { return shortcut_hint(label); };
    return ports;
}

// Fills in the ports that lead to the backend and the runtime, overwriting what the caller put
// there, and replaces the panels. The menu must already exist, since its callbacks are set without
// a check. A reopening still waiting is dropped along with the old panels.
void NativeHostSkinController::Impl::set_panel_ports(NativeHostPanels::Ports ports) {
    pending_panel.reset();
    ports.show_panel = [this](const NativePanelFrame& frame, const FrameAnchor& anchor) {
        const NativePanelFrame copy = frame;
        return backend.show_panel(copy, anchor);
    };
    ports.close_panel = [this](std::uint64_t generation) {
        if (!stop_started) backend.close_panel(generation);
    };
    // A panel's target holds only while its generation is the published one, the source is
    // unchanged and the toolbar, role 1, is on screen.
    ports.target_valid = [this](std::uint64_t generation) {
        if (stopped()) return false;
        const auto publication = publications.load();
        return publication && publication->generation == generation && source_current() &&
               live_shows(1);
    };
    ports.submit_key = [this](const Input::HostIntent& intent, const NativePanelAction& action) {
        return panel_target.submit_panel_key(intent, action.keysym, action.modifiers, action.down);
    };
    ports.copy_text = [this](std::string text, std::uint64_t generation, std::uint64_t revision,
                             bool copy_flag) {
        return backend.copy_text(std::move(text), generation, revision, copy_flag);
    };
    ports.request_paste = [this](std::uint64_t generation, std::uint64_t revision) {
        return backend.request_paste(generation, revision);
    };
    ports.open_settings_page = [this](int page) {
        return page >= 0 && page <= kLastSettingsPage && backend.open_settings_page(page);
    };
    // The old panels remove their commit listener from the runtime before the new
    // ones install theirs.
    panels.reset();
    panels = std::make_unique<NativeHostPanels>(panel_target, std::move(ports));

    // The first callback opens a panel, the second tells whether a kind can be offered. Both look
    // up the state when called, so they do not depend on the publication that was current when
    // they were set.
    menu->set_panel_callbacks(
        [this](NativePanelKind kind, NativeKeyboardLayout layout, const StampedHostIntent& intent,
               std::int32_t x, std::int32_t y, double scale) {
            const auto publication = publications.load();
            if (!panels || !publication || !runtime.input_frame() ||
                !intent_matches(intent, *publication)) {
                return;
            }
            // These values are read once, after the intent has been checked, and copied into the
            // callback. The panel thus opens for the generation that passed the check.
            const std::uint64_t opener = publication->generation;
            const bool dark = publication->surfaces.dark;
            // The toolbar's menu opens its panels by the toolbar, as its buttons do.
            const NativeHostPanels::Placement placement =
                intent.role == StampedHostIntent::kToolbar ? NativeHostPanels::Placement::kByToolbar
                                                           : NativeHostPanels::Placement::kAtPoint;
            (void)runtime.submit_intent(intent.intent, [=, this](int) {
                // A panel the user asks for takes the place of an editor still waiting to be
                // reopened. The panels are tested again because this runs as the runtime's
                // callback.
                pending_panel.reset();
                return panels && panels->open(kind, opener, x, y, dark, scale, layout, placement);
            });
        },
        [this](NativePanelKind kind) {
            // Only the toolbar editor depends on the skin: it needs a prepared one whose toolbar
            // may be edited. Other kinds are offered even without a publication.
            if (kind != PanelKind::kToolbarEditor) return true;
            const auto publication = publications.load();
            return publication && publication->prepared &&
                   publication->prepared->skin->toolbar_customization.editable;
        });
}

// Without a background poster the task runs at once and its own result is returned. With one, the
// result only tells whether the poster took the job; a failure of the task itself shows up on
// stderr alone. An empty task counts as a failure in both cases.
bool NativeHostSkinController::Impl::update_preferences(std::function<bool()> task) {
    if (!options.background_poster) return task && task();
    return options.background_poster([task = std::move(task)] {
        if (task && task()) return;
        write_stderr_line(kPreferenceUpdateFailed);
    });
}

// Escape first cancels a waiting reopening, and the latch then swallows the rest of that
// keystroke. The press drops the reopening and sets the latch to 1, repeated presses keep it at 1,
// and the release sets it to 0; all of them return true. The next Escape goes to the panels and
// the menu as usual.
bool NativeHostSkinController::Impl::filter_key(const KeyTransaction& key) {
    if (key.keysym == kEscapeKeysym) {
        if (pending_panel) {
            pending_panel.reset();
            escape_latch = key.pressed ? 1 : 0;
            return true;
        }
        if (escape_latch != 0) {
            escape_latch = key.pressed ? 1 : 0;
            return true;
        }
    }
    // The panels come before the menu, which sees only the keys they did not take.
    if (panels && panels->handle_key(key)) return true;
    return menu->handle_key(key);
}

void NativeHostSkinController::Impl::motion_input(const SkinMotionInputEvent& input) {
    if (stopped() || !live_motion) return;
    const char* name = motion_input_name(input.kind);
    if (name == nullptr) return;
    // The runtime sends key names in ASCII; anything else keeps its characters.
    live_motion->post_input(name, motion_input_text(input.text));
}

}  // namespace Tesselink::Linux
