#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/key_transaction.h"

namespace Tesselink::Linux {

inline constexpr std::u16string_view kKeyTransactionPrefix = u"KEY_TXN:";

// The status field of the "KEY_RESULT:" answer to a key transaction.
enum class KeyResultStatus : std::uint8_t {
    passed = 0,             // the application gets the key
    taken = 1,              // the input method used the key
    commit_pending = 2,     // not looked at: a commit request awaits its acknowledgement
    panel_key_pending = 3,  // held until the pending panel key is acknowledged
};

// ":<status>:", as the answer carries it after the context id.
[[nodiscard]] constexpr std::u16string_view key_result_status_field(KeyResultStatus status) {
    switch (status) {
        case KeyResultStatus::passed:
            return u":0:";
        case KeyResultStatus::taken:
            return u":1:";
        case KeyResultStatus::commit_pending:
            return u":2:";
        case KeyResultStatus::panel_key_pending:
            break;
    }
    return u":3:";
}

// The whole line, prefix included. Empty when the key itself is malformed; a broken
// surrounding text or selection only leaves those fields at their defaults.
[[nodiscard]] std::optional<KeyTransaction> parse_key_transaction(std::u16string_view line);

}  // namespace Tesselink::Linux
