#include "dictionary/owner_request.h"

#include <nlohmann/json.hpp>

#include <set>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

constexpr std::size_t kSha256HexBytes = 64;

bool is_scope(std::string_view text) {
    return text.size() == kSha256HexBytes && is_sha256_hex(text);
}

bool is_epoch(std::string_view text) {
    return text.empty() || is_safe_token(text, kMaxOwnerTokenBytes);
}

// Type known, not seen before, the type's own name, text within the running total.
struct EntriesCheck {
    std::set<std::int32_t> seen;
    std::uint64_t text_bytes = 0;

    bool accept(std::int64_t type, std::string_view name, std::size_t text_size) {
        const UserDictionaryTypeInfo* info = find_user_dictionary_type(type);
        if (!info || !seen.insert(info->type).second || name != info->snapshot_name) return false;
        if (text_size > kMaxOwnerEntryTextBytes - text_bytes) return false;
        text_bytes += text_size;
        return true;
    }
};

}  // namespace

std::string_view action_word(OwnerAction action) {
    switch (action) {
        case OwnerAction::snapshot:
            return kSnapshotWord;
        case OwnerAction::apply:
            return kApplyWord;
        case OwnerAction::clear_pinyin:
            return kClearPinyinWord;
    }
    return {};
}

std::optional<OwnerAction> action_of_word(std::string_view word) {
    if (word == kSnapshotWord) return OwnerAction::snapshot;
    if (word == kApplyWord) return OwnerAction::apply;
    if (word == kClearPinyinWord) return OwnerAction::clear_pinyin;
    return std::nullopt;
}

std::string account_scope_of(std::string_view account_id) {
    std::string labelled(kAccountScopeLabel);
    labelled.append(account_id);
    return hex_digest(labelled, DigestAlgorithm::sha256);
}

bool entries_are_valid(const std::vector<OwnerEntry>& entries) {
    if (entries.size() > kMaxOwnerEntries) return false;
    EntriesCheck check;
    for (const OwnerEntry& entry : entries) {
        if (!check.accept(entry.type, entry.name, entry.text.size())) return false;
    }
    return true;
}

bool request_is_well_formed(const OwnerRequest& request) {
    if (!is_safe_token(request.operation_id, kMaxOwnerTokenBytes)) return false;
    if (!is_scope(request.session_fingerprint)) return false;
    if (!is_epoch(request.engine_epoch)) return false;
    const bool scoped = !request.account_scope.empty();
    if (scoped && !is_scope(request.account_scope)) return false;
    switch (request.action) {
        case OwnerAction::snapshot:
            return request.entries.empty() && (scoped || request.engine_epoch.empty());
        case OwnerAction::apply:
            return scoped && !request.engine_epoch.empty() && entries_are_valid(request.entries);
        case OwnerAction::clear_pinyin:
            return !scoped && request.engine_epoch.empty() && request.entries.empty();
    }
    return false;
}

nlohmann::json entries_to_json(const std::vector<OwnerEntry>& entries) {
    nlohmann::json array = nlohmann::json::array();
    for (const OwnerEntry& entry : entries) {
        array.push_back({{"name", entry.name}, {"text", entry.text}, {"type", entry.type}});
    }
    return array;
}

std::optional<std::vector<OwnerEntry>> entries_from_json(const nlohmann::json& value) {
    if (!value.is_array() || value.size() > kMaxOwnerEntries) return std::nullopt;
    std::vector<OwnerEntry> entries;
    EntriesCheck check;
    for (const nlohmann::json& element : value) {
        if (!element.is_object()) return std::nullopt;
        const auto type = element.find("type");
        if (type == element.end()) return std::nullopt;
        std::int64_t code = 0;
        if (type->is_number_unsigned()) {
            const auto number = type->get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
            code = static_cast<std::int64_t>(number);
        } else if (type->is_number_integer()) {
            code = type->get<std::int64_t>();
        } else {
            return std::nullopt;
        }
        OwnerEntry entry;
        entry.name = json_string_member(element, "name");
        entry.text = json_string_member(element, "text");
        if (!check.accept(code, entry.name, entry.text.size())) return std::nullopt;
        entry.type = static_cast<std::int32_t>(code);
        entries.push_back(std::move(entry));
    }
    return entries;
}

nlohmann::json results_to_json(const std::vector<OwnerResult>& results) {
    nlohmann::json array = nlohmann::json::array();
    for (const OwnerResult& result : results) {
        array.push_back({{"count", result.count},
                         {"error", result.error},
                         {"status", result.status},
                         {"type", result.type}});
    }
    return array;
}

}  // namespace Tesselink::Linux::UserDictionary
