/*
 * Ties one floating panel to the input frame it was opened for, and turns backend events, keys and
 * clock ticks into model events, runtime commits and clipboard work. Most input takes one path:
 * the target is checked, pass_to_model asks the model for an action, apply_action carries it out,
 * and refresh takes the model's new frame and shows it if its revision moved. A generation names
 * one opening and a revision one frame of it, and late copies and pastes are matched against both
 * before they change the field. Commits finish later through the listener that the constructor
 * installs, and open is refused while one is pending.
 */
#include "ui/native_host_panels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/keysyms.h"
#include "ui/native_panel_edit_state.h"
#include "ui/port/panel_toolbar_placement.h"

namespace Tesselink::Linux {
namespace {

// Neither counter wraps past this: at the limit make_intent returns refused intents and open
// refuses, so no old number comes round again.
constexpr std::uint64_t kCounterLimit = std::numeric_limits<std::uint64_t>::max();
// Bounds held_keys. A press beyond it is still handled, but its release then takes the ordinary
// path through handle_key.
constexpr std::size_t kHeldKeyLimit = 64;
// Both bounds are inclusive. A NaN would pass the two comparisons in open, which is why isfinite
// is tested there as well.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4.0;
// Control, Mod1 and Mod4: of these only Control may be held for the clipboard keys.
constexpr std::uint32_t kShortcutMask = Keys::kControlMask | Keys::kMod1Mask | Keys::kMod4Mask;
constexpr std::uint32_t kCandidateItems = 5;

// Compares the stamp's words without its revision, so a frame that differs just in revision is
// still the same target.
bool same_target(const NativeInputFrame& a, const NativeInputFrame& b) {
    return frame_stamp(a).words == frame_stamp(b).words;
}

bool modifier_key(std::uint32_t keysym) {
    return keysym >= static_cast<std::uint32_t>(Keys::kShiftL) &&
           keysym <= static_cast<std::uint32_t>(Keys::kControlR);
}

// Takes the generation and revision from the view, so build it from a fresh one: handle_event
// drops a key event whose revision is not the model's present one.
NativePanelEvent key_event(const NativePanelFrame& view, std::uint32_t keysym,
                           std::uint32_t modifiers, bool down) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kKey;
    event.panel_generation = view.panel_generation;
    event.panel_revision = view.panel_revision;
    event.keysym = keysym;
    event.modifiers = modifiers;
    event.down = down;
    return event;
}

}  // namespace

struct NativeHostPanels::Impl {
    // A copy or cut begun from the field by clipboard_key, kept until its copy-finished event. A
    // cut deletes its selection at that point, and only if the field still equals this snapshot.
    struct PendingCopy {
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        bool cut = false;
        NativePanelTextSnapshot field;
    };
    // The generation and revision identify the answer to wait for; the snapshot shows whether the
    // field was changed between the request and the text's arrival.
    struct PendingPaste {
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
        NativePanelTextSnapshot field;
    };

    Impl(INativeHostPanelPort& runtime_port, Ports panel_ports)
        : runtime(runtime_port), ports(std::move(panel_ports)) {}

    INativeHostPanelPort& runtime;
    Ports ports;
    // Copied from the runtime at open; later checks compare the runtime's present frame with this
    // one.
    NativeInputFrame target;
    SharedFlag alive;  // set exactly while a panel is open
    NativePanelEditState edit;
    NativePanelKind kind = 0;
    // Meaningful while commit_pending is set. The outcome is reported for this kind even if the
    // panel has closed in the meantime.
    NativePanelKind pending_commit_kind = 0;
    // close leaves this set, because the runtime still owes an outcome. Until that arrives, both
    // open and commit refuse.
    bool commit_pending = false;
    std::uint64_t generation = 0;
    std::uint64_t generation_counter = 0;
    std::uint64_t source = 0;
    // Revision last handed to show_panel. Setting it to 0 makes refresh show the current frame
    // again, as long as the model's revision is not itself 0.
    std::uint64_t shown_revision = 0;
    std::uint64_t intent_sequence = 0;
    NativePanelScreenPoint origin;
    Placement opened_by = Placement::kAtPoint;
    double scale = 1.0;
    bool dark = false;
    // Keysyms pressed while a modal layer was up. close does not clear them: the press was
    // consumed, so its release must be consumed too, even when the panel is gone by then.
    std::vector<std::uint32_t> held_keys;
    bool requires_ready_target = false;
    // The backend's surface is gone but the model is still open under the same generation, and
    // tick goes on polling it.
    bool hidden = false;
    bool composing = false;
    std::optional<PendingCopy> pending_copy;
    std::optional<PendingPaste> pending_paste;

    [[nodiscard]] bool panel_open() const { return alive != nullptr; }

    [[nodiscard]] bool runtime_has_frame() const {
        return runtime.input_method_active() && runtime.input_frame().has_value();
    }

    // True while the flag is set, the runtime's frame still matches, the opener's presentation
    // holds and any demanded readiness is there. An empty target_valid port counts as valid. It
    // changes nothing itself: the caller decides whether a false answer closes the panel.
    [[nodiscard]] bool target_current() const {
        // Also guards the next line, which dereferences input_frame().
        if (!flag_set(alive) || !runtime_has_frame()) return false;
        if (!same_target(target, *runtime.input_frame())) return false;
        if (ports.target_valid && !ports.target_valid(source)) return false;
        // The runtime counts a pending commit against readiness, and the handwriting
        // panel's own commit is pending until the answer that clears its canvas for
        // the next character: that wait must not close the panel.
        const bool own_commit = commit_pending && pending_commit_kind == PanelKind::kHandwriting;
        return !requires_ready_target || own_commit || runtime.panel_target_ready();
    }

    // A refused intent: no target, no identifier.
    [[nodiscard]] Input::HostIntent make_intent() {
        Input::HostIntent intent;
        if (!target_current() || intent_sequence == kCounterLimit) {
            intent.kind = Input::HostIntentKind::kClearInput;
            return intent;
        }
        intent.kind = Input::HostIntentKind::kHostAction;
        // Stamped from the runtime's present frame, not from target, because same_target lets the
        // revision move on after the opening.
        intent.stamp = frame_stamp(*runtime.input_frame());
        // The increment comes first: after resume_intent_sequence(41) the next intent carries 42.
        intent.id = {kIntentIdHigh, ++intent_sequence};
        return intent;
    }

    [[nodiscard]] NativePanelFrame take_view() const {
        return ports.view ? ports.view() : NativePanelFrame{};
    }

    [[nodiscard]] NativePanelAction model_event(const NativePanelEvent& event) const {
        return ports.handle_event ? ports.handle_event(event) : NativePanelAction{};
    }

    [[nodiscard]] FrameAnchor placement() const {
        // Built from the frame captured at open, so the anchor keeps that frame's revision even
        // when the runtime's has advanced.
        const Input::HostIntentStamp stamp = frame_stamp(target);
        return {stamp.words[0],
                source,
                {stamp.words[1], stamp.words[2]},
                {stamp.words[3], stamp.words[4]},
                stamp.revision};
    }

    void report_commit(NativePanelKind panel, int outcome) const {
        if (ports.on_commit_result) ports.on_commit_result(panel, outcome);
    }

    // Reopening a hidden panel of the same kind and opener shows it again with its generation and
    // model state, and ignores the new position, look and scale. Any other request closes the
    // present panel, checks its arguments, records the new state and then asks the model. A model
    // that declines is closed again through close.
    bool open(NativePanelKind opened, std::uint64_t opener, std::int32_t x, std::int32_t y,
              bool dark_look, double panel_scale, NativeKeyboardLayout layout, Placement place) {
        if (commit_pending) return false;
        if (hidden && opened == kind && opener == source && target_current()) {
            hidden = false;
            // Hiding removed the surface while the revision may not have moved; without this reset
            // refresh would see nothing new to show.
            shown_revision = 0;
            refresh();
            return panel_open();
        }
        // Comes before the argument checks, so a request refused for its source or scale has
        // already closed the earlier panel.
        close();
        if (!runtime_has_frame() || !ports.open || !ports.view || !ports.handle_event) return false;
        if (opener == 0 || !std::isfinite(panel_scale) || panel_scale < kMinScale ||
            panel_scale > kMaxScale) {
            return false;
        }
        if (generation_counter == kCounterLimit) return false;
        target = *runtime.input_frame();
        origin = {x, y};
        opened_by = place;
        source = opener;
        kind = opened;
        // Raised before the model is asked, so a declined opening uses up its number and a late
        // event for it cannot match the next panel.
        generation = generation_counter = generation_counter + 1;
        // Decided once, at open. A handwriting panel opened on a ready target closes when
        // readiness is lost; one opened on an unready target stays, and commit tests readiness
        // each time.
        requires_ready_target = opened == PanelKind::kHandwriting && runtime.panel_target_ready();
        dark = dark_look;
        scale = panel_scale;
        shown_revision = 0;
        // Must precede the next test: target_current reads this flag, and the model receives it in
        // ports.open.
        alive = make_shared_flag(true);
        if (target_current() && ports.open(kind, target, generation, alive, dark, scale, layout)) {
            refresh();
            return panel_open();
        }
        close();
        return false;
    }

    // Does nothing without an open panel, so it may be called repeatedly. The pending commit, the
    // held keys and the counters outlive it, since an outcome or a key release can still arrive.
    void close() {
        if (!panel_open()) return;
        // Done while the flag is still set, so the model gets its empty preedit before it is told
        // to close.
        cancel_composition();
        // The models' workers read the flag: withdraw it before the model forgets.
        alive->store(false);
        if (ports.close) ports.close();
        // For a hidden panel this repeats the call that kHide made, with the same generation.
        if (ports.close_panel) ports.close_panel(generation);
        alive.reset();
        edit = NativePanelEditState{};
        hidden = false;
        shown_revision = 0;
        pending_copy.reset();
        pending_paste.reset();
    }

    // The runtime is told in every case, the model only if it was last given a preedit to show.
    void cancel_composition() {
        runtime.cancel_panel_composition();
        if (!composing) return;
        composing = false;
        if (ports.set_composition) ports.set_composition({}, {});
    }

    // Takes the model's view, checks that it belongs to this opening, adds the look and position
    // kept here, reloads the edit state and shows the frame if its revision is new. It can close
    // the panel, so a caller that goes on must test panel_open() again.
    void refresh() {
        if (!panel_open()) return;
        if (!target_current()) {
            close();
            return;
        }
        if (hidden) return;
        // The runtime can end a composition on its own. The model's preedit is cleared before the
        // view is taken, so the view can reflect that.
        if (composing && !runtime.panel_composition_active()) cancel_composition();
        NativePanelFrame view = take_view();
        // A view with another generation or another flag object does not belong to this opening.
        if (view.panel_generation != generation || view.alive != alive) {
            close();
            return;
        }
        view.dark = dark;
        view.scale = scale;
        view.origin = origin;
        if (opened_by == Placement::kByToolbar) view.toolbar_slot = UI::toolbar_slot_of(view);
        // Precedes the revision test, so the edit state follows the model even when nothing has to
        // be shown.
        edit.assign(view);
        if (view.panel_revision == shown_revision) return;
        // Recorded before the call, so a refresh reached from inside show_panel stops at the test
        // above instead of showing the frame again.
        shown_revision = view.panel_revision;
        if (!ports.show_panel || !ports.show_panel(view, placement())) close();
    }

    // The result tells whether the action was carried out, not whether a panel remains: kClose
    // answers true. The point comes from the event that caused the action and is empty for polled
    // work, close requests and composed text.
    bool apply_action(const NativePanelAction& action,
                      const std::optional<NativePanelScreenPoint>& point) {
        if (!target_current() || action.type > NativePanelAction::kHide) return false;
        switch (action.type) {
            case NativePanelAction::kNothing:
                return true;
            case NativePanelAction::kCommitText:
                return commit(action.text);
            case NativePanelAction::kSendKey:
                return ports.submit_key && ports.submit_key(make_intent(), action);
            case NativePanelAction::kOpenPanel: {
                // The toolbox's handwriting panel opens where it was clicked; what else
                // it opens stands where the toolbox stood. A toolbox by the toolbar
                // opens all of them by the toolbar: at the click they would cover it.
                const bool at_click = kind == PanelKind::kToolbox &&
                                      action.panel == PanelKind::kHandwriting && point &&
                                      opened_by == Placement::kAtPoint;
                // A toolbox opened at (100, 50) and clicked at (130, 90) puts handwriting at (130,
                // 90) but a clipboard panel at (100, 50). Without a click point, the toolbox's
                // origin serves for both.
                const NativePanelScreenPoint at = at_click ? *point : origin;
                return open(action.panel, source, at.x, at.y, dark, scale, KeyboardLayout::kFull,
                            at_click ? Placement::kAtPoint : opened_by);
            }
            case NativePanelAction::kOpenSettingsPage:
                // The panel goes first, whether or not the page can then be opened.
                close();
                return ports.open_settings_page &&
                       ports.open_settings_page(static_cast<int>(action.page));
            case NativePanelAction::kCopyText: {
                const std::uint64_t revision = take_view().panel_revision;
                if (ports.copy_text &&
                    ports.copy_text(action.text, generation, revision, action.copy_flag)) {
                    return true;
                }
                // A copy that did not start sends no finish event, so the model is told here with
                // a finished copy of value 0.
                NativePanelEvent failed;
                failed.kind = NativePanelEvent::kCopyFinished;
                failed.panel_generation = generation;
                failed.panel_revision = revision;
                failed.value = 0;
                (void)model_event(failed);
                return false;
            }
            case NativePanelAction::kClose:
                close();
                return true;
            case NativePanelAction::kHide:
                hidden = true;
                // Dropping the pending paste keeps a late answer from entering the field after
                // open has shown the panel again.
                pending_copy.reset();
                pending_paste.reset();
                if (ports.close_panel) ports.close_panel(generation);
                return true;
            default:
                return false;
        }
    }

    // True means the runtime took the text; the result comes later in on_commit_outcome. A refusal
    // is reported at once as outcome 1, except when another commit is pending: then nothing is
    // reported, as that one's own outcome is still due.
    bool commit(const std::string& text) {
        if (commit_pending) return false;
        if (kind == PanelKind::kHandwriting && !runtime.panel_target_ready()) {
            report_commit(kind, 1);
            return false;
        }
        pending_commit_kind = kind;
        // Set before the call, so an outcome delivered from inside commit_panel_text already finds
        // its commit pending.
        commit_pending = true;
        if (runtime.commit_panel_text(make_intent(), text)) return true;
        commit_pending = false;
        report_commit(kind, 1);
        return false;
    }

    // Committed text goes into the panel's own field, not to the input target. The model's answer
    // is applied directly rather than through pass_to_model, which could cancel the composition
    // whose remaining preedit is set just below.
    void apply_composition(const NativePanelComposition& composition) {
        if (!composition.committed.empty()) {
            if (const auto changed = insert_panel_text(edit, composition.committed)) {
                (void)apply_action(model_event(*changed), std::nullopt);
            }
        }
        if (ports.set_composition) {
            composing = !composition.preedit.empty();
            ports.set_composition(composition.preedit, composition.candidates);
        }
        refresh();
    }

    void on_commit_outcome(int outcome) {
        if (commit_pending) {
            // Cleared before the report, because open and commit would still refuse if the
            // callback called them.
            commit_pending = false;
            report_commit(pending_commit_kind, outcome);
        }
        refresh();
    }

    void tick(std::uint64_t now) {
        if (!target_current()) {
            close();
            return;
        }
        if (ports.poll) (void)apply_action(ports.poll(now), std::nullopt);
        refresh();
    }

    bool handle_event(const NativePanelEvent& event);
    bool finish_paste(const NativePanelEvent& event);
    bool finish_copy(const NativePanelEvent& event);
    bool pass_to_model(const NativePanelEvent& event);
    bool handle_key(const KeyTransaction& key);
    bool clipboard_key(std::uint32_t keysym, const NativePanelFrame& view);
};

// The generation must match for every event, but the revision rule depends on the kind. Pointer
// motion, release and leave, a handwriting press and a copy the model began go through at any
// revision. Field copies and pastes are matched to their pending record, and the rest need the
// model's present revision.
bool NativeHostPanels::Impl::handle_event(const NativePanelEvent& event) {
    if (!target_current()) {
        close();
        return false;
    }
    if (hidden || event.panel_generation != generation) return false;

    switch (event.kind) {
        case NativePanelEvent::kCloseRequest: {
            const NativePanelFrame view = take_view();
            // A view that does not answer its close itself closes whatever frame the
            // request was aimed at: a backend takes down a window whose frame does not
            // answer it before it reports, and the newest frame would close the same.
            // Revisions move without the user (the handwriting model becoming ready, a
            // recognition, a list loaded), and a close must not be lost to them. A view
            // that answers its close shows a layer the older frame may not have had.
            if (!view.handles_close) {
                close();
                return true;
            }
            if (view.panel_revision != event.panel_revision) return false;
            const bool applied = apply_action(model_event(event), std::nullopt);
            refresh();
            return applied;
        }
        case NativePanelEvent::kPasteFinished:
            return finish_paste(event);
        case NativePanelEvent::kCopyFinished:
            // A match means clipboard_key began this copy; any other finished copy is the model's
            // own and goes to it.
            if (pending_copy && pending_copy->generation == event.panel_generation &&
                pending_copy->revision == event.panel_revision) {
                return finish_copy(event);
            }
            return pass_to_model(event);
        case NativePanelEvent::kPointerMotion:
        case NativePanelEvent::kPointerRelease:
        case NativePanelEvent::kPointerLeave:
            return pass_to_model(event);
        case NativePanelEvent::kPointerPress:
            // Every stroke and every recognition raises the handwriting panel's revision,
            // so the next stroke's pen often comes down before the new frame is on screen.
            // The drawing area stays where it was in every frame: the panel takes the
            // press whatever revision it was aimed at.
            if (kind == PanelKind::kHandwriting) return pass_to_model(event);
            break;
        default:
            break;
    }

    // The base is tested before the unsigned subtraction, which would wrap for smaller values.
    // Value 90003 picks candidate 3, while 90005 gives 5 and is handled as an ordinary item.
    if (kind == PanelKind::kClipboard && event.kind == NativePanelEvent::kItemActivated &&
        event.value >= kCandidateItemBase && event.value - kCandidateItemBase < kCandidateItems) {
        const NativePanelFrame view = take_view();
        if (view.panel_revision != event.panel_revision || !view.composes) return false;
        const auto composition =
            runtime.select_panel_candidate(static_cast<unsigned>(event.value - kCandidateItemBase));
        if (!composition) return false;
        apply_composition(*composition);
        return true;
    }
    if (take_view().panel_revision != event.panel_revision) return false;
    return pass_to_model(event);
}

bool NativeHostPanels::Impl::finish_paste(const NativePanelEvent& event) {
    if (!pending_paste || pending_paste->generation != event.panel_generation ||
        pending_paste->revision != event.panel_revision) {
        return false;
    }
    const PendingPaste paste = std::move(*pending_paste);
    // Released before the remaining checks, so a failed or empty paste makes room for the next
    // Control+V. An answer that does not match returned above and leaves the pending one waiting.
    pending_paste.reset();
    if (event.value != 1 || event.text.empty()) return false;
    if (take_view().panel_revision != event.panel_revision) return false;
    if (edit.snapshot() != paste.field) return false;
    const auto changed = insert_panel_text(edit, event.text);
    // Goes back through handle_event, so the change passes the same checks as a typed one and
    // reaches the model.
    return changed && handle_event(*changed);
}

// Needs pending_copy to be set, which handle_event has tested. The deletion of a cut waits until
// here, so a copy that fails costs no text. The event counts as used even when nothing is deleted.
bool NativeHostPanels::Impl::finish_copy(const NativePanelEvent& event) {
    const PendingCopy copy = std::move(*pending_copy);
    pending_copy.reset();
    if (event.value != 1 || !copy.cut) return true;
    if (take_view().panel_revision != copy.revision || edit.snapshot() != copy.field) return true;
    if (edit.frame.panel_generation == 0 || !flag_set(edit.frame.alive) ||
        !edit.frame.input_field || edit.caret == edit.anchor) {
        return true;
    }
    // Has to run while edit still holds the text about to be removed.
    push_panel_undo(edit);
    const std::uint64_t size = edit.text.size();
    // Orders the two ends and clamps them to the text: caret 7 and anchor 3 in 5 bytes give start
    // 3 and end 5, so two bytes go.
    const std::uint64_t start = std::min({edit.caret, edit.anchor, size});
    const std::uint64_t end = std::min(std::max(edit.caret, edit.anchor), size);
    edit.text.erase(start, end - start);
    edit.caret = edit.anchor = start;
    NativePanelEvent changed;
    changed.kind = NativePanelEvent::kTextChanged;
    changed.panel_generation = edit.frame.panel_generation;
    changed.panel_revision = edit.frame.panel_revision;
    changed.text = edit.text;
    return handle_event(changed);
}

// A composition survives the event only if the model asked for nothing and its view still
// composes. It is cancelled before the action is applied, because the action may close or replace
// the panel.
bool NativeHostPanels::Impl::pass_to_model(const NativePanelEvent& event) {
    const NativePanelAction action = model_event(event);
    if (runtime.panel_composition_active()) {
        if (action.type != NativePanelAction::kNothing || !take_view().composes) {
            cancel_composition();
        }
    }
    const bool applied = apply_action(action, event.screen_point);
    refresh();
    return applied;
}

// Stages run in a fixed order: releases of held keys, the target check, composition, clipboard
// keys, text editing, then the modal layer.
bool NativeHostPanels::Impl::handle_key(const KeyTransaction& key) {
    const auto keysym = static_cast<std::uint32_t>(key.keysym);
    const auto modifiers = static_cast<std::uint32_t>(key.state);
    const bool down = key.pressed;

    const auto held = std::find(held_keys.begin(), held_keys.end(), keysym);
    if (held != held_keys.end()) {
        if (!down) {
            // Removed before the target check, so the entry does not linger when the panel has to
            // close.
            held_keys.erase(held);
            if (!target_current()) {
                close();
                return true;
            }
            const NativePanelFrame view = take_view();
            if (view.modal_layer) (void)handle_event(key_event(view, keysym, modifiers, false));
            return true;
        }
        // A fresh press whose release we never saw; a repeat keeps the entry.
        if (!key.repeat) held_keys.erase(held);
    }

    if (!target_current()) {
        close();
        return false;
    }
    if (hidden) return false;

    NativePanelFrame view = take_view();
    if (view.composes) {
        if (modifier_key(keysym)) {
            if (runtime.panel_composition_active()) {
                cancel_composition();
                refresh();
            }
            // Modifiers are passed on rather than consumed, though one pressed or released during
            // a composition ends it.
            return false;
        }
        if (const auto composition = runtime.panel_compose_key(key)) {
            apply_composition(*composition);
            return true;
        }
        if (runtime.panel_composition_active()) {
            // A release leaves the composition alone and is consumed. A press the composer did not
            // take ends it and carries on below as an ordinary key.
            if (!down) return true;
            cancel_composition();
            refresh();
            if (!panel_open()) return true;
            // Cancelling can move the model's revision, and the events built below are stamped
            // from this view.
            view = take_view();
        }
    }

    if (view.modal_layer && down && held_keys.size() < kHeldKeyLimit &&
        std::find(held_keys.begin(), held_keys.end(), keysym) == held_keys.end()) {
        // Noted before the key is acted on, because the steps below may close the panel and the
        // release must still be recognised.
        held_keys.push_back(keysym);
    }

    // Shift lies outside the mask, so Control+Shift+V counts as a paste; Control+Mod1+V does not.
    if (down && view.input_field &&
        (modifiers & kShortcutMask) == static_cast<std::uint32_t>(Keys::kControlMask) &&
        clipboard_key(keysym, view)) {
        return true;
    }

    if (const auto edited = edit_panel_text(edit, keysym, down, modifiers)) {
        (void)handle_event(*edited);
        // An editing key is consumed even when handle_event refuses the resulting change.
        return true;
    }
    if (!view.modal_layer) return false;
    (void)handle_event(key_event(view, keysym, modifiers, down));
    return true;
}

// Control+V, C and X in the field: starts at most one paste and one copy at a time.
// True when the key was one of them (consumed whether or not anything started).
bool NativeHostPanels::Impl::clipboard_key(std::uint32_t keysym, const NativePanelFrame& view) {
    if (keysym == 'V' || keysym == 'v') {
        if (!pending_paste && ports.request_paste &&
            ports.request_paste(generation, view.panel_revision)) {
            pending_paste = PendingPaste{generation, view.panel_revision, edit.snapshot()};
        }
        return true;
    }
    const bool cut = keysym == 'X' || keysym == 'x';
    if (!cut && keysym != 'C' && keysym != 'c') return false;
    const std::uint64_t size = edit.text.size();
    const std::uint64_t start = std::min({edit.caret, edit.anchor, size});
    const std::uint64_t end = std::min(std::max(edit.caret, edit.anchor), size);
    // Nothing is erased here, even for a cut. With caret 5 and anchor 2 in "abcdefg" the copied
    // text is "cde"; an empty selection starts no copy.
    if (start < end && !pending_copy && ports.copy_text &&
        ports.copy_text(edit.text.substr(start, end - start), generation, view.panel_revision,
                        false)) {
        pending_copy = PendingCopy{generation, view.panel_revision, cut, edit.snapshot()};
    }
    return true;
}

NativeHostPanels::NativeHostPanels(INativeHostPanelPort& runtime, Ports ports)
    : impl_(std::make_unique<Impl>(runtime, std::move(ports))) {
    Impl* impl = impl_.get();
    // The raw pointer stays valid because impl_ keeps its object until the destructor, which
    // clears the listener first.
    runtime.set_panel_commit_listener([impl](int outcome) { impl->on_commit_outcome(outcome); });
}

NativeHostPanels::~NativeHostPanels() {
    impl_->runtime.set_panel_commit_listener({});
    impl_->close();
}

bool NativeHostPanels::open(NativePanelKind kind, std::uint64_t source, std::int32_t x,
                            std::int32_t y, bool dark, double scale, NativeKeyboardLayout layout,
                            Placement placement) {
    return impl_->open(kind, source, x, y, dark, scale, layout, placement);
}

void NativeHostPanels::close() {
    impl_->close();
}

bool NativeHostPanels::handle_event(const NativePanelEvent& event) {
    return impl_->handle_event(event);
}

bool NativeHostPanels::handle_key(const KeyTransaction& key) {
    return impl_->handle_key(key);
}

void NativeHostPanels::tick(std::uint64_t now) {
    impl_->tick(now);
}

// Answers for a hidden panel as well, since tick still polls its model.
std::optional<std::uint64_t> NativeHostPanels::next_deadline(std::uint64_t now) const {
    if (!impl_->target_current() || !impl_->ports.next_deadline) return std::nullopt;
    return impl_->ports.next_deadline(now);
}

std::optional<NativeHostPanels::EditorSnapshot> NativeHostPanels::editor_snapshot() const {
    const Impl& s = *impl_;
    // kind keeps its value after close, so the flag has to be tested too. target_valid is left
    // out: a snapshot can be taken even when the opener's presentation is no longer current.
    if (s.kind != PanelKind::kToolbarEditor || !flag_set(s.alive) || !s.runtime_has_frame() ||
        !same_target(s.target, *s.runtime.input_frame())) {
        return std::nullopt;
    }
    return EditorSnapshot{s.target, s.generation, s.origin.x, s.origin.y, s.opened_by};
}

bool NativeHostPanels::can_reopen_editor(const EditorSnapshot& snapshot) const {
    const Impl& s = *impl_;
    // Even an opening that the model declined raises the counter: a snapshot of generation 4 fits
    // while the counter is 4 and no longer once it is 5.
    return !s.panel_open() && snapshot.panel_generation == s.generation_counter &&
           s.runtime_has_frame() && same_target(snapshot.target, *s.runtime.input_frame());
}

void NativeHostPanels::resume_intent_sequence(std::uint64_t last) {
    impl_->intent_sequence = last;
}

}  // namespace Tesselink::Linux
