#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tesselink::Storage {

// UTF-16 to UTF-8. Never fails: a surrogate that has no partner is dropped,
// and a high surrogate as the very last unit ends the conversion.
[[nodiscard]] std::string encode_utf8(std::u16string_view text);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 to UTF-16. An invalid lead byte or an invalid or truncated sequence
// (overlong form, encoded surrogate, value above U+10FFFF) gives one U+FFFD
// and the decoder moves on by one byte only. With drop_bom set, a U+FEFF
// decoded from the very first sequence is dropped.
[[nodiscard]] std::u16string decode_utf8_lossy(std::string_view bytes, bool drop_bom);

// What a lead byte begins: the sequence length (0 for a byte that begins none,
// 1 for ASCII) and the range of the second byte. The range leaves out overlong
// forms, encoded surrogates and values above U+10FFFF, so a sequence whose
// second byte lies in it and whose other bytes are continuations is a scalar.
struct Utf8Lead {
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
};
[[nodiscard]] Utf8Lead utf8_lead(unsigned char lead);

// True when `bytes` is a run of shortest-form scalar values (NUL included).
[[nodiscard]] bool is_well_formed_utf8(std::string_view bytes);

// True when every surrogate in `text` is half of a pair.
[[nodiscard]] bool is_well_formed_utf16(std::u16string_view text);

// At most `limit` bytes of `text`, cut before the character that would not fit
// whole. Stray continuation bytes are not walked past more than a character's
// worth, so malformed input is cut at the limit.
[[nodiscard]] std::string cut_utf8(std::string text, std::size_t limit);

}  // namespace Tesselink::Storage
