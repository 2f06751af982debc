#pragma once

// A runtime over the scripted engine or the real session, with a controlled clock, counted random
// ids and every line it sends recorded.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex128.h"
#include "engine/native_host_engine.h"
#include "host/native_host_runtime.h"
#include "host/tests/scripted_engine.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Linux {

namespace Testing {

inline constexpr Id128 kContext{0xaa, 0xbb};
inline constexpr Id128 kGeneration{0x1234, 0x5678};
inline const std::string kContextText = "00000000000000aa00000000000000bb";
inline const std::string kGenerationText = "00000000000012340000000000005678";
inline const std::string kTokenText = "0123456789abcdef00000000000000ff";

inline std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The id the counted random source makes on its k-th call (every byte k, with the
// version and variant bits).
inline std::string counted_id(int k) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02x%02x%02x%02x%02x%02x%02x%02x", k, k, k, k, k, k,
                  (k & 0x0F) | 0x40, k);
    std::string id = buffer;
    std::snprintf(buffer, sizeof buffer, "%02x%02x%02x%02x%02x%02x%02x%02x", (k & 0x3F) | 0x80, k,
                  k, k, k, k, k, k);
    return id + buffer;
}

// A cloud driver that is always running a request.
class RunningCloud final : public INativeCloudDriver {
public:
    void cancel(IInputEngine&) override { ++cancels; }
    bool update(IInputEngine&, std::int64_t) override { return false; }
    bool apply_results(IInputEngine&) override { return false; }
    bool poll(IInputEngine&, std::int64_t) override { return false; }
    std::int32_t frame_state(std::int32_t code) override { return code == 0 ? 0 : 1; }
    std::optional<std::int64_t> armed_deadline() override { return std::nullopt; }
    int cancels = 0;
};

class RuntimeFixture : public ::testing::Test {
public:
    struct Saves {
        std::vector<std::string> calls;
        bool accept = true;
    };

    void SetUp() override { build({}); }
    void TearDown() override {
        runtime.reset();
        if (!staging_dir.empty()) std::filesystem::remove_all(staging_dir);
    }

    // A private directory for staged files, removed after the test.
    const std::filesystem::path& staging() {
        if (staging_dir.empty()) {
            char pattern[] = "/tmp/tl-runtime-XXXXXX";
            if (::mkdtemp(pattern)) staging_dir = pattern;
            EXPECT_FALSE(staging_dir.empty());
        }
        return staging_dir;
    }

    // The real session's user dictionaries copied aside, as the dictionary staging
    // hands them over.
    std::shared_ptr<NativeUserDictionaryPrepared> staged_user_set() {
        auto set = std::make_shared<NativeUserDictionaryPrepared>();
        set->resources = std::make_shared<int>(0);
        const std::filesystem::path dir = staging() / ("user" + std::to_string(++staged_sets));
        std::filesystem::create_directories(dir);
        for (const auto& e : engine_dictionaries->user_dictionary_snapshot().entries) {
            const std::filesystem::path to = dir / std::filesystem::path(e.path).filename();
            std::filesystem::copy_file(e.path, to);
            set->dictionaries.push_back({to.string(), e.type});
        }
        return set;
    }

    using Tune = std::function<void(NativeHostRuntime::Options&)>;

    // Rebuilds the runtime over the scripted engine; `tune` adjusts the options first.
    void build(const Tune& tune, bool cloud = false) {
        runtime.reset();
        script = std::make_shared<EngineScript>();
        session = nullptr;
        modes = nullptr;
        engine_dictionaries = nullptr;
        make_runtime(std::make_unique<ScriptedEngine>(script), tune, cloud);
    }

    // Rebuilds the runtime over the real engine session and the built dictionaries. A
    // session left uninitialised refuses every change, as a failed engine does.
    void build_real(const Tune& tune = {}, bool initialise = true,
                    const input_engine::ZyConfiguration& configuration = {}) {
        runtime.reset();
        script = std::make_shared<EngineScript>();
        if (!dictionaries) dictionaries.emplace();
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries->path();
        Engine::NativeHostEngine engine =
            make_native_engine_session(std::move(resources), configuration);
        if (initialise) {
            ASSERT_TRUE(engine.engine->initialize());
        }
        session = engine.engine.get();
        modes = engine.modes;
        engine_dictionaries = engine.dictionaries;
        make_runtime(std::move(engine), tune, false);
    }

    // Types printable keys into the real session; each must be consumed.
    void type(std::string_view keys) {
        for (const char c : keys) {
            ASSERT_TRUE(session->process_key(static_cast<unsigned char>(c), 0)) << c;
        }
        runtime->refill_candidates();
    }

    void make_runtime(Engine::NativeHostEngine engine, const Tune& tune, bool cloud) {
        lines.clear();
        composition_id = {};
        random_calls = 0;
        NativeHostRuntime::Options options;
        options.steady_now = [this] { return clock_ns; };
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            ++random_calls;
            if (random_calls == fail_random_call) return false;
            std::fill(bytes, bytes + size, static_cast<unsigned char>(random_calls));
            return true;
        };
        options.save_input_mode = [this](std::uint64_t sequence, InputModeCycleState state) {
            saves.calls.push_back("mode " + std::to_string(sequence) + " " +
                                  std::to_string(state.input_method_type) + "/" +
                                  std::to_string(state.pinyin_type) + "/" +
                                  std::to_string(state.cycle_position));
            return saves.accept;
        };
        options.save_full_width_symbols = [this](std::uint64_t sequence, bool value) {
            saves.calls.push_back("full " + std::to_string(sequence) + " " + std::to_string(value));
            return saves.accept;
        };
        options.save_english_punctuation = [this](std::uint64_t sequence, bool value) {
            saves.calls.push_back("punct " + std::to_string(sequence) + " " +
                                  std::to_string(value));
            return saves.accept;
        };
        options.save_traditional_output = [this](std::uint64_t sequence, bool value) {
            saves.calls.push_back("trad " + std::to_string(sequence) + " " + std::to_string(value));
            return saves.accept;
        };
        options.request_mode_resources = [this](std::uint64_t sequence, std::int32_t kind) {
            saves.calls.push_back("request " + std::to_string(sequence) + " " +
                                  std::to_string(kind));
            return saves.accept;
        };
        if (cloud) {
            options.cloud_driver_factory = [](std::function<void()>) {
                return std::make_unique<RunningCloud>();
            };
        }
        if (tune) tune(options);
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                lines.emplace_back(line.begin(), line.end());
                remember_composition_id(line);
                return send_ok;
            },
            std::move(options));
    }

    // The front end's hello on a new connection: ready, nothing bound.
    void hello() {
        runtime->front_end_lines().connect(clock_ns);
        ASSERT_TRUE(
            runtime->front_end_lines().handle_line(wide("NATIVE_HELLO:1:" + kTokenText), clock_ns));
        lines.clear();
    }

    // The front end announces a capability ("TYPED_COMMIT_20K:", ...); its
    // acknowledgement, if any, is not kept.
    void announce(const std::string& capability) {
        ASSERT_TRUE(runtime->front_end_lines().handle_line(
            wide("NATIVE_CAPS:" + capability + kTokenText), clock_ns));
        lines.clear();
    }

    // Any line from the front end at `now_ns` keeps the connection alive.
    void front_end_alive(std::int64_t now_ns) {
        (void)runtime->front_end_lines().handle_line(u"", now_ns);
    }

    // What the handshake leaves: ready, bound to kContext, input method active.
    void connect_and_bind() {
        hello();
        ASSERT_TRUE(runtime->bind_input_context(kContext));
        lines.clear();
    }

    // Types "nihao": 你好 first, six candidates.
    void compose_nihao() {
        script->compose("nihao", "ni hao", {"你好", "拟好", "你", "尼", "泥", "呢"});
        runtime->refill_candidates();
    }

    // An intent made from the snapshot published now. With nothing composed the maker
    // names the intent with an id of its own.
    Input::HostIntent stamped(std::uint32_t kind, std::int32_t value, std::u16string text = {}) {
        Input::HostIntent intent;
        intent.kind = kind;
        intent.value = value;
        intent.text = std::move(text);
        if (const auto& frame = runtime->controller().input_frame()) {
            intent.stamp = frame_stamp(*frame);
            intent.id = composition_id;
            if (intent.id.is_zero()) intent.id = {0xC0, ++intents};
        }
        return intent;
    }

    // A key of the front end as its "KEY_TXN:" line for kContext, handled at `now_ns`;
    // the status its "KEY_RESULT:" answer carried, -1 when none was sent. The lines
    // sent stay in `lines`.
    int send_key(std::int32_t keysym, std::int32_t state, bool pressed, std::int64_t now_ns,
                 bool repeat = false) {
        const std::string sequence = std::to_string(++key_sequence);
        const std::string line = "KEY_TXN:" + sequence + ":" + kContextText + ":" +
                                 kGenerationText + ":" + std::to_string(keysym) + ":" +
                                 std::to_string(state) + ":" + (pressed ? "1" : "0") + ":" +
                                 (repeat ? "1" : "0");
        const std::size_t first = lines.size();
        EXPECT_TRUE(runtime->front_end_lines().handle_line(wide(line), now_ns)) << line;
        const std::string answer = "KEY_RESULT:" + sequence + ":" + kContextText + ":";
        for (std::size_t i = first; i < lines.size(); ++i) {
            if (lines[i].starts_with(answer) && lines[i].size() > answer.size()) {
                return lines[i][answer.size()] - '0';
            }
        }
        return -1;
    }

    std::vector<std::string> take_lines() {
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

    std::filesystem::path staging_dir;
    int staged_sets = 0;
    std::optional<ZyTest::TestDictionaryDir> dictionaries;  // made by the first build_real
    std::shared_ptr<EngineScript> script;
    // The composition id the last candidate snapshot line named, as the front end
    // reads it (after the prefix, field 5; "idle" when nothing is composed).
    void remember_composition_id(std::u16string_view line) {
        constexpr std::u16string_view kSnapshot = u"CANDIDATE_SNAPSHOT:";
        if (!line.starts_with(kSnapshot)) return;
        std::u16string_view rest = line;
        for (int colon_count = 0; colon_count < 6; ++colon_count) {
            const std::size_t colon = rest.find(u':');
            if (colon == std::u16string_view::npos) return;
            rest.remove_prefix(colon + 1);
        }
        const std::u16string_view id = rest.substr(0, rest.find(u':'));
        composition_id = parse_canonical_hex128(id).value_or(Id128{});
    }

    // The real engine and its abilities, owned by the runtime.
    IInputEngine* session = nullptr;
    Engine::IEngineModes* modes = nullptr;
    Engine::IEngineDictionaries* engine_dictionaries = nullptr;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::vector<std::string> lines;  // sent, narrowed unit by unit (all ASCII)
    bool send_ok = true;
    std::int64_t clock_ns = 1'000'000'000;
    int random_calls = 0;
    int fail_random_call = 0;
    std::uint64_t intents = 0;
    std::uint64_t key_sequence = 0;  // of the last send_key
    Id128 composition_id;            // of the last snapshot sent
    Saves saves;
};

}  // namespace Testing
}  // namespace Tesselink::Linux
