#pragma once

// The settings of one speech round and the ports the role hands the offline session.
// Records only; the offline session and the preparation fill and read them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/interaction/interaction_ports.h"
#include "speech/offline_snapshot.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/recognition_session.h"

namespace Tesselink::Speech {
class SpeechAudioSource;  // a round's capture source (speech/capture/)
}  // namespace Tesselink::Speech

namespace Tesselink::Linux::Asr {

struct NativePreparationSnapshot;  // the preparation's snapshot the settings came from
using Speech::SpeechAudioSource;

struct OfflineSettings {
    std::filesystem::path model_directory;  // empty when no offline model is chosen
    std::string language = "zh-Hans";       // UTF-8
    std::string microphone_id;              // UTF-8; empty: none chosen
    std::uint64_t snapshot_generation = 0;
    std::shared_ptr<const NativePreparationSnapshot> snapshot;
    // Prepare a round with a delivery target again, with the target's context.
    bool prepare_for_target = true;
    // An automatic round may fall back to offline recognition.
    bool offline_fallback = false;
    std::int32_t delivery_mode = 0;
    // The two validity checks; an empty check passes.
    std::function<bool()> is_valid;
    std::function<bool()> is_current;
    std::uint32_t option_value = 0;
    bool option_flag = false;
    // Makes the online round; empty for offline recognition only.
    NativeRecognitionFactory online_factory;
    // The punctuation test handed to the recogniser.
    std::function<bool(char16_t)> is_punctuation = &Tesselink::Asr::is_unicode_punctuation;
    std::int32_t punctuation_mode = 0;
};

// Filled by the role; every port is called on the owner thread unless it says so.
struct OfflineSessionPorts {
    // Hands a task to the owner's event loop; false when the role is gone.
    std::function<bool(std::function<void()>)> post;
    // The ports each round's interaction core is built from.
    Tesselink::Asr::InteractionPorts interaction;
    // Round id, timer, milliseconds, expiry task run on the owner thread.
    std::function<void(std::uint64_t, Tesselink::Asr::InteractionTimer, int, std::function<void()>)>
        start_timer;
    std::function<void(std::uint64_t, Tesselink::Asr::InteractionTimer)> cancel_timer;
    // Empty: the native capture source.
    std::function<std::unique_ptr<SpeechAudioSource>()> audio_source;
    // Prepares a round's settings again; the answer comes once, on the owner thread.
    std::function<void(const OfflineSnapshot&, const OfflineSettings&,
                       Tesselink::Asr::InteractionExchange,
                       std::function<void(std::optional<OfflineSettings>)>)>
        prepare;
    // A new snapshot of a round.
    std::function<void(OfflineSnapshot)> publish;
    // Round id and one measurement of it (the polish wait).
    std::function<void(std::uint64_t, std::int64_t)> usage;
};

}  // namespace Tesselink::Linux::Asr
