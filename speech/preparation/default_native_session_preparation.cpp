/*
 * Takes a request for a prepared speech session from the owner thread through the preparation
 * worker to a callback. A capture starts from a fresh snapshot, a prepare from the one held by the
 * round's settings; both end in resolve, which queues the job and has compose turn its outcome
 * into a session. The pending callbacks and the settings probes hold the worker weakly, so they do
 * nothing or answer false once it is gone. Whether the snapshot is still current is checked again
 * after each wait for a capture or an exchange.
 */
#include "speech/preparation/default_native_session_preparation.h"

#include <utility>

#include "common/utf8.h"

namespace Tesselink::Linux::Asr {
namespace {

using Callback = DefaultNativeSessionPreparation::Callback;
using Snapshot = std::shared_ptr<const NativePreparationSnapshot>;

// Calls back at once on the current thread, with an error and no session.
void fail(const Callback& done, std::string_view code) {
    NativeSpeechPreparationResult result;
    result.error = code;
    done(std::move(result));
}

// Leaves the target and its voice context unset; the request time is taken from the worker's own
// steady clock.
NativePreparationContext untargeted(const NativePreparationWorker& worker) {
    NativePreparationContext context;
    context.requested_at = worker.steady_now();
    return context;
}

NativePreparedSpeechSession compose(NativeResolvedPreparation resolved,
                                    const std::shared_ptr<NativePreparationWorker>& worker) {
    NativePreparedSpeechSession session;
    session.snapshot = std::move(resolved.snapshot);
    session.target_app_id = std::move(resolved.target_app_id);
    session.vendor_tag = std::move(resolved.vendor_tag);
    session.dialect = std::move(resolved.dialect);
    session.skills = std::move(resolved.skills);
    session.skills_app_name = std::move(resolved.skills_app_name);
    session.hotwords = std::move(resolved.hotwords);
    session.voice_context = std::move(resolved.voice_context);
    session.request_cloud_hotwords = resolved.request_cloud_hotwords;

    OfflineSettings& settings = session.settings;
    const Snapshot& snapshot = session.snapshot;
    // Without a snapshot the settings keep their defaults and get no validity probes.
    if (!snapshot) return session;
    const NativeSpeechPreferences& preferences = snapshot->preferences;
    settings.model_directory = snapshot->model_folder;
    // The preference replaces the default even when it is empty.
    settings.language = Storage::encode_utf8(preferences.language);
    settings.microphone_id = Storage::encode_utf8(preferences.microphone_id);
    settings.punctuation_mode = preferences.punctuation_mode;
    settings.delivery_mode = preferences.delivery_mode;
    settings.offline_fallback = preferences.recognition_mode == 0;
    settings.snapshot_generation = snapshot->generation;
    // The snapshot travels beside its generation number, and prepare later refuses settings in
    // which the two disagree.
    settings.snapshot = snapshot;
    // Settings can outlive the worker. A strong reference in the probes would keep it alive for as
    // long as some copy of the settings exists.
    const std::weak_ptr<NativePreparationWorker> weak = worker;
    settings.is_valid = [weak, snapshot] {
        const auto live = weak.lock();
        return live && live->is_current(snapshot);
    };
    // The two probes ask different questions: this one asks the worker only about the account,
    // while is_valid above asks whether the snapshot itself is current.
    settings.is_current = [weak, snapshot] {
        const auto live = weak.lock();
        return live && live->is_account_current(snapshot);
    };
    return session;
}

// Queues the resolve job and passes its outcome to `done`: a composed session or the worker's
// error. If the worker refuses the job, `done` gets kPreparationQueueFull before this returns.
void resolve(const std::shared_ptr<NativePreparationWorker>& worker, Snapshot snapshot,
             NativePreparationContext context, Callback done) {
    // Shared so that both the queued job and the refusal below can answer.
    auto held = std::make_shared<Callback>(std::move(done));
    const bool queued =
        worker->submit_resolve(std::move(snapshot), std::move(context),
                               [weak = std::weak_ptr<NativePreparationWorker>(worker),
                                held](NativeResolvedPreparationResult result) {
                                   const auto live = weak.lock();
                                   if (!live) return;
                                   NativeSpeechPreparationResult answer;
                                   if (result.resolved)
                                       answer.session = compose(std::move(*result.resolved), live);
                                   else
                                       answer.error = std::move(result.error);
                                   (*held)(std::move(answer));
                               });
    if (!queued) fail(*held, kPreparationQueueFull);
}

}  // namespace

DefaultNativeSessionPreparation::DefaultNativeSessionPreparation(
    NativePreparationPaths paths,
    std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata, Callbacks callbacks,
    NativePreparationWorker::Ports ports)
    : worker(std::make_shared<NativePreparationWorker>(std::move(paths), std::move(metadata),
                                                       std::move(callbacks), std::move(ports))) {}

DefaultNativeSessionPreparation::~DefaultNativeSessionPreparation() = default;

bool DefaultNativeSessionPreparation::capture(Callback done) {
    if (!done) return false;
    // The job refers to its worker weakly, so a capture still under way does not prolong the
    // worker's life after the front is destroyed.
    return worker->submit_capture([weak = std::weak_ptr<NativePreparationWorker>(worker),
                                   done = std::move(done)](NativePreparationCapture captured) {
        const auto live = weak.lock();
        if (!live) return;
        // The sources may have changed between the capture and this callback, so a snapshot is
        // resolved only if it is still current.
        if (captured.snapshot && live->is_current(captured.snapshot)) {
            resolve(live, std::move(captured.snapshot), untargeted(*live), std::move(done));
            return;
        }
        // An empty error means the capture itself reported no failure, as when its snapshot has
        // since gone out of date; that is answered as retired sources.
        fail(done, captured.error.empty() ? kSourcesRetired : std::string_view(captured.error));
    });
}

void DefaultNativeSessionPreparation::prepare(const OfflineSnapshot& round,
                                              const OfflineSettings& settings,
                                              Tesselink::Asr::InteractionExchange exchange,
                                              Callback done) {
    if (!done) return;
    Snapshot snapshot = settings.snapshot;
    // The null test must come first, since the next one reads through the pointer. Settings marked
    // generation 7 that hold a snapshot of generation 8 are refused.
    if (!snapshot || snapshot->generation != settings.snapshot_generation ||
        !worker->is_current(snapshot)) {
        fail(done, kSourcesRetired);
        return;
    }
    // A round without a target needs no exchange, so a missing one is an error only further down.
    if (!round.had_target) {
        resolve(worker, std::move(snapshot), untargeted(*worker), std::move(done));
        return;
    }
    if (!exchange) {
        fail(done, kTargetContextUnavailable);
        return;
    }
    Tesselink::Asr::InteractionRequest request;
    request.kind = Tesselink::Asr::InteractionRequestKind::voice_context;
    request.session = round.session_id;
    request.include_non_voice = snapshot->preferences.non_voice_context_enabled;
    // The context's age counts from the request, not from its reply.
    const auto requested_at = worker->steady_now();
    // `round` is a reference that may be gone when the reply arrives, so the target's id and name
    // are copied into the callback.
    exchange(request,
             [weak = std::weak_ptr<NativePreparationWorker>(worker), snapshot = std::move(snapshot),
              target_id = round.target_app_id, target_name = round.target_app_name, requested_at,
              done = std::move(done)](const Tesselink::Asr::InteractionResult& reply) {
                 const auto live = weak.lock();
                 if (!live) return;
                 // Tested before the snapshot, so a failed reply is reported as such even if the
                 // sources were retired meanwhile.
                 if (!reply.ok) {
                     fail(done, kTargetContextFailed);
                     return;
                 }
                 // The editor may take a while to answer, and the snapshot that was current at the
                 // request may have been replaced by then.
                 if (!live->is_current(snapshot)) {
                     fail(done, kSourcesRetired);
                     return;
                 }
                 NativePreparationContext context;
                 context.target_app_id = target_id;
                 context.target_app_name = target_name;
                 context.semantic_context = reply.scene;
                 context.requested_at = requested_at;
                 resolve(live, snapshot, std::move(context), done);
             });
}

}  // namespace Tesselink::Linux::Asr
