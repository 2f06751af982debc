#pragma once

#include <cstdint>
#include <memory>

#include "common/host_key_settings.h"
#include "engine/zy_configuration.h"
#include "host/native_session_control.h"

namespace Tesselink {

// The live input-method choice.
struct InputModeCycleState {
    std::int32_t input_method_type = 0;  // 0 pinyin, 1 wubi
    std::int32_t pinyin_type = 0;        // 0 full, 1 double

    friend bool operator==(const InputModeCycleState&, const InputModeCycleState&) = default;
};

}  // namespace Tesselink

namespace Tesselink::Linux {

// What the mode resource source prepared for one request: the engine configuration
// re-read from the settings, the scheme resources, and the key settings it read, each
// with a flag saying whether it was read.
struct NativeModePreparation {
    input_engine::ZyConfiguration configuration;
    std::shared_ptr<const NativeModeResources> resources;
    bool resources_present = false;

    bool turn_page_keys_present = false;
    std::int32_t turn_page_keys = 0;
    bool word_by_phrase_keys_present = false;
    std::int32_t word_by_phrase_keys = 0;
    bool commit_composition_on_english_present = false;
    bool commit_composition_on_english = false;
    bool smart_full_stop_present = false;
    bool smart_full_stop = false;
    bool smart_enumeration_comma_present = false;
    bool smart_enumeration_comma = false;
    bool host_key_settings_present = false;
    HostKeySettings host_key_settings;
    bool second_third_keys_present = false;  // with number selection
    std::int32_t second_third_keys = 0;
    bool number_selection = false;
    bool keypad_number_selection_present = false;
    bool keypad_number_selection = false;
    bool letter_selection_present = false;
    bool letter_selection = false;
};

}  // namespace Tesselink::Linux
