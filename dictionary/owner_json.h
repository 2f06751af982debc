#pragma once

// JSON helpers shared by the owner's files: the lane's requests and
// receipts and the owner's mapping records. Pure functions.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "dictionary/dictionary_records.h"

namespace Tesselink::Linux::UserDictionary {

// The member's string when `value` is an object holding a string of that
// name; empty for everything else. Never throws.
[[nodiscard]] std::string json_string_member(const nlohmann::json& value, std::string_view name);

// How much of a document the parse builds: values (every scalar, object and
// array counts one) and the depth of nesting.
struct JsonBudget {
    std::size_t values = 0;
    int depth = 0;
};

// The parsed document (comments not allowed), or a discarded value when `text`
// is not JSON or holds more than the budget allows. Stops building at the first
// value past the budget, so a document of tiny values never costs far more
// memory than its text. Never throws.
[[nodiscard]] nlohmann::json parse_json_within(std::string_view text, const JsonBudget& budget);

// Compact text of a tree with real UTF-8 strings: no white space, members in
// byte order of their names, non-ASCII as UTF-8. Throws nlohmann::json's
// type_error when a string is not valid UTF-8.
[[nodiscard]] std::string compact_json_text(const nlohmann::json& value);

// True when both list the same path for every type, in any order; false when
// a type occurs twice in either.
[[nodiscard]] bool same_mapping(const std::vector<UserDictionaryMappingEntry>& a,
                                const std::vector<UserDictionaryMappingEntry>& b);

// One {"path", "type"} object per entry in its order; "path" relative to
// `base` (lexically, "/" separators), "type" an unsigned integer.
[[nodiscard]] nlohmann::json mapping_to_json(
    const std::filesystem::path& base, const std::vector<UserDictionaryMappingEntry>& mapping);

}  // namespace Tesselink::Linux::UserDictionary
