#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion/scene/scene_json.h"
#include "motion/scene/scene_values.h"

namespace {

using nlohmann::json;
using namespace Tesselink::Scene;

constexpr double kFallback = 0.5;

bool names_nan_or_infinity(const json& value) {
    if (!value.is_string()) return false;
    std::string text = trim_text(value.get<std::string>());
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text == "nan" || text == "-nan" || text == "inf" || text == "-inf";
}

void check(const json& value) {
    const double number = json_number(value, kFallback);
    if (!std::isfinite(number) && !names_nan_or_infinity(value)) std::abort();

    const std::int32_t whole = json_int(value, -7);
    if (!value.is_string() && whole != -7 && std::fabs(whole - number) > 0.5) std::abort();

    const std::string text = json_text(value, "fallback");
    if (value.is_string() && text != value.get<std::string>()) std::abort();
    if (value.is_number_float()) {
        double back = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
        if (error != std::errc() || end != text.data() + text.size()) std::abort();
        if (back != value.get<double>()) std::abort();
    }
}

void walk(const json& value, int depth) {
    check(value);
    if (depth > 64 || !value.is_structured()) return;
    for (const auto& child : value) walk(child, depth + 1);
}

}  // namespace

// The three forgiving readers on every value of a fuzzed document (or on the
// input as one string when it is no JSON): finite numbers unless a string names
// NaN or infinity, integers within half of the number, doubles that read back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const json document = parse(input);
    walk(document.is_null() ? json(std::string(input)) : document, 0);
    return 0;
}
