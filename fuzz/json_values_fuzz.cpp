#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_values.h"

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
    check_round_trip(parse_object_utf8(bytes, strip_bom), RootKind::Object);
    check_round_trip(parse_array_utf8(bytes, strip_bom), RootKind::Array);

    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    check_round_trip(parse_document(units, strip_bom, RootKind::Object), RootKind::Object);
    check_round_trip(parse_document(units, strip_bom, RootKind::Array), RootKind::Array);
    return 0;
}
