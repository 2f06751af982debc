#pragma once

// The prepared inputs of one speech round: what the preparation captured and resolved,
// handed to the round that recognises it. Records only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/offline_settings.h"
#include "speech/preparation/native_preparation_snapshot.h"

namespace Tesselink::Linux::Asr {

struct NativePreparedSpeechSession {
    std::shared_ptr<const NativePreparationSnapshot> snapshot;  // null: not prepared
    OfflineSettings settings;
    std::u16string target_app_id;          // path or name of the application typed into
    std::u16string vendor_tag;             // recognition model text
    std::u16string dialect;                // source language
    std::vector<std::u16string> skills;    // rewriting is asked for when not empty
    std::u16string skills_app_name;        // the scene application's name
    std::vector<std::u16string> hotwords;  // best first
    std::string voice_context;             // UTF-8 JSON text; empty when none
    bool request_cloud_hotwords = false;
};

}  // namespace Tesselink::Linux::Asr
