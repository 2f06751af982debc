// The tone recogniser behind the offline provider interface. A session copies its
// configuration in `open`, takes audio from any thread in `feed`, and does all its
// work (reading the model, decoding, reporting) in `run` on the caller's thread.

#include <malloc.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asr_offline/offline_provider_abi.h"
#include "platform/asr_offline/provider_session.h"
#include "platform/asr_offline/tone_decoder.h"
#include "platform/asr_offline/tone_model.h"

namespace Tesselink::AsrOffline {
namespace {

constexpr std::int32_t kStatusFinal = 1;

// Shared by the sessions opened on it. The mutex guards `models`; the folders themselves are const
// and can be read without it.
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
        // Read without the lock, so a slow disk does not hold up sessions whose folder is already
        // cached. A failed read is not remembered, and the next session tries again.
        auto folder = read_tone_folder(path, nullptr);
        if (!folder) return nullptr;
        auto shared = std::make_shared<const ToneFolder>(std::move(*folder));
        const std::lock_guard lock(mutex);
        // Two sessions may have read the same path at once. try_emplace keeps the folder stored
        // first and both get that one; the later copy is dropped.
        return models.try_emplace(path, std::move(shared)).first->second;
    }
};

// The context is borrowed, not owned, and run_session goes through it to find the model, so it
// must not be destroyed before then. The log is held separately by shared pointer.
struct Session : ProviderSession {
    Context* context = nullptr;
};

// The handle must be the pointer open_session released, with its type unchanged. Null stays null,
// which the callers test.
Session* session_of(void* handle) {
    return static_cast<Session*>(handle);
}

void* create_context() {
#ifdef TESSELINK_TONE_VARIANT_NULL_CONTEXT
    return nullptr;
#else
    auto* context = new Context;
    context->log = CallLog::from_environment();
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

// Returns null without a context or when the session refuses its configuration; the unique_ptr
// then frees the session. On success ownership passes to the caller, who gives it back through
// close_session.
void* open_session(void* context_handle, const OfflineSessionConfig* config,
                   const OfflineSessionCallbacks* callbacks) {
    auto* context = static_cast<Context*>(context_handle);
    if (!context) return nullptr;
    context->log->line("open");
    auto session = std::make_unique<Session>();
    session->log = context->log;
    session->context = context;
    if (!session->open(config, callbacks)) return nullptr;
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
    return session ? session->feed(pcm, byte_count) : 0;
}

void finish(void* handle) {
    if (Session* session = session_of(handle)) session->finish();
}

void cancel(void* handle) {
    if (Session* session = session_of(handle)) session->cancel();
}

// Order matters: the test controls come from the model, so it is loaded first, and delay, refusal
// limit and forced error are applied before the session can be reported ready. A model or language
// error ends the run without ready.
void run_session(Session& session) {
    if (!session.begin_run()) return;
    // This local pointer keeps the folder, and the `test` reference into it, alive for the whole
    // run even if release_model empties the cache meanwhile.
    const std::shared_ptr<const ToneFolder> folder = session.context->model(session.model_path);
    if (!folder) {
        session.error(kErrorModel, 0);
        return;
    }
    const ToneTestControls& test = folder->plan.test;
    if (!session.wait_unless_cancelled(test.load_delay_ms)) return;
    session.refuse_after(test.refuse_after_bytes);
    if (test.error_kind) {
        session.error(*test.error_kind, test.error_detail);
        return;
    }
    if (!tone_language_supported(*folder, session.language)) {
        session.error(kErrorLanguage, 0);
        return;
    }
    session.ready();
    // A preload session stops here: the folder is now cached for later sessions and no audio is
    // decoded.
    if (session.preload) return;

    ToneDecoder decoder(folder->plan);
    std::u16string text;
    std::uint64_t tokens = 0;
    std::vector<std::int16_t> batch;
    std::vector<std::size_t> found;
    for (bool last = false; !last;) {
        // A false return ends the run with no final status, counters or text.
        if (!session.next_batch(batch, last)) return;
        found.clear();
        decoder.feed(batch, found);
        // The last batch is decoded before finish, so a token that sounds up to the end of the
        // audio is still counted.
        if (last) decoder.finish(found);
        for (const std::size_t index : found) {
            // A codebook may have fewer than 64 tokens while the decoder can yield any index up to
            // 63. A pair without an entry is skipped and not counted.
            if (index >= folder->tokens.size()) continue;
            text += folder->tokens[index];
            ++tokens;
            // Sends the whole text so far, not just the new token.
            session.text(text, false);
        }
    }
    // The empty test must come first, as back() on an empty string is undefined.
    const bool closed = !text.empty() && session.punctuation(text.back());
    session.status(kStatusFinal, closed, tokens, decoder.samples_seen(), tokens);
    session.counters(decoder.samples_seen(), tokens);
    // The final text goes out after status and counters, and also when nothing was recognised.
    session.text(text, true);
    if (test.run_until_cancelled) session.wait_until_cancelled();
}

void run(void* handle) {
    Session* session = session_of(handle);
    if (!session) return;
    session->log->line("run");
    // Kept as a separate function so that each of its early returns still reaches the "run end"
    // line.
    run_session(*session);
    session->log->line("run end");
}

void release_model(void* handle) {
    auto* context = static_cast<Context*>(handle);
    if (!context) return;
    context->log->line("release_model");
    // Declared before the lock and therefore destroyed after it is released: the folders are freed
    // without holding up other sessions. Those still in use live on with their sessions, and the
    // next request for a path reads it from disk again.
    decltype(context->models) dropped;
    const std::lock_guard lock(context->mutex);
    dropped.swap(context->models);
}

// Asks the C library to return free heap pages to the system. Cached models stay, so call
// release_model first to have their memory included.
void release_memory(void* handle) {
    auto* context = static_cast<Context*>(handle);
    if (!context) return;
    context->log->line("release_memory");
    (void)::malloc_trim(0);
}

// Value-initialised, so a field not set here is zero or null. The variant overrides have to stay
// after the normal assignments to take effect.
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

// Callers receive a pointer to this one table and must not free it.
const OfflineProviderApi kTable = make_table();

const OfflineProviderApi* query(std::uint32_t abi_version, std::uint32_t api_size,
                                std::uint32_t config_size, std::uint32_t callbacks_size,
                                const char* build) {
#ifdef TESSELINK_TONE_VARIANT_NULL_TABLE
    return nullptr;
#endif
    return query_matches(abi_version, api_size, config_size, callbacks_size, build) ? &kTable
                                                                                    : nullptr;
}

}  // namespace
}  // namespace Tesselink::AsrOffline

#ifdef TESSELINK_TONE_VARIANT_NO_SYMBOL
// This variant exports a different name, so a lookup of the v1 symbol finds nothing.
#define TESSELINK_TONE_QUERY tesselink_offline_query_v0
#else
#define TESSELINK_TONE_QUERY tesselink_offline_query_v1
#endif

// C linkage keeps the exported name unmangled, so it can be looked up as plain text.
extern "C" const OfflineProviderApi* TESSELINK_TONE_QUERY(std::uint32_t abi_version,
                                                          std::uint32_t api_size,
                                                          std::uint32_t config_size,
                                                          std::uint32_t callbacks_size,
                                                          const char* build) {
    return Tesselink::AsrOffline::query(abi_version, api_size, config_size, callbacks_size, build);
}
