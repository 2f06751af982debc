#pragma once

// The requests that any process of the user leaves for the user dictionary
// owner, and the per-type entries and results that travel in requests and
// receipts. Plain values; every function is pure and callable on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dictionary/owner_records.h"

namespace Tesselink::Linux::UserDictionary {

enum class OwnerAction : std::int32_t { snapshot = 0, apply = 1, clear_pinyin = 2 };

inline constexpr std::string_view kSnapshotWord = "snapshot";
inline constexpr std::string_view kApplyWord = "apply";
inline constexpr std::string_view kClearPinyinWord = "clear_pinyin";

// The word of an action in the lane's files; the action of a word, none for
// any other text.
[[nodiscard]] std::string_view action_word(OwnerAction action);
[[nodiscard]] std::optional<OwnerAction> action_of_word(std::string_view word);

struct OwnerRequest {
    OwnerAction action = OwnerAction::snapshot;
    std::string operation_id;         // safe token of 1 to 128 bytes
    std::string account_scope;        // empty or 64 lower-case hex digits
    std::string session_fingerprint;  // 64 lower-case hex digits
    std::string engine_epoch;         // empty or a safe token of 1 to 128 bytes
    std::filesystem::path user_root;  // the canonical data root
    std::vector<OwnerEntry> entries;
};

inline constexpr std::size_t kMaxOwnerEntries = 6;
inline constexpr std::uint64_t kMaxOwnerEntryTextBytes = 67'108'864;  // 64 MiB in total
inline constexpr std::size_t kMaxOwnerTokenBytes = 128;

// Prefixed to the account id before hashing it into a request's account
// scope; every writer of scoped requests uses this same text.
inline constexpr std::string_view kAccountScopeLabel = "tesselink.user-dictionary:";
static_assert(kAccountScopeLabel.size() == 26);

// The account scope of an account id (UTF-8, already trimmed).
[[nodiscard]] std::string account_scope_of(std::string_view account_id);

// At most six entries, each of a distinct type of the type table named by
// that type's snapshot name, texts of at most 64 MiB together.
[[nodiscard]] bool entries_are_valid(const std::vector<OwnerEntry>& entries);

// The field rules of a request before it is published or once it was read.
[[nodiscard]] bool request_is_well_formed(const OwnerRequest& request);

// Entries as a JSON array of {"name", "text", "type"} objects with real
// UTF-8 strings.
[[nodiscard]] nlohmann::json entries_to_json(const std::vector<OwnerEntry>& entries);

// The entries of a JSON array under the rules of entries_are_valid; an entry
// needs an integer "type", a missing "name" or "text" reads as empty. None
// for anything else.
[[nodiscard]] std::optional<std::vector<OwnerEntry>> entries_from_json(const nlohmann::json& value);

// Results as a JSON array of {"count", "error", "status", "type"} objects.
[[nodiscard]] nlohmann::json results_to_json(const std::vector<OwnerResult>& results);

}  // namespace Tesselink::Linux::UserDictionary
