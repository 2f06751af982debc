#include "dictionary/owner_json.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace Tesselink::Linux::UserDictionary {

namespace {

// Path by type; none when a type repeats.
std::optional<std::map<std::uint32_t, std::string_view>> paths_by_type(
    const std::vector<UserDictionaryMappingEntry>& mapping) {
    std::map<std::uint32_t, std::string_view> paths;
    for (const UserDictionaryMappingEntry& entry : mapping) {
        if (!paths.emplace(entry.type, entry.path).second) return std::nullopt;
    }
    return paths;
}

// Thrown by the parser callback past the budget.
struct OverBudget {};

}  // namespace

nlohmann::json parse_json_within(std::string_view text, const JsonBudget& budget) {
    std::size_t values = 0;
    const nlohmann::json::parser_callback_t count = [&](int depth,
                                                        nlohmann::json::parse_event_t event,
                                                        nlohmann::json&) {
        using Event = nlohmann::json::parse_event_t;
        if (depth > budget.depth) throw OverBudget{};
        if (event == Event::value || event == Event::object_start || event == Event::array_start) {
            if (++values > budget.values) throw OverBudget{};
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, count, false, false);
    } catch (const OverBudget&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string json_string_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return {};
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

std::string compact_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

bool same_mapping(const std::vector<UserDictionaryMappingEntry>& a,
                  const std::vector<UserDictionaryMappingEntry>& b) {
    if (a.size() != b.size()) return false;
    const auto left = paths_by_type(a);
    const auto right = paths_by_type(b);
    return left && right && *left == *right;
}

nlohmann::json mapping_to_json(const std::filesystem::path& base,
                               const std::vector<UserDictionaryMappingEntry>& mapping) {
    nlohmann::json array = nlohmann::json::array();
    for (const UserDictionaryMappingEntry& entry : mapping) {
        const std::filesystem::path relative =
            std::filesystem::path(entry.path).lexically_relative(base);
        array.push_back({{"path", relative.generic_string()}, {"type", entry.type}});
    }
    return array;
}

}  // namespace Tesselink::Linux::UserDictionary
