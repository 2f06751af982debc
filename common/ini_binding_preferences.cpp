#include "common/ini_binding_preferences.h"

#include <bit>
#include <limits>
#include <string>

#include "common/ini_codec.h"
#include "common/ini_variant.h"

namespace Tesselink::Storage {
namespace {

enum class Lookup { absent, unreadable, readable };

struct Decoded {
    Lookup state = Lookup::absent;
    IniScalar scalar;
};

Decoded decode(const PreferenceSnapshot& source, std::string_view key) {
    const IniValue* value = source.find(key);
    if (value == nullptr) return {};
    if (value->list || value->parts.size() != 1) return {Lookup::unreadable, {}};
    auto scalar = decode_preference_text(value->parts.front());
    if (!scalar) return {Lookup::unreadable, {}};
    return {Lookup::readable, std::move(*scalar)};
}

int digit_value(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'z') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'Z') return unit - u'A' + 10;
    return 99;
}

}  // namespace

std::optional<std::int32_t> parse_key_code_text(std::u16string_view text) {
    while (!text.empty() && is_unicode_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_unicode_space(text.back())) text.remove_suffix(1);
    for (const char16_t unit : text) {
        if (unit > 0x7F) return std::nullopt;
    }
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == u'0') {
        if (text[1] == u'x' || text[1] == u'X') {
            base = 16;
            text.remove_prefix(2);
        } else if (text[1] == u'b' || text[1] == u'B') {
            base = 2;
            text.remove_prefix(2);
        } else {
            base = 8;
        }
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char16_t unit : text) {
        const auto digit = static_cast<unsigned>(digit_value(unit));
        if (digit >= base) return std::nullopt;
        if (magnitude > (kMax - digit) / base) return std::nullopt;
        magnitude = magnitude * base + digit;
    }
    if (negative) {
        if (magnitude > 2147483648ULL) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647ULL) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

IniBindingPreferences::IniBindingPreferences(const PreferenceSnapshot* variant_source,
                                             const PreferenceSnapshot* plain_source,
                                             bool decode_variants)
    : variant_source_(variant_source),
      plain_source_(plain_source),
      decode_variants_(decode_variants) {}

IniBindingPreferences::~IniBindingPreferences() = default;

bool IniBindingPreferences::valid() const {
    return variant_source_->valid();
}

bool IniBindingPreferences::contains(std::string_view key) const {
    return variant_source_->find(key) != nullptr;
}

int IniBindingPreferences::integer(std::string_view key, int fallback) const {
    if (!decode_variants_) return plain_source_->int32_value(key, fallback);
    const Decoded value = decode(*variant_source_, key);
    if (value.state == Lookup::absent) return fallback;
    return value.state == Lookup::readable ? value.scalar.integer : 0;
}

bool IniBindingPreferences::boolean(std::string_view key, bool fallback) const {
    if (!decode_variants_) return plain_source_->bool_value(key, fallback);
    const Decoded value = decode(*variant_source_, key);
    if (value.state == Lookup::absent) return fallback;
    return value.state == Lookup::readable && value.scalar.boolean;
}

int IniBindingPreferences::key_code(std::string_view key, int fallback) const {
    if (variant_source_->find(key) == nullptr) return fallback;
    if (decode_variants_) {
        const Decoded value = decode(*variant_source_, key);
        if (value.state != Lookup::readable) {
            return plain_source_ != nullptr ? plain_source_->int32_value(key, 0) : 0;
        }
        return parse_key_code_text(value.scalar.text).value_or(value.scalar.integer);
    }
    const int answer = plain_source_->int32_value(key, 0);
    const auto text = decode_utf8(plain_source_->string_value(key, {}));
    if (!text) return answer;
    return parse_key_code_text(*text).value_or(answer);
}

namespace {

// Only combinations the desktop can grab: at most three parts in all, no
// modifier outside the known ten bits, the Windows key alone only with space,
// and keys among space, digits, letters and F1-F12.
bool grabbable(std::int32_t key, std::int32_t modifiers, bool enabled) {
    if (modifiers <= 0) return modifiers == 0 && key == 0 && !enabled;
    if (modifiers >= 1024) return false;
    if ((modifiers & 2) != 0 && (modifiers & 0x1F0) != 0) return false;
    const int parts = std::popcount(static_cast<std::uint32_t>(modifiers)) + (key != 0 ? 1 : 0);
    if (parts > 3) return false;
    if (key == 0) return true;
    if (modifiers == 16 || modifiers == 32) return key == 32;
    return key == 32 || (key >= 48 && key <= 57) || (key >= 65 && key <= 90) ||
           (key >= 112 && key <= 123);
}

}  // namespace

void read_key_binding(const BindingPreferences& prefs, const char* prefix, KeyBinding& binding) {
    const std::string base(prefix);
    const int key = prefs.integer(base + "Key", binding.key);
    const int modifiers = prefs.integer(base + "Modifiers", binding.modifiers);
    binding.enabled = prefs.boolean(base + "Enabled", binding.enabled);
    if (grabbable(key, modifiers, binding.enabled)) {
        binding.key = key;
        binding.modifiers = modifiers;
    }
}

}  // namespace Tesselink::Storage
