#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/hex128.h"

namespace Tesselink::Linux {

// Fills up to `size` bytes as getrandom(2) without flags does: the count read, or -1
// with errno set. Tests put a failing one in place of the kernel's.
using RandomBytesSource = std::function<long(void* buffer, std::size_t size)>;

// The kernel's random bytes.
[[nodiscard]] RandomBytesSource kernel_random_bytes();

// 16 random bytes with the version-4 and variant bits of a random UUID, written as 32
// lower-case hexadecimal digits; empty when the bytes cannot be had. Partial reads and
// EINTR are continued; a read of nothing or any other error gives up.
[[nodiscard]] std::u16string random_uuid_text(const RandomBytesSource& source);

// The same bytes as the canonical 36-character text: lower-case digits in groups of
// 8, 4, 4, 4 and 12 joined by "-"; empty when the bytes cannot be had.
[[nodiscard]] std::string random_uuid_hyphenated(const RandomBytesSource& source);

// random_uuid_text read back as two 64-bit halves; zero when none could be made.
[[nodiscard]] Id128 random_uuid_id(const RandomBytesSource& source);

}  // namespace Tesselink::Linux
