#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/asr_offline/tone_decoder.h"
#include "platform/asr_offline/tone_model.h"

// The tone recogniser's two readers, the frequency plan and the codebook, on the
// same bytes; a plan that reads also drives the decoder over the bytes as audio.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::AsrOffline;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto tokens = parse_codebook(text)) {
        if (tokens->empty() || tokens->size() > kMaxTokens) std::abort();
        for (const auto& token : *tokens) {
            if (token.empty()) std::abort();
        }
    }
    if (const auto plan = parse_tone_plan(text)) {
        ToneDecoder decoder(*plan);
        std::vector<std::int16_t> samples(size / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        }
        std::vector<std::size_t> found;
        decoder.feed(samples, found);
        decoder.finish(found);
        for (const std::size_t index : found) {
            if (index >= kMaxTokens) std::abort();
        }
    }
    return 0;
}
