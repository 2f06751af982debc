#pragma once

#include <optional>
#include <string>
#include <string_view>

// Strict conversions through ICU shared by the skin readers. Private to skin/.
namespace Tesselink::Skin::IcuText {

// Well-formed UTF-8 to UTF-16 (size query, then an exactly sized conversion);
// nothing for ill-formed input.
[[nodiscard]] std::optional<std::u16string> from_utf8(std::string_view bytes);

// UTF-16 to UTF-8; nothing when a surrogate has no partner.
[[nodiscard]] std::optional<std::string> to_utf8(std::u16string_view text);

// The ICU converter `name`, stopping at the first invalid or incomplete
// sequence; nothing when it cannot be opened or the bytes do not convert.
[[nodiscard]] std::optional<std::u16string> convert_strict(std::string_view bytes,
                                                           const char* name);

// The ICU converter `name` with its default substitution of invalid input; an
// empty text when it cannot be opened or the conversion fails.
[[nodiscard]] std::u16string convert_substituting(std::string_view bytes, const char* name);

}  // namespace Tesselink::Skin::IcuText
