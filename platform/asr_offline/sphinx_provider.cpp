// US-English recognition behind the offline provider interface, over Debian's
// pocketsphinx with its en-us model. The model folder holds the acoustic model in
// "en-us/", the pronunciation dictionary "cmudict-en-us.dict", the language model
// "en-us.lm.bin" and, when present, "grammar.jsgf", which then replaces the language
// model: within a small grammar the recogniser is reliable, without one it is not.

#include <pocketsphinx.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asr_offline/offline_provider_abi.h"
#include "platform/asr_offline/provider_session.h"

namespace Tesselink::AsrOffline {
namespace {

// The decoder takes a batch in pieces of 0.1 s at 16 kHz, so that a cancel waits for
// one piece, not for the whole batch: 10 s of audio decode for seconds.
constexpr std::size_t kPieceSamples = 1600;

struct Context {
    std::shared_ptr<const CallLog> log;
};

Context* context_of(void* handle) {
    return static_cast<Context*>(handle);
}
ProviderSession* session_of(void* handle) {
    return static_cast<ProviderSession*>(handle);
}

bool english(std::string_view tag) {
    return tag.substr(0, tag.find('-')) == "en";
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::u16string widen(const char* text) {
    std::u16string out;
    for (; text && *text; ++text) {
        if (static_cast<unsigned char>(*text) < 0x80) out.push_back(static_cast<char16_t>(*text));
    }
    return out;
}

// The decoder over the folder; null when the model cannot be read.
ps_decoder_t* decoder_for(const std::string& folder) {
    const std::string hmm = folder + "/en-us";
    const std::string dict = folder + "/cmudict-en-us.dict";
    const std::string grammar = folder + "/grammar.jsgf";
    const std::string lm = folder + "/en-us.lm.bin";
    const bool with_grammar = exists(grammar);
    if (!exists(hmm + "/mdef") || !exists(dict) || (!with_grammar && !exists(lm))) return nullptr;
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(),
                    with_grammar ? "-jsgf" : "-lm", with_grammar ? grammar.c_str() : lm.c_str(),
                    "-logfn", "/dev/null", static_cast<const char*>(nullptr));
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    return decoder;
}

void* create_context() {
    auto* context = new Context;
    context->log = CallLog::from_environment();
    context->log->line("create_context");
    return context;
}

void destroy_context(void* handle) {
    Context* context = context_of(handle);
    if (!context) return;
    context->log->line("destroy_context");
    delete context;
}

void* open_session(void* handle, const OfflineSessionConfig* config,
                   const OfflineSessionCallbacks* callbacks) {
    Context* context = context_of(handle);
    if (!context) return nullptr;
    context->log->line("open");
    auto session = std::make_unique<ProviderSession>();
    session->log = context->log;
    if (!session->open(config, callbacks)) return nullptr;
    return session.release();
}

void close_session(void* handle) {
    ProviderSession* session = session_of(handle);
    if (!session) return;
    session->log->line("close");
    delete session;
}

int feed(void* handle, const void* pcm, std::size_t byte_count) {
    ProviderSession* session = session_of(handle);
    return session ? session->feed(pcm, byte_count) : 0;
}

void finish(void* handle) {
    if (ProviderSession* session = session_of(handle)) session->finish();
}

void cancel(void* handle) {
    if (ProviderSession* session = session_of(handle)) session->cancel();
}

void run_session(ProviderSession& session) {
    if (!session.begin_run()) return;
    if (!english(session.language)) {
        session.error(kErrorLanguage, 0);
        return;
    }
    ps_decoder_t* decoder = decoder_for(session.model_path);
    if (!decoder) {
        session.error(kErrorModel, 0);
        return;
    }
    session.ready();
    if (session.preload || ps_start_utt(decoder) < 0) {
        ps_free(decoder);
        return;
    }
    std::u16string text;
    std::vector<std::int16_t> batch;
    for (bool last = false; !last;) {
        if (!session.next_batch(batch, last)) {
            ps_free(decoder);
            return;
        }
        for (std::size_t at = 0; at < batch.size(); at += kPieceSamples) {
            if (session.cancelled()) {
                ps_free(decoder);
                return;
            }
            ps_process_raw(decoder, batch.data() + at, std::min(kPieceSamples, batch.size() - at),
                           FALSE, FALSE);
            // The text so far after each piece, so a long batch shows as it goes; the
            // last batch ends in the final text instead.
            std::int32_t score = 0;
            std::u16string now = widen(ps_get_hyp(decoder, &score));
            if (now != text && !last) {
                text = std::move(now);
                session.text(text, false);
            }
        }
    }
    ps_end_utt(decoder);
    std::int32_t score = 0;
    text = widen(ps_get_hyp(decoder, &score));
    ps_free(decoder);
    session.text(text, true);
}

void run(void* handle) {
    ProviderSession* session = session_of(handle);
    if (!session) return;
    session->log->line("run");
    run_session(*session);
    session->log->line("run end");
}

// Each run reads its own decoder, so there is nothing held to release.
void release_model(void* handle) {
    if (Context* context = context_of(handle)) context->log->line("release_model");
}

void release_memory(void* handle) {
    if (Context* context = context_of(handle)) context->log->line("release_memory");
}

constexpr OfflineProviderApi kTable{
    kApiSize,      kAbiVersion,    1,    0,      create_context, destroy_context,
    open_session,  close_session,  feed, finish, cancel,         run,
    release_model, release_memory,
};

}  // namespace
}  // namespace Tesselink::AsrOffline

extern "C" const OfflineProviderApi* tesselink_offline_query_v1(std::uint32_t abi_version,
                                                                std::uint32_t api_size,
                                                                std::uint32_t config_size,
                                                                std::uint32_t callbacks_size,
                                                                const char* build) {
    using namespace Tesselink::AsrOffline;
    return query_matches(abi_version, api_size, config_size, callbacks_size, build) ? &kTable
                                                                                    : nullptr;
}
