#pragma once

// The messages of an open online round: the audio frames this client sends and the
// result messages the recognition service answers with. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Linux::Asr {

// The most PCM one frame carries: 640 samples of 16-bit mono at 16 kHz (40 ms).
inline constexpr std::size_t kMaxAudioFrameBytes = 1280;
inline constexpr unsigned kAudioStatusFirst = 0;
inline constexpr unsigned kAudioStatusMore = 1;
inline constexpr unsigned kAudioStatusEnd = 2;

// One segment taken from a result message.
struct OnlineSegment {
    std::int32_t index = 0;              // "seg_index" when an integral 32-bit number, else 0
    bool rewrite = false;                // "result_type" is "rewrite"
    bool end = false;                    // the segment's text is final
    std::optional<std::u16string> text;  // absent when the message chose none
    std::u16string polished;             // the whole polished text, or empty
};

// One result message; every member keeps its default when the message lacks it or
// holds another type.
struct OnlineResult {
    bool parsed = false;  // the message is a JSON object
    bool has_error_code = false;
    std::int32_t error_code = -1;
    std::u16string session_id;
    std::u16string result_type;
    bool session_end = false;
    bool has_polished = false;      // "all_text_polished" is there, of any type
    bool polished_is_text = false;  // and it is a string
    bool has_segment = false;
    OnlineSegment segment;
};

// {"audio":"BASE64","status":N}, or empty when refused: more than 1280 bytes, an odd
// count, a status above 2, or audio in the end message.
[[nodiscard]] std::string audio_frame_json(const std::uint8_t* audio, std::size_t bytes,
                                           unsigned status);

// Never throws for bad input: what is not a JSON object gives `parsed` false.
[[nodiscard]] OnlineResult read_online_result(const char16_t* units, std::size_t count);

// The member of a JSON object (names in the hex form of Asr::JsonValues), or one
// shared null value when `value` is no object or lacks it.
[[nodiscard]] const nlohmann::json& member_or_null(const nlohmann::json& value,
                                                   std::string_view ascii_name);

}  // namespace Tesselink::Linux::Asr
