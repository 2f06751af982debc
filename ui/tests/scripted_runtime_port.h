#pragma once

// The runtime's port and the host loop's wake as the skin controller's tests and
// benchmarks script them: a frame the caller sets, answers it chooses, every call
// counted.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/host_key_settings.h"
#include "common/native_input_frame.h"
#include "skin/native_skin_wake.h"
#include "ui/port/native_host_controller_port.h"
#include "ui/port/native_host_panel_port.h"

namespace Tesselink::Linux::Testing {

// Counts wakes; a test waits for the next one.
class SignallingWake final : public NativeSkinWake {
public:
    // The count changes under the mutex before the notification, so a waiter either sees the new
    // count when it checks or is already asleep and gets notified.
    bool wake() noexcept override {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
        return true;
    }
    // Read this before starting the work that should wake the loop. A wake that lands between this
    // call and wait_beyond then already exceeds the number passed in, and the wait returns at
    // once.
    [[nodiscard]] int seen() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // False when no wake came within `timeout`.
    bool wait_beyond(int seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wakeup, so neither an early wake
        // nor a spurious one gives a wrong answer.
        return changed_.wait_for(lock, timeout, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The runtime's side, scripted, as the controller and the panels it opens see it: a
// published frame the test sets, the answers of set_candidate_page and submit_intent,
// and every call recorded.
class ScriptedRuntime final : public INativeHostControllerPort, public INativeHostPanelPort {
public:
    ScriptedRuntime() {
        NativeInputFrame first;
        // The identities and the revision use different numbers, so a mixed-up field shows in a
        // comparison. The command tests spell out the context {2, 3} and the generation {4, 5} as
        // hex text and must change together with them.
        first.session_counter = 1;
        first.context_id = {2, 3};
        first.host_generation = {4, 5};
        first.revision = NativeRevision::from_value(6);
        first.caret_anchor.left = 100;
        first.caret_anchor.bottom = 200;
        first.caret_anchor.scale = 1.5;
        frame = first;
    }

    // The next frame of the same target.
    void next_frame() { frame->revision = NativeRevision::from_value(frame->revision.value() + 1); }

    NativeModeStatus mode_status() const override { return status; }
    bool refresh() override {
        ++refreshes;
        return true;
    }
    bool set_candidate_page(int page_size, unsigned layout) override {
        // Recorded before the answer, so a refused page is listed too.
        pages.emplace_back(page_size, layout);
        return accept_page;
    }
    bool publish_candidate_state() override {
        ++publications;
        return true;
    }
    bool submit_intent(const Input::HostIntent& intent,
                       std::function<bool(int)> host_action) override {
        // Recorded before accept_intents is looked at, so an intent that is refused still shows up
        // in the list.
        submitted.push_back(intent);
        if (!accept_intents) return false;
        if (intent.kind != Input::HostIntentKind::kHostAction) return true;
        // A host action runs inside this call and its own result becomes the answer. With no
        // callable there is nothing to run, and the answer is false.
        return host_action ? host_action(intent.value) : false;
    }
    bool submit_mode_toggle(const Input::HostIntent& intent, int value) override {
        // Toggles have their own list; a check that submitted is empty says nothing about them.
        mode_toggles.emplace_back(intent, value);
        return accept_intents;
    }
    std::vector<int> candidate_menu_actions(int index, bool allow_pinning) override {
        menu_action_requests.emplace_back(index, allow_pinning);
        return menu_actions;
    }

    bool panel_target_ready() const override { return active && frame.has_value(); }
    void cancel_panel_composition() override {}
    bool commit_panel_text(const Input::HostIntent&, std::string) override { return false; }
    std::optional<NativePanelComposition> panel_compose_key(const KeyTransaction&) override {
        return std::nullopt;
    }
    std::optional<NativePanelComposition> select_panel_candidate(unsigned) override {
        return std::nullopt;
    }
    bool submit_panel_key(const Input::HostIntent& intent, std::uint32_t key, std::uint32_t,
                          bool) override {
        // A panel key goes into both lists and is accepted whatever accept_intents says.
        submitted.push_back(intent);
        panel_keys.push_back(key);
        return true;
    }

    const std::optional<NativeInputFrame>& input_frame() const override { return frame; }
    bool input_method_active() const override { return active; }
    bool panel_composition_active() const override { return false; }
    bool candidate_window_shown() const override { return window_shown; }
    void set_candidate_window_shown(bool shown) override { window_shown = shown; }
    const HostKeySettings& key_bindings() const override { return bindings; }

    void set_key_filter(std::function<bool(const KeyTransaction&)> filter) override {
        key_filter = std::move(filter);
    }
    void set_motion_input_callback(
        std::function<void(const SkinMotionInputEvent&)> callback) override {
        motion_input = std::move(callback);
    }
    void set_desktop_shortcut_callback(std::function<bool(HotkeyLogicalId)> callback) override {
        shortcut = std::move(callback);
    }
    void set_panel_commit_listener(std::function<void(int)> listener) override {
        // Setting an empty function counts as a change too, so installing and then removing a
        // listener gives 2.
        ++listener_changes;
        commit_listener = std::move(listener);
    }

    // Covers the three input hooks only; the commit listener is left out and is followed through
    // listener_changes.
    [[nodiscard]] bool any_hook() const {
        return static_cast<bool>(key_filter) || static_cast<bool>(motion_input) ||
               static_cast<bool>(shortcut);
    }

    // Resetting this makes panel_target_ready false, but next_frame dereferences it and needs a
    // frame to be present.
    std::optional<NativeInputFrame> frame;
    NativeModeStatus status;
    bool active = true;
    bool accept_page = true;
    bool accept_intents = true;
    bool window_shown = false;
    int refreshes = 0;
    int publications = 0;
    int listener_changes = 0;
    std::vector<std::pair<int, unsigned>> pages;
    std::vector<Input::HostIntent> submitted;
    std::vector<std::uint32_t> panel_keys;
    std::vector<std::pair<Input::HostIntent, int>> mode_toggles;
    std::vector<int> menu_actions;  // what candidate_menu_actions answers
    std::vector<std::pair<int, bool>> menu_action_requests;
    HostKeySettings bindings;
    std::function<bool(const KeyTransaction&)> key_filter;
    std::function<void(const SkinMotionInputEvent&)> motion_input;
    std::function<bool(HotkeyLogicalId)> shortcut;
    std::function<void(int)> commit_listener;
};

}  // namespace Tesselink::Linux::Testing
