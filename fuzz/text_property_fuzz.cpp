// A GetProperty reply from the X server, read as a text property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "display/x11/xcb_reply_routines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::X11;
    if (size < 4) return 0;
    xcb_atom_t type = 0;
    std::memcpy(&type, data, sizeof type);
    const std::span<const std::uint8_t> reply(data + 4, size - 4);
    const std::string text = text_property_value(reply, type);
    if (!text.empty()) {
        // A value is only ever taken from inside the reply, right after the header.
        if (reply.size() < 32 + text.size()) std::abort();
        if (std::memcmp(reply.data() + 32, text.data(), text.size()) != 0) std::abort();
    }
    return 0;
}
