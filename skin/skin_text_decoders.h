#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// Decoders of the fixed-width text fields in a skin's binary records. Each never
// fails (the worst outcome is an empty text), holds no state and may be called
// from any thread. A reader treats an unset member as giving no text.
struct SkinTextDecoders {
    // Font face name fields: UTF-16 of either order (by mark or by zero-byte
    // statistics) or 8-bit text; trimmed.
    std::function<std::u16string(std::string_view)> autodetect;
    // 64-byte 8-bit fields: UTF-8, else GBK, else Latin-1; trimmed. Shorter input is empty.
    std::function<std::u16string(std::string_view)> narrow_field;
    // UTF-16LE fields of the status-bar widget tree: UTF-16, else UTF-8, else the
    // better of a substituting UTF-8 and GB18030 decode; never trimmed.
    std::function<std::u16string(std::string_view)> wide_field;
};

// All three members set.
[[nodiscard]] SkinTextDecoders make_text_decoders();

}  // namespace Tesselink::Linux
