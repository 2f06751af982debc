#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/native_dictionary_records.h"
#include "engine/shuangpin_entry.h"

namespace Tesselink::input_engine {

// What an engine session is given besides its configuration; moved into it.
struct ZyNativeResources {
    std::string dictionary_directory;
    // Handed to the engine as replaced dictionaries when the session starts: the
    // wubi base dictionary then the wubi user dictionary, or nothing.
    std::vector<Linux::UserDictionaryMappingEntry> user_dictionaries;
    std::vector<ShuangpinEntry> custom_scheme_entries;
    // False only when the custom double-pinyin scheme was asked for and could not
    // be loaded; the session then types with the default scheme.
    bool custom_scheme_ok = true;
    std::string model_directory;  // holds "nnlm.mnn", "e2_encoder.mnn", "e2_decoder.mnn"
    // The stamp file of a language model that passed its full check; empty: the
    // model is checked in full on every start.
    std::string model_stamp_file;
    // Called on the engine's callback thread when a model result is waiting; must
    // only queue work. May be empty.
    std::function<void()> model_results_wake;
};

}  // namespace Tesselink::input_engine
