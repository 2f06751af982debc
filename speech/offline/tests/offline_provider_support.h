#pragma once

// What the offline provider's tests share: tone speech from the shipped model, a
// model folder with test controls, the library's call log and a recorder of a
// session's handlers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asr_offline/tone_model.h"
#include "platform/asr_offline/tone_synth.h"
#include "speech/offline/native_offline_provider.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr::Testing {

inline const std::filesystem::path kToneModelDir = TESSELINK_TONE_MODEL_DIR;

// 16 kHz s16le tone speech of `text`, spelled with the shipped codebook.
inline std::string tone_speech(std::u16string_view text) {
    static const AsrOffline::ToneFolder folder = [] {
        auto read = AsrOffline::read_tone_folder(kToneModelDir, nullptr);
        if (!read) std::abort();
        return *read;
    }();
    const auto indices = AsrOffline::spell_tokens(folder.tokens, text);
    if (!indices) std::abort();
    return AsrOffline::tone_pcm(folder.plan, *indices, AsrOffline::ToneVoice{});
}

// A copy of the shipped model folder whose plan carries `controls` as its test controls.
class ControlledModel {
public:
    explicit ControlledModel(const std::string& controls) {
        using Tesselink::Testing::read_file;
        using Tesselink::Testing::write_file;
        for (const char* name : {"config.json", "tokens.txt"}) {
            write_file(dir_.path() / name, read_file(kToneModelDir / name));
        }
        std::string plan = read_file(kToneModelDir / "tone-model.json");
        plan.insert(plan.rfind('}'), R"(, "test": )" + controls);
        write_file(dir_.path() / "tone-model.json", plan);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

private:
    Tesselink::Testing::TempDir dir_{"tone-model"};
};

// Points the recogniser library's call log at a file of its own while it lives; the
// library reads the variable when a context is created.
class CallLog {
public:
    CallLog() { ::setenv("TESSELINK_ASR_OFFLINE_CALL_LOG", file().c_str(), 1); }
    ~CallLog() { ::unsetenv("TESSELINK_ASR_OFFLINE_CALL_LOG"); }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // Every line so far, "feed N" lines left out unless asked for.
    [[nodiscard]] std::vector<std::string> lines(bool with_feeds = false) const {
        std::vector<std::string> out;
        std::istringstream in(Tesselink::Testing::read_file(file()));
        for (std::string line; std::getline(in, line);) {
            if (with_feeds || line.rfind("feed ", 0) != 0) out.push_back(line);
        }
        return out;
    }
    [[nodiscard]] bool has(const std::string& line) const {
        const auto all = lines(true);
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    [[nodiscard]] std::string file() const { return (dir_.path() / "calls.log").string(); }
    Tesselink::Testing::TempDir dir_{"tone-calls"};
};

// The handlers of one session, recording each call as one event text.
class HandlerRecord {
public:
    OfflineSessionHandlers handlers() {
        OfflineSessionHandlers h;
        h.on_ready = [this] { add("ready"); };
        h.on_status = [this](int code, bool flag, std::uint64_t a, std::uint64_t,
                             unsigned long value) {
            add("status " + std::to_string(code) + " " + (flag ? "1" : "0") + " " +
                std::to_string(a) + " " + std::to_string(value));
        };
        h.on_text = [this](std::u16string text, bool final_text) {
            {
                const std::lock_guard lock(mutex_);
                texts_.push_back(std::move(text));
            }
            add(final_text ? "final" : "partial");
        };
        h.on_error = [this](OfflineProviderError error) {
            add("error " + std::to_string(error.kind) + " " + std::to_string(error.detail));
        };
        return h;
    }
    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Waits until `event` has come; false at the deadline.
    [[nodiscard]] bool wait_for(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, Tesselink::Testing::scaled_deadline(std::chrono::seconds(10)),
            [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    [[nodiscard]] std::vector<std::string> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<std::u16string> texts() {
        const std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::u16string> texts_;
};

// The predicate the composed settings hand in, reduced to what the tests speak.
inline bool test_punctuation(char16_t unit) {
    return unit == u'。' || unit == u'，' || unit == u'？' || unit == u'！';
}

// Feeds in pieces of 20 ms, as the capture does; false when one was refused.
template <class Session>
bool feed_in_pieces(Session& session, const std::string& pcm) {
    for (std::size_t at = 0; at < pcm.size(); at += 640) {
        const std::string piece = pcm.substr(at, 640);
        if (!session.feed(piece.data(), piece.size())) return false;
    }
    return true;
}

}  // namespace Tesselink::Linux::Asr::Testing
