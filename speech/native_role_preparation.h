#pragma once

// The speech role's session preparation: the preparation front with its worker,
// reached through the role's preparation interface.

#include <memory>

#include "speech/speech_seams.h"

namespace Tesselink::Linux::Asr {

// Owner thread. Throws what the front's constructor throws (no metadata, no post).
[[nodiscard]] std::shared_ptr<IRolePreparation> make_native_role_preparation(
    const NativeSpeechPaths& paths,
    std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata,
    PreparationCallbacks callbacks);

}  // namespace Tesselink::Linux::Asr
