#pragma once

#include <string>

namespace Tesselink::Linux {

struct GnomeScreenshot {
    enum Status { Found = 0, NotX11 = 1, NotFound = 2 } status = NotFound;
    std::string path;  // absolute, for Found
};

// Looks for an executable "gnome-screenshot" in the absolute directories of PATH,
// on an X11 session only.
[[nodiscard]] GnomeScreenshot find_gnome_screenshot();

}  // namespace Tesselink::Linux
