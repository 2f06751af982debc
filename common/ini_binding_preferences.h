#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/binding_preferences.h"
#include "common/preference_snapshot.h"

namespace Tesselink::Storage {

// BindingPreferences over preference snapshots, which must outlive it and stay
// unchanged meanwhile. With decode_variants the values are decoded as typed
// INI values ("@Variant(" tokens included); otherwise the plain snapshot
// getters read them. plain_source may be null only with decode_variants.
class IniBindingPreferences final : public BindingPreferences {
public:
    IniBindingPreferences(const PreferenceSnapshot* variant_source,
                          const PreferenceSnapshot* plain_source, bool decode_variants);
    ~IniBindingPreferences() override;

    [[nodiscard]] bool valid() const override;
    [[nodiscard]] bool contains(std::string_view key) const override;
    [[nodiscard]] int integer(std::string_view key, int fallback) const override;
    [[nodiscard]] bool boolean(std::string_view key, bool fallback) const override;
    [[nodiscard]] int key_code(std::string_view key, int fallback) const override;

private:
    const PreferenceSnapshot* variant_source_;  // borrowed, never null
    const PreferenceSnapshot* plain_source_;    // borrowed
    bool decode_variants_;
};

// One key binding as the settings store it.
struct KeyBinding {
    bool enabled = false;
    std::int32_t modifiers = 0;
    std::int32_t key = 0;  // 0: none, a modifier-only binding
    bool operator==(const KeyBinding&) const = default;
};

// Reads prefix+"Key", prefix+"Modifiers" and prefix+"Enabled" into binding.
// The enabled flag is always stored; key and modifiers only when they form a
// binding the host can grab, else the previous ones stay.
void read_key_binding(const BindingPreferences& prefs, const char* prefix, KeyBinding& binding);

// Rule of key-code texts: white space around, an optional sign, then decimal,
// "0x" hexadecimal, "0b" binary or leading-0 octal digits, within int32.
[[nodiscard]] std::optional<std::int32_t> parse_key_code_text(std::u16string_view text);

}  // namespace Tesselink::Storage
