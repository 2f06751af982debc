#pragma once

// What the host asks of its engine beyond IInputEngine: the live modes and
// schemes, and the dictionaries. An engine that has an ability hands it out
// beside itself (NativeHostEngine); one without it hands out null, and the host
// treats the feature as unavailable. Main thread only, like the engine.

#include <concepts>
#include <memory>
#include <vector>

#include "engine/input_engine.h"
#include "engine/native_dictionary_records.h"
#include "engine/shuangpin_entry.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::Engine {

// What a category dictionary update did.
enum class CategoryDictionaryUpdate {
    unchanged,  // nothing new, or not at a safe point
    applied,    // the candidates changed
    refused,    // the engine refused the set; it is not offered again
};

// What a personal-phrase replacement did.
enum class PersonalPhrasesUpdate {
    applied,   // the mapping is kept
    deferred,  // the engine is busy; offer it again later
    refused,
};

// Configuration and mode resources. Each change is refused while something is
// composed and restores the previous state when the engine refuses it.
class IEngineModes {
public:
    virtual ~IEngineModes() = default;
    // The configuration the engine runs with.
    [[nodiscard]] virtual const input_engine::ZyConfiguration& configuration() const = 0;
    // No input, no segments, no auxiliary code, name mode off: a safe point.
    [[nodiscard]] virtual bool is_idle() = 0;
    [[nodiscard]] virtual bool configuration_equals(
        const input_engine::ZyConfiguration& configuration) const = 0;
    [[nodiscard]] virtual bool resources_differ(
        int kind, const input_engine::ZyConfiguration& configuration,
        const std::vector<input_engine::ShuangpinEntry>& custom_entries) const = 0;
    [[nodiscard]] virtual bool apply_configuration(
        const input_engine::ZyConfiguration& configuration) = 0;
    [[nodiscard]] virtual bool apply_mode_resources(
        int kind, const input_engine::ZyConfiguration& configuration,
        const input_engine::ZyNativeResources& resources) = 0;
    [[nodiscard]] virtual bool set_symbol_mode(bool english, bool half_width,
                                               bool english_symbols_in_chinese) = 0;
    [[nodiscard]] virtual bool set_simplified_output(bool simplified) = 0;
};

// Dictionaries and model results, taken only at a safe point (IEngineModes::is_idle).
class IEngineDictionaries {
public:
    virtual ~IEngineDictionaries() = default;
    [[nodiscard]] virtual bool is_idle() = 0;
    [[nodiscard]] virtual CategoryDictionaryUpdate update_category_dictionaries() = 0;
    [[nodiscard]] virtual Linux::EngineSystemDictionaryApplyResult apply_system_dictionaries(
        const Linux::NativeDictionaryPrepared& set) = 0;
    // Flushes the learned words first; invalid when that cannot happen now.
    [[nodiscard]] virtual Linux::NativeUserDictionarySnapshot save_user_dictionary() = 0;
    [[nodiscard]] virtual Linux::NativeUserDictionarySnapshot user_dictionary_snapshot() const = 0;
    [[nodiscard]] virtual bool user_dictionary_unchanged(
        const Linux::NativeUserDictionarySnapshot& snapshot) const = 0;
    [[nodiscard]] virtual Linux::NativeUserDictionaryApplyResult apply_user_dictionary(
        const Linux::NativeUserDictionarySnapshot& expected,
        std::shared_ptr<const Linux::NativeUserDictionaryPrepared> prepared) = 0;
    [[nodiscard]] virtual PersonalPhrasesUpdate replace_personal_phrases(
        std::shared_ptr<const input_engine::ZyNativePersonalPhrases> mapping) = 0;
    // Applies waiting model results when `apply` and the engine allow it;
    // waiting results are dropped either way. True when candidates changed.
    [[nodiscard]] virtual bool apply_async_results(bool apply) = 0;
};

// An engine with the abilities it has. The ability pointers borrow from `engine`
// and live exactly as long as it does; null where the engine lacks the ability.
struct NativeHostEngine {
    NativeHostEngine() = default;
    // An engine with no abilities beyond IInputEngine (the host's test engines).
    template <std::derived_from<IInputEngine> E>
    NativeHostEngine(std::unique_ptr<E> plain)  // implicit: a plain engine converts
        : engine(std::move(plain)) {}
    NativeHostEngine(std::unique_ptr<IInputEngine> engine, IEngineModes* modes,
                     IEngineDictionaries* dictionaries)
        : engine(std::move(engine)), modes(modes), dictionaries(dictionaries) {}

    std::unique_ptr<IInputEngine> engine;
    IEngineModes* modes = nullptr;
    IEngineDictionaries* dictionaries = nullptr;
};

}  // namespace Tesselink::Engine
