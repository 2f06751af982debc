#pragma once

// The voice context message of a prepared speech session: the reference text as one
// chat-style system message, [{"content": preamble + fragments, "role": "system"}].

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "speech/preparation/voice_context.h"

namespace Tesselink::Linux::Asr {

// The message text of a voice context document (hex-form JSON), or "" when it gives
// no context. Cuts keep whole grapheme clusters.
[[nodiscard]] std::string native_voice_context_json(const nlohmann::json& semantic_context,
                                                    std::int64_t age_ms, bool include_non_voice);

// The message around the references: the preamble, then the compact JSON array of
// {"source", "text"} objects, as the "content" of the one system message. Unpaired
// surrogates are dropped from the texts.
[[nodiscard]] std::string voice_context_message(
    const std::vector<Tesselink::Asr::VoiceReference>& references, std::u16string_view preamble);

// The shapers native_voice_context_json hands to the reference text.
[[nodiscard]] Tesselink::Asr::VoiceContextShapers native_voice_context_shapers();

}  // namespace Tesselink::Linux::Asr
