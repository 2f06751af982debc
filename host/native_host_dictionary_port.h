#pragma once

#include <memory>
#include <optional>

#include "engine/engine_abilities.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux {

// The dictionary work the host's loop hands the runtime between lines. Each change is
// refused while the runtime is busy (a commit or panel key unanswered, a modifier tap
// under way); only an engine with the dictionaries ability takes it, and without one
// each answers its "unavailable" value and touches nothing. Loop thread only.
class INativeHostDictionaryPort {
public:
    virtual ~INativeHostDictionaryPort() = default;

    // 0 applied, 1 busy, 2 no dictionaries ability or refused.
    [[nodiscard]] virtual int offer_personal_phrases(
        std::shared_ptr<const input_engine::ZyNativePersonalPhrases> mapping) = 0;
    // Busy or not idle: busy with the set's id; no session: engine_unavailable.
    [[nodiscard]] virtual EngineSystemDictionaryApplyResult apply_system_dictionary(
        const NativeDictionaryPrepared& set) = 0;
    virtual void apply_category_dictionaries() = 0;
    // Empty while busy, not idle, without a session, or when the learned words could not
    // be flushed.
    [[nodiscard]] virtual std::optional<NativeUserDictionarySnapshot>
    user_dictionary_snapshot() = 0;
    // False while busy or not idle; else whether the engine still uses the files of
    // `snapshot`, whatever it learned since (same_user_dictionary_files).
    [[nodiscard]] virtual bool user_dictionary_matches(
        const NativeUserDictionarySnapshot& snapshot) = 0;
    // Busy (nothing called) while busy or not idle; unavailable without a session.
    [[nodiscard]] virtual NativeUserDictionaryApplyResult apply_user_dictionary(
        const NativeUserDictionarySnapshot& expected,
        std::shared_ptr<const NativeUserDictionaryPrepared> prepared) = 0;
};

}  // namespace Tesselink::Linux
