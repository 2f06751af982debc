// The skin controller over the real runtime (with the scripted engine), the real skin
// source and preparation worker, and the recording backend answering like a display
// backend: the skin's page reaches the runtime at cutover, typed frames reach the
// backend, a candidate clicked on the shown window commits through the runtime, and
// the controller's hooks leave the runtime at stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "host/native_host_runtime.h"
#include "host/tests/scripted_engine.h"
#include "skin/native_host_presentation.h"
#include "ui/native_host_skin_controller.h"
#include "ui/tests/default_skin_source.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux::Testing {
namespace {

// The same 128-bit value as kGenerationText, which writes each half as 16 hex digits: 0x1234
// becomes 0000000000001234. The runtime is built with this one and the key lines carry the text,
// so change both together.
constexpr Id128 kGeneration{0x1234, 0x5678};
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContextText = "00000000000000aa00000000000000bb";
const std::string kGenerationText = "00000000000012340000000000005678";

// Copies each char into one UTF-16 unit without decoding, so it is right for ASCII only; "你" would
// come out as three wrong units.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// Owns both ends of the conversation. Front-end lines go in through line(), backend events through
// post(), and what comes out is read from `sent` and the backend's recorded calls. Both helpers
// tick the controller before they return, so a test can check results straight away.
class HostSkinController : public ::testing::Test {
protected:
    void SetUp() override {
        source = default_skin_source(temp.path() / "config" / "Tesselink-config.ini", wake);

        // Shared with the engine, which moves into the runtime; through this pointer tests still
        // set on_key and read the candidates.
        script = std::make_shared<EngineScript>();
        NativeHostRuntime::Options options;
        // The runtime reads the fixture's clock_ns, the same value the controller ticks get in
        // milliseconds, so both work from one time.
        options.steady_now = [this] { return clock_ns; };
        runtime = std::make_unique<NativeHostRuntime>(
            std::make_unique<ScriptedEngine>(script), kGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                sent.push_back(Storage::encode_utf8(line));
                return true;
            },
            std::move(options));
        runtime->front_end_lines().connect(clock_ns);
        // These lines run before the controller exists, which is why controller_tick() checks for
        // null. If either fails, the test body is skipped but TearDown still runs, with a runtime
        // and no controller.
        ASSERT_TRUE(line("NATIVE_HELLO:1:" + kToken));
        ASSERT_TRUE(line("INPUT_CONTEXT:" + kContextText));

        controller = std::make_unique<NativeHostSkinController>(
            NativeHostSkinController::Options{}, source, wake, *runtime, *runtime, store, backend);
        // The backend was built with the fixture and finds the controller through this pointer, so
        // it must be set before the first event is posted.
        sink_target = controller.get();
        runtime->set_input_frame_sink([this](const NativeInputFrame& frame) {
            if (controller) controller->update_input_frame(frame);
        });
    }
    void TearDown() override {
        // The sink captures the fixture, so it comes out first. The controller goes next, because
        // it was built on a runtime that must still be there.
        runtime->set_input_frame_sink({});
        controller.reset();
        sink_target = nullptr;
        runtime.reset();
    }

    // Returns only whether the runtime handled the line. The second tick lets the controller act
    // on what the line changed.
    bool line(const std::string& text) {
        controller_tick();
        const bool handled = runtime->front_end_lines().handle_line(wide(text), clock_ns);
        controller_tick();
        return handled;
    }
    void controller_tick() {
        // Nanoseconds to milliseconds: 5'000'000'000 becomes tick 5000.
        if (controller) controller->tick(static_cast<std::uint64_t>(clock_ns / 1'000'000));
    }
    // The tick follows the wait, so the controller has the events before it runs and their effects
    // can be checked on return.
    void post(std::vector<NativeSkinBackendEvent> events) {
        for (auto& event : events) backend.post(std::move(event));
        (void)backend.wait_delivered();
        controller_tick();
    }
    std::vector<RecordingBackendPort::Call> calls_of(const std::string& operation) const {
        std::vector<RecordingBackendPort::Call> found;
        for (const auto& call : backend.calls()) {
            if (call.operation == operation) found.push_back(call);
        }
        return found;
    }
    std::size_t sent_starting(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(
            sent.begin(), sent.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    // Both surfaces of the staged skin prepared, then shown for the runtime's frame.
    void show_skin() {
        // The skin is prepared in the background, so the display event alone does not yield a
        // "stage" call at once; the loop below ticks until one is recorded or kPatience runs out.
        post({display_event(1, 1)});
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (calls_of("stage").empty() && std::chrono::steady_clock::now() < give_up) {
            // Read before the tick: a wake that comes between the tick and the wait is then
            // already beyond `seen`, and the wait does not miss it.
            const int seen = wake->seen();
            controller_tick();
            (void)wake->wait_beyond(seen, std::chrono::milliseconds(200));
        }
        const auto stages = calls_of("stage");
        // A failed ASSERT here leaves show_skin() only, and the calling test carries on.
        ASSERT_EQ(stages.size(), 1u);
        post(Testing::staged_answers(*stages[0].publication,
                                     {RoleTicket{1, 1, 1, 0}, RoleTicket{2, 1, 1, 0}}, resources));
        // applied() dereferences the live publication, so it must exist before the next step.
        ASSERT_TRUE(store.load());
        post({applied(0), applied(1)});
    }

    // The backend's report that it shows the runtime's current frame in `role`.
    NativeSkinBackendEvent applied(std::uint32_t role) {
        // Needs a live publication and a current frame, as both are dereferenced unchecked. It
        // answers for the frame current at the call, so call it after the key that made the frame.
        return Testing::applied_answers(*store.load(), *runtime->controller().input_frame())[role];
    }

    // A key the engine composes "ni" from, as the front end sends it.
    void type_ni() {
        // The script is set for this one key and cleared afterwards, so later keys compose nothing
        // by it.
        script->on_key = [this](std::uint32_t) { script->compose("ni", "ni", {"你", "尼", "泥"}); };
        ASSERT_TRUE(line("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                         kGenerationText + ":110:0:1:0"));
        script->on_key = {};
    }

    // Builds a click on the zero-based candidate `index`, stamped with the publication and frame
    // live at the call. Built before a commit, it goes stale with its frame. Give each intent its
    // own `id`.
    StampedHostIntent candidate_intent(std::int32_t index, std::uint64_t id) {
        const auto live = store.load();
        StampedHostIntent intent;
        intent.role = StampedHostIntent::kCandidateWindow;
        intent.ticket = live->candidate_ticket;
        intent.anchor =
            compose_frame_anchor(*live->presentation, *runtime->controller().input_frame());
        intent.intent.kind = Input::HostIntentKind::kSelect;
        intent.intent.value = index;
        intent.intent.stamp = frame_stamp(*runtime->controller().input_frame());
        intent.intent.id = {0x1d, id};
        return intent;
    }

    Tesselink::Testing::TempDir temp{"host-skin-controller"};
    std::shared_ptr<SignallingWake> wake = std::make_shared<SignallingWake>();
    std::shared_ptr<NativeHostSkinSource> source;
    std::shared_ptr<EngineScript> script;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::vector<std::string> sent;
    std::int64_t clock_ns = 5'000'000'000;
    std::uint64_t sequence = 0;
    HostSkinPublicationStore store;
    // Declared before `backend`, whose initializer takes it.
    std::atomic<NativeHostSkinController*> sink_target{nullptr};
    RecordingBackendPort backend{forward_to(sink_target)};
    std::unique_ptr<NativeHostSkinController> controller;
    std::array<SharedFlag, 2> resources;
};

TEST_F(HostSkinController, TheCutoverPagesTheRuntimeAndTypedFramesReachTheBackend) {
    // Drops the lines sent during SetUp, so the CANDIDATE_STATE counted below comes from the
    // cutover.
    sent.clear();
    show_skin();
    const auto live = store.load();
    ASSERT_TRUE(live);
    EXPECT_TRUE(runtime->controller().candidate_window_shown()) << "the candidate window is shown";
    EXPECT_GE(sent_starting("CANDIDATE_STATE:"), 1u) << "the cutover sent the candidate state";

    // Forgets the cutover's own calls; the presents found next come from the typed key.
    backend.clear_calls();
    type_ni();
    const auto presents = calls_of("present");
    ASSERT_FALSE(presents.empty());
    EXPECT_EQ(presents.back().frame, *runtime->controller().input_frame());
    EXPECT_EQ(presents.back().frame.candidate_texts.size(), 3u);
}

TEST_F(HostSkinController, ACandidateClickedOnTheShownWindowCommitsThroughTheRuntime) {
    show_skin();
    type_ni();
    post({applied(0)});  // the backend showed the new frame

    // Taken from the same frame as the click that commits, but with another id, so its refusal
    // below is not that of a repeated id.
    const StampedHostIntent stale = candidate_intent(0, 1);
    sent.clear();
    EXPECT_TRUE(controller->submit(candidate_intent(1, 2), std::nullopt));
    EXPECT_EQ(sent_starting("COMMIT_REQUEST"), 1u);
    EXPECT_FALSE(controller->submit(stale, std::nullopt)) << "its frame is gone";
    EXPECT_EQ(sent_starting("COMMIT_REQUEST"), 1u);
}

TEST_F(HostSkinController, StopTakesTheHooksOutOfTheRuntime) {
    show_skin();
    controller->stop();
    EXPECT_FALSE(store.load());
    // Keys now go straight to the engine; nothing reaches the stopped controller.
    EXPECT_TRUE(line("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                     kGenerationText + ":65307:0:1:0"));
    // The frame sink is still installed in the runtime here; its null check makes the next key
    // harmless to it.
    controller.reset();
    sink_target = nullptr;
    EXPECT_TRUE(line("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                     kGenerationText + ":65307:0:0:0"));
}

// A candidate's context menu over the real runtime: the runtime decides what it
// offers, and the chosen entry reaches the engine.
TEST_F(HostSkinController, ACandidateMenuEntryReachesTheEngineThroughTheRuntime) {
    show_skin();
    script->on_key = [this](std::uint32_t) {
        script->compose("nihao", "ni hao", {"你好", "你", "拟好"});
        script->candidates[1].match = 0;  // part of the input: neither pinned nor deleted
    };
    ASSERT_TRUE(line("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                     kGenerationText + ":111:0:1:0"));
    script->on_key = {};
    post({applied(0)});

    // Sends the intent as a backend event, not through submit(), so the menu request takes the
    // backend's path to the controller.
    const auto open_menu = [&](std::int32_t index, std::uint64_t id) {
        NativeSkinBackendEvent menu;
        menu.kind = NativeSkinBackendEvent::kCandidateMenu;
        menu.intent = candidate_intent(index, id);
        menu.menu_x = 50;
        menu.menu_y = 60;
        post({menu});
    };
    // Index 1 is "你", the entry whose match was set to 0. Index 0, "你好", gets the menu, and the
    // single show_menu call found afterwards covers both attempts.
    open_menu(1, 10);
    EXPECT_TRUE(calls_of("show_menu").empty()) << "a one-character partial match offers nothing";
    open_menu(0, 11);
    const auto shown = calls_of("show_menu");
    ASSERT_EQ(shown.size(), 1u);
    const NativeMenuFrame& frame = *shown[0].menu;
    ASSERT_EQ(frame.request.items.size(), 2u);
    EXPECT_EQ(frame.request.items[0].label, L"固定首位");
    EXPECT_EQ(frame.request.items[1].label, L"删除该词");

    backend.clear_calls();
    NativeSkinBackendEvent chosen;
    chosen.kind = NativeSkinBackendEvent::kMenuResult;
    // The answer repeats the ticket and command of the menu just shown; items[1] is the delete
    // entry.
    chosen.menu_ticket = frame.request.ticket;
    chosen.menu_command = frame.request.items[1].command;
    post({chosen});
    // Three candidates less "你好" leave two, and "你" moves up to index 0.
    ASSERT_EQ(script->candidates.size(), 2u) << "the engine deleted the word";
    EXPECT_EQ(script->candidates[0].text, "你");
    const auto presents = calls_of("present");
    ASSERT_FALSE(presents.empty()) << "the new page is presented";
    EXPECT_EQ(presents.back().frame.candidate_texts.size(), 2u);
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
