#pragma once

// The speech program's side of the offline recogniser library: finding and
// admitting "libtesselink_asr_offline.so" beside the executable, loading it,
// checking its entry table, one recogniser context per loaded library, and
// recognition sessions that run on threads of their own. The library and its
// context stay loaded while the provider or any session it opened still holds them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace Tesselink::Linux::Asr {

inline constexpr std::string_view kOfflineProviderFileName = "libtesselink_asr_offline.so";
inline constexpr std::string_view kOfflineRecognitionUnavailable =
    "offline recognition is unavailable in this provider build";
inline constexpr std::string_view kOfflineProviderContextUnavailable =
    "offline provider context unavailable";
inline constexpr std::string_view kOfflineSessionAlreadyStarted = "offline session already started";

// What the library reported through its error callback. Kind 0: the build has no
// offline recognition; 1: the model does not serve the language; any other: loading
// the model or recognising failed. `detail` is the library's own.
struct OfflineProviderError {
    std::uint32_t kind = 0;
    std::uint32_t detail = 0;
};

// A session's handlers, any of which may be empty. They are called on the session
// thread or on whichever thread calls feed, finish or cancel, never under a lock of
// ours, so each takes its own. Exceptions they throw are dropped.
struct OfflineSessionHandlers {
    std::function<void()> on_ready;
    // (code, flag, a, b, value); the program keeps only flag and value.
    std::function<void(int, bool, std::uint64_t, std::uint64_t, unsigned long)> on_status;
    std::function<void(std::uint64_t, std::uint64_t)> on_counters;
    // (text, final)
    std::function<void(std::u16string, bool)> on_text;
    std::function<void(OfflineProviderError)> on_error;
};

// The library's path: beside the target of "/proc/self/exe"; empty when that link
// cannot be read or is 4096 bytes or longer.
[[nodiscard]] std::filesystem::path offline_provider_path();

class NativeOfflineSession;

// One loaded library with its recogniser context. Held by std::shared_ptr; any thread.
class NativeOfflineProvider {
public:
    struct Impl;

    // Admits and loads the library and checks its entry table; no context yet. Null on
    // failure with the reason in `error` (when given), which is cleared on success.
    [[nodiscard]] static std::shared_ptr<Impl> load(std::string* error);
    // `load`, then the context; null on failure, `error` as for `load`.
    [[nodiscard]] static std::shared_ptr<NativeOfflineProvider> create(std::string* error);

    explicit NativeOfflineProvider(std::shared_ptr<Impl> impl);

    // A session over the model folder, not yet started. Null, without calling the
    // library, for a path not of 1 to 4096 bytes, a language not of 1 to 64 bytes, a
    // NUL byte in either or an empty predicate; null too when the library refuses.
    [[nodiscard]] std::unique_ptr<NativeOfflineSession> open_session(
        const std::filesystem::path& model, const std::string& language, std::uint32_t option_value,
        bool option_flag, std::function<bool(char16_t)> is_punctuation,
        OfflineSessionHandlers handlers);

    // The program calls both, in this order, just before it drops the provider.
    void release_model();
    void release_memory();

private:
    std::shared_ptr<Impl> impl_;
};

// One run of the recogniser: open → start → feed… → finish or cancel → join → destroy.
// feed, finish and cancel may be called from any thread while the session runs.
// Destroying it cancels, joins and closes the library session; never destroy it on
// its own thread or from inside one of its handlers.
class NativeOfflineSession {
public:
    ~NativeOfflineSession();
    NativeOfflineSession(const NativeOfflineSession&) = delete;
    NativeOfflineSession& operator=(const NativeOfflineSession&) = delete;

    // Starts the session thread; throws std::logic_error "offline session already
    // started" the second time, leaving the first thread running.
    void start();
    // Hands the 16 kHz mono s16le bytes to the library; true when it took them.
    [[nodiscard]] bool feed(const void* pcm, std::size_t byte_count);
    void finish();
    void cancel();
    // Joins the session thread when it is joinable.
    void join();

private:
    friend class NativeOfflineProvider;
    struct Bridges;

    NativeOfflineSession(std::shared_ptr<NativeOfflineProvider::Impl> provider,
                         std::function<bool(char16_t)> is_punctuation,
                         OfflineSessionHandlers handlers);

    std::shared_ptr<NativeOfflineProvider::Impl> provider_;  // keeps library and context
    void* handle_ = nullptr;                                 // the library's session
    std::function<bool(char16_t)> is_punctuation_;
    std::function<void()> on_ready_;
    std::function<void(int, bool, std::uint64_t, std::uint64_t, unsigned long)> on_status_;
    std::function<void(std::uint64_t, std::uint64_t)> on_counters_;
    std::function<void(std::u16string, bool)> on_text_;
    std::function<void(OfflineProviderError)> on_error_;
    std::thread thread_;  // runs the library's `run`
    bool started_ = false;
};

}  // namespace Tesselink::Linux::Asr
