/*
 * Reads arbitrary bytes as INI text, loads an engine configuration from it and aborts when a
 * checked value is out of range. The text goes through the preferences and a snapshot source into
 * the loader, and the result is then packed into one option structure. Packing comes after the
 * check, so it only runs on configurations that passed.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ini_codec.h"
#include "common/ini_preferences.h"
#include "engine/engine_options.h"
#include "engine/zy_configuration.h"
#include "engine/zy_option_packing.h"
#include "engine/zy_snapshot_configuration_source.h"

namespace {

bool in_range(int value, int low, int high) {
    return value >= low && value <= high;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    using namespace Tesselink::input_engine;
    // Built with an explicit length, so zero bytes inside the input stay in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Storage::IniPreferences preferences(
        text, Storage::standard_ini_codec(Storage::IniUtf8Mode::replace), 1);
    const ZySnapshotConfigurationSource source(&preferences);
    const ZyConfiguration c = load_configuration(source);

    // Whatever the file holds, every ranged value comes out inside its range.
    const bool sound =
        in_range(c.input_method_type, 0, 1) &&
        (c.scheme_kind == 0 || c.scheme_kind == 2 || c.scheme_kind == 3) &&
        c.shuangpin_scheme_id == shuangpin_type_at(shuangpin_type_index(c.shuangpin_type)) &&
        in_range(c.assist_code_mode, 0, 2) && in_range(c.assist_code_match_start, 1, 5) &&
        in_range(c.pinyin_correct_rule, 0, 63) && in_range(c.fuzzy_value, 0, 2047) &&
        (c.fuzzy_flags & ~0x1F3Fu) == 0 && (c.fuzzy_value == 0) == (c.fuzzy_flags == 0) &&
        in_range(c.association_count, 1, 3) && in_range(c.association_position, 2, 5) &&
        in_range(c.association_length, 3, 5) && in_range(c.scheme_type, 0, 1) &&
        in_range(c.initial_language, 0, 1) && in_range(c.initial_full_width_symbol, 0, 1) &&
        (c.wubi_settings.wubi_encode_scheme == 86 || c.wubi_settings.wubi_encode_scheme == 98) &&
        normalise_wubi_options(c.wubi_settings) == c.wubi_settings;
    // The mask 0x1F3F leaves fuzzy_flags bits 0 to 5 and 8 to 12, eleven bits, as many as the
    // range 0 to 2047 of fuzzy_value takes. The two must also be zero together or non-zero
    // together.
    if (!sound) std::abort();

    ZY_W::_ZY_OPTION option{};
    pack_engine_option(option, c);
    pack_wubi_option(option, c.wubi_settings);
    return 0;
}
