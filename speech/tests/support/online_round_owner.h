#pragma once

// The owner side of an online round in the tests: its seven events as lines, a
// service key pair with the public half in a key file, and result messages as the
// recognition service writes them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/native_prepared_speech_session.h"
#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr::Testing {

// Every owner call of one round as a line, in order: "ready", "text:<text>:<stable>:<final>",
// "failed:<message>", "unavailable:<message>", "rewrite:<0|1>", "final:<text>:<latency|->".
class RoundRecorder {
public:
    struct Which {
        bool unavailable = true;
        bool rewrite = true;
        bool final_text = true;
    };
    [[nodiscard]] NativeRecognitionEvents events(Which which);
    [[nodiscard]] NativeRecognitionEvents events() { return events(Which{}); }

    // Runs on the worker inside `ready` before the line is logged; a test can hold
    // the worker there.
    std::function<void()> on_ready;
    // The same inside each text update.
    std::function<void()> on_text;

    [[nodiscard]] std::vector<std::string> lines() const;
    // The latency of the final line, when there is one with a latency.
    [[nodiscard]] std::optional<std::int64_t> latency() const;
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool wait_for_line(const std::string& line,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits for the round's last report: failed, unavailable, final, or a final text.
    bool wait_for_end(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    [[nodiscard]] static bool is_end(const std::string& line);

private:
    void add(std::string line);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::optional<std::int64_t> latency_;
};

// An RSA key pair made once per process (slow under the sanitizers).
[[nodiscard]] const std::string& service_public_key_pem();
[[nodiscard]] const std::string& service_private_key_pem();

// A prepared session with a complete captured preparation; with skills when
// `rewrite` (the request then asks for rewriting).
[[nodiscard]] NativePreparedSpeechSession prepared_session(bool rewrite = false);

// Result messages of the service.
struct ServiceMessage {
    std::string session_id = "s1";
    bool session_end = false;
    std::string result_type;  // empty: no "result_type" and no "result"
    int index = 0;
    bool segment_end = false;
    std::optional<std::string> content;
    std::optional<std::string> rewrite_content;
    std::optional<std::string> polished;
    int err_code = 0;
};
[[nodiscard]] std::string service_message(const ServiceMessage& message);
[[nodiscard]] std::string text_segment(int index, const std::string& text, bool end,
                                       const std::string& session_id = "s1");
[[nodiscard]] std::string session_end_message(const std::string& session_id = "s1");

}  // namespace Tesselink::Linux::Asr::Testing
