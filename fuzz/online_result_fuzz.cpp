/*
 * Replays a stream of messages into one transcript that lives for the whole input, so later
 * messages meet the state left by earlier ones. Each is read, applied and followed by a check of
 * the transcript and its text.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "speech/online/online_result.h"
#include "speech/online/online_transcript.h"

namespace {

using namespace Tesselink::Linux::Asr;

void check_invariants(const OnlineTranscript& transcript) {
    for (const auto& [index, text] : transcript.segments) {
        if (index < 1) std::abort();
    }
    // A rewritten index needs a segment with text, while an ended one only needs a segment, which
    // may be empty.
    for (const std::int32_t index : transcript.rewritten) {
        const auto found = transcript.segments.find(index);
        if (found == transcript.segments.end() || found->second.empty()) std::abort();
    }
    for (const std::int32_t index : transcript.ended) {
        if (!transcript.segments.contains(index)) std::abort();
    }
}

}  // namespace

// A sequence of service messages separated by newline bytes, merged into one transcript.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OnlineTranscript transcript;
    std::size_t start = 0;
    // The equality lets an empty input, or the end after a final newline, count as one empty
    // message.
    while (start <= size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        const std::u16string message = fuzz_units(data + start, end - start);
        OnlineResult result = read_online_result(message.data(), message.size());
        if (!result.parsed && (result.has_segment || result.error_code != -1)) std::abort();
        const bool yielded = result.has_segment;
        // Applied even when the message gave no segment; that must then report no change.
        const bool changed = apply_online_segment(transcript, std::move(result.segment));
        if (changed && !yielded) std::abort();
        check_invariants(transcript);
        const std::u16string text = transcript_text(transcript);
        if (!transcript.polished.empty() && text != transcript.polished) std::abort();
        start = end + 1;
    }
    return 0;
}
