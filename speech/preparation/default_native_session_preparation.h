#pragma once

// How the speech role obtains a prepared speech session: a fresh capture of every
// preparation source resolved without a target, or a round's snapshot prepared again
// with the voice context its target application's editor reports. The work runs on
// the preparation worker; answers come back on the owner thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/interaction/interaction_request.h"
#include "speech/native_prepared_speech_session.h"
#include "speech/offline_settings.h"
#include "speech/offline_snapshot.h"
#include "speech/preparation/native_preparation_worker.h"

namespace Tesselink::Linux::Asr {

// A prepared session, or none and an error code.
struct NativeSpeechPreparationResult {
    std::optional<NativePreparedSpeechSession> session;
    std::string error;
};

// Error codes of the front; the others come from the capture and the worker.
inline constexpr std::string_view kTargetContextUnavailable = "target-context-unavailable";
inline constexpr std::string_view kTargetContextFailed = "target-context-failed";
inline constexpr std::string_view kPreparationQueueFull = "preparation-queue-full";

// Owner thread only, the thread that builds it.
class DefaultNativeSessionPreparation {
public:
    using Callbacks = NativePreparationMailbox;
    using Callback = std::function<void(NativeSpeechPreparationResult)>;

    // Throws what the worker's constructor throws.
    DefaultNativeSessionPreparation(
        NativePreparationPaths paths,
        std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata, Callbacks callbacks,
        NativePreparationWorker::Ports ports = {});
    // Stops the worker; no callback is called afterwards and every settings probe
    // answers false.
    ~DefaultNativeSessionPreparation();
    DefaultNativeSessionPreparation(const DefaultNativeSessionPreparation&) = delete;
    DefaultNativeSessionPreparation& operator=(const DefaultNativeSessionPreparation&) = delete;

    // A session from a fresh capture, resolved without a target. False, and no call,
    // when `done` is empty or the worker refuses; else one call on the owner thread.
    [[nodiscard]] bool capture(Callback done);

    // The round's session again, with its target's voice context when it has seen a
    // target. `done` is called once: at once when the settings are retired, the
    // exchange is missing or the worker refuses; on the exchange's reply thread when
    // the reply fails; on the owner thread otherwise. Never once the worker has gone,
    // nor when the exchange never answers.
    void prepare(const OfflineSnapshot& round, const OfflineSettings& settings,
                 Tesselink::Asr::InteractionExchange exchange, Callback done);

private:
    std::shared_ptr<NativePreparationWorker> worker;
};

}  // namespace Tesselink::Linux::Asr
