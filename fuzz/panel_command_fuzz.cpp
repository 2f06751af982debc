// Front-end lines into the skin controller's panel and motion commands, over a shown
// default skin: no crash, and true only for a line of one of the two commands.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "skin/native_host_presentation.h"
#include "skin/native_host_skin_source.h"
#include "skin/resource_admission.h"
#include "ui/native_host_skin_controller.h"
#include "ui/tests/panel_harness.h"
#include "ui/tests/recording_backend_port.h"
#include "ui/tests/scripted_runtime_port.h"

namespace {

using namespace Tesselink::Linux;

// The tickets a backend gives the two surfaces of a staged skin.
constexpr std::array<RoleTicket, 2> kTickets{RoleTicket{1, 1, 1, 0}, RoleTicket{2, 1, 1, 0}};

// The controller with its panels on a scripted model, the default skin shown.
struct World {
    // The order matters: the preferences file is written before the source that is given its path,
    // the target is set before show() posts the first event, and the panel ports are in place
    // before the first tick.
    World() {
        const auto root = std::filesystem::temp_directory_path() /
                          ("tesselink-panel-command-fuzz-" + std::to_string(::getpid()));
        config = root / "config" / "Tesselink-config.ini";
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << "[Skin]\nSkinGUID=\n";
        NativeHostSkinSource::Options options;
        options.preferences_path = config.string();
        options.admission = std::make_shared<Tesselink::Skin::ResourceAdmission>(1u << 30);
        source = std::make_shared<NativeHostSkinSource>(std::move(options), wake);
        controller = std::make_unique<NativeHostSkinController>(
            NativeHostSkinController::Options{}, source, wake, runtime, runtime, store, backend);
        target = controller.get();
        controller->set_panel_ports(Testing::panel_ports(model, record, log));
        show();
    }
    // The target is cleared after the stop, so an event the backend still delivers is turned down
    // instead of reaching a controller that is being destroyed.
    ~World() {
        controller->stop();
        target = nullptr;
        std::error_code ignored;
        // The file is root/config/Tesselink-config.ini, so two steps up from it is the directory
        // made for this process.
        std::filesystem::remove_all(config.parent_path().parent_path(), ignored);
    }

    // Plays the backend's side until the skin is live: it announces a display, ticks until the
    // controller asks for a publication to be staged, answers that, then answers the applied
    // frame. Each answer is built from what the step before produced, so the steps can't be
    // swapped. Without a stage call in 60 seconds the run aborts, since no input could be tested.
    void show() {
        NativeSkinBackendEvent display;
        display.kind = NativeSkinBackendEvent::kDisplay;
        display.candidate_target = {"output-1", 1.0, 1, 1, 32};
        display.toolbar_target = display.candidate_target;
        post(display);
        std::shared_ptr<const HostSkinPublication> staged;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!staged && std::chrono::steady_clock::now() < give_up) {
            // The count is taken before the tick, so a wake raised during the tick or the scan
            // still counts as newer and the wait doesn't miss it.
            const int seen = wake->seen();
            controller->tick(now);
            for (const auto& call : backend.calls()) {
                if (call.operation == "stage") staged = call.publication;
            }
            if (!staged) (void)wake->wait_beyond(seen, std::chrono::milliseconds(200));
        }
        if (!staged) std::abort();
        for (auto& event : Testing::staged_answers(*staged, kTickets, resources))
            post(std::move(event));
        // The store is read only after the staged answers have been posted and ticked through; an
        // empty one here means the controller did not publish the skin.
        const auto live = store.load();
        if (!live) std::abort();
        for (auto& event : Testing::applied_answers(*live, *runtime.frame)) post(std::move(event));
    }
    // Delivers one event and lets the controller act on it before returning, so a caller's next
    // event meets the state this one left.
    void post(NativeSkinBackendEvent event) {
        backend.post(std::move(event));
        (void)backend.wait_delivered();
        controller->tick(now);
    }

    std::filesystem::path config;
    std::shared_ptr<Testing::SignallingWake> wake = std::make_shared<Testing::SignallingWake>();
    std::shared_ptr<NativeHostSkinSource> source;
    Testing::ScriptedRuntime runtime;
    HostSkinPublicationStore store;
    // Declared before the backend, whose callback reads it. While it is null the callback returns
    // false and the event is refused.
    std::atomic<NativeHostSkinController*> target{nullptr};
    Testing::RecordingBackendPort backend{[this](NativeSkinBackendEvent event) {
        NativeHostSkinController* controller = target.load();
        return controller != nullptr && controller->accept_backend_event(std::move(event));
    }};
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord record;
    Testing::Log log;
    // Declared after the runtime, store, backend, model, record and log it works with, so it is
    // destroyed before them.
    std::unique_ptr<NativeHostSkinController> controller;
    std::array<SharedFlag, 2> resources;
    // Nothing here advances the time, so each tick sees the same moment and an input's result
    // doesn't depend on how long the run has lasted.
    std::uint64_t now = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    const std::u16string line = fuzz_units(data, size);
    const bool taken = world.controller->handle_panel_command(line);
    // The check goes one way: a line with either prefix may still be refused, but a line without
    // one must not be taken. "SKIN_MOTION_CONTROL:2:" is outside both, so taking it aborts.
    const bool command =
        line.starts_with(u"NATIVE_PANEL_OPEN:") || line.starts_with(u"SKIN_MOTION_CONTROL:1:");
    if (taken && !command) std::abort();
    // A panel it opened closes again, so every input starts from the shown skin.
    world.controller->tick(world.now);
    // The doubles record every call; dropped after each input so a run of hours keeps its size.
    world.backend.clear_calls();
    world.model.events.clear();
    world.model.outcomes.clear();
    world.model.compositions.clear();
    world.record.shown.clear();
    world.record.placements.clear();
    world.record.copies.clear();
    world.record.key_intents.clear();
    world.log.clear();
    world.runtime.pages.clear();
    world.runtime.submitted.clear();
    world.runtime.panel_keys.clear();
    world.runtime.mode_toggles.clear();
    world.runtime.menu_action_requests.clear();
    return 0;
}
