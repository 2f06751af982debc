// The tone recogniser behind the offline provider interface. A session copies its
// configuration in `open`, takes audio from any thread in `feed`, and does all its
// work (reading the model, decoding, reporting) in `run` on the caller's thread.
// When the environment names a call log (TESSELINK_TONE_CALL_LOG) at context
// creation, every entry appends one line to it, so that tests can see what the
// program called and in which order.

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asr_offline/offline_build_identity.h"
#include "platform/asr_offline/offline_provider_abi.h"
#include "platform/asr_offline/tone_decoder.h"
#include "platform/asr_offline/tone_model.h"

namespace Tesselink::AsrOffline {
namespace {

constexpr const char* kCallLogVariable = "TESSELINK_TONE_CALL_LOG";
constexpr std::uint32_t kMaxPathBytes = 4096;
constexpr std::uint32_t kMaxLanguageBytes = 64;
// Audio waiting to be decoded; a caller that feeds faster than this is refused.
constexpr std::size_t kMaxPendingBytes = 64u << 20;
constexpr std::int32_t kStatusFinal = 1;

class CallLog {
public:
    explicit CallLog(std::string path) : path_(std::move(path)) {}
    void line(const std::string& text) const {
        if (path_.empty()) return;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string whole = text + "\n";
        (void)!::write(fd, whole.data(), whole.size());
        ::close(fd);
    }
    [[nodiscard]] bool enabled() const { return !path_.empty(); }

private:
    std::string path_;
};

struct Context {
    std::shared_ptr<const CallLog> log;
    std::mutex mutex;
    // Folders read so far, by path; sessions keep the ones they use.
    std::map<std::string, std::shared_ptr<const ToneFolder>> models;

    std::shared_ptr<const ToneFolder> model(const std::string& path) {
        {
            const std::lock_guard lock(mutex);
            if (const auto it = models.find(path); it != models.end()) return it->second;
        }
        std::string error;
        auto folder = read_tone_folder(path, &error);
        if (!folder) return nullptr;
        auto shared = std::make_shared<const ToneFolder>(std::move(*folder));
        const std::lock_guard lock(mutex);
        return models.try_emplace(path, std::move(shared)).first->second;
    }
};

struct Session {
    Context* context = nullptr;
    std::shared_ptr<const CallLog> log;
    std::string model_path;
    std::string language;
    bool preload = false;
    OfflineSessionCallbacks callbacks{};

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::vector<std::int16_t> pending;
    bool finished = false;
    bool cancelled = false;
    bool ran = false;
    std::uint64_t accepted_bytes = 0;
    std::optional<std::uint64_t> refuse_after;

    void ready() const {
        if (callbacks.on_ready) callbacks.on_ready(callbacks.user);
    }
    void error(std::uint32_t kind, std::uint32_t detail) const {
        if (callbacks.on_error) callbacks.on_error(callbacks.user, kind, detail);
    }
    void text(const std::u16string& units, bool final_text) const {
        if (!callbacks.on_text) return;
        // No text comes as no pointer at all: the count alone says it.
        const auto* data =
            units.empty() ? nullptr : reinterpret_cast<const std::uint16_t*>(units.data());
        callbacks.on_text(callbacks.user, data, static_cast<std::uint32_t>(units.size()),
                          final_text ? 1 : 0);
    }
    bool punctuation(char16_t unit) const {
        return callbacks.is_punctuation && callbacks.is_punctuation(callbacks.user, unit) != 0;
    }
};

Session* session_of(void* handle) {
    return static_cast<Session*>(handle);
}

bool text_field(const char* bytes, std::uint32_t length, std::uint32_t most, std::string& out) {
    if (!bytes || length == 0 || length > most) return false;
    if (bytes[length] != '\0' || std::memchr(bytes, '\0', length) != nullptr) return false;
    out.assign(bytes, length);
    return true;
}

void* create_context() {
#ifdef TESSELINK_TONE_VARIANT_NULL_CONTEXT
    return nullptr;
#else
    auto* context = new Context;
    const char* log_path = std::getenv(kCallLogVariable);
    context->log = std::make_shared<const CallLog>(log_path ? log_path : "");
    context->log->line("create_context");
    return context;
#endif
}

void destroy_context(void* handle) {
    auto* context = static_cast<Context*>(handle);
    if (!context) return;
    context->log->line("destroy_context");
    delete context;
}

void* open_session(void* context_handle, const OfflineSessionConfig* config,
                   const OfflineSessionCallbacks* callbacks) {
    auto* context = static_cast<Context*>(context_handle);
    if (!context) return nullptr;
    context->log->line("open");
    if (!config || !callbacks || config->struct_size != kConfigSize ||
        callbacks->struct_size != kCallbacksSize || config->option_flag > 1) {
        return nullptr;
    }
    auto session = std::make_unique<Session>();
    if (!text_field(config->model_path, config->model_path_length, kMaxPathBytes,
                    session->model_path) ||
        !text_field(config->language, config->language_length, kMaxLanguageBytes,
                    session->language)) {
        return nullptr;
    }
    // A folder that is not there never becomes a session; reading it waits for run.
    struct stat status {};
    if (::stat(session->model_path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return nullptr;
    }
    session->context = context;
    session->log = context->log;
    session->preload = config->option_flag == 1;
    session->callbacks = *callbacks;
    return session.release();
}

void close_session(void* handle) {
    Session* session = session_of(handle);
    if (!session) return;
    session->log->line("close");
    delete session;
}

int feed(void* handle, const void* pcm, std::size_t byte_count) {
    Session* session = session_of(handle);
    if (!session) return 0;
    if (session->log->enabled()) session->log->line("feed " + std::to_string(byte_count));
    if (byte_count % 2 != 0 || (byte_count > 0 && !pcm)) return 0;
    const auto* bytes = static_cast<const unsigned char*>(pcm);
    const std::lock_guard lock(session->mutex);
    if (session->finished || session->cancelled) return 0;
    if (session->refuse_after && session->accepted_bytes + byte_count > *session->refuse_after) {
        return 0;
    }
    if (session->pending.size() * 2 + byte_count > kMaxPendingBytes) return 0;
    for (std::size_t i = 0; i < byte_count; i += 2) {
        session->pending.push_back(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8))));
    }
    session->accepted_bytes += byte_count;
    session->changed.notify_all();
    return 1;
}

void finish(void* handle) {
    Session* session = session_of(handle);
    if (!session) return;
    session->log->line("finish");
    const std::lock_guard lock(session->mutex);
    session->finished = true;
    session->changed.notify_all();
}

void cancel(void* handle) {
    Session* session = session_of(handle);
    if (!session) return;
    session->log->line("cancel");
    const std::lock_guard lock(session->mutex);
    session->cancelled = true;
    session->changed.notify_all();
}

void run_session(Session* session) {
    {
        const std::lock_guard lock(session->mutex);
        if (session->ran) return;
        session->ran = true;
    }
    const std::shared_ptr<const ToneFolder> folder = session->context->model(session->model_path);
    if (!folder) {
        session->error(kErrorModel, 0);
        return;
    }
    const ToneTestControls& test = folder->plan.test;
    {
        std::unique_lock lock(session->mutex);
        if (session->changed.wait_for(lock, std::chrono::milliseconds(test.load_delay_ms),
                                      [&] { return session->cancelled; })) {
            return;
        }
        session->refuse_after = test.refuse_after_bytes;
    }
    if (test.error_kind) {
        session->error(*test.error_kind, test.error_detail);
        return;
    }
    if (!tone_language_supported(*folder, session->language)) {
        session->error(kErrorLanguage, 0);
        return;
    }
    session->ready();
    if (session->preload) return;

    ToneDecoder decoder(folder->plan);
    std::u16string text;
    std::uint64_t tokens = 0;
    std::vector<std::int16_t> batch;
    std::vector<std::size_t> found;
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(session->mutex);
            session->changed.wait(lock, [&] {
                return session->cancelled || session->finished || !session->pending.empty();
            });
            if (session->cancelled) return;
            batch.swap(session->pending);
            last = session->finished;
        }
        found.clear();
        decoder.feed(batch, found);
        batch.clear();
        if (last) decoder.finish(found);
        for (const std::size_t index : found) {
            if (index >= folder->tokens.size()) continue;
            text += folder->tokens[index];
            ++tokens;
            session->text(text, false);
        }
        if (last) break;
    }
    const bool closed = !text.empty() && session->punctuation(text.back());
    const auto callbacks = session->callbacks;
    if (callbacks.on_status) {
        callbacks.on_status(callbacks.user, kStatusFinal, closed ? 1 : 0, tokens,
                            decoder.samples_seen(), tokens);
    }
    if (callbacks.on_counters)
        callbacks.on_counters(callbacks.user, decoder.samples_seen(), tokens);
    session->text(text, true);
    if (test.run_until_cancelled) {
        std::unique_lock lock(session->mutex);
        session->changed.wait(lock, [&] { return session->cancelled; });
    }
}

void run(void* handle) {
    Session* session = session_of(handle);
    if (!session) return;
    session->log->line("run");
    run_session(session);
    session->log->line("run end");
}

void release_model(void* handle) {
    auto* context = static_cast<Context*>(handle);
    if (!context) return;
    context->log->line("release_model");
    decltype(context->models) dropped;
    const std::lock_guard lock(context->mutex);
    dropped.swap(context->models);
}

void release_memory(void* handle) {
    auto* context = static_cast<Context*>(handle);
    if (!context) return;
    context->log->line("release_memory");
    (void)::malloc_trim(0);
}

OfflineProviderApi make_table() {
    OfflineProviderApi table{};
    table.struct_size = kApiSize;
    table.version = kAbiVersion;
    table.capabilities = 1;
    table.create_context = create_context;
    table.destroy_context = destroy_context;
    table.open = open_session;
    table.close = close_session;
    table.feed = feed;
    table.finish = finish;
    table.cancel = cancel;
    table.run = run;
    table.release_model = release_model;
    table.release_memory = release_memory;
    // Broken builds the loader's tests must refuse or report.
#if defined(TESSELINK_TONE_VARIANT_SIZE_95)
    table.struct_size = 95;
#elif defined(TESSELINK_TONE_VARIANT_VERSION_2)
    table.version = 2;
#elif defined(TESSELINK_TONE_VARIANT_NULL_ENTRY)
    table.release_memory = nullptr;
#elif defined(TESSELINK_TONE_VARIANT_NO_CAPABILITIES)
    table.capabilities = 0;
#endif
    return table;
}

const OfflineProviderApi kTable = make_table();

const OfflineProviderApi* query(std::uint32_t abi_version, std::uint32_t api_size,
                                std::uint32_t config_size, std::uint32_t callbacks_size,
                                const char* build) {
#ifdef TESSELINK_TONE_VARIANT_NULL_TABLE
    return nullptr;
#endif
    if (abi_version != kAbiVersion || api_size != kApiSize || config_size != kConfigSize ||
        callbacks_size != kCallbacksSize || !build) {
        return nullptr;
    }
    if (std::strncmp(build, kBuildIdentity, sizeof kBuildIdentity) != 0) return nullptr;
    return &kTable;
}

}  // namespace
}  // namespace Tesselink::AsrOffline

#ifdef TESSELINK_TONE_VARIANT_NO_SYMBOL
#define TESSELINK_TONE_QUERY tesselink_offline_query_v0
#else
#define TESSELINK_TONE_QUERY tesselink_offline_query_v1
#endif

extern "C" const OfflineProviderApi* TESSELINK_TONE_QUERY(std::uint32_t abi_version,
                                                          std::uint32_t api_size,
                                                          std::uint32_t config_size,
                                                          std::uint32_t callbacks_size,
                                                          const char* build) {
    return Tesselink::AsrOffline::query(abi_version, api_size, config_size, callbacks_size, build);
}
