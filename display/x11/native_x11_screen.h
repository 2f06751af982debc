#pragma once

// What setup chose on a new connection for every window the backend makes: a 32-bit
// TrueColor visual when the screen has one (else the root's), its depth and a
// colormap for it, and where RANDR's events start. Setup also asks the root for the
// events the backend follows. X thread only.

#include <cstdint>
#include <functional>
#include <string_view>

namespace Tesselink::X11 {

class NativeXcbConnection;

struct NativeX11Screen {
    static constexpr std::uint8_t kArgbDepth = 32;

    std::uint32_t visual = 0;
    std::uint8_t depth = 0;
    std::uint32_t colormap = 0;
    std::uint8_t randr_first_event = 0;  // 0: no RANDR

    // Chooses the visual, makes the colormap and selects the root's events on `on`,
    // filling the fields as it goes. An extension `extension_filter` refuses counts
    // as absent. Throws NativeXcbConnectionLost for a screen without a usable 32-bit
    // format or without SHAPE, NativeXcbResourceFailed for a refused request.
    void set_up(NativeXcbConnection& on,
                const std::function<bool(std::string_view)>& extension_filter);
};

}  // namespace Tesselink::X11
