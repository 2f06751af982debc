/*
 * Lets hand-over tests drive a live engine session through three callbacks: save its user
 * dictionary, check that it still matches an earlier snapshot, and apply a prepared one.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "dictionary/user_dictionary_hand_over.h"
#include "engine/zy_native_session.h"

namespace Tesselink::Linux::UserDictionary::Testing {

// The engine ports over a real engine session, which must outlive them.
inline UserDictionaryEnginePorts session_engine_ports(
    Tesselink::input_engine::ZyNativeSession& session) {
    return {[&session]() -> std::optional<NativeUserDictionarySnapshot> {
                // A busy session and an invalid snapshot both give nullopt, so the caller cannot
                // tell them apart.
                if (!session.is_idle()) return std::nullopt;
                auto snapshot = session.save_user_dictionary();
                if (!snapshot.valid) return std::nullopt;
                return snapshot;
            },
            [&session](const NativeUserDictionarySnapshot& base) {
                // Compares against the session's current snapshot without saving first.
                return same_user_dictionary_files(base, session.user_dictionary_snapshot());
            },
            [&session](const NativeUserDictionarySnapshot& expected,
                       std::shared_ptr<const NativeUserDictionaryPrepared> prepared) {
                return session.apply_user_dictionary(expected, std::move(prepared));
            }};
}

}  // namespace Tesselink::Linux::UserDictionary::Testing
