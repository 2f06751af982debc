#include "dictionary/owner_receipt_check.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_request.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {

namespace {

using nlohmann::json;

constexpr std::int32_t kMaxResultStatus = 3;

[[noreturn]] void wrong_type(std::string_view name) {
    throw ReceiptMemberError("receipt member of the wrong type: " + std::string(name));
}

// A string member; empty when missing.
std::string text_of(const json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end()) return {};
    if (!member->is_string()) wrong_type(name);
    return member->get<std::string>();
}

// An integer member: `fallback` when missing, none when it does not fit in
// int64.
std::optional<std::int64_t> integer_of(const json& object, std::string_view name,
                                       std::optional<std::int64_t> fallback) {
    const auto member = object.find(name);
    if (member == object.end()) return fallback;
    if (!member->is_number_integer()) wrong_type(name);
    if (member->is_number_unsigned() &&
        member->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return member->get<std::int64_t>();
}

// A member the check requires to be a JSON integer: none otherwise, and for
// values outside int32.
std::optional<std::int32_t> required_int32(const json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    const auto value = member->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::vector<OwnerResult>> results_of(const json& value) {
    if (!value.is_array() || value.size() > kMaxOwnerEntries) return std::nullopt;
    std::vector<OwnerResult> results;
    std::set<std::int32_t> seen;
    for (const json& element : value) {
        if (!element.is_object()) return std::nullopt;
        const std::optional<std::int64_t> type = integer_of(element, "type", 0);
        const UserDictionaryTypeInfo* info = type ? find_user_dictionary_type(*type) : nullptr;
        if (!info || !seen.insert(info->type).second) return std::nullopt;
        const std::optional<std::int32_t> status = required_int32(element, "status");
        if (!status || *status < 0 || *status > kMaxResultStatus) return std::nullopt;
        const std::optional<std::int32_t> count = required_int32(element, "count");
        if (!count || *count < 0) return std::nullopt;
        results.push_back({info->type, *status, *count, text_of(element, "error")});
    }
    return results;
}

}  // namespace

std::optional<CheckedReceipt> check_owner_receipt(std::string_view text,
                                                  const ReceiptExpectation& expected) {
    const json receipt = json::parse(text, nullptr, false, false);
    if (!receipt.is_object()) return std::nullopt;
    if (integer_of(receipt, "schema_version", 0) != 1) return std::nullopt;
    if (text_of(receipt, "kind") != kReceiptKind) return std::nullopt;
    if (text_of(receipt, "user_root") != expected.user_root ||
        text_of(receipt, "request_nonce") != expected.request_nonce ||
        text_of(receipt, "operation_id") != expected.operation_id ||
        text_of(receipt, "account_scope") != expected.account_scope ||
        text_of(receipt, "session_fingerprint") != expected.session_fingerprint) {
        return std::nullopt;
    }
    CheckedReceipt checked;
    checked.engine_epoch = text_of(receipt, "engine_epoch");
    if (!is_safe_token(checked.engine_epoch, kMaxOwnerTokenBytes)) return std::nullopt;
    if (!expected.engine_epoch.empty() && checked.engine_epoch != expected.engine_epoch) {
        return std::nullopt;
    }
    const auto ok = receipt.find("ok");
    if (ok == receipt.end() || !ok->is_boolean()) return std::nullopt;
    checked.ok = ok->get<bool>();
    const auto entries = receipt.find("entries");
    const auto results = receipt.find("results");
    if (entries == receipt.end() || results == receipt.end()) return std::nullopt;
    std::optional<std::vector<OwnerEntry>> read_entries = entries_from_json(*entries);
    if (!read_entries) return std::nullopt;
    std::optional<std::vector<OwnerResult>> read_results = results_of(*results);
    if (!read_results) return std::nullopt;
    checked.entries = std::move(*read_entries);
    checked.results = std::move(*read_results);
    checked.error = text_of(receipt, "error");
    return checked;
}

}  // namespace Tesselink::Linux::UserDictionary
