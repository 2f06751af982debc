#pragma once

namespace Tesselink::Linux {

// Opens the Wayland display socket the environment names, non-blocking and
// close-on-exec; -1 when there is none usable. A readable `cancel_fd` (-1 for
// none) ends the wait for a slow connect.
//
// WAYLAND_SOCKET hands over one descriptor to the process once: the first call
// that finds it duplicates it and closes the original, and every later call that
// finds the variable set gives -1 instead of falling back to WAYLAND_DISPLAY.
// The variable itself stays set, since other threads may read the environment.
[[nodiscard]] int connect_wayland_socket(int cancel_fd);

}  // namespace Tesselink::Linux
