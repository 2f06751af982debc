#pragma once

#include <cstdint>

namespace Tesselink {

// The host function an activated desktop shortcut asks for.
using HotkeyLogicalId = std::int32_t;

}  // namespace Tesselink
