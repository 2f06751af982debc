#pragma once

#include <cstdint>
#include <string>

#include "common/hex128.h"

namespace Tesselink::Linux {

// A selection within the surrounding text, in UTF-16 units; (-1, -1) when absent.
struct TextSelection {
    std::int32_t start = -1;
    std::int32_t end = -1;

    friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// One key event of the front end, from
// "KEY_TXN:<sequence>:<context id>:<host generation>:<keysym>:<state>:<pressed>:<repeat>"
// optionally followed by ":<Base64 surrounding text>" and then ":<start>:<end>".
struct KeyTransaction {
    std::uint64_t sequence = 0;   // never 0
    std::u16string context_text;  // the context id field as received
    Id128 context_id;             // never zero
    Id128 host_generation;        // never zero: names the running host
    std::int32_t keysym = 0;      // >= 0
    std::int32_t state = 0;       // modifier bits, >= 0
    bool pressed = false;         // false for a release
    bool repeat = false;
    std::u16string surrounding_text;  // at most the last 4096 bytes' worth
    TextSelection selection;
    bool has_surrounding_text = false;

    friend bool operator==(const KeyTransaction&, const KeyTransaction&) = default;
};

}  // namespace Tesselink::Linux
