// The host panels over the real runtime and the real engine, with the line server as
// the loop and the fcitx5 test peer as the front end: keys typed while a composing
// clipboard panel is open run through the engine inside the panel, a chosen candidate
// lands in the panel's field, and the panel's commits come back as outcomes.
//
// Everything runs on the test thread inside the server's loop; the scenario moves on
// from the front end's lines, and the peer is driven by commands written from them.
// The runtime's clock is the test's, so that a withheld acknowledgement expires
// without waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "engine/native_host_engine.h"
#include "host/native_host_runtime.h"
#include "host/tests/front_end_runtime_fixture.h"
#include "host/tests/loop_watchdog.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/test_dictionary_dir.h"
#include "ui/native_host_panels.h"
#include "ui/tests/panel_harness.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Testing::Log;

constexpr std::string_view kEndpoint = "tesselink_panels_e2e";
const std::string kContextText = "00000000000000000000000000c0de42";
constexpr std::uint64_t kSource = 1;
constexpr std::int64_t kStepNs = 80'000'000;
constexpr char kTyped[] = {'n', 'i', 'h', 'a', 'o'};

// A preview candidate is its text followed by its comment (the spelling, ASCII).
bool is_nihao(const std::string& candidate) {
    constexpr std::string_view kText = "你好";
    if (!candidate.starts_with(kText)) return false;
    return std::all_of(candidate.begin() + kText.size(), candidate.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string key_line(std::uint64_t sequence, char key, bool pressed) {
    return "KEY_TXN:" + std::to_string(sequence) + ":" + kContextText + ":" +
           Testing::FrontEndRuntimeFixture::kGenerationText + ":" +
           std::to_string(static_cast<int>(key)) + ":0:" + (pressed ? "1" : "0") + ":0";
}

class HostPanelsEndToEnd : public Testing::FrontEndRuntimeFixture {
protected:
    HostPanelsEndToEnd() : FrontEndRuntimeFixture(kEndpoint) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FrontEndRuntimeFixture::SetUp());
        panels = std::make_unique<NativeHostPanels>(*runtime,
                                                    Testing::panel_ports(model, controller, log));
        runtime->controller().set_key_filter([this](const KeyTransaction& key) {
            const bool consumed = panels->handle_key(key);
            filtered.push_back(std::string(1, static_cast<char>(key.keysym)) +
                               (key.pressed ? " down " : " up ") +
                               (consumed ? "consumed" : "passed"));
            return consumed;
        });
    }

    void TearDown() override {
        panels.reset();
        runtime.reset();
    }

    void on_line(std::u16string_view line) {
        panels->tick(now_ms());
        (void)runtime->front_end_lines().handle_line(line, clock_ns);
        panels->tick(now_ms());
        if (line.starts_with(u"KEY_TXN:")) ++keys_handled;
        advance(Storage::encode_utf8(line));
    }

    // The scenario, one stage at a time; a failed expectation stops the loop.
    void advance(const std::string& line) {
        if (stage == Stage::kSetUp && runtime->panels().panel_target_ready()) {
            stage = Stage::kTyping;
            opened = panels->open(PanelKind::kClipboard, kSource, 100, 200, false, 1.0, 0);
            if (!opened) return stop();
            std::uint64_t sequence = 0;
            for (const char key : kTyped) {
                if (!peer->command("send " + key_line(++sequence, key, true)) ||
                    !peer->command("send " + key_line(++sequence, key, false))) {
                    return stop();
                }
            }
            return;
        }
        if (stage == Stage::kTyping && keys_handled == 2 * std::size(kTyped)) {
            stage = Stage::kAcknowledged;
            choose_and_commit();
            const std::string request = runtime->pending_commit_line();
            if (request.empty() ||
                !peer->command("send COMMIT_ACK:" + base64_encode(request) + ":1:1")) {
                return stop();
            }
            return;
        }
        if (stage == Stage::kAcknowledged && line.starts_with("COMMIT_ACK:")) {
            stage = Stage::kWithheld;
            outcomes_after_ack = model.outcomes;
            model.answers = {commit_action("再见")};
            second_commit_started =
                panels->handle_event(event(NativePanelEvent::kItemActivated, 2));
            // The front end never answers: the runtime resends, then gives up and the
            // loop drops the front end.
            for (int step = 0; step < 40 && !dropped; ++step) {
                clock_ns += kStepNs;
                if (!runtime->front_end_lines().tick(clock_ns)) server.drop_client();
                panels->tick(now_ms());
            }
            return stop();
        }
    }

    // Picks 你好 from the panel's composition and commits the field's text.
    void choose_and_commit() {
        if (model.compositions.empty()) return;
        const auto& candidates = model.compositions.back().second;
        const auto found = std::find_if(candidates.begin(), candidates.end(), is_nihao);
        if (found == candidates.end()) return;
        const auto index = static_cast<std::uint64_t>(found - candidates.begin());
        events_before_choice = model.events.size();
        chose = panels->handle_event(
            event(NativePanelEvent::kItemActivated, NativeHostPanels::kCandidateItemBase + index));
        model.answers = {commit_action("你好")};
        commit_started = panels->handle_event(event(NativePanelEvent::kItemActivated, 1));
    }

    static NativePanelAction commit_action(std::string text) {
        NativePanelAction action;
        action.type = NativePanelAction::kCommitText;
        action.text = std::move(text);
        return action;
    }

    NativePanelEvent event(std::uint32_t kind, std::uint64_t value) const {
        NativePanelEvent made;
        made.kind = kind;
        made.panel_generation = model.frame.panel_generation;
        made.panel_revision = model.frame.panel_revision;
        made.value = value;
        return made;
    }

    void stop() { server.request_stop(); }

    enum class Stage { kSetUp, kTyping, kAcknowledged, kWithheld };

    Log log;
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord controller;
    std::unique_ptr<NativeHostPanels> panels;

    Stage stage = Stage::kSetUp;
    std::size_t keys_handled = 0;
    std::vector<std::string> filtered;
    bool opened = false;
    bool chose = false;
    bool commit_started = false;
    bool second_commit_started = false;
    bool dropped = false;
    std::size_t events_before_choice = 0;
    std::vector<std::pair<NativePanelKind, int>> outcomes_after_ack;
};

TEST_F(HostPanelsEndToEnd, TypesInAComposingPanelAndCommitsThroughTheFrontEnd) {
    model.frame.input_field = true;
    model.frame.composes = true;
    ASSERT_NO_FATAL_FAILURE(start_front_end(kContextText));

    bool ran = false;
    {
        Testing::LoopWatchdog watchdog(server);
        ran = server.run(
            NativeLineServer::Handlers{[this] { runtime->front_end_lines().connect(clock_ns); },
                                       [this](std::u16string_view line) { on_line(line); },
                                       {},
                                       [this] {
                                           dropped = true;
                                           runtime->front_end_lines().disconnect();
                                           panels->tick(now_ms());
                                       },
                                       {}});
        EXPECT_FALSE(watchdog.expired()) << "stage " << static_cast<int>(stage);
    }
    ASSERT_TRUE(ran);

    ASSERT_TRUE(opened);
    std::vector<std::string> want_filtered;
    for (const char key : kTyped) {
        want_filtered.push_back(std::string(1, key) + " down consumed");
        want_filtered.push_back(std::string(1, key) + " up consumed");
    }
    EXPECT_EQ(filtered, want_filtered);

    // The panel showed the engine's composition: the preedit of "nihao" and 你好
    // among at most five candidates.
    ASSERT_GE(model.compositions.size(), std::size(kTyped));
    const auto& typed = model.compositions[std::size(kTyped) - 1];
    EXPECT_FALSE(typed.first.empty());
    EXPECT_LE(typed.second.size(), 5u);
    EXPECT_NE(std::find_if(typed.second.begin(), typed.second.end(), is_nihao), typed.second.end())
        << ::testing::PrintToString(typed);

    // The chosen candidate went into the field: one text-changed event with it.
    EXPECT_TRUE(chose);
    std::vector<std::string> changes;
    for (std::size_t i = events_before_choice; i < model.events.size(); ++i) {
        if (model.events[i].kind == NativePanelEvent::kTextChanged) {
            changes.push_back(model.events[i].text);
        }
    }
    EXPECT_EQ(changes, std::vector<std::string>{"你好"});
    EXPECT_EQ(model.frame.input_text, "你好");

    // Confirmed by the acknowledgement, then unconfirmed once the runtime gave up.
    EXPECT_TRUE(commit_started);
    EXPECT_EQ(outcomes_after_ack,
              (std::vector<std::pair<NativePanelKind, int>>{{PanelKind::kClipboard, 0}}));
    EXPECT_TRUE(second_commit_started);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(model.outcomes, (std::vector<std::pair<NativePanelKind, int>>{
                                  {PanelKind::kClipboard, 0}, {PanelKind::kClipboard, 2}}));

    // The front end got the commit requests: the acknowledged one, then the withheld
    // one with its resends.
    std::vector<std::string> requests;
    while (const auto printed = peer->read_line(2s)) {
        if (printed->starts_with("COMMIT_REQUEST:")) requests.push_back(*printed);
    }
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[0], requests[1]);
    EXPECT_EQ(requests[1], requests[2]);  // a resend repeats the line
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
