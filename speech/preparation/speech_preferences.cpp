#include "speech/preparation/speech_preferences.h"

#include "common/ini_variant.h"
#include "speech/preparation/speech_language.h"

namespace Tesselink::Linux::Asr {
namespace {

using Storage::IniValue;
using Storage::IniVariant;

// Limits of a list value.
constexpr std::size_t kMaxListParts = 16384;
constexpr std::uint64_t kMaxListBytes = 524288;
constexpr std::uint64_t kMaxListElements = 16383;

constexpr std::string_view kLanguageFormat = "Speech/LanguageFormat";
constexpr std::string_view kLanguage = "Speech/Language";
constexpr std::string_view kLanguageId = "Speech/LanguageId";
constexpr std::string_view kRecognitionMode = "Speech/RecognitionMode";
constexpr std::string_view kDeliveryMode = "Speech/DeliveryMode";
constexpr std::string_view kPunctuationMode = "Speech/PunctuationMode";
constexpr std::string_view kNonVoiceContextEnabled = "Speech/NonVoiceContextEnabled";
constexpr std::string_view kOfflineModelDirectory = "Speech/OfflineModelDirectory";
constexpr std::string_view kMicrophoneId = "Speech/MicrophoneId";
constexpr std::string_view kMicrophoneName = "Speech/MicrophoneName";
constexpr std::string_view kInputSceneSourcesEnabled = "Speech/InputSceneSourcesEnabled";
constexpr std::string_view kInputSceneContentEnabled = "Speech/InputSceneContentEnabled";
constexpr std::string_view kInputSceneApps = "Speech/InputSceneApps";
constexpr std::string_view kInputSceneScopeIds = "Speech/InputSceneScopeIds";

std::optional<IniVariant> decode_part(const IniValue::Part& part) {
    return IniVariant::from_value_part(part, false);
}

// The one decoded part of a plain (non-list) value, or nothing.
std::optional<IniVariant> single_part(const IniValue& value) {
    if (value.parts.size() != 1) return std::nullopt;
    return decode_part(value.parts.front());
}

// Whether a list value stays within the limits with every part decodable.
bool acceptable_list(const IniValue& value) {
    if (value.parts.size() > kMaxListParts) return false;
    std::uint64_t bytes = 0;
    std::uint64_t elements = 0;
    for (const IniValue::Part& part : value.parts) {
        bytes += part.bytes.size();
        if (bytes > kMaxListBytes) return false;
        const std::optional<IniVariant> variant = decode_part(part);
        if (!variant) return false;
        elements += variant->stream_items;
        if (elements > kMaxListElements) return false;
    }
    return true;
}

PreferenceText text_of(const IniVariant& variant) {
    PreferenceText out;
    out.text = variant.text;
    if (variant.scalar) {
        out.integer = variant.scalar->integer;
        out.boolean = variant.scalar->boolean;
        out.integer_valid = variant.scalar->integer_valid;
    }
    return out;
}

[[noreturn]] void unsupported() {
    throw Error{std::string(kUnsupportedPreference)};
}

}  // namespace

std::string read_text_preference(const Storage::PreferenceSnapshot& snapshot,
                                 std::string_view key) {
    const IniValue* value = snapshot.find(key);
    if (!value) return {};
    if (!value->list) {
        const std::optional<IniVariant> variant = single_part(*value);
        if (!variant) unsupported();
        return variant->bytes;
    }
    if (acceptable_list(*value)) return {};
    unsupported();
}

std::optional<std::vector<std::u16string>> read_list_preference(
    const Storage::PreferenceSnapshot& snapshot, std::string_view key) {
    const IniValue* value = snapshot.find(key);
    if (!value) return std::nullopt;
    if (!value->list) {
        std::optional<IniVariant> variant = single_part(*value);
        if (!variant) return std::nullopt;
        return std::move(variant->items);
    }
    if (!acceptable_list(*value)) return std::nullopt;
    return value->texts;
}

std::optional<PreferenceText> read_typed_preference(const Storage::PreferenceSnapshot& snapshot,
                                                    std::string_view key) {
    const IniValue* value = snapshot.find(key);
    if (!value) return std::nullopt;
    if (!value->list) {
        const std::optional<IniVariant> variant = single_part(*value);
        if (!variant) unsupported();
        return text_of(*variant);
    }
    if (!acceptable_list(*value)) unsupported();
    PreferenceText out;
    if (value->parts.size() == 1 && value->parts.front().kind == IniValue::Kind::text &&
        !value->texts.empty()) {
        out.text = value->texts.front();
    }
    return out;
}

PreferenceText read_speech_preference(const Storage::PreferenceSnapshot& snapshot,
                                      std::string_view key, std::int32_t default_integer) {
    try {
        std::optional<PreferenceText> read = read_typed_preference(snapshot, key);
        if (read) return std::move(*read);
    } catch (const Error&) {
        throw Invalid{std::string(key)};
    }
    PreferenceText absent;
    absent.integer = default_integer;
    absent.integer_valid = true;
    return absent;
}

NativeSpeechPreferencesResult read_native_speech_preferences(
    const Storage::PreferenceSnapshot& snapshot) {
    NativeSpeechPreferencesResult result;
    if (!snapshot.valid()) {
        result.error = std::string(kInvalidSnapshotError);
        return result;
    }
    NativeSpeechPreferences p;
    p.recognition_mode = 2;
    try {
        const std::int32_t format = read_speech_preference(snapshot, kLanguageFormat, 1).integer;
        std::optional<std::u16string> stored_id;
        std::int32_t stored_index = 0;
        if (format <= 3) {
            stored_index = read_speech_preference(snapshot, kLanguage, 0).integer;
        } else if (snapshot.find(kLanguageId)) {
            stored_id = read_speech_preference(snapshot, kLanguageId, 0).text;
        }
        p.requested_language = Tesselink::Asr::speech_language_id(format, stored_index, stored_id);
        const std::size_t index = Tesselink::Asr::accepted_language_index(p.requested_language);
        p.language_index = static_cast<std::int32_t>(index);
        p.language = Tesselink::Asr::accepted_language_ids()[index];

        const auto mode = static_cast<std::uint32_t>(
            read_speech_preference(snapshot, kRecognitionMode, 2).integer);
        p.recognition_mode = mode > 2 ? 2 : static_cast<std::int32_t>(mode);

        // Never an error: an unreadable delivery mode is the default one.
        try {
            const PreferenceText delivery = read_speech_preference(snapshot, kDeliveryMode, 0);
            p.delivery_mode = delivery.integer_valid && delivery.integer == 1 ? 1 : 0;
        } catch (const Invalid&) {
            p.delivery_mode = 0;
        }

        p.punctuation_mode = Tesselink::Asr::punctuation_mode(
            read_speech_preference(snapshot, kPunctuationMode, 0).integer);
        p.non_voice_context_enabled = Tesselink::Asr::is_true_text(
            read_speech_preference(snapshot, kNonVoiceContextEnabled, 0).text);
        p.offline_model_directory =
            read_speech_preference(snapshot, kOfflineModelDirectory, 0).text;
        p.microphone_id = read_speech_preference(snapshot, kMicrophoneId, 0).text;
        p.microphone_name = read_speech_preference(snapshot, kMicrophoneName, 0).text;
        p.input_scene_sources_enabled =
            read_speech_preference(snapshot, kInputSceneSourcesEnabled, 0).boolean;
        p.input_scene_content_enabled =
            read_speech_preference(snapshot, kInputSceneContentEnabled, 0).boolean;
        for (const auto& [key, field] :
             {std::pair{kInputSceneApps, &p.input_scene_apps},
              std::pair{kInputSceneScopeIds, &p.input_scene_scope_ids}}) {
            if (!snapshot.find(key)) continue;
            std::optional<std::vector<std::u16string>> list = read_list_preference(snapshot, key);
            if (!list) throw Invalid{std::string(key)};
            *field = std::move(*list);
        }
    } catch (const Invalid& invalid) {
        result.error = invalid.key;
        return result;
    }
    result.preferences = std::move(p);
    result.ok = true;
    return result;
}

}  // namespace Tesselink::Linux::Asr
