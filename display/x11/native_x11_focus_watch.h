#pragma once

// The application window that had the keyboard focus when a menu or panel opened:
// this client adds focus-change and structure events to its own selection on that
// window, so that the popup learns when the application loses the focus or goes
// away, and puts its earlier selection back at close. X event selections are per
// client, so the application's own selection is never touched. X thread only.

#include <cstdint>
#include <initializer_list>

namespace Tesselink::X11 {

class NativeXcbConnection;

struct NativeX11FocusWatch {
    std::uint32_t window = 0;
    bool watched = false;
    std::uint32_t saved_mask = 0;  // this client's selection before the watch

    // Asks for the focus; when it is a real window (not None, PointerRoot or the
    // root), remembers it with this client's selection on it and adds FocusChange
    // and StructureNotify. Throws the connection's exceptions.
    void start(NativeXcbConnection& on);
    // Selects the remembered mask again; a request the connection cannot track is
    // ignored. Not flushed.
    void restore(NativeXcbConnection& on) const;
    void reset() { *this = NativeX11FocusWatch{}; }
};

// One round trip that collects the errors of the tracked requests, then accepts
// only BadWindow naming one of `gone` (a window another client or the server
// destroyed first). Throws NativeXcbConnectionLost when the round trip fails and
// NativeXcbResourceFailed for any other error.
void sync_allowing_gone_windows(NativeXcbConnection& on, std::initializer_list<std::uint32_t> gone);

}  // namespace Tesselink::X11
