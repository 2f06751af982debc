// What the controller gives the menus: a candidate's context menu, its own part of the
// main menu, the hotkey hints beside the entries, and the skin animation state and
// commands. Every action goes through the runtime as the intent the menu was opened
// for, so a menu left open on an older frame cannot act on a newer one.

#include <array>
#include <string>
#include <utility>

#include "common/hotkey_display_name.h"
#include "skin/prepared_native_skin_generation.h"
#include "ui/native_host_skin_controller_impl.h"
#include "ui/native_menu_labels.h"

namespace Tesselink::Linux {
namespace {

using namespace MenuLabels;

// The settings behind kHintRows store only an enabled flag and a key, so shortcut_hint adds these
// two modifier bits, 6 together, to each row.
constexpr std::int32_t kCtrlShift = 0x002 | 0x004;
constexpr std::u16string_view kHintSeparator = u"+";

// A label whose hint is a Ctrl+Shift binding of the runtime's key settings.
struct HintRow {
    std::wstring_view label;
    // Pointers to members, so the table can be constant while each hint is read from the key
    // settings as they are when the menu asks.
    bool HostKeySettings::*enabled;
    std::int32_t HostKeySettings::*key;
};

// Two pairs of labels share one binding: changing the skin and its settings, and hiding and
// showing the status bar. The speech label has no row because its setting is already a complete
// binding, which shortcut_hint handles first.
constexpr std::array kHintRows{
    HintRow{kSettingsLabel, &HostKeySettings::exe_config_enabled, &HostKeySettings::exe_config_key},
    HintRow{kChangeSkinLabel, &HostKeySettings::manage_skin_enabled,
            &HostKeySettings::manage_skin_key},
    HintRow{kSkinSettingsLabel, &HostKeySettings::manage_skin_enabled,
            &HostKeySettings::manage_skin_key},
    HintRow{kSymbolsLabel, &HostKeySettings::exe_symbol_enabled, &HostKeySettings::exe_symbol_key},
    HintRow{kSoftKeyboardLabel, &HostKeySettings::show_soft_keyboard_enabled,
            &HostKeySettings::show_soft_keyboard_key},
    HintRow{kClipboardLabel, &HostKeySettings::quick_clipboard_enabled,
            &HostKeySettings::quick_clipboard_key},
    HintRow{kTraditionalLabel, &HostKeySettings::trad_input_enabled,
            &HostKeySettings::trad_input_key},
    HintRow{kHideStatusBarLabel, &HostKeySettings::show_status_bar_enabled,
            &HostKeySettings::show_status_bar_key},
    HintRow{kShowStatusBarLabel, &HostKeySettings::show_status_bar_enabled,
            &HostKeySettings::show_status_bar_key},
};

// Any code without a case is labelled as delete, so an action code newly returned by
// candidate_menu_actions needs its own case here.
std::wstring_view candidate_action_label(int code) {
    switch (code) {
        case Input::HostIntentKind::kPin:
            return kPinLabel;
        case Input::HostIntentKind::kUnpin:
            return kUnpinLabel;
        case Input::HostIntentKind::kSearch:
            return kSearchLabel;
        default:
            return kDeleteLabel;
    }
}

UI::MenuEntry entry(std::wstring_view label, std::function<void()> action) {
    UI::MenuEntry made;
    made.label = label;
    made.action = std::move(action);
    return made;
}

}  // namespace

// Lets a menu check that its intent still holds. The state is read anew on each call, and one
// failed condition is enough for false. source_current turns false as soon as the source's
// revision differs from live_skin_revision, even if the old skin is still on screen.
bool NativeHostSkinController::Impl::intent_current(const StampedHostIntent& intent) const {
    if (stopped()) return false;
    const auto publication = publications.load();
    return publication && runtime.input_frame() && runtime.input_method_active() &&
           source_current() && intent.role <= 1 && live_shows(intent.role) &&
           intent_matches(intent, *publication);
}

// Returns true only if this call put a new menu on screen. Without a publication, or for an intent
// from another role, nothing is opened.
bool NativeHostSkinController::Impl::open_candidate_menu(const NativeSkinBackendEvent& event) {
    const auto publication = publications.load();
    if (!publication || event.intent.role != StampedHostIntent::kCandidateWindow) return false;
    const bool pinning = publication->prepared && publication->prepared->configuration.fix_top;
    const std::vector<int> codes =
        runtime.candidate_menu_actions(event.intent.intent.value, pinning);
    std::vector<UI::MenuEntry> entries;
    entries.reserve(codes.size());
    for (const int code : codes) {
        // Each entry gets its own copy of the intent with only the kind replaced. The candidate's
        // value and the frame it belongs to stay as they were when the menu was asked for, and
        // submit receives them.
        StampedHostIntent chosen = event.intent;
        chosen.intent.kind = static_cast<std::uint32_t>(code);
        entries.push_back(entry(candidate_action_label(code), [this, chosen = std::move(chosen)] {
            (void)submit(chosen, std::nullopt);
        }));
    }
    // An earlier menu may still be on screen if the new one is not opened, so shown() alone would
    // not prove success. The ticket must change as well: 7 before and 7 after gives false, 7
    // before and 8 after gives true.
    const std::uint64_t before = menu->frame().request.ticket;
    menu->open_candidate_menu(event.intent, event.menu_x, event.menu_y, publication->surfaces.dark,
                              event.candidate_anchor.menu_value(), event.menu_scale,
                              std::move(entries));
    return menu->shown() && menu->frame().request.ticket != before;
}

// The actions run later, when an entry is chosen. They therefore hold the host intent by value and
// hand it to the runtime with the work to do.
std::vector<UI::MenuEntry> NativeHostSkinController::Impl::main_menu_entries(
    const StampedHostIntent& intent) {
    const Input::HostIntent& host = intent.intent;
    const auto publication = publications.load();
    std::vector<UI::MenuEntry> entries;
    // The entry exists only if a speech action was supplied. The callback tests it again because
    // it reads options at the time it runs, not when the menu was built.
    if (options.speech_action) {
        entries.push_back(entry(kSpeechLabel, [this, host] {
            (void)runtime.submit_intent(
                host, [this](int) { return options.speech_action && options.speech_action(); });
        }));
    }
    entries.push_back(entry(kTraditionalLabel, [this, host] {
        (void)runtime.submit_mode_toggle(host, Input::ModeToggle::kTraditional);
    }));
    entries.push_back(entry(kInputMethodCycleLabel, [this, host] {
        (void)runtime.submit_mode_toggle(host, Input::ModeToggle::kInputMethodCycle);
    }));
    if (publication) {
        // A publication without a prepared skin counts as not showing the status bar, so the entry
        // then offers to show it. Both labels carry the same toggle; only the wording follows the
        // configuration.
        const bool shown =
            publication->prepared && publication->prepared->configuration.status_type;
        entries.push_back(entry(shown ? kHideStatusBarLabel : kShowStatusBarLabel, [this, host] {
            (void)runtime.submit_intent(host, [this](int) {
                // The task takes its own shared pointer to the source and not the controller,
                // because update_preferences may hand it to a background thread that runs it
                // later.
                return update_preferences(
                    [source = source] { return source->toggle_status_bar_type(); });
            });
        }));
    }

    // The preview job holds the source itself, so it never outlives what it reads.
    const bool dark = publication && publication->surfaces.dark;
    UI::MenuEntry skins;
    skins.label = kChangeSkinLabel;
    // The loop takes a mutable reference so that the id can be moved out of the entry below.
    for (MenuSkinEntry& skin : source->menu_skin_entries()) {
        UI::MenuEntry child;
        child.label = skin.current ? std::wstring(kCurrentSkinMark) + skin.name : skin.name;
        // The id is copied here and moved only into the action that follows. With the two
        // assignments swapped, the preview would get a moved-from id.
        child.preview = [source = source, id = skin.id, dark] {
            return source->build_menu_preview(id, dark);
        };
        child.action = [this, host, id = std::move(skin.id)] {
            (void)runtime.submit_intent(host, [this, id](int) {
                return update_preferences(
                    [source = source, id] { return source->select_menu_skin(id); });
            });
        };
        skins.children.push_back(std::move(child));
    }
    // With no skins to choose from, the submenu is left out instead of being shown empty.
    if (!skins.children.empty()) entries.push_back(std::move(skins));
    return entries;
}

std::u16string NativeHostSkinController::Impl::shortcut_hint(std::wstring_view label) const {
    const HostKeySettings& keys = runtime.key_bindings();
    if (label == kSpeechLabel) return hotkey_display_name(keys.speech_continuous, kHintSeparator);
    for (const HintRow& row : kHintRows) {
        if (label != row.label) continue;
        // For the settings label this gives the binding {exe_config_enabled, 6, exe_config_key}.
        // The enabled flag is passed on rather than tested here.
        const Storage::KeyBinding binding{keys.*row.enabled, kCtrlShift, keys.*row.key};
        return hotkey_display_name(binding, kHintSeparator);
    }
    return {};
}

NativeHostMenu::MotionSnapshot NativeHostSkinController::Impl::motion_state() const {
    const auto publication = publications.load();
    // During a change of skin the running motion and the publication can belong to different
    // generations. The menu then gets a default snapshot, not the state of another generation's
    // animation.
    if (!publication || !live_motion || live_motion->generation() != publication->generation) {
        return {};
    }
    const Motion::Driver& driver = live_motion->driver();
    return {driver.enabled(), driver.variant_count(), true};
}

void NativeHostSkinController::Impl::control_motion(const StampedHostIntent& intent,
                                                    NativeMotionAction action) {
    // The intent is checked before the runtime is involved; true lets intents from the candidate
    // window through as well as those from the toolbar.
    if (!admit_intent(intent, true)) return;
    (void)runtime.submit_intent(intent.intent, [this, intent, action](int) {
        // live_motion is tested inside the callback, where it is used. A refused control returns
        // false before remember_intent, so only controls that were carried out are remembered.
        if (!live_motion || !live_motion->control(action, 0)) return false;
        remember_intent(intent);
        refresh_motion();
        return true;
    });
}

}  // namespace Tesselink::Linux
