#pragma once

// The skin controller as the host wires it, for its tests: the real skin source over
// a temporary data root with packages from the skin fixtures, the real preparation
// worker inside the controller, the recording backend answering like a display
// backend (step by step, when the test says so), and a scripted runtime port for
// states the real runtime cannot be typed into. Time is the test's.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/host_key_settings.h"
#include "common/native_input_frame.h"
#include "skin/native_host_presentation.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/temp_dir.h"
#include "ui/native_host_skin_controller.h"
#include "ui/port/native_host_runtime_port.h"
#include "ui/tests/recording_backend_port.h"

namespace Tesselink::Linux::Testing {

inline constexpr auto kPatience = std::chrono::seconds(60);
inline constexpr char kThemeId[] = "0123456789abcdef0123456789abcdef";  // the fixture theme's id
inline constexpr char kOtherId[] = "fedcba9876543210fedcba9876543210";

inline const std::string& fixture_theme_bytes() {
    static const std::string bytes = Skin::Fixtures::minimal_skin_package(true).theme().zip();
    return bytes;
}

// The fixture theme with a motion resource named in its manifest.
inline const std::string& motion_theme_bytes() {
    static const std::string bytes = [] {
        Skin::Fixtures::ThemeBuilder theme = Skin::Fixtures::minimal_skin_package(false).theme();
        theme.add("light/resource_012.data", "motion");
        theme.add("dark/resource_012.data", "motion");
        theme.manifest()["motionResource"] = 12;
        return theme.zip();
    }();
    return bytes;
}

// Counts wakes; a test waits for the next one.
class SignallingWake final : public NativeSkinWake {
public:
    bool wake() noexcept override {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
        return true;
    }
    [[nodiscard]] int seen() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // False when no wake came within `timeout`.
    bool wait_beyond(int seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The runtime's side, scripted: a published frame the test sets, the answers of
// set_candidate_page and submit_intent, and every call recorded.
class ScriptedRuntime final : public INativeHostRuntimePort {
public:
    ScriptedRuntime() {
        NativeInputFrame first;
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
        pages.emplace_back(page_size, layout);
        return accept_page;
    }
    bool publish_candidate_state() override {
        ++publications;
        return true;
    }
    bool submit_intent(const Input::HostIntent& intent,
                       std::function<bool(int)> host_action) override {
        submitted.push_back(intent);
        if (!accept_intents) return false;
        if (intent.kind != Input::HostIntentKind::kHostAction) return true;
        return host_action ? host_action(intent.value) : false;
    }
    bool submit_mode_toggle(const Input::HostIntent&, int) override { return false; }
    std::vector<int> candidate_menu_actions(int, bool) override { return {}; }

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
        ++listener_changes;
        commit_listener = std::move(listener);
    }

    [[nodiscard]] bool any_hook() const {
        return static_cast<bool>(key_filter) || static_cast<bool>(motion_input) ||
               static_cast<bool>(shortcut);
    }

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
    HostKeySettings bindings;
    std::function<bool(const KeyTransaction&)> key_filter;
    std::function<void(const SkinMotionInputEvent&)> motion_input;
    std::function<bool(HotkeyLogicalId)> shortcut;
    std::function<void(int)> commit_listener;
};

// One display output as the backends describe it.
inline NativeSurfaceTarget output(std::uint64_t display_generation, std::uint64_t epoch,
                                  double scale = 1.0) {
    return {"output-1", scale, display_generation, epoch, 32};
}

inline NativeSkinBackendEvent display_event(std::uint64_t display_generation, std::uint64_t epoch) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kDisplay;
    event.candidate_target = output(display_generation, epoch);
    event.toolbar_target = output(display_generation, epoch);
    return event;
}

// The controller over the real skin source on a temporary data root.
class SkinWorld {
public:
    using Adjust = std::function<void(NativeHostSkinController::Options&)>;

    explicit SkinWorld(const Adjust& adjust = {}) {
        std::filesystem::create_directories(skins_);
        std::filesystem::create_directories(config_.parent_path());
        install(kThemeId, fixture_theme_bytes());
        install(kOtherId, fixture_theme_bytes());  // its own id is kThemeId
        save_preferences("");                      // the default skin
        NativeHostSkinSource::Options options;
        options.preferences_path = config_.string();
        options.locations = {{}, {skins_}};
        options.package_byte_bound = 16u << 20;
        options.admission = std::make_shared<Skin::ResourceAdmission>(1u << 30);
        source = std::make_shared<NativeHostSkinSource>(std::move(options), wake);
        NativeHostSkinController::Options controller_options;
        controller_options.data_path = temp_.path();
        if (adjust) adjust(controller_options);
        controller = std::make_unique<NativeHostSkinController>(
            std::move(controller_options), source, wake, runtime, store, backend);
        sink_target = controller.get();
    }
    ~SkinWorld() {
        if (controller) controller->stop();
        sink_target = nullptr;
    }

    void install(const std::string& name, const std::string& bytes) {
        std::ofstream(skins_ / (name + ".velskin"), std::ios::binary) << bytes;
    }
    void save_preferences(std::string_view guid) {
        const std::filesystem::path next = config_.string() + ".next";
        std::ofstream(next) << "[Skin]\nSkinGUID=" << guid << "\n";
        std::filesystem::rename(next, config_);
    }
    [[nodiscard]] const std::filesystem::path& config_path() const { return config_; }

    // Hands events to the backend's thread and waits until they reached the sink.
    std::vector<bool> post(std::vector<NativeSkinBackendEvent> events) {
        for (auto& event : events) backend.post(std::move(event));
        return backend.wait_delivered();
    }
    void tick() { controller->tick(now); }
    // Ticks until `done` holds, waiting for the controller's wakes in between.
    bool settle(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < give_up) {
            const int seen = wake->seen();
            tick();
            if (done()) return true;
            (void)wake->wait_beyond(seen, std::chrono::milliseconds(200));
        }
        return false;
    }
    [[nodiscard]] std::vector<RecordingBackendPort::Call> calls_of(const std::string& op) const {
        std::vector<RecordingBackendPort::Call> found;
        for (auto& call : backend.calls()) {
            if (call.operation == op) found.push_back(call);
        }
        return found;
    }
    [[nodiscard]] std::size_t count(const std::string& op) const { return calls_of(op).size(); }

    // The backend's answers, as a display backend gives them.
    // Both surfaces of the last staged publication are prepared: one staged event per
    // role, its ticket naming the role target's display generation and epoch.
    std::vector<NativeSkinBackendEvent> staged_events() {
        const auto stages = calls_of("stage");
        if (stages.empty()) {
            ADD_FAILURE() << "nothing was staged";
            return {};
        }
        const auto& publication = *stages.back().publication;
        std::vector<NativeSkinBackendEvent> events;
        for (std::uint32_t role = 0; role < 2; ++role) {
            const NativeSurfaceTarget& target =
                role == 0 ? publication.surfaces.candidate : publication.surfaces.toolbar;
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kStaged;
            event.token = publication.token;
            event.generation = publication.generation;
            event.role = role;
            event.ticket = {++tickets_, target.revision, target.epoch, 7};
            resources[role] = make_shared_flag(true);
            event.resource = resources[role];
            events.push_back(std::move(event));
        }
        return events;
    }
    // Both surfaces of the published generation are on screen for the runtime's frame.
    std::vector<NativeSkinBackendEvent> applied_events() {
        const auto publication = store.load();
        if (!publication || !publication->presentation) {
            ADD_FAILURE() << "nothing is published";
            return {};
        }
        std::vector<NativeSkinBackendEvent> events;
        for (std::uint32_t role = 0; role < 2; ++role) {
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kApplied;
            event.generation = publication->generation;
            event.role = role;
            event.ticket = role == 0 ? publication->candidate_ticket : publication->toolbar_ticket;
            event.anchor = compose_frame_anchor(
                *publication->presentation, runtime.frame ? *runtime.frame : NativeInputFrame{});
            event.resource =
                role == 0 ? publication->candidate_resource : publication->toolbar_resource;
            events.push_back(std::move(event));
        }
        return events;
    }
    // The retiring generation's surfaces are gone: a hidden event per ticket.
    std::vector<NativeSkinBackendEvent> hidden_events(const HostSkinPublication& retired) {
        std::vector<NativeSkinBackendEvent> events;
        for (std::uint32_t role = 0; role < 2; ++role) {
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kHidden;
            event.generation = retired.generation;
            event.role = role;
            event.ticket = role == 0 ? retired.candidate_ticket : retired.toolbar_ticket;
            events.push_back(std::move(event));
        }
        return events;
    }

    // From the first display event to both surfaces applied; the publication shown.
    std::shared_ptr<const HostSkinPublication> show_first_skin() {
        tick();
        (void)post({display_event(1, 1)});
        if (!settle([&] { return count("stage") == 1; })) {
            ADD_FAILURE() << "nothing was staged";
            return nullptr;
        }
        (void)post(staged_events());
        tick();
        if (!store.load()) {
            ADD_FAILURE() << "no cutover";
            return nullptr;
        }
        (void)post(applied_events());
        tick();
        return store.load();
    }

    // An intent made on the shown surface of `role` for the runtime's frame.
    StampedHostIntent intent_on(std::uint32_t role, std::uint32_t kind, std::int32_t value) {
        const auto publication = store.load();
        StampedHostIntent intent;
        intent.role = role;
        if (!publication) return intent;
        intent.ticket = role == 0 ? publication->candidate_ticket : publication->toolbar_ticket;
        intent.anchor = compose_frame_anchor(*publication->presentation, *runtime.frame);
        intent.intent.kind = kind;
        intent.intent.value = value;
        intent.intent.stamp = frame_stamp(*runtime.frame);
        intent.intent.id = {0x1d, ++intent_ids_};
        return intent;
    }

    Tesselink::Testing::TempDir temp_{"skin-controller"};

private:
    std::filesystem::path config_ = temp_.path() / "data" / "config" / "Tesselink-config.ini";
    std::filesystem::path skins_ = temp_.path() / "skin";
    std::uint64_t tickets_ = 0;
    std::uint64_t intent_ids_ = 0;

public:
    std::shared_ptr<SignallingWake> wake = std::make_shared<SignallingWake>();
    std::shared_ptr<NativeHostSkinSource> source;
    ScriptedRuntime runtime;
    HostSkinPublicationStore store;
    // Set before the first event is posted and cleared after stop, which refuses
    // everything; the backend thread reads it only inside its sink.
    std::atomic<NativeHostSkinController*> sink_target{nullptr};
    RecordingBackendPort backend{[this](NativeSkinBackendEvent event) {
        NativeHostSkinController* target = sink_target.load();
        return target != nullptr && target->accept_backend_event(std::move(event));
    }};
    std::unique_ptr<NativeHostSkinController> controller;
    std::array<SharedFlag, 2> resources;
    std::uint64_t now = 1000;
    Peers::SkinReceiptClient client{config_.string()};
};

}  // namespace Tesselink::Linux::Testing
