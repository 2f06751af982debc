#pragma once

#include <cstdint>
#include <string>

namespace Tesselink::input_engine {

// One entry of the host candidate list. Engine candidates, completed web-site
// names and merged daily phrases all use this record; the phrase fields belong to
// the daily-phrase merge, the extra fields to the host runtime.
struct NativeCandidate {
    std::string text;     // what is committed and shown
    std::string comment;  // the candidate's encoding
    std::int32_t score = 0;
    std::string input;  // raw input the candidate was made for
    double weight = 1.0;
    std::int32_t engine_index = -1;  // index in the engine's list, -1 when not from the engine
    std::uint32_t info = 0;          // the engine's info word
    std::uint8_t flag = 0;
    std::uint8_t match = 1;         // matches the whole input
    std::int32_t kind = 0;          // 2 for a cloud phrase
    std::string origin = "engine";  // "engine" or "dailyPhrase"

    // A daily phrase's row: its id, the snapshot's epoch, the row's revision and the
    // whole content (the text shown may be cut to one line).
    std::string phrase_id;
    std::string phrase_epoch;
    std::int64_t phrase_revision = 0;
    std::string phrase_content;
    std::string extra_text_3;
    std::string extra_text_4;
    std::string extra_text_5;
    std::int32_t extra_number = 0;
    std::string extra_text_6;
    std::uint8_t extra_flag = 0;

    friend bool operator==(const NativeCandidate&, const NativeCandidate&) = default;
};

}  // namespace Tesselink::input_engine
