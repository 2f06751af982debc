#pragma once

// The engine library's option record, filled from a configuration. Private to
// engine/: only the session's sources, engine tests and fuzz targets include it.

#include "engine/zy_configuration.h"
#include "platform/zyengine/zy_option.h"

namespace Tesselink::input_engine {

// Write the configuration into an option record the engine filled; bytes that no
// setting controls keep the engine's values.
void pack_engine_option(ZY_W::_ZY_OPTION& option, const ZyConfiguration& configuration);
void pack_wubi_option(ZY_W::_ZY_OPTION& option, const ZyWubiSettings& wubi);

// A zeroed record with the given switches; fuzzy defaults set the mask 1799.
void clear_engine_option(ZY_W::_ZY_OPTION& option, bool fuzzy_defaults, bool correction,
                         bool english_association, bool mix);
void default_engine_option(ZY_W::_ZY_OPTION& option);

}  // namespace Tesselink::input_engine
