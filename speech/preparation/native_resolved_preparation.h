#pragma once

// One session's values from a captured snapshot and the target's context: hotwords
// ranked by the learning ledger, the skills and dialect, whether to ask for cloud
// hotwords, and the voice context message.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/preparation/native_preparation_snapshot.h"

namespace Tesselink::Linux::Asr {

struct NativePreparationContext {
    std::u16string target_app_id;    // the program typed into, perhaps a path; may be empty
    std::u16string target_app_name;  // its display name; may be empty
    // The editor side's voice context document (UTF-8 strings); {} when there is none.
    nlohmann::json semantic_context = nlohmann::json::object();
    std::chrono::steady_clock::time_point requested_at;  // when the context was asked for
};

struct NativeResolvedPreparation {
    std::shared_ptr<const NativePreparationSnapshot> snapshot;
    std::u16string target_app_id;  // trimmed
    std::u16string vendor_tag;     // the recognition model
    std::u16string dialect;
    std::vector<std::u16string> skills;
    std::u16string skills_app_name;        // only with skills
    std::vector<std::u16string> hotwords;  // best first
    std::string voice_context;             // UTF-8 JSON; empty when there is none
    bool request_cloud_hotwords = false;
};

// A voice context is used only while it is at most this old.
inline constexpr std::int64_t kMaxVoiceContextAgeMs = 80;
inline constexpr std::string_view kInvalidSemanticContext = "invalid semantic context object";

// The clocks a resolution reads; empty members read the standard clocks.
struct PreparationClocks {
    std::function<std::chrono::system_clock::time_point()> system_now;
    std::function<std::chrono::steady_clock::time_point()> steady_now;
};

// Pure apart from the clocks; any thread. Throws std::runtime_error
// (kInvalidSemanticContext) when the context is not a JSON object, and lets through
// what the ledger and JSON services throw (invalid UTF-8 in the context, say).
[[nodiscard]] NativeResolvedPreparation resolve_values(
    const std::shared_ptr<const NativePreparationSnapshot>& snapshot,
    const NativePreparationContext& context, const PreparationClocks& clocks = {});

}  // namespace Tesselink::Linux::Asr
