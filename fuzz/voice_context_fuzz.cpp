// A fuzzed voice context document through the voice context message: the message is
// empty or at most 4096 bytes of valid JSON, one system message, and the same as
// plain shapers that keep nothing between steps give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/json_values.h"
#include "speech/preparation/native_voice_context.h"
#include "speech/preparation/speech_unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the age and the non-voice switch.
    const std::int64_t age = static_cast<std::int8_t>(data[0]) * 4;
    const bool non_voice = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto document = Tesselink::Asr::JsonValues::parse_object_utf8(text, false);
    if (!document) return 0;
    const std::string message =
        Tesselink::Linux::Asr::native_voice_context_json(*document, age, non_voice);
    // The message's shapers reuse work across shortening steps; the plain ones redo
    // it every time, and both must give the same text.
    const Tesselink::Asr::VoiceContextShapers plain{
        .keep_head = [](std::u16string_view text,
                        std::size_t limit) { return Tesselink::Asr::grapheme_prefix(text, limit); },
        .keep_tail = [](std::u16string_view text,
                        std::size_t limit) { return Tesselink::Asr::grapheme_suffix(text, limit); },
        .format = &Tesselink::Linux::Asr::voice_context_message,
    };
    if (Tesselink::Asr::voice_context_reference_text(*document, age, non_voice, plain) != message) {
        std::abort();
    }
    if (message.empty()) return 0;
    if (message.size() > 4096) std::abort();
    const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != 1) std::abort();
    if (parsed[0].value("role", "") != "system") std::abort();
    return 0;
}
