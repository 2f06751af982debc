#pragma once

#include <string>
#include <string_view>

namespace Tesselink::Storage {

// UTF-16 to UTF-8. Never fails: a surrogate that has no partner is dropped,
// and a high surrogate as the very last unit ends the conversion.
[[nodiscard]] std::string encode_utf8(std::u16string_view text);

// UTF-8 to UTF-16. An invalid lead byte or an invalid or truncated sequence
// (overlong form, encoded surrogate, value above U+10FFFF) gives one U+FFFD
// and the decoder moves on by one byte only. With drop_bom set, a U+FEFF
// decoded from the very first sequence is dropped.
[[nodiscard]] std::u16string decode_utf8_lossy(std::string_view bytes, bool drop_bom);

}  // namespace Tesselink::Storage
