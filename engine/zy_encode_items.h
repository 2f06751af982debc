#pragma once

// Double-pinyin entries as the engine library's encode items. Private to engine/:
// only the session's sources, engine tests and fuzz targets include it.

#include <vector>

#include "engine/phrase_scheme.h"
#include "engine/shuangpin_entry.h"
#include "platform/zyengine/zy_option.h"

namespace Tesselink::input_engine {

// The engine's item for one entry: text cut to 7 bytes, code to 3, kind clamped to 0-3.
[[nodiscard]] ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM make_encode_item(const ShuangpinEntry& entry);
[[nodiscard]] std::vector<ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM> make_encode_items(
    const std::vector<ShuangpinEntry>& entries);

// Ids 3-9 use their built-in tables and ignore items; id 10 uses the items, with
// every single-letter initial that they leave out typed by its own letter. Any
// other id gives an empty scheme.
[[nodiscard]] PhraseScheme make_phrase_scheme(
    int id, std::vector<ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM> items);

}  // namespace Tesselink::input_engine
