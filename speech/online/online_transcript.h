#pragma once

// The text of one online round, merged segment by segment from the service's results.
// Belongs to the round's worker thread; no lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "speech/online/online_result.h"

namespace Tesselink::Linux::Asr {

// Every index below is at least 1; every index in `rewritten` or `ended` has an entry
// in `segments`; a rewritten text is never empty.
struct OnlineTranscript {
    std::u16string polished;  // the latest non-empty polished text of the whole round
    std::map<std::int32_t, std::u16string> segments;
    std::set<std::int32_t> rewritten;  // indices whose text is a rewrite
    std::set<std::int32_t> ended;      // indices whose text is final
};

// Merges one segment, taking its texts over. True when the transcript changed; false
// when the segment was ignored: no index, no text, an empty rewrite, plain text for a
// rewritten segment, or a non-final text for an ended one.
bool apply_online_segment(OnlineTranscript& transcript, OnlineSegment segment);

// The polished text when there is one, else the segments in index order.
[[nodiscard]] std::u16string transcript_text(const OnlineTranscript& transcript);

// The units without a leading U+FEFF; after a leading U+FFFE (the byte-swapped mark)
// every unit has its bytes swapped back.
[[nodiscard]] std::u16string utf16_without_bom(const char16_t* units, std::size_t count);

}  // namespace Tesselink::Linux::Asr
