#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/zy_configuration.h"

namespace Tesselink::Linux {

// Records owned by the dictionary services and the mode resource source. The runtime
// only carries them between their owner and the engine session and reads no field.
struct NativeUserDictionaryWork;
struct NativeUserDictionaryPrepared;
struct NativeUserDictionaryMapping;
struct NativePersonalPhraseMapping;
struct NativeModeResources;

// A system dictionary generation prepared for the engine.
struct NativeSystemDictionaryGeneration {
    std::string identifier;
    std::string first_path;
    std::string second_path;
};

// The engine's answer to a system dictionary generation.
struct NativeSystemDictionaryResult {
    std::int32_t status = 0;  // 0 applied, 2 busy, 6 unavailable, others the engine's
    std::string first_text;
    std::string second_text;

    friend bool operator==(const NativeSystemDictionaryResult&,
                           const NativeSystemDictionaryResult&) = default;
};

// The engine's answer to a piece of user-dictionary work.
struct NativeUserDictionaryResult {
    std::int32_t status = 0;  // 0 applied, 1 busy, 2 needs a fresh snapshot, 5 unavailable
    bool flag = false;
    std::array<std::uint8_t, 16> value{};
    std::vector<std::pair<std::string, std::int32_t>> entries;

    friend bool operator==(const NativeUserDictionaryResult&,
                           const NativeUserDictionaryResult&) = default;
};

// What the closed engine's session can do beyond IInputEngine. The runtime is given one
// exactly when its engine is that session, acting on the same engine; without one the
// runtime answers the dictionary and mode gates with their "unavailable" codes. Main
// thread only.
class INativeSessionControl {
public:
    virtual ~INativeSessionControl() = default;

    // The configuration the session started with (or last applied).
    [[nodiscard]] virtual input_engine::ZyConfiguration configuration() = 0;
    // No input, no host candidate, no auxiliary code and no name mode.
    [[nodiscard]] virtual bool is_idle() = 0;
    [[nodiscard]] virtual bool set_symbol_mode(bool english, bool half_width,
                                               bool english_punctuation) = 0;
    [[nodiscard]] virtual bool set_traditional_output(bool traditional) = 0;
    // Applies waiting asynchronous model results when permitted; true when candidates
    // changed.
    [[nodiscard]] virtual bool apply_async_results(bool permitted) = 0;

    [[nodiscard]] virtual bool configuration_equals(
        const input_engine::ZyConfiguration& configuration) = 0;
    [[nodiscard]] virtual bool resources_differ(int kind,
                                                const input_engine::ZyConfiguration& configuration,
                                                const NativeModeResources* resources) = 0;
    [[nodiscard]] virtual bool apply_configuration(
        const input_engine::ZyConfiguration& configuration) = 0;
    [[nodiscard]] virtual bool apply_mode_resources(
        int kind, const input_engine::ZyConfiguration& configuration,
        const NativeModeResources* resources) = 0;

    [[nodiscard]] virtual std::shared_ptr<const NativeUserDictionaryMapping>
    save_user_dictionary() = 0;
    [[nodiscard]] virtual bool personal_phrases_equal(
        const std::shared_ptr<const NativeUserDictionaryMapping>& mapping) = 0;
    // 0 applied, 1 deferred, another value the engine's code.
    [[nodiscard]] virtual int replace_personal_phrases(
        const std::shared_ptr<const NativePersonalPhraseMapping>& mapping) = 0;
    [[nodiscard]] virtual NativeSystemDictionaryResult apply_system_dictionaries(
        const NativeSystemDictionaryGeneration& generation) = 0;
    // 1 applied, 2 rejected, anything else nothing done.
    [[nodiscard]] virtual int update_category_dictionaries() = 0;
    [[nodiscard]] virtual NativeUserDictionaryResult apply_user_dictionary(
        const NativeUserDictionaryWork* request,
        std::shared_ptr<const NativeUserDictionaryPrepared> prepared) = 0;
};

}  // namespace Tesselink::Linux
