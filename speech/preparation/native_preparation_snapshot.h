#pragma once

// Everything a speech round needs from preferences and files, captured at one moment
// into one immutable record, and the result of one capture.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/preparation/cloud_hotwords.h"
#include "speech/preparation/hotword_groups.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/speech_preferences.h"
#include "speech/preparation/speech_skills.h"

namespace Tesselink::Linux::Asr {

// Skills of one application beyond the catalog's defaults; captures never fill them.
struct ApplicationSkillRule {
    std::u16string application;
    std::vector<std::u16string> enabled_skills;
    std::vector<std::u16string> disabled_skills;
    bool operator==(const ApplicationSkillRule&) const = default;
};

// Made by one capture and never changed afterwards; shared read-only between the
// preparation worker and the speech role.
struct NativePreparationSnapshot {
    std::uint64_t generation = 0;     // of the preparation when the capture was checked
    std::uint64_t account_epoch = 0;  // grows with every change of the account file
    std::u16string key;               // "native-asr:<identity>:<account epoch>"
    NativeSpeechPreferences preferences;
    std::u16string account_key;            // the account id; empty when no account is signed in
    std::u16string account_cookie_header;  // "Z=...; T=..."; empty when there is none
    std::u16string account_first_cookie;   // Z
    std::u16string account_second_cookie;  // T
    std::string client_version;            // UTF-8, as the client metadata gave it
    std::string client_name;               // UTF-8
    std::string device_description;        // UTF-8 JSON text of an object
    std::vector<Tesselink::Asr::HotwordGroup> hotword_groups;  // built-in first, then the user's
    std::vector<Tesselink::Asr::CloudHotwordEntry> cloud_hotwords;
    std::vector<Tesselink::Asr::SpeechSkill> catalog;
    bool skills_enabled = false;                  // the master switch
    std::map<std::u16string, bool> skill_states;  // every catalog skill: stored or default
    std::vector<std::u16string> allowed_applications;
    std::vector<std::u16string> disabled_applications;
    std::vector<ApplicationSkillRule> application_rules;
    Tesselink::Asr::LearningLedger learning_ledger = nlohmann::json::object();
    bool cloud_hotwords_enabled = false;    // the account's switch; false without an account
    bool session_hotwords_allowed = false;  // the service configuration allows both kinds
    std::filesystem::path model_folder;     // empty when no offline model was found
};

struct NativePreparationCapture {
    std::shared_ptr<const NativePreparationSnapshot> snapshot;  // null on failure
    std::string error;  // empty on success, else a short lower-case code
};

}  // namespace Tesselink::Linux::Asr
