/*
 * Reads members of JSON descriptors so that a wrong shape gives an empty result instead of an
 * exception. Lookups by key go through member, whose null the other readers turn into an empty
 * string, no number or an empty container. The views copy nothing: they refer into the caller's
 * document or to a shared constant.
 */
#include "motion/core/descriptor_values.h"

#include <cmath>

namespace Tesselink::Motion::Values {
namespace {

// Static because the views return references, which a local value would leave dangling.
const nlohmann::json& empty_object() {
    static const nlohmann::json value = nlohmann::json::object();
    return value;
}

const nlohmann::json& empty_array() {
    static const nlohmann::json value = nlohmann::json::array();
    return value;
}

}  // namespace

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member holding JSON null counts as present: {"a": null} gives true for "a".
bool present(const nlohmann::json& object, std::string_view key) {
    return member(object, key) != nullptr;
}

std::string text(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string text(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value ? text(*value) : std::string();
}

// With a range of 1 to 999, both 12 and 12.0 give 12, while 12.5, 1000 and the string "12" give
// nothing.
std::optional<std::int32_t> whole(const nlohmann::json& value, std::int32_t low,
                                  std::int32_t high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // A negative high is ruled out first, since its cast to unsigned would be huge and let
        // large numbers pass.
        if (high < 0 || number > static_cast<std::uint64_t>(high) ||
            static_cast<std::int64_t>(number) < low) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    // The library also reports unsigned numbers as integers, so the unsigned branch has to come
    // before this one.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range check comes first so that the truncation cannot overflow.
        if (!std::isfinite(number) || number < low || number > high ||
            number != static_cast<double>(static_cast<std::int32_t>(number))) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

std::optional<std::int32_t> whole(const nlohmann::json& object, std::string_view key,
                                  std::int32_t low, std::int32_t high) {
    const auto* value = member(object, key);
    return value ? whole(*value, low, high) : std::nullopt;
}

const nlohmann::json& as_object(const nlohmann::json& value) {
    return value.is_object() ? value : empty_object();
}

// The result may point into object, so object must outlive it.
const nlohmann::json& object_view(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_object() ? *value : empty_object();
}

const nlohmann::json& array_view(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value && value->is_array() ? *value : empty_array();
}

}  // namespace Tesselink::Motion::Values
