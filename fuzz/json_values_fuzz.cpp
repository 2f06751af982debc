#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_values.h"
#include "common/tests/json_reference_parser.h"

namespace {

using namespace Tesselink::Asr::JsonValues;

constexpr SerializeLimits kLimits{1 << 24, 1 << 22, 1024};

// Numbers compare by their double value: unsigned integers above the signed range
// are written from their double value, so only that survives the round trip.
bool same_tree(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !same_tree(*i, *j)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!same_tree(a[k], b[k])) return false;
        }
        return true;
    }
    return a == b;
}

// The same value and the same kind everywhere (nlohmann's == takes 1 and 1u as equal).
bool identical(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !identical(*i, *j)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (!identical(a[k], b[k])) return false;
        }
        return true;
    }
    if (a.is_number_float() && std::signbit(a.get<double>()) != std::signbit(b.get<double>())) {
        return false;
    }
    return a == b;
}

// The reader must agree with the reference reader: the same refusals, the same trees.
void check_agreement(const std::optional<nlohmann::json>& parsed,
                     const std::optional<nlohmann::json>& reference) {
    if (parsed.has_value() != reference.has_value()) std::abort();
    if (parsed && !identical(*parsed, *reference)) std::abort();
}

// Whatever parses must write out and read back as the same tree, and writing that
// again must give the same text.
void check_round_trip(const std::optional<nlohmann::json>& parsed, RootKind root) {
    if (!parsed) return;
    const std::optional<std::string> written = serialize(*parsed, kLimits);
    if (!written) std::abort();
    const std::optional<nlohmann::json> again = root == RootKind::Object
                                                    ? parse_object_utf8(*written, false)
                                                    : parse_array_utf8(*written, false);
    if (!again || !same_tree(*again, *parsed)) std::abort();
    if (serialize(*again, kLimits) != written) std::abort();
    (void)decoded(*parsed);
    (void)string_member(*parsed, "a");
    (void)int_member(*parsed, "a");
    (void)check_int32_member(*parsed, "a");
}

}  // namespace

// The bytes are tried as UTF-8 and, two bytes a unit, as UTF-16, so that raw
// surrogates reach the parser too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool strip_bom = size % 2 == 1;
    for (const RootKind root : {RootKind::Object, RootKind::Array}) {
        const std::optional<nlohmann::json> parsed = root == RootKind::Object
                                                         ? parse_object_utf8(bytes, strip_bom)
                                                         : parse_array_utf8(bytes, strip_bom);
        check_agreement(parsed, Reference::parse_utf8(bytes, strip_bom, root));
        check_round_trip(parsed, root);
    }

    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    for (const RootKind root : {RootKind::Object, RootKind::Array}) {
        const std::optional<nlohmann::json> parsed = parse_document(units, strip_bom, root);
        check_agreement(parsed, Reference::parse_document(units, strip_bom, root));
        check_round_trip(parsed, root);
    }
    return 0;
}
