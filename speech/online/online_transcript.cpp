/*
 * Merges the service's segments into one transcript and reads the text back out. A polished text
 * covers the whole round and outranks the segments, which are otherwise joined in index order.
 * Rewritten and ended marks are never removed here, so a late, weaker text cannot replace a better
 * one.
 */
#include "speech/online/online_transcript.h"

namespace Tesselink::Linux::Asr {

bool apply_online_segment(OnlineTranscript& transcript, OnlineSegment segment) {
    // The segments stay untouched underneath, and the segment's index does not matter here.
    if (!segment.polished.empty()) {
        transcript.polished = std::move(segment.polished);
        return true;
    }
    if (segment.index <= 0 || !segment.text) return false;
    const std::int32_t index = segment.index;
    if (segment.rewrite) {
        if (segment.text->empty()) return false;
        transcript.rewritten.insert(index);
        if (segment.end) transcript.ended.insert(index);
        transcript.segments[index] = std::move(*segment.text);
        return true;
    }
    if (transcript.rewritten.contains(index)) return false;
    // An ended text gives way only to another ended text or, above, to a rewrite.
    if (transcript.ended.contains(index) && !segment.end) return false;
    if (segment.end) transcript.ended.insert(index);
    transcript.segments[index] = std::move(*segment.text);
    return true;
}

std::u16string transcript_text(const OnlineTranscript& transcript) {
    if (!transcript.polished.empty()) return transcript.polished;
    std::size_t length = 0;
    for (const auto& [index, text] : transcript.segments) length += text.size();
    std::u16string text;
    text.reserve(length);
    for (const auto& [index, segment] : transcript.segments) text += segment;
    return text;
}

std::u16string utf16_without_bom(const char16_t* units, std::size_t count) {
    if (units == nullptr || count == 0) return {};
    const char16_t first = units[0];
    if (first != 0xFEFF && first != 0xFFFE) return std::u16string(units, count);
    std::u16string text(units + 1, count - 1);
    if (first == 0xFFFE) {
        // After 0xFFFE a unit 0x4100 becomes 0x0041, the letter A.
        for (char16_t& unit : text)
            unit = static_cast<char16_t>(((unit & 0xFF) << 8) | (unit >> 8));
    }
    return text;
}

}  // namespace Tesselink::Linux::Asr
