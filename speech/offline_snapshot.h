#pragma once

// The state of one speech round as the offline session publishes it to the role,
// and the presentation the role makes of it. Value records, copyable and movable.

#include <cstdint>
#include <string>

namespace Tesselink::Linux::Asr {

// 3, 4 and 5 end a round.
enum class OfflinePhase : std::int32_t {
    starting = 0,
    listening = 1,
    completed = 2,
    finished = 3,
    cancelled = 4,
    failed = 5,
};

[[nodiscard]] constexpr bool is_terminal(OfflinePhase phase) {
    return phase == OfflinePhase::finished || phase == OfflinePhase::cancelled ||
           phase == OfflinePhase::failed;
}

struct OfflineSnapshot {
    std::uint64_t id = 0;  // the round; 0 for none
    OfflinePhase phase = OfflinePhase::starting;
    std::u16string session_id;  // the interaction's session identifier
    std::u16string shown_text;
    std::u16string message;          // the failure or notice text
    std::u16string target_app_id;    // the application typed into
    std::u16string target_app_name;  // its name
    std::uint64_t captured_bytes = 0;
    std::uint64_t converted_bytes = 0;
    float level = 0;  // input level, 0 to 1, while listening
    std::int32_t code = 0;
    bool had_target = false;
    bool capture_started = false;
    bool ready = false;
    bool editor_delivered = false;  // the shown text is not offered for copying
    bool status_flag = false;
    std::uint64_t status_value = 0;
    std::u16string clipboard_text;  // first choice of the text offered for copying
    std::u16string kept_text;
    bool copy_failed = false;
    bool delivery_flag = true;
    bool offline = false;
    bool has_text = false;         // the round's text holds a visible character
    bool rewrite_pending = false;  // the online round awaits a rewrite of its text

    friend bool operator==(const OfflineSnapshot&, const OfflineSnapshot&) = default;
};

}  // namespace Tesselink::Linux::Asr

namespace Tesselink::Asr {

// The capsule presentation the user acted on, and what the user asked for.
struct SpeechPresentationAction {
    std::uint64_t generation = 0;
    std::uint64_t round = 0;  // 0 for none
    bool cancel = false;
    bool copy = false;

    friend bool operator==(const SpeechPresentationAction&,
                           const SpeechPresentationAction&) = default;
};

// What the role tags everything it shows with.
struct PresentationStamp {
    std::uint64_t generation = 0;
    std::uint64_t round = 0;

    friend bool operator==(const PresentationStamp&, const PresentationStamp&) = default;
};

// A snapshot as the role shows it.
struct SpeechPresentation {
    Linux::Asr::OfflineSnapshot snapshot;
    PresentationStamp stamp;

    friend bool operator==(const SpeechPresentation&, const SpeechPresentation&) = default;
};

}  // namespace Tesselink::Asr
