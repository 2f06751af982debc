#pragma once

#include <string>

#include "engine/zy_configuration.h"

namespace Tesselink::input_engine {

// Scheme name -> the engine keyboard type of SetActiveKeyboard; 1 for unknown names.
[[nodiscard]] int keyboard_type_for_scheme(const std::string& name);
// ZyConfiguration::scheme_kind -> scheme name: 2 "double_pinyin", 3 "wubi86", else "luna_pinyin".
[[nodiscard]] std::string scheme_name_for_kind(int kind);

// Double-pinyin id -> the engine's scheme id: 3-10 unchanged, 201-203 as custom
// scheme 10, anything else 3.
[[nodiscard]] int engine_scheme_id(int id);
// Position of id in the table 3-10, 201-203; 0 for an unknown id.
[[nodiscard]] int shuangpin_type_index(int id);
// Id at a position of that table; 3 outside it.
[[nodiscard]] int shuangpin_type_at(int position);
[[nodiscard]] int shuangpin_type_count();
// The engine's own schemes 3-9 by position; 7 outside 0-6.
[[nodiscard]] int builtin_scheme_id_at(int position);

// Engine fuzzy flag of switch i of FuzzyValue; 0 outside 0-10.
[[nodiscard]] int fuzzy_flag_at(int position);
[[nodiscard]] int fuzzy_flag_count();
// Flag of pinyin correction switch i (1 << i); 0 outside 0-5.
[[nodiscard]] int correction_flag_at(int position);
[[nodiscard]] int correction_flag_count();
// Rewrites misspelt finals (nmg, gn, mg -> ng; iou -> iu; uei -> ui; uen -> un)
// for the rules whose flags are set, scanning left to right.
[[nodiscard]] std::string correct_pinyin_spelling(const std::string& text, unsigned flags);

// Encoding 86 unless 98; mixed mode off when temporary pinyin, clearing after
// four codes or single characters only is on.
[[nodiscard]] ZyWubiSettings normalise_wubi_options(ZyWubiSettings wubi);
[[nodiscard]] bool wubi_options_equal(const ZyWubiSettings& a, const ZyWubiSettings& b);

// Process-wide dictionary folder name, "dict" while none (or an empty one) was
// set. Unguarded: set it before other threads read it.
[[nodiscard]] std::string dictionary_folder_name();
void set_dictionary_folder_name(const std::string& name);

}  // namespace Tesselink::input_engine
