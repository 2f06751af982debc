#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/key_transaction.h"

namespace Tesselink::Linux {

inline constexpr std::u16string_view kKeyTransactionPrefix = u"KEY_TXN:";

// The whole line, prefix included. Empty when the key itself is malformed; a broken
// surrounding text or selection only leaves those fields at their defaults.
[[nodiscard]] std::optional<KeyTransaction> parse_key_transaction(std::u16string_view line);

}  // namespace Tesselink::Linux
