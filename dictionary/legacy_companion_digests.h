#pragma once

// MD5 digests of companion files ("pycom.lexon") that earlier packages put in
// place without an origin. The first is the file this build installs; the
// build writes the table.

#include <array>
#include <string_view>

namespace Tesselink::Linux::DictionaryStorage {

[[nodiscard]] const std::array<std::string_view, 3>& legacy_companion_digests();

}  // namespace Tesselink::Linux::DictionaryStorage
