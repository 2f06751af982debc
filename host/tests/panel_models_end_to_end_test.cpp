// The panel models behind the host panels, over the real runtime and the real engine,
// with the line server as the loop and the fcitx5 test peer as the front end: keys
// of the soft keyboard reach the engine as panel keys and the front end sees the
// preedit they make; the toolbox opens the handwriting panel where it was clicked; a
// character written on the handwriting panel reaches the front end as a commit.
//
// Everything runs on the test thread inside the server's loop. Once the front end
// has confirmed the panel target, the scenario runs in one go and asks the peer for
// one more line; that line comes back after everything the host sent before it was
// written, and ends the loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/fields.h"
#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "engine/native_host_engine.h"
#include "host/native_host_runtime.h"
#include "host/tests/front_end_runtime_fixture.h"
#include "host/tests/loop_watchdog.h"
#include "panels/handwriting/native_handwriting_panel.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dictionary_dir.h"
#include "ui/native_host_panels.h"
#include "ui/native_panel_models.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kEndpoint = "tesselink_models_e2e";
const std::string kContextText = "0011223344556677000000000000c0de";
// Ignored by the runtime; its arrival means the host's earlier lines were written.
const std::string kDoneLine = "MODELS_E2E_DONE";
constexpr std::uint64_t kSource = 1;

struct SubmittedKey {
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;
    bool taken = false;

    friend bool operator==(const SubmittedKey&, const SubmittedKey&) = default;
};

// The item of a shown frame that carries `text`; 0 when none does.
std::uint64_t item_showing(const NativePanelFrame& frame, const std::string& text) {
    for (const PanelItem& item : frame.items) {
        if (item.text == text) return static_cast<std::uint64_t>(item.id);
    }
    return 0;
}

class PanelModelsEndToEnd : public Testing::FrontEndRuntimeFixture {
protected:
    PanelModelsEndToEnd() : FrontEndRuntimeFixture(kEndpoint) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FrontEndRuntimeFixture::SetUp());

        NativePanelModelOptions models;
        models.config_file = home.path() / ".local/share/Tesselink/config/Tesselink-config.ini";
        models.resource_dir = home.path() / "bin";
        models.wake = [this] { (void)server.post(u"NATIVE_SKIN_WAKE"); };
        models.panel_target_ready = [this] { return runtime->panels().panel_target_ready(); };
        NativeHostPanels::Ports ports = make_native_panel_models(std::move(models));
        // The controller's members, as it fills them: keys go to the runtime.
        ports.show_panel = [this](const NativePanelFrame& frame, const FrameAnchor&) {
            shown.push_back(frame);
            return true;
        };
        ports.close_panel = [this](std::uint64_t generation) { closed.push_back(generation); };
        ports.target_valid = [](std::uint64_t source) { return source == kSource; };
        ports.submit_key = [this](const Input::HostIntent& intent, const NativePanelAction& key) {
            const bool taken =
                runtime->panels().submit_panel_key(intent, key.keysym, key.modifiers, key.down);
            submitted.push_back({key.keysym, key.modifiers, taken});
            return taken;
        };
        ports.open_settings_page = [this](int page) {
            settings_pages.push_back(page);
            return true;
        };
        panels = std::make_unique<NativeHostPanels>(*runtime, std::move(ports));
        runtime->controller().set_key_filter(
            [this](const KeyTransaction& key) { return panels->handle_key(key); });
    }

    void TearDown() override {
        panels.reset();
        runtime.reset();
    }

    // An event for the frame the backend shows last.
    NativePanelEvent event(std::uint32_t kind, std::uint64_t value = 0) const {
        NativePanelEvent made;
        made.kind = kind;
        if (!shown.empty()) {
            made.panel_generation = shown.back().panel_generation;
            made.panel_revision = shown.back().panel_revision;
        }
        made.value = value;
        return made;
    }

    bool press_key(const std::string& text) {
        const std::uint64_t id = shown.empty() ? 0 : item_showing(shown.back(), text);
        return id != 0 && panels->handle_event(event(NativePanelEvent::kItemActivated, id));
    }

    // Runs the loop with the front end connected and the panel target confirmed;
    // `scenario` runs once the runtime reports the target ready.
    void run(std::function<void()> scenario) {
        ASSERT_NO_FATAL_FAILURE(start_front_end(kContextText));
        bool ran = false;
        {
            Testing::LoopWatchdog watchdog(server);
            const auto on_line = [&](std::u16string_view line) {
                panels->tick(now_ms());
                (void)runtime->front_end_lines().handle_line(line, clock_ns);
                panels->tick(now_ms());
                if (Storage::encode_utf8(line) == kDoneLine) return server.request_stop();
                if (!scenario_ran && runtime->panels().panel_target_ready()) {
                    scenario_ran = true;
                    scenario();
                    if (!peer->command("send " + kDoneLine)) server.request_stop();
                }
            };
            ran = server.run(NativeLineServer::Handlers{
                [this] { runtime->front_end_lines().connect(clock_ns); },
                on_line,
                {},
                [this] {
                    runtime->front_end_lines().disconnect();
                    panels->tick(now_ms());
                },
                [this](std::u16string_view) { panels->tick(now_ms()); }});
            EXPECT_FALSE(watchdog.expired());
        }
        ASSERT_TRUE(ran);
        ASSERT_TRUE(scenario_ran);
    }

    // The preedits the front end was shown, in order, each repeat of the one before
    // left out.
    std::vector<std::string> preedits_seen() {
        std::vector<std::string> seen;
        while (const auto printed = peer->read_line(std::chrono::seconds(2))) {
            if (!printed->starts_with("CANDIDATE_PREEDIT:")) continue;
            const std::u16string line = Storage::decode_utf8_lossy(*printed, false);
            const auto fields = split_fields(line);
            if (fields.size() != 7) {
                ADD_FAILURE() << *printed;
                continue;
            }
            const auto text = base64_decode(fields[5], 4096);
            if (!text) {
                ADD_FAILURE() << *printed;
                continue;
            }
            if (seen.empty() || seen.back() != *text) seen.push_back(*text);
        }
        return seen;
    }

    Tesselink::Testing::TempDir home{"tl-models-e2e"};
    std::unique_ptr<NativeHostPanels> panels;
    bool scenario_ran = false;

    std::vector<NativePanelFrame> shown;
    std::vector<std::uint64_t> closed;
    std::vector<SubmittedKey> submitted;
    std::vector<int> settings_pages;
};

TEST_F(PanelModelsEndToEnd, SoftKeyboardKeysReachTheEngineAndTheFrontEndSeesThePreedit) {
    bool opened = false;
    std::vector<bool> pressed;
    std::u16string composed;
    run([&] {
        opened = panels->open(PanelKind::kSoftKeyboard, kSource, 100, 200, false, 1.0,
                              KeyboardLayout::kFull);
        for (const char* key : {"n", "i"}) pressed.push_back(press_key(key));
        if (runtime->controller().input_frame())
            composed = runtime->controller().input_frame()->preedit;
        pressed.push_back(press_key("Esc"));
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(pressed, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(submitted, (std::vector<SubmittedKey>{{'n', 0, true}, {'i', 0, true}}));
    EXPECT_EQ(composed, u"ni");

    // Letters change none of its keys, so the keyboard was shown once, and clicks go on
    // counting against that frame; "Esc" closed it.
    ASSERT_EQ(shown.size(), 1u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].kind, PanelKind::kSoftKeyboard);
        EXPECT_EQ(shown[i].panel_generation, 1u);
        EXPECT_EQ(shown[i].panel_revision, i + 1);
        EXPECT_EQ(shown[i].origin, (NativePanelScreenPoint{100, 200}));
    }
    EXPECT_EQ(closed, std::vector<std::uint64_t>{1});

    EXPECT_EQ(preedits_seen(), (std::vector<std::string>{"", "n", "ni"}));
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

TEST_F(PanelModelsEndToEnd, ToolboxOpensHandwritingWhereItWasClickedAndSettingsPages) {
    constexpr NativePanelScreenPoint kClicked{640, 480};
    bool opened = false;
    bool handwriting = false;
    bool settings = false;
    std::optional<NativePanelFrame> toolbox;
    run([&] {
        opened =
            panels->open(PanelKind::kToolbox, kSource, 100, 200, false, 2.0, KeyboardLayout::kFull);
        if (!shown.empty()) toolbox = shown.back();
        NativePanelEvent click = event(NativePanelEvent::kItemActivated, 3);
        click.screen_point = kClicked;
        handwriting = panels->handle_event(click);
        // The toolbox again: its settings entry closes it and asks for the page.
        if (panels->open(PanelKind::kToolbox, kSource, 100, 200, false, 1.0,
                         KeyboardLayout::kFull)) {
            settings = panels->handle_event(event(NativePanelEvent::kItemActivated, 4));
        }
    });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(toolbox);
    EXPECT_EQ(toolbox->kind, PanelKind::kToolbox);
    EXPECT_EQ(toolbox->width, 87);
    EXPECT_EQ(toolbox->scale, 2.0);
    EXPECT_EQ(toolbox->origin, (NativePanelScreenPoint{100, 200}));

    EXPECT_TRUE(handwriting);
    ASSERT_EQ(shown.size(), 3u);
    const NativePanelFrame& written = shown[1];
    EXPECT_EQ(written.kind, PanelKind::kHandwriting);
    EXPECT_EQ(written.panel_generation, 2u);
    EXPECT_EQ(written.title, "手写");
    EXPECT_EQ(written.footer, "正在准备手写");
    EXPECT_EQ(written.origin, kClicked);
    EXPECT_EQ(written.scale, 2.0);
    // The handwriting panel writes into the input context the front end named.
    const auto target = NativeHandwritingPanel::last_open_target();
    ASSERT_TRUE(target);
    const std::array<std::uint8_t, 16> context = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0xde};
    EXPECT_EQ(target->target_id, context);
    EXPECT_EQ(target->panel_generation, 2u);

    EXPECT_TRUE(settings);
    EXPECT_EQ(shown[2].kind, PanelKind::kToolbox);
    EXPECT_EQ(settings_pages, std::vector<int>{0});
    // The toolbox, the handwriting panel it was replaced by, then the second toolbox.
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

// The backends stamp pointer events with the steady clock, as the models' open does.
std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

class HandwritingEndToEnd : public PanelModelsEndToEnd {
protected:
    // The build's installed model, where the models look for it.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PanelModelsEndToEnd::SetUp());
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        ASSERT_TRUE(build);
        std::filesystem::create_directories(home.path() / "bin");
        std::filesystem::create_directory_symlink(std::filesystem::path(build) / "Tesselink",
                                                  home.path() / "bin" / "Tesselink");
    }

    // The host loop's polls, until the shown frame passes `done`.
    bool tick_until(const std::function<bool(const NativePanelFrame&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() +
                              Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
        while (shown.empty() || !done(shown.back())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            panels->tick(now_ms());
        }
        return true;
    }

    bool open_until_ready() {
        return panels->open(PanelKind::kHandwriting, kSource, 100, 200, false, 1.0,
                            KeyboardLayout::kFull) &&
               tick_until([](const NativePanelFrame& frame) {
                   return frame.footer == "在这里写一个字，可连续写多笔";
               });
    }

    // A ruler-flat stroke along canvas row `row` from x 150 to 650, as a mouse drags
    // it, for the frame shown last; the loop polls after every event.
    void drag_flat(double row, std::uint64_t start) {
        for (int i = 0; i <= 40; ++i) {
            NativePanelEvent point = event(i == 0    ? NativePanelEvent::kPointerPress
                                           : i == 40 ? NativePanelEvent::kPointerRelease
                                                     : NativePanelEvent::kPointerMotion);
            point.x = (150 + 12.5 * i) * (784.0 / 3) / 800 + (79 + 1.0 / 3);
            point.y = row * 196 / 600 + 57;
            point.time = start + 10 * static_cast<std::uint64_t>(i);
            (void)panels->handle_event(point);
            panels->tick(now_ms());
        }
    }
};

TEST_F(HandwritingEndToEnd, AHandwrittenCharacterIsCommittedToTheFrontEnd) {
    const auto showing_candidates = [](const NativePanelFrame& frame) {
        return std::any_of(frame.items.begin(), frame.items.end(),
                           [](const PanelItem& item) { return item.id == 100; });
    };
    bool opened = false;
    bool ready = false;
    bool recognised = false;
    bool clicked = false;
    run([&] {
        opened = true;
        ready = open_until_ready();
        if (!ready) return;
        drag_flat(312, steady_ms());
        recognised = tick_until(showing_candidates);
        if (!recognised || item_showing(shown.back(), "一") != 100) return;
        clicked = panels->handle_event(event(NativePanelEvent::kItemActivated, 100));
        // The front end takes the commit.
        const std::string request = runtime->pending_commit_line();
        if (request.empty() ||
            !peer->command("send COMMIT_ACK:" + base64_encode(request) + ":1:1")) {
            clicked = false;
        }
    });
    ASSERT_TRUE(opened);
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(ready) << shown.back().footer << " (" << shown.size() << " shown)";
    ASSERT_TRUE(recognised) << shown.back().footer;
    ASSERT_TRUE(clicked) << "the first candidate: " << shown.back().items.back().text;

    // The acknowledged commit cleared the canvas for the next character.
    ASSERT_FALSE(shown.empty());
    const NativePanelFrame& last = shown.back();
    EXPECT_EQ(last.kind, PanelKind::kHandwriting);
    EXPECT_EQ(last.footer, "在这里写一个字，可连续写多笔");
    EXPECT_TRUE(last.strokes.empty());
    EXPECT_EQ(item_showing(last, "一"), 0U);
    // Open until the front end went away at the end.
    EXPECT_EQ(closed, std::vector<std::uint64_t>{1});

    // What the front end was asked to commit: 一, once.
    std::vector<std::string> committed;
    while (const auto printed = peer->read_line(std::chrono::seconds(2))) {
        if (!printed->starts_with("COMMIT_REQUEST:")) continue;
        const auto text = base64_decode(
            Storage::decode_utf8_lossy(printed->substr(printed->rfind(':') + 1), false), 4096);
        committed.push_back(text.value_or("?"));
    }
    EXPECT_EQ(committed, std::vector<std::string>{"一"});
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

// The user dismisses the panel while it prepares; the model becomes ready before the
// backend's report of the dismissal arrives, which moves the panel on to a newer frame.
// The close, aimed at the frame before, still closes it.
TEST_F(HandwritingEndToEnd, ADismissalAimedAtTheFrameBeforeTheModelWasReadyClosesThePanel) {
    std::optional<NativePanelFrame> preparing;
    bool ready = false;
    bool used = false;
    std::vector<std::uint64_t> closed_by_it;
    run([&] {
        if (!panels->open(PanelKind::kHandwriting, kSource, 100, 200, false, 1.0,
                          KeyboardLayout::kFull) ||
            shown.empty()) {
            return;
        }
        preparing = shown.back();
        ready = tick_until([](const NativePanelFrame& frame) {
            return frame.footer == "在这里写一个字，可连续写多笔";
        });
        if (!ready) return;
        NativePanelEvent dismissed;
        dismissed.kind = NativePanelEvent::kCloseRequest;
        dismissed.panel_generation = preparing->panel_generation;
        dismissed.panel_revision = preparing->panel_revision;
        used = panels->handle_event(dismissed);
        closed_by_it = closed;
    });
    ASSERT_TRUE(preparing);
    EXPECT_EQ(preparing->footer, "正在准备手写");
    ASSERT_TRUE(ready) << shown.back().footer;
    EXPECT_NE(shown.back().panel_revision, preparing->panel_revision);
    EXPECT_TRUE(used);
    EXPECT_EQ(closed_by_it, std::vector<std::uint64_t>{preparing->panel_generation});
    EXPECT_EQ(closed, closed_by_it) << "closed once";
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

// Ink past the panel's limit is refused with a warning on the status line, and the
// backend is shown the frame that carries it: 64 strokes are taken and recognised,
// the 65th press brings the warning.
TEST_F(HandwritingEndToEnd, The65thStrokeShowsTheTooMuchInkWarning) {
    bool ready = false;
    bool settled = false;
    std::optional<NativePanelFrame> warned;
    run([&] {
        ready = open_until_ready();
        if (!ready) return;
        const std::uint64_t start = steady_ms();
        for (std::uint64_t s = 0; s < 64; ++s) drag_flat(20 + 8.5 * s, start + 500 * s);
        settled = tick_until([](const NativePanelFrame& frame) {
            return frame.footer == "点击候选输入，也可以继续补笔" ||
                   frame.footer == "未识别到候选，请补笔或清空重写";
        });
        if (!settled) return;
        drag_flat(574, start + 500 * 64);
        warned = shown.back();
    });
    ASSERT_TRUE(ready);
    ASSERT_TRUE(settled) << shown.back().footer;
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->kind, PanelKind::kHandwriting);
    EXPECT_EQ(warned->footer, "笔迹过多，请撤销或清空重写");
    EXPECT_EQ(warned->strokes.size(), 64U);
    EXPECT_EQ(peer->wait_exit(Testing::kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
