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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/host_key_settings.h"
#include "common/native_input_frame.h"
#include "motion/prepared_motion_resources.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/native_host_presentation.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/native_skin_wake.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "tests/peers/skin_receipt_client.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"
#include "ui/native_host_skin_controller.h"
#include "ui/tests/recording_backend_port.h"
#include "ui/tests/scripted_runtime_port.h"

namespace Tesselink::Linux::Testing {

inline const auto kPatience = ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
inline constexpr char kThemeId[] = "0123456789abcdef0123456789abcdef";  // the fixture theme's id
inline constexpr char kOtherId[] = "fedcba9876543210fedcba9876543210";

inline const std::string& fixture_theme_bytes() {
    static const std::string bytes = Skin::Fixtures::minimal_skin_package(true).theme().zip();
    return bytes;
}

// The fixture theme with a motion resource named in its manifest.
inline const std::string& motion_theme_bytes() {
    static const std::string bytes = [] {
        namespace F = Skin::Fixtures;
        F::SkinPackage package = F::minimal_skin_package(false);
        // The controls the motion animates: an image on the candidate window and
        // one image-only widget beside the default toolbar.
        for (const std::uint16_t layout : {0, 1}) {
            package.data(layout,
                         F::candidate_layout(
                             9u + layout,
                             {F::DirectoryElement(30, 14, F::item_element({0, 4, 4, 24, 24}, 9))}));
        }
        std::vector<F::StatusBarWidgetSpec> widgets;
        for (std::uint16_t i = 0; i < 11; ++i) {
            F::StatusBarWidgetSpec widget;
            widget.code = static_cast<std::uint16_t>(38 + i);
            widget.x = static_cast<std::int16_t>(6 + 27 * i);
            widget.y = 6;
            widget.images = {62u + i, 0, 0};
            widgets.push_back(widget);
        }
        F::StatusBarWidgetSpec scene;
        scene.code = 31;
        scene.kind = 14;
        scene.x = 6;
        scene.y = 6;
        scene.images = {62, 0, 0};
        widgets.push_back(scene);
        package.data(6, F::status_bar_record(F::StatusBarHeader{}, widgets));
        F::ThemeBuilder theme = package.theme();
        theme.add("light/resource_012.data", "motion");
        theme.add("dark/resource_012.data", "motion");
        theme.manifest()["motionResource"] = 12;
        return theme.zip();
    }();
    return bytes;
}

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
    using SourceAdjust = std::function<void(NativeHostSkinSource::Options&, SkinWorld&)>;

    explicit SkinWorld(const Adjust& adjust = {}, const SourceAdjust& adjust_source = {}) {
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
        if (adjust_source) adjust_source(options, *this);
        source = std::make_shared<NativeHostSkinSource>(std::move(options), wake);
        NativeHostSkinController::Options controller_options;
        controller_options.data_path = temp_.path();
        if (adjust) adjust(controller_options);
        controller = std::make_unique<NativeHostSkinController>(
            std::move(controller_options), source, wake, runtime, runtime, store, backend);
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
    [[nodiscard]] const std::filesystem::path& skins_path() const { return skins_; }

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
        const RoleTicket candidate{++tickets_, publication.surfaces.candidate.revision,
                                   publication.surfaces.candidate.epoch, 7};
        const RoleTicket toolbar{++tickets_, publication.surfaces.toolbar.revision,
                                 publication.surfaces.toolbar.epoch, 7};
        return staged_answers(publication, {candidate, toolbar}, resources);
    }
    // Both surfaces of the published generation are on screen for the runtime's frame.
    std::vector<NativeSkinBackendEvent> applied_events() {
        const auto publication = store.load();
        if (!publication || !publication->presentation) {
            ADD_FAILURE() << "nothing is published";
            return {};
        }
        return applied_answers(*publication, runtime.frame ? *runtime.frame : NativeInputFrame{});
    }
    // The retiring generation's surfaces are gone: a hidden event per ticket.
    std::vector<NativeSkinBackendEvent> hidden_events(const HostSkinPublication& retired) {
        std::vector<NativeSkinBackendEvent> events;
        for (std::uint32_t role = 0; role < 2; ++role) {
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kSurfaceReleased;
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
    RecordingBackendPort backend{forward_to(sink_target)};
    std::unique_ptr<NativeHostSkinController> controller;
    std::array<SharedFlag, 2> resources;
    std::uint64_t now = 1000;
    Peers::SkinReceiptClient client{config_.string()};
};

// The skin motion of the tests, prepared from the motion fixture's archive: two
// variants switched by control 100, an atlas on toolbar control 12 whose clip
// tells the variant, and the scene of the actors "hero" and "pet" on candidate
// control 30 and toolbar control 31, where clicking "hero" enters "wave".
inline constexpr std::int32_t kVariantControl = 100;
inline constexpr std::int32_t kAtlasControl = 12;
inline constexpr std::int32_t kCandidateSceneControl = 30;
inline constexpr std::int32_t kToolbarSceneControl = 31;

inline std::shared_ptr<const NativeSkinMotionResources> test_motion() {
    Testing::MotionSkin skin;
    nlohmann::json descriptor = skin.scene_descriptor();
    descriptor["variants"] = {"cat", "dog"};
    descriptor["variantControlId"] = kVariantControl;
    descriptor["clips"].push_back(skin.atlas_clip("blink_dog", Testing::kSecondAtlasResource));
    descriptor["layers"][0]["states"] = {{"idle", {{"cat", "blink"}, {"dog", "blink_dog"}}},
                                         {"wave", {{"cat", ""}, {"dog", ""}}}};
    const nlohmann::json scene_states = {{"idle", {{"cat", "stage"}, {"dog", "stage"}}},
                                         {"wave", {{"cat", "stage_wave"}, {"dog", "stage_wave"}}}};
    descriptor["layers"][1]["states"] = scene_states;
    descriptor["layers"][1]["actorStates"] = {{"hero", "wave"}};
    descriptor["layers"].push_back({{"surface", "toolbar"},
                                    {"controlId", kToolbarSceneControl},
                                    {"states", scene_states},
                                    {"actorStates", {{"hero", "wave"}}}});
    skin.set_descriptor(descriptor);
    std::string error;
    auto prepared = prepare_motion_resources(skin.archive(), "digest", nullptr, &error);
    EXPECT_TRUE(prepared) << error;
    return prepared;
}

// A world whose skin carries motion, prepared through the worker's motion port.
inline SkinWorld::Adjust with_motion() {
    return [](NativeHostSkinController::Options& options) {
        options.motion_preparation = [](const Skin::Archive&, std::string_view,
                                        const std::shared_ptr<Skin::ResourceAdmission>&,
                                        std::string*) { return test_motion(); };
    };
}

// The scene point at the middle of the actor's node in the published layer.
inline std::optional<std::pair<double, double>> actor_point(const NativeSkinMotionFrame& frame,
                                                            std::string_view surface,
                                                            std::int32_t control,
                                                            std::string_view actor) {
    const Motion::LayerFrame* layer = frame.layer(surface, control);
    if (layer == nullptr || !layer->scene) return std::nullopt;
    for (const auto& node : layer->scene->nodes) {
        if (node.actor != actor) continue;
        const auto& v = node.values;
        const double w = v[Scene::kWidth] / 2, h = v[Scene::kHeight] / 2;
        return std::pair{v[Scene::kX0] + v[Scene::kXx] * w + v[Scene::kXy] * h,
                         v[Scene::kY0] + v[Scene::kYx] * w + v[Scene::kYy] * h};
    }
    return std::nullopt;
}

inline std::shared_ptr<const HostSkinPublication> show_motion_skin(SkinWorld& world) {
    world.install(kThemeId, motion_theme_bytes());
    world.save_preferences(kThemeId);
    return world.show_first_skin();
}

}  // namespace Tesselink::Linux::Testing
