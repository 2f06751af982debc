// Every line the host sends for one scripted session, compared with the recorded
// transcript in golden/scripted_session.lines. The engine is the scripted double, so
// changes of the real engine's candidates never move the transcript; only a change of
// what the runtime says to the front end does.
//
// To record the transcript again after an intended change of the protocol, run the
// test with TESSELINK_RECORD_GOLDEN=1 and review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/fields.h"
#include "common/utf8.h"
#include "host/native_host_runtime.h"
#include "host/tests/scripted_engine.h"

namespace Tesselink::Linux::Testing {
namespace {

constexpr Id128 kGoldenGeneration{0x1234, 0x5678};
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContextText = "00000000000000aa00000000000000bb";
const std::string kGenerationText = "00000000000012340000000000005678";

constexpr std::int32_t kBackSpace = 0xff08;
constexpr std::int32_t kReturn = 0xff0d;
constexpr std::int32_t kPageDown = 0xff56;
constexpr std::int32_t kPageUp = 0xff55;
constexpr std::int32_t kDown = 0xff54;

std::filesystem::path transcript_path() {
    return std::filesystem::path(TESSELINK_HOST_GOLDEN_DIR) / "scripted_session.lines";
}

// The candidates of each raw input the script knows; any other input has none.
const std::map<std::string, std::vector<std::string>>& lexicon() {
    static const std::map<std::string, std::vector<std::string>> words = {
        {"n", {"你", "呢", "那", "年", "能", "内"}},
        {"ni", {"你", "尼", "泥", "呢", "拟", "逆", "腻", "妮", "倪", "霓", "匿", "溺"}},
        {"nih", {"你好", "你会", "逆火"}},
        {"niha", {"你哈", "你好"}},
        {"nihao", {"你好", "拟好", "你号", "倪浩"}},
        {"h", {"和", "好", "会", "或"}},
        {"ha", {"哈", "蛤", "铪"}},
    };
    return words;
}

class HostLineGolden : public ::testing::Test {
protected:
    void SetUp() override {
        script = std::make_shared<EngineScript>();
        script->on_key = [this](std::uint32_t key) { engine_key(key); };
        NativeHostRuntime::Options options;
        options.steady_now = [this] { return clock_ns; };
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            std::fill(bytes, bytes + size, static_cast<unsigned char>(++random_calls));
            return true;
        };
        options.save_input_mode = [](std::uint64_t, InputModeCycleState) { return true; };
        options.save_full_width_symbols = [](std::uint64_t, bool) { return true; };
        options.save_english_punctuation = [](std::uint64_t, bool) { return true; };
        options.save_traditional_output = [](std::uint64_t, bool) { return true; };
        options.request_mode_resources = [](std::uint64_t, std::int32_t) { return true; };
        options.number_selection = true;
        runtime = std::make_unique<NativeHostRuntime>(
            std::make_unique<ScriptedEngine>(script), kGoldenGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                out << "< " << Storage::encode_utf8(line) << '\n';
                if (line.starts_with(u"CANDIDATE_SNAPSHOT:")) last_snapshot = std::u16string(line);
                return true;
            },
            std::move(options));
        runtime->front_end_lines().connect(clock_ns);
    }

    // What the scripted engine does with a key: letters grow the raw input, BackSpace
    // shrinks it, and the candidates follow the lexicon.
    void engine_key(std::uint32_t key) {
        std::string raw = script->raw;
        if (key >= 'a' && key <= 'z') {
            raw += static_cast<char>(key);
        } else if ((key == 8 || key == kBackSpace) && !raw.empty()) {
            raw.pop_back();
        } else {
            return;
        }
        const auto found = lexicon().find(raw);
        script->compose(raw, raw,
                        found == lexicon().end() ? std::vector<std::string>{} : found->second);
    }

    void feed(const std::string& line) {
        out << "> " << line << '\n';
        const bool handled = runtime->front_end_lines().handle_line(
            std::u16string(line.begin(), line.end()), clock_ns);
        out << "= " << (handled ? "handled" : "refused") << '\n';
    }

    void key(std::int32_t keysym, std::int32_t state = 0) {
        for (const bool pressed : {true, false}) {
            feed("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                 kGenerationText + ":" + std::to_string(keysym) + ":" + std::to_string(state) +
                 ":" + (pressed ? "1" : "0") + ":0");
        }
    }

    void type(const std::string& letters) {
        for (const char c : letters) key(c);
    }

    void tick(std::int64_t advance_ns) {
        clock_ns += advance_ns;
        out << "> (tick +" << advance_ns / 1'000'000 << " ms)\n";
        out << "= " << (runtime->front_end_lines().tick(clock_ns) ? "kept" : "dropped") << '\n';
    }

    // "CANDIDATE_INTENT:1:<session>:<context>:<generation>:<revision>:<composition>:" with
    // the stamp of the snapshot published last.
    std::string intent(int kind, int value) {
        const auto fields = split_fields(last_snapshot);
        std::string line = "CANDIDATE_INTENT:1";
        if (fields.size() >= 7) {
            for (std::size_t i = 2; i < 7; ++i) line += ":" + Storage::encode_utf8(fields[i]);
        }
        return line + ":" + std::to_string(kind) + ":" + std::to_string(value);
    }

    // The acknowledgement of the pending commit request, applied and counted.
    std::string commit_ack() {
        return "COMMIT_ACK:" + base64_encode(runtime->pending_commit_line()) + ":1:1";
    }

    std::shared_ptr<EngineScript> script;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::ostringstream out;
    std::u16string last_snapshot;
    std::uint64_t sequence = 0;
    std::int64_t clock_ns = 5'000'000'000;
    int random_calls = 0;
};

TEST_F(HostLineGolden, ScriptedSessionSendsTheRecordedLines) {
    // Hello, capabilities and the input context.
    feed("NATIVE_HELLO:1:" + kToken);
    feed("NATIVE_CAPS:TYPED_COMMIT_20K:" + kToken);
    feed("NATIVE_CAPS:PANEL_KEY_ORDERED_1:" + kToken);
    feed("NATIVE_CAPS:CANDIDATE_MODE_1:" + kToken);
    feed("INPUT_CONTEXT:" + kContextText);
    feed("CAND_ANCHOR2:1:" + kContextText + ":100:200:102:220:1:1:0:0");
    feed("NATIVE_PING");

    // Typing with paging, highlight, BackSpace and a digit selection; the commit
    // request is resent until acknowledged.
    type("ni");
    key(kPageDown);
    key(kPageUp);
    key(kDown);
    key(kBackSpace);
    type("i");
    key('3');
    tick(80'000'000);
    tick(80'000'000);
    feed(commit_ack());

    // A candidate intent pages, the next selects; repeating it is refused.
    type("ni");
    feed(intent(1, 1));
    const std::string select = intent(0, 6);
    feed(select);
    feed(select);
    feed(commit_ack());
    type("nihao");
    key(' ');

    // Mode toggles: the English key, the full-width and punctuation intents.
    feed("RESET_CONTEXT");
    feed("TOGGLE_ENGLISH");
    type("ab");
    feed("TOGGLE_ENGLISH");
    type("n");
    feed(intent(8, 1));
    type("h");
    feed(intent(8, 2));
    key(',');

    // Return commits the raw input; the context reset drops the pending request.
    feed("RESET_CONTEXT:" + kContextText);
    type("nih");
    key(kReturn);
    feed("RESET_CONTEXT");
    type("n");
    feed("IME_ACTIVATED:0");
    feed("IME_ACTIVATED:1");
    type("h");
    feed("RESET_CONTEXT:" + kContextText);
    feed("NATIVE_PING");

    const std::string transcript = out.str();
    if (std::getenv("TESSELINK_RECORD_GOLDEN") != nullptr) {
        std::ofstream(transcript_path(), std::ios::binary) << transcript;
        GTEST_SKIP() << "recorded " << transcript_path();
    }
    std::ifstream file(transcript_path(), std::ios::binary);
    ASSERT_TRUE(file) << transcript_path();
    std::stringstream expected;
    expected << file.rdbuf();

    // Line by line, so a failure names the first step that differs.
    std::istringstream got_lines(transcript);
    std::istringstream want_lines(expected.str());
    std::string got;
    std::string want;
    int number = 0;
    while (true) {
        const bool more_got = static_cast<bool>(std::getline(got_lines, got));
        const bool more_want = static_cast<bool>(std::getline(want_lines, want));
        ++number;
        if (!more_got && !more_want) break;
        ASSERT_EQ(more_got ? got : "(end)", more_want ? want : "(end)") << "line " << number;
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
