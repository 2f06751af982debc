// The runtime over the real engine session and its built dictionaries.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/base64.h"
#include "common/native_serial_worker.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/native_host_engine.h"
#include "engine/native_mode_resource_source.h"
#include "engine/native_resources.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Linux::Testing {
namespace {

// Types straight into the engine session and reads the lines the runtime sends to the front end.
// The session is borrowed, so the pointer is dead once the runtime is gone. The dictionaries are
// declared before the runtime and are therefore destroyed after it.
class RealSession : public ::testing::Test {
protected:
    void SetUp() override {
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        Engine::NativeHostEngine engine =
            make_native_engine_session(std::move(resources), input_engine::ZyConfiguration{});
        ASSERT_TRUE(engine.engine->initialize());
        // Taken before the engine moves into the runtime; moving the owning pointer leaves the
        // session at the same address.
        session = engine.engine.get();
        NativeHostRuntime::Options options;
        // Call n fills the whole buffer with the byte n, which makes identifiers predictable: the
        // first composition's id is the one counted_id(1) gives.
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            std::fill(bytes, bytes + size, static_cast<unsigned char>(++random_calls));
            return true;
        };
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kGeneration, Id128{},
            [this](std::u16string_view line) {
                // Narrowing each char16_t to char loses nothing here, since text outside ASCII,
                // such as 你好, travels as base64.
                lines.emplace_back(line.begin(), line.end());
                return true;
            },
            std::move(options));
        runtime->front_end_lines().connect(0);
        ASSERT_TRUE(
            runtime->front_end_lines().handle_line(wide("NATIVE_HELLO:1:" + kTokenText), 0));
        // Drops the handshake's lines, so that a test expecting four lines counts its own refresh.
        // Binding comes after this and must send nothing for that count to hold.
        lines.clear();
        ASSERT_TRUE(runtime->bind_input_context(kContext));
    }

    // The keys bypass the runtime, so its candidate page is out of step with the session until
    // refill_candidates. A failed assertion ends this helper but not the test that called it.
    void type(std::string_view keys) {
        for (const char c : keys)
            ASSERT_TRUE(session->process_key(static_cast<unsigned char>(c), 0));
        runtime->refill_candidates();
    }

    ZyTest::TestDictionaryDir dictionaries;
    IInputEngine* session = nullptr;  // owned by the runtime
    std::unique_ptr<NativeHostRuntime> runtime;
    std::vector<std::string> lines;
    int random_calls = 0;
};

TEST_F(RealSession, TypingNihaoShowsNihaoFirstAndCommitsIt) {
    type("nihao");
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_EQ(lines.size(), 4u);
    const std::string cid = counted_id(1);
    // Only the start of the snapshot is compared, up to the first candidate; what follows depends
    // on the dictionaries.
    const std::string head = "CANDIDATE_SNAPSHOT:1:1:" + kContextText + ":" + kGenerationText +
                             ":1:" + cid + ":0:5:0:6:1:1:" + base64_encode("ni'hao") +
                             ":0:0:0:0:1:5:0:" + base64_encode("你好") + ":0:0:";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    const std::string stamp = kContextText + ":" + kGenerationText + ":" + cid + ":1";
    EXPECT_EQ(lines[1], "CANDIDATE_STATE:" + stamp + ":1");
    EXPECT_EQ(lines[2], "CANDIDATE_LAYOUT:0");
    // The preedit is the engine's written form, syllables apart, caret at its end.
    EXPECT_EQ(lines[3], "CANDIDATE_PREEDIT:" + stamp + ":" + base64_encode("ni'hao") + ":6");
    lines.clear();

    ASSERT_TRUE(runtime->select_candidate(0, {}));
    // The commit is parsed back instead of compared as text. It has to carry the id of the
    // composition shown before, although the session is already empty by then.
    const std::string line = runtime->pending_commit_line();
    const auto request = parse_commit_request(std::u16string(line.begin(), line.end()));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, "你好");
    EXPECT_EQ(format_hex128(request->composition_id), cid);
    EXPECT_TRUE(session->composition_text().empty());

    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_EQ(lines.size(), 4u);
    // Against the earlier state line, idle replaces the composition id, the number after it goes
    // from 1 to 2 and the last field from 1 to 0.
    EXPECT_EQ(lines[1], "CANDIDATE_STATE:" + kContextText + ":" + kGenerationText + ":idle:2:0");
}

TEST_F(RealSession, TurningThePageShowsTheNextCandidates) {
    type("nihao");
    // A page holds five candidates, so the second one is made of indices 5 to 9. Asking for eleven
    // also makes sure that something follows that page.
    const auto first_pages = session->candidates(0, 11);
    ASSERT_EQ(first_pages.size(), 11u);
    ASSERT_TRUE(runtime->turn_page(1));
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_EQ(lines.size(), 4u);
    std::string page_fields;
    for (std::size_t i = 5; i < 10; ++i)
        page_fields += ":" + base64_encode(first_pages[i].text) + ":0:0";
    EXPECT_TRUE(lines[0].ends_with(":5:0" + page_fields)) << lines[0];
    // The field after the composition id was 0 on the first page and is 1 here; the numbers behind
    // it are unchanged.
    EXPECT_NE(lines[0].find(":1:5:0:6:1:1:"), std::string::npos) << lines[0];
}

TEST_F(RealSession, CyclingToDoublePinyinActivatesTheScheme) {
    // This fixture sets no request_mode_resources, so the scheme has to change with what the
    // engine already holds.
    ASSERT_TRUE(runtime->apply_mode_toggle(7));
    EXPECT_EQ(session->scheme(), "double_pinyin");
    EXPECT_TRUE(runtime->controller().mode_status().double_pinyin);
}

// The runtime over the real session, with the mode resource source preparing on a
// real serial worker and the test standing in for the loop's wake handling.
class SessionModes : public RuntimeFixture {
protected:
    // Builds the runtime twice. The first build exists to create the dictionaries, whose paths the
    // resource source needs; the second adds the hook that calls into that source.
    void SetUp() override {
        const std::filesystem::path root = staging();
        std::filesystem::create_directories(root / "config");
        paths.configuration_file = root / "config" / "Tesselink-config.ini";
        paths.data_root = root;
        build_real();  // makes the dictionaries
        paths.dictionary_directory = dictionaries->path();
        // The first path does not exist, so wubi works in these tests only if the source goes on
        // to the second.
        paths.wubi_base_candidates = {root / "none" / "wbbase.lexon",
                                      dictionaries->built("wbbase.lexon")};
        // The settings choose the custom double-pinyin scheme, here xiaohe.
        std::ofstream(paths.configuration_file) << "[Base]\nShuangPinType=10\n";
        std::ofstream(root / "config" / std::string(kCustomShuangpinFileName))
            << input_engine::builtin_shuangpin_text(8);
        source = std::make_unique<NativeModeResourceSource>(
            paths, [this](std::function<void()> task) { return worker.post(std::move(task)); },
            [this] {
                // The count changes under the lock that deliver waits with, so a wake cannot slip
                // in between its check and its sleep.
                std::lock_guard lock(wake_mutex);
                ++wakes;
                woken.notify_all();
            });
        build_real([this](NativeHostRuntime::Options& o) {
            o.request_mode_resources = [this](std::uint64_t sequence, std::int32_t kind) {
                // Requests go into the same list as the mode saves, which lets a test check the
                // order between the two.
                saves.calls.push_back("request " + std::to_string(sequence) + " " +
                                      std::to_string(kind));
                return source->request(sequence, kind);
            };
        });
        connect_and_bind();
    }
    void TearDown() override {
        // The runtime goes first because its request hook calls into the source.
        runtime.reset();
        source.reset();
        RuntimeFixture::TearDown();
    }

    // Waits for the next published preparation and hands it in as the loop does.
    void deliver() {
        {
            // Counting wakes instead of setting a flag keeps one that came early: with wakes at 1
            // and taken at 0 the wait returns at once. The time limit turns a lost wake into a
            // failure instead of a hang.
            std::unique_lock lock(wake_mutex);
            ASSERT_TRUE(
                woken.wait_for(lock, std::chrono::seconds(20), [this] { return wakes > taken; }));
            ++taken;
        }
        auto prepared = source->take_prepared();
        ASSERT_TRUE(prepared.has_value());
        (void)runtime->modes().apply_mode_preparation(prepared->first, prepared->second);
        (void)runtime->controller().refresh();  // where the loop applies waiting resources
    }

    // Uses at, so that an empty candidate list fails the test instead of being read past its end.
    std::string first_candidate() { return session->candidates(0, 9).at(0).text; }

    NativeModeResourcePaths paths;
    std::unique_ptr<NativeModeResourceSource> source;
    std::mutex wake_mutex;
    std::condition_variable woken;
    int wakes = 0;                    // guarded by wake_mutex
    int taken = 0;                    // guarded by wake_mutex
    Ohos::NativeSerialWorker worker;  // last: joined before the source goes
};

TEST_F(SessionModes, CyclingTakesThePreparedSchemesIntoTheEngine) {
    ASSERT_TRUE(runtime->apply_mode_toggle(7));  // pinyin to double pinyin: live at once
    EXPECT_EQ(session->scheme(), "double_pinyin");
    // The save is recorded before the request, and both are there before anything was prepared.
    EXPECT_EQ(saves.calls, (std::vector<std::string>{"mode 1 0/1/2", "request 1 2"}));
    deliver();
    EXPECT_FALSE(runtime->pending_mode_request());
    // In xiaohe the key c stands for the final ao, so hc reads as hao.
    type("nihc");  // the custom xiaohe scheme came with the prepared resources
    EXPECT_EQ(first_candidate(), "你好");
    runtime->clear_input();

    saves.calls.clear();
    // The toggle succeeds although the scheme stays as it was: the switch is pending, and the list
    // holds a request but no save.
    ASSERT_TRUE(runtime->apply_mode_toggle(7));  // to wubi: waits for its dictionaries
    EXPECT_EQ(session->scheme(), "double_pinyin");
    EXPECT_EQ(saves.calls, std::vector<std::string>{"request 2 3"});
    saves.calls.clear();
    deliver();
    EXPECT_EQ(session->scheme(), "wubi86");
    EXPECT_EQ(saves.calls, std::vector<std::string>{"mode 2 1/0/3"});  // saved once live
    // The acknowledgement names the sequence of the save above, mode 2.
    EXPECT_TRUE(runtime->modes().acknowledge_input_mode_save(2, true));
    EXPECT_TRUE(runtime->controller().mode_status().wubi);
    EXPECT_FALSE(runtime->pending_mode_request());
    // 你 begins with wq and 好 with vb; the wubi code of a two-character word joins the first two
    // keys of each.
    type("wqvb");
    EXPECT_EQ(first_candidate(), "你好");
    runtime->clear_input();

    saves.calls.clear();
    ASSERT_TRUE(runtime->apply_mode_toggle(7));  // and back to pinyin
    EXPECT_EQ(session->scheme(), "luna_pinyin");
    // As with double pinyin, the return to pinyin is saved at once and its resources are requested
    // afterwards.
    EXPECT_EQ(saves.calls, (std::vector<std::string>{"mode 3 0/0/1", "request 3 1"}));
    deliver();
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, true, false, false, false, false, false, true}));
    type("nihao");
    EXPECT_EQ(first_candidate(), "你好");
}

TEST_F(SessionModes, UserDictionaryWorkWaitsForASafePoint) {
    const auto staged = staged_user_set();
    type("ni");
    ASSERT_TRUE(runtime->controller().refresh());
    // Read from the engine's dictionaries directly, because the runtime gives no snapshot during a
    // composition. It serves as the expected state for the refused apply and as the proof that
    // nothing changed.
    const NativeUserDictionarySnapshot composing = engine_dictionaries->user_dictionary_snapshot();
    EXPECT_FALSE(runtime->dictionaries().user_dictionary_snapshot().has_value());
    const auto refused = runtime->dictionaries().apply_user_dictionary(composing, staged);
    EXPECT_EQ(refused.status, NativeUserDictionaryApplyStatus::busy);
    EXPECT_EQ(engine_dictionaries->user_dictionary_snapshot(),
              composing);  // the engine kept its set

    runtime->clear_input();
    // With the input cleared the runtime hands out a snapshot, and apply needs it as the state the
    // new set replaces.
    const auto snapshot = runtime->dictionaries().user_dictionary_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(runtime->dictionaries().user_dictionary_matches(*snapshot));
    lines.clear();
    const auto applied = runtime->dictionaries().apply_user_dictionary(*snapshot, staged);
    EXPECT_EQ(applied.status, NativeUserDictionaryApplyStatus::applied);
    EXPECT_EQ(applied.snapshot.entries, staged->dictionaries);
    // One apply raises the generation by exactly one, so a snapshot taken before it can be told
    // from the new state.
    EXPECT_EQ(applied.snapshot.generation, snapshot->generation + 1);
    EXPECT_EQ(engine_dictionaries->user_dictionary_snapshot(), applied.snapshot);
    EXPECT_EQ(runtime->candidates_on_page(), 0);
    const auto sent = take_lines();
    ASSERT_EQ(sent.size(), 4u);  // refreshed
    EXPECT_EQ(sent[1], "CANDIDATE_STATE:" + kContextText + ":" + kGenerationText + ":idle:2:0");
    type("nihao");  // and the engine types with the new set
    EXPECT_EQ(first_candidate(), "你好");
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
