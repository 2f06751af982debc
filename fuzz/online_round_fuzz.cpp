// Scripted service messages (texts, rewrites, polished texts, session ends, error
// codes, foreign sessions, invalid bytes, sizes at the budget's edges) and socket
// events fed to a running online round, with finish and cancel at chosen points.
// Whatever comes, the round ends, reports at most one outcome (exactly one unless
// cancelled), and tells a pending rewrite true and then false at most once each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/online/online_session.h"
#include "speech/tests/support/online_round_owner.h"
#include "speech/tests/support/scripted_web_socket.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Tesselink::Linux::Asr;
using Testing::RoundRecorder;
using Testing::ScriptedWebSocketLine;
using Testing::ServiceMessage;

// Reads the fuzzer's bytes one at a time; zeros once they run out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    [[nodiscard]] bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(std::size_t count) {
        std::string out;
        while (count-- > 0 && more()) out.push_back(static_cast<char>(byte()));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const std::filesystem::path& key_file() {
    static const Tesselink::Testing::TempDir directory("tl-online-round-fuzz");
    static const std::filesystem::path path = [] {
        const std::filesystem::path file = directory.path() / kOnlinePublicKeyFile;
        Tesselink::Testing::write_file(file, Testing::service_public_key_pem());
        return file;
    }();
    return path;
}

const char* const kTexts[] = {"", " ", "你好", "\u3000", "\uFEFFa", "世界和平", "x"};
const char* const kStages[] = {"websocket_read",  "websocket_connect_timeout",
                               "websocket_write", "response_budget",
                               "handshake",       "websocket_close"};
const int kCloseCodes[] = {1000, 1001, 1002, 1011, 1014, 0};

std::string message_from(Input& in, std::uint8_t kind) {
    ServiceMessage message;
    message.session_id = in.byte() % 5 == 0 ? "s2" : "s1";
    message.session_end = in.byte() % 3 == 0;
    message.index = in.byte() % 6;
    message.segment_end = in.byte() % 2 == 0;
    const char* text = kTexts[in.byte() % std::size(kTexts)];
    switch (kind) {
        case 0:
            message.result_type = "text";
            message.content = text;
            break;
        case 1:
            message.result_type = "rewrite";
            message.content = text;
            message.rewrite_content = kTexts[in.byte() % std::size(kTexts)];
            break;
        case 2:
            message.result_type = "rewrite";
            message.polished = text;
            break;
        case 3:
            message.session_end = true;
            break;
        default:
            message.err_code = in.byte() % 3;
            break;
    }
    return Testing::service_message(message);
}

}  // namespace

// The service key pair is generated once, before the first input, so its cost
// is not charged to an input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)key_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    RoundRecorder recorder;
    ScriptedWebSocketLine line({.open_on_open = in.byte() % 8 != 0, .ack_writes = true});
    OnlineSessionInputs inputs;
    inputs.prepared = Testing::prepared_session(in.byte() % 2 == 0);
    inputs.key_path = key_file();
    inputs.events = recorder.events();
    inputs.socket_factory = line.factory();
    inputs.finish_timeout_ms = 200;
    auto round = make_online_session(std::move(inputs));
    round->start();
    // A real socket reports nothing before it is opened.
    if (!line.wait_for([](const ScriptedWebSocketLine::View& view) {
            return view.url.has_value() || view.destroyed;
        }))
        std::abort();

    bool cancelled = false;
    const std::string pcm(4096, '\x11');
    for (int steps = 0; in.more() && steps < 64; ++steps) {
        const std::uint8_t op = in.byte() % 12;
        if (op <= 4) {
            line.message(message_from(in, op));
        } else if (op == 5) {
            line.message(in.bytes(in.byte() % 16));
        } else if (op == 6) {
            // Near the budget's edge of 131072 bytes.
            const std::size_t target = 131070 + in.byte() % 5;
            const std::string head = R"({"err_code":0,"x":")";
            line.message(head + std::string(target - head.size() - 2, 'y') + "\"}");
        } else if (op == 7) {
            (void)round->submit_audio(pcm.data(), (in.byte() % 4) * 1024);
        } else if (op == 8) {
            round->finish();
        } else if (op == 9) {
            round->cancel();
            cancelled = true;
        } else if (op == 10) {
            line.fail(kStages[in.byte() % std::size(kStages)]);
        } else {
            line.close(kCloseCodes[in.byte() % std::size(kCloseCodes)]);
        }
    }
    // A way out for every script: the end of audio, a session end and the close.
    round->finish();
    line.open();
    line.message(Testing::session_end_message());
    line.close(1000);
    if (!cancelled && !recorder.wait_for_end(std::chrono::seconds(30))) std::abort();
    round->join();

    int outcomes = 0;
    int shown = 0;
    int hidden = 0;
    bool ended = false;
    for (const std::string& entry : recorder.lines()) {
        if (ended) std::abort();  // nothing after the outcome
        if (entry == "rewrite:1") {
            if (++shown > 1 || hidden > 0) std::abort();
        } else if (entry == "rewrite:0") {
            if (++hidden > 1 || shown == 0) std::abort();
        }
        if (RoundRecorder::is_end(entry)) {
            ++outcomes;
            ended = true;
        }
    }
    if (outcomes > 1 || (!cancelled && outcomes != 1)) std::abort();
    return 0;
}
