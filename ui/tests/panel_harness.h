#pragma once

// The host panels wired as the controller wires them, over a scripted panel model
// (ports 0-7), recorders of the controller's ports (8-14) and a runtime port double
// for states the real runtime cannot be typed into. Every call lands in one log, in
// order, so that a test can check what happened and that nothing else did.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_anchor.h"
#include "common/host_intent.h"
#include "common/host_key_settings.h"
#include "common/key_transaction.h"
#include "common/native_input_frame.h"
#include "ui/native_host_panels.h"
#include "ui/port/native_host_panel_port.h"

namespace Tesselink::Linux::Testing {

using Log = std::vector<std::string>;

// The runtime's panel operations with the state a test sets. It refuses what the
// runtime refuses: commits and keys while inactive, with a stale stamp, a zero or
// reused identifier, or while a commit is pending.
class RuntimePortDouble final : public INativeHostPanelPort {
public:
    explicit RuntimePortDouble(Log& log) : log_(log) {
        NativeInputFrame frame;
        frame.session_counter = 1;
        frame.context_id = {2, 3};
        frame.host_generation = {4, 5};
        frame.revision = NativeRevision::from_value(6);
        frame_ = frame;
    }

    // A new input target: another context.
    void change_target() { frame_->context_id.low += 1; }
    // A new frame of the same target.
    void new_revision() {
        frame_->revision = NativeRevision::from_value(frame_->revision.value() + 1);
    }

    bool panel_target_ready() const override {
        return ready && active && frame_ && !commit_pending;
    }
    void cancel_panel_composition() override {
        if (!composition_active) return;
        composition_active = false;
        log_.push_back("runtime cancel composition");
    }
    bool commit_panel_text(const Input::HostIntent& intent, std::string text) override {
        intents.push_back(intent);
        log_.push_back("runtime commit " + text);
        if (!intent_acceptable(intent) || commit_pending || text.empty() || !accept_commit) {
            return false;
        }
        commit_pending = true;
        return true;
    }
    std::optional<NativePanelComposition> panel_compose_key(const KeyTransaction& key) override {
        log_.push_back("runtime compose " + std::to_string(key.keysym) +
                       (key.pressed ? " down" : " up"));
        if (compositions.empty()) return std::nullopt;
        auto next = compositions.front();
        compositions.pop_front();
        if (next) composition_active = !next->preedit.empty();
        return next;
    }
    std::optional<NativePanelComposition> select_panel_candidate(unsigned index) override {
        log_.push_back("runtime select " + std::to_string(index));
        if (compositions.empty()) return std::nullopt;
        auto next = compositions.front();
        compositions.pop_front();
        if (next) composition_active = !next->preedit.empty();
        return next;
    }
    bool submit_panel_key(const Input::HostIntent&, std::uint32_t, std::uint32_t, bool) override {
        return false;
    }

    const std::optional<NativeInputFrame>& input_frame() const override { return frame_; }
    bool input_method_active() const override { return active; }
    bool panel_composition_active() const override { return composition_active; }
    void set_panel_commit_listener(std::function<void(int)> callback) override {
        listener = std::move(callback);
    }

    // The front end's answer to the pending commit, as the runtime reports it.
    void finish_commit(int outcome) {
        if (!commit_pending) return;
        commit_pending = false;
        if (listener) listener(outcome);
    }

    // Whether the intent names the current frame with a new, non-zero identifier.
    bool intent_acceptable(const Input::HostIntent& intent) {
        if (!active || !frame_ || intent.id.is_zero() || intent.stamp != frame_stamp(*frame_)) {
            return false;
        }
        for (const auto& used : used_ids) {
            if (used == intent.id) return false;
        }
        used_ids.push_back(intent.id);
        return true;
    }

    bool active = true;
    bool ready = true;
    bool composition_active = false;
    bool commit_pending = false;
    bool accept_commit = true;
    std::deque<std::optional<NativePanelComposition>> compositions;
    std::vector<Input::HostIntent> intents;
    std::vector<Id128> used_ids;
    std::function<void(int)> listener;
    std::optional<NativeInputFrame> frame_;

private:
    Log& log_;
};

// A panel model whose frame, answers and deadline the test sets. open() makes its
// frame describe the new panel (generation, alive flag, revision 1); a text-changed
// event becomes the frame's field text.
struct ScriptedPanelModel {
    NativePanelFrame frame;
    bool accept_open = true;
    std::deque<NativePanelAction> answers;  // one per event; nothing when empty
    std::vector<NativePanelEvent> events;
    NativePanelAction poll_answer;
    std::optional<std::uint64_t> deadline;
    std::vector<std::pair<NativePanelKind, int>> outcomes;
    std::vector<std::pair<std::string, std::vector<std::string>>> compositions;
};

// What the controller's ports were asked.
struct ControllerRecord {
    std::vector<NativePanelFrame> shown;
    std::vector<FrameAnchor> placements;
    bool accept_show = true;
    bool target_valid = true;
    bool accept_copy = true;
    bool accept_paste = true;
    std::vector<std::string> copies;
    std::vector<Input::HostIntent> key_intents;
};

inline const char* const kEventNames[] = {"activate", "text",   "press",  "motion",
                                          "release",  "leave",  "scroll", "key",
                                          "close",    "copied", "pasted", "secondary"};

inline std::string describe(const NativePanelEvent& event) {
    std::string name = event.kind < std::size(kEventNames) ? kEventNames[event.kind] : "?";
    name +=
        " g" + std::to_string(event.panel_generation) + " r" + std::to_string(event.panel_revision);
    if (event.kind == NativePanelEvent::kTextChanged ||
        event.kind == NativePanelEvent::kPasteFinished) {
        name += " " + event.text;
    }
    if (event.kind == NativePanelEvent::kKey) {
        name += " " + std::to_string(event.keysym) + (event.down ? " down" : " up");
    }
    if (event.kind == NativePanelEvent::kCopyFinished ||
        event.kind == NativePanelEvent::kItemActivated) {
        name += " v" + std::to_string(event.value);
    }
    return name;
}

// Which optional ports are set.
struct PanelWiring {
    bool set_composition = true;
    bool poll = true;
    bool show_panel = true;
    bool target_valid = true;
    bool copy_text = true;
    bool request_paste = true;
};

inline NativeHostPanels::Ports panel_ports(ScriptedPanelModel& model, ControllerRecord& controller,
                                           Log& log, const PanelWiring& wiring = {}) {
    NativeHostPanels::Ports ports;
    ports.open = [&model, &log](NativePanelKind kind, const NativeInputFrame&,
                                std::uint64_t generation, const SharedFlag& alive, bool,
                                double scale, NativeKeyboardLayout layout) {
        log.push_back("model open " + std::to_string(kind) + " g" + std::to_string(generation) +
                      " s" + std::to_string(scale) + " l" + std::to_string(layout));
        if (!model.accept_open) return false;
        model.frame.kind = kind;
        model.frame.panel_generation = generation;
        model.frame.panel_revision = 1;
        model.frame.alive = alive;
        return true;
    };
    ports.view = [&model] { return model.frame; };
    ports.handle_event = [&model, &log](const NativePanelEvent& event) {
        log.push_back("model " + describe(event));
        model.events.push_back(event);
        // The model owns the field's text: it takes each change and publishes it.
        if (event.kind == NativePanelEvent::kTextChanged) model.frame.input_text = event.text;
        if (model.answers.empty()) return NativePanelAction{};
        NativePanelAction answer = model.answers.front();
        model.answers.pop_front();
        return answer;
    };
    if (wiring.set_composition) {
        ports.set_composition = [&model, &log](std::string text, std::vector<std::string> list) {
            log.push_back("model composition " + text);
            model.compositions.emplace_back(std::move(text), std::move(list));
        };
    }
    if (wiring.poll) {
        ports.poll = [&model](std::uint64_t) { return std::exchange(model.poll_answer, {}); };
    }
    ports.next_deadline = [&model](std::uint64_t) { return model.deadline; };
    ports.close = [&log] { log.push_back("model close"); };
    ports.on_commit_result = [&model, &log](NativePanelKind kind, int outcome) {
        log.push_back("model outcome " + std::to_string(outcome));
        model.outcomes.emplace_back(kind, outcome);
    };
    if (wiring.show_panel) {
        ports.show_panel = [&controller, &log](const NativePanelFrame& frame,
                                               const FrameAnchor& placement) {
            log.push_back("show g" + std::to_string(frame.panel_generation) + " r" +
                          std::to_string(frame.panel_revision));
            controller.shown.push_back(frame);
            controller.placements.push_back(placement);
            return controller.accept_show;
        };
    }
    ports.close_panel = [&log](std::uint64_t generation) {
        log.push_back("close_panel g" + std::to_string(generation));
    };
    if (wiring.target_valid) {
        ports.target_valid = [&controller](std::uint64_t) { return controller.target_valid; };
    }
    ports.submit_key = [&controller, &log](const Input::HostIntent& intent,
                                           const NativePanelAction& key) {
        log.push_back("submit key " + std::to_string(key.keysym));
        controller.key_intents.push_back(intent);
        return !intent.id.is_zero();
    };
    if (wiring.copy_text) {
        ports.copy_text = [&controller, &log](std::string text, std::uint64_t generation,
                                              std::uint64_t revision, bool copy_flag) {
            log.push_back("copy " + text + " g" + std::to_string(generation) + " r" +
                          std::to_string(revision) + (copy_flag ? " flag" : ""));
            controller.copies.push_back(text);
            return controller.accept_copy;
        };
    }
    if (wiring.request_paste) {
        ports.request_paste = [&controller, &log](std::uint64_t generation,
                                                  std::uint64_t revision) {
            log.push_back("paste g" + std::to_string(generation) + " r" + std::to_string(revision));
            return controller.accept_paste;
        };
    }
    ports.open_settings_page = [&log](int page) {
        log.push_back("settings " + std::to_string(page));
        return true;
    };
    return ports;
}

inline KeyTransaction panel_key(std::int32_t keysym, bool pressed, std::int32_t state = 0,
                                bool repeat = false) {
    KeyTransaction key;
    key.sequence = 1;
    key.keysym = keysym;
    key.state = state;
    key.pressed = pressed;
    key.repeat = repeat;
    return key;
}

}  // namespace Tesselink::Linux::Testing
