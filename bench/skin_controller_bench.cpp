// The skin controller's per-key cost: a five-candidate frame through
// update_input_frame and tick with a live skin on the recording backend, beside a
// plain copy of the same frame, the least any presentation costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "skin/native_host_presentation.h"
#include "skin/native_host_skin_source.h"
#include "skin/resource_admission.h"
#include "tests/support/temp_dir.h"
#include "ui/native_host_skin_controller.h"
#include "ui/tests/default_skin_source.h"
#include "ui/tests/recording_backend_port.h"
#include "ui/tests/scripted_runtime_port.h"

namespace Tesselink::Linux {
namespace {

// The tickets a backend gives the two surfaces of a staged skin.
constexpr std::array<RoleTicket, 2> kTickets{RoleTicket{1, 1, 1, 0}, RoleTicket{2, 1, 1, 0}};

NativeInputFrame five_candidates() {
    NativeInputFrame frame;
    frame.preedit = u"nihao";
    for (const char16_t* text : {u"你好", u"拟好", u"你号", u"泥壕", u"妮好"}) {
        frame.candidate_texts.emplace_back(text);
    }
    // One flag for each candidate text above; the two lists have to change together.
    frame.pinned_flags.assign(5, false);
    frame.shown = true;
    frame.session_counter = 1;
    frame.context_id = {2, 3};
    frame.host_generation = {4, 5};
    frame.revision = NativeRevision::from_value(6);
    return frame;
}

// A controller with the default skin live on the recording backend.
class LiveController {
public:
    // Plays the backend's part until the skin is live: report the displays, wait for the staged
    // publication, answer it, then answer the cutover. Each answer is built from what the step
    // before produced, so the order is fixed. A step that yields nothing throws.
    LiveController() {
        source_ =
            Testing::default_skin_source(temp_.path() / "config" / "Tesselink-config.ini", wake_);
        runtime_.frame = five_candidates();
        controller_ =
            std::make_unique<NativeHostSkinController>(NativeHostSkinController::Options{}, source_,
                                                       wake_, runtime_, runtime_, store_, backend_);
        // The backend port was built around target_, so it has to point at the controller before
        // the first event is delivered.
        target_ = controller_.get();

        NativeSkinBackendEvent display;
        display.kind = NativeSkinBackendEvent::kDisplay;
        display.candidate_target = display.toolbar_target = {"output-1", 1.0, 1, 1, 32};
        controller_->tick(now_);
        deliver(std::move(display));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::shared_ptr<const HostSkinPublication> staged;
        while (!staged) {
            if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("no staging");
            // Read before the tick, so that a wake arriving between the tick and the wait below
            // still counts as a new one.
            const int seen = wake_->seen();
            controller_->tick(now_);
            for (const auto& call : backend_.calls()) {
                if (call.operation == "stage") staged = call.publication;
            }
            // The wait is capped at 100 ms so that the loop comes back to the 60 second limit even
            // when no wake arrives.
            if (!staged) (void)wake_->wait_beyond(seen, std::chrono::milliseconds(100));
        }
        for (auto& event : Testing::staged_answers(*staged, kTickets, resources_))
            deliver(std::move(event));
        controller_->tick(now_);
        // The controller was given this store, so a publication in it shows that the staged
        // answers and the tick led to a cutover.
        const auto live = store_.load();
        if (!live) throw std::runtime_error("no cutover");
        for (auto& event : Testing::applied_answers(*live, *runtime_.frame))
            deliver(std::move(event));
        controller_->tick(now_);
        // Drops what the setup recorded, so that the benchmark starts with an empty list.
        backend_.clear_calls();
    }
    // The controller is stopped while everything it uses still exists, and only then is the
    // backend's way to it cut.
    ~LiveController() {
        controller_->stop();
        target_ = nullptr;
    }

    // Each frame is ticked at a later time than the one before; the first is presented at 1001.
    void present(const NativeInputFrame& frame) {
        controller_->update_input_frame(frame);
        controller_->tick(++now_);
    }
    void forget_calls() { backend_.clear_calls(); }

private:
    // Waits for the delivery, so that the event has arrived before the caller goes on to the next
    // tick.
    void deliver(NativeSkinBackendEvent event) {
        backend_.post(std::move(event));
        (void)backend_.wait_delivered();
    }

    // Members are destroyed in reverse order. The controller therefore goes before the backend,
    // store and runtime passed to it, and the directory holding its configuration goes last.
    Tesselink::Testing::TempDir temp_{"skin-controller-bench"};
    std::shared_ptr<Testing::SignallingWake> wake_ = std::make_shared<Testing::SignallingWake>();
    std::shared_ptr<NativeHostSkinSource> source_;
    Testing::ScriptedRuntime runtime_;
    HostSkinPublicationStore store_;
    // Has to precede backend_, whose initialiser takes it. It is atomic because events may be
    // forwarded on another thread.
    std::atomic<NativeHostSkinController*> target_{nullptr};
    Testing::RecordingBackendPort backend_{Testing::forward_to(target_)};
    std::unique_ptr<NativeHostSkinController> controller_;
    std::array<SharedFlag, 2> resources_;
    std::uint64_t now_ = 1000;
};

void BM_SkinControllerFrameAndTick(benchmark::State& state) {
    LiveController controller;
    const NativeInputFrame frame = five_candidates();
    // Counts presented frames, so that the clearing falls on frames 256, 512 and so on and its
    // cost is spread thinly over the timed passes.
    std::uint64_t presented = 0;
    for (auto _ : state) {
        controller.present(frame);
        // The recording backend keeps every call; drop them now and then.
        if (++presented % 256 == 0) controller.forget_calls();
    }
}
BENCHMARK(BM_SkinControllerFrameAndTick);

void BM_SkinControllerFrameCopy(benchmark::State& state) {
    const NativeInputFrame frame = five_candidates();
    for (auto _ : state) {
        // Freeing the copy at the end of the pass is measured along with making it.
        NativeInputFrame copy = frame;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SkinControllerFrameCopy);

}  // namespace
}  // namespace Tesselink::Linux
