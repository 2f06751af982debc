#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/anchor_body.h"
#include "common/hex128.h"
#include "common/host_intent.h"
#include "common/native_revision.h"

namespace Tesselink::Linux {

// The input state the runtime publishes with every change: composition, candidate
// page and caret. The session counter, ids and revision are written by
// NativeBridgeState when it stores the frame; a built frame leaves them zero.
struct NativeInputFrame {
    std::u16string preedit;
    std::vector<std::u16string> candidate_texts;  // candidate text and its trailing text
    std::vector<std::int32_t> origin_codes;       // one per candidate, or none
    std::int32_t page = 0;
    std::int32_t highlight = 0;  // within the page
    std::int32_t caret = 0;
    std::int32_t page_size = 5;
    bool more_pages = false;
    std::vector<bool> pinned_flags;      // one per candidate
    std::int32_t composition_state = 0;  // 0, 1 or 2
    std::uint8_t name_mode_mode = 0;     // 0 none, 1 or 2
    std::uint8_t name_mode_key = 0;      // trigger key number, 0..9
    std::uint8_t name_mode_marker = 0;   // 1 for mode 1, 2 for mode 2, else 0
    std::uint8_t name_mode_shown = 0;    // 1 when the indicator applies
    bool name_mode_key_plain = true;     // the trigger classification fits in one byte
    AnchorBody caret_anchor;
    bool shown = false;  // input method active and preedit not empty
    std::uint64_t session_counter = 0;
    Id128 context_id;
    Id128 host_generation;
    NativeRevision revision;
    bool letter_selection = false;
    std::vector<bool> correction_flags;  // one per candidate, or none

    friend bool operator==(const NativeInputFrame&, const NativeInputFrame&) = default;
};

// The stamp that an intent made from the frame carries.
[[nodiscard]] inline Input::HostIntentStamp frame_stamp(const NativeInputFrame& frame) {
    return {{frame.session_counter, frame.context_id.high, frame.context_id.low,
             frame.host_generation.high, frame.host_generation.low},
            frame.revision};
}

}  // namespace Tesselink::Linux
