#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/anchor_body.h"
#include "common/native_input_frame.h"
#include "engine/input_engine.h"
#include "engine/native_candidate.h"

namespace Tesselink::Linux {

// What the input frame is built from besides the engine's composition.
struct CandidateFrameSource {
    AnchorBody anchor;
    std::int32_t page_size = 5;
    // A panel composes: the frame shows nothing of the engine.
    bool panel_composition = false;
    // The host candidate list from the first page, its page and highlight.
    const std::vector<input_engine::NativeCandidate>* candidates = nullptr;
    std::int32_t page = 0;
    std::int32_t highlight = 0;
    // The input context is active: a composition is shown.
    bool context_active = false;
    bool english = false;
    // Letter selection is switched on; `letter_selection_applies` says whether it
    // applies to a raw input.
    bool letter_selection = false;
    std::function<bool(std::string_view raw)> letter_selection_applies;
    // The name-mode trigger keys the settings give.
    input_engine::NameModeTrigger name_mode_trigger;
    // The origin a candidate of a non-zero kind shows (the cloud's state); the kind
    // itself when empty.
    std::function<std::int32_t(std::int32_t kind)> origin;
};

// The input frame of the engine's composition and the host candidate list: preedit,
// candidates with their trailing texts, origins, pinned and correction flags, paging,
// the letter-selection flag and the name-mode indicator. The session, ids and revision
// stay zero: the bridge writes them when it stores the frame. Only reads the engine.
[[nodiscard]] NativeInputFrame build_candidate_frame(IInputEngine& engine,
                                                     const CandidateFrameSource& source);

}  // namespace Tesselink::Linux
