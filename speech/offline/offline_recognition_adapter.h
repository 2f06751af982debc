#pragma once

// An open offline provider session presented as the recognition session of a round,
// so that the capture and round code drive offline rounds like online ones.

#include <memory>

#include "speech/offline/native_offline_provider.h"
#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr {

// Owns `session` and forwards every operation to it on the calling thread; submit_audio
// answers kSubmitAccepted or kSubmitRejected. Destroying the result cancels, joins and
// closes the provider session. Empty when `session` is.
[[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_offline_recognition_adapter(
    std::unique_ptr<NativeOfflineSession> session);

}  // namespace Tesselink::Linux::Asr
