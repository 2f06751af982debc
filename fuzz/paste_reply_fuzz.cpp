// A clipboard owner's answer to a paste, as the GetProperty reply that reads it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/utf8.h"
#include "display/x11/native_x11_clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::X11;
    if (size < 6) return 0;
    xcb_atom_t type = 0;
    std::memcpy(&type, data, sizeof type);
    std::uint16_t limit = 0;
    std::memcpy(&limit, data + 4, sizeof limit);
    const std::span<const std::uint8_t> reply(data + 6, size - 6);
    const std::string text = paste_text(reply, type, limit);
    if (!text.empty()) {
        // Only a whole, well-formed value within the limit is ever pasted.
        if (text.size() > limit || reply.size() < 32 + text.size()) std::abort();
        if (std::memcmp(reply.data() + 32, text.data(), text.size()) != 0) std::abort();
        if (text.find('\0') != std::string::npos) std::abort();
        if (!Tesselink::Storage::is_well_formed_utf8(text)) std::abort();
    }
    return 0;
}
