#include "common/gnome_screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace Tesselink::Linux {
namespace {

bool is_set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

}  // namespace

GnomeScreenshot find_gnome_screenshot() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const bool x11 = (!is_set(session) || std::string_view(session) == "x11") &&
                     !is_set(std::getenv("WAYLAND_DISPLAY")) &&
                     !is_set(std::getenv("WAYLAND_SOCKET")) && is_set(std::getenv("DISPLAY"));
    if (!x11) return {GnomeScreenshot::NotX11, {}};
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (!directory.empty() && directory.front() == '/') {
            std::string candidate = std::string(directory) + "/gnome-screenshot";
            struct stat status {};
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return {GnomeScreenshot::Found, std::move(candidate)};
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace Tesselink::Linux
