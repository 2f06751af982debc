#pragma once

// What every recogniser behind the provider interface shares: the optional call
// log, and one session's copied configuration with the audio queue that `feed`,
// `finish` and `cancel` fill from any thread while `run` drains it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/asr_offline/offline_provider_abi.h"

namespace Tesselink::AsrOffline {

// When the environment names a file (TESSELINK_ASR_OFFLINE_CALL_LOG) at context creation,
// every entry appends one line to it, so that tests see what was called in which order.
class CallLog {
public:
    static std::shared_ptr<const CallLog> from_environment();
    explicit CallLog(std::string path) : path_(std::move(path)) {}
    void line(const std::string& text) const;
    [[nodiscard]] bool enabled() const { return !path_.empty(); }

private:
    std::string path_;
};

// Whether a query asks for exactly this interface and build.
[[nodiscard]] bool query_matches(std::uint32_t abi_version, std::uint32_t api_size,
                                 std::uint32_t config_size, std::uint32_t callbacks_size,
                                 const char* build);

class ProviderSession {
public:
    // Copies what `open` was given; false for a record of the wrong size, a text not
    // NUL-terminated at its length or holding a NUL, an option flag above 1, or a
    // model path that names no folder.
    [[nodiscard]] bool open(const OfflineSessionConfig* config,
                            const OfflineSessionCallbacks* callbacks);

    // The entries as the interface describes them; finish and cancel are idempotent.
    [[nodiscard]] int feed(const void* pcm, std::size_t byte_count);
    void finish();
    void cancel();

    // For `run`. True the first time only: a second run does nothing.
    [[nodiscard]] bool begin_run();
    // Waits up to `ms` unless cancelled first; false when cancelled.
    [[nodiscard]] bool wait_unless_cancelled(std::uint32_t ms);
    void wait_until_cancelled();
    // Whether cancel has come; a recogniser asks between pieces of a long batch.
    [[nodiscard]] bool cancelled();
    // Refuses feeds past this many bytes in all from now on.
    void refuse_after(std::optional<std::uint64_t> bytes);
    // The audio fed since the last call, waiting for some; false when cancelled. `last`
    // is set once audio has ended and this batch holds the rest of it.
    [[nodiscard]] bool next_batch(std::vector<std::int16_t>& batch, bool& last);

    void ready() const;
    void error(std::uint32_t kind, std::uint32_t detail) const;
    void status(std::int32_t code, bool flag, std::uint64_t a, std::uint64_t b,
                std::uint64_t value) const;
    void counters(std::uint64_t first, std::uint64_t second) const;
    void text(const std::u16string& units, bool final_text) const;
    [[nodiscard]] bool punctuation(char16_t unit) const;

    std::shared_ptr<const CallLog> log;
    std::string model_path;
    std::string language;
    bool preload = false;

private:
    OfflineSessionCallbacks callbacks_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::vector<std::int16_t> pending_;
    bool finished_ = false;
    bool cancelled_ = false;
    bool ran_ = false;
    std::uint64_t accepted_bytes_ = 0;
    std::optional<std::uint64_t> refuse_after_;
};

}  // namespace Tesselink::AsrOffline
