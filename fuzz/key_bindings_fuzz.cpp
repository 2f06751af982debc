// Key settings from arbitrary INI text: the key-binding reader in both value
// modes, the host's key settings, the engine's key options, and key-code text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/host_key_settings.h"
#include "common/ini_binding_preferences.h"
#include "common/ini_preferences.h"
#include "engine/zy_key_options.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace Tesselink;

void check(bool condition) {
    if (!condition) std::abort();
}

void check_key_code_text(const std::u16string& text) {
    const auto value = Storage::parse_key_code_text(text);
    if (!value) return;
    // A value read back from its decimal form, with white space around, is itself.
    check(Storage::parse_key_code_text(u" " + wide(std::to_string(*value)) + u"\t") == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Storage::IniPreferences doc(
        text, Storage::standard_ini_codec(Storage::IniUtf8Mode::replace), 1);
    for (const bool decode_variants : {false, true}) {
        const Storage::IniBindingPreferences prefs(&doc, &doc, decode_variants);
        const Linux::HostKeySettings settings = Linux::read_host_key_settings(prefs);
        check(settings == Linux::read_host_key_settings(prefs));
        if (!prefs.valid()) check(settings == Linux::HostKeySettings{});
        for (const std::string& key : doc.keys()) {
            (void)prefs.contains(key);
            (void)prefs.integer(key, -7);
            (void)prefs.boolean(key, true);
            (void)prefs.key_code(key, -7);
        }
        Storage::KeyBinding binding;
        Storage::read_key_binding(prefs, "Key/Speech", binding);
    }
    const auto reader = [&doc](std::string_view key, int fallback) {
        return doc.int32_value(key, fallback);
    };
    check(input_engine::read_key_options(reader) == input_engine::read_key_options(reader));
    check_key_code_text(fuzz_units(data, size));
    return 0;
}
