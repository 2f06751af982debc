/*
 * Decides between the GNOME Shell backend and the X11 one. choose_ui_backend gathers the facts
 * from logind and the environment and hands them to prefer_shell_backend, which holds the whole
 * rule and reads nothing itself. The logind calls come in as functions, so a caller can supply its
 * own answers, and an empty function counts as no answer.
 */
#include "display/shell/ui_backend_choice.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kOverrideX11 = "x11";
constexpr std::string_view kOverrideShell = "shell";

// The view points into the environment itself and is good only until the variable changes. Unset
// and empty look the same to the caller.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

// Takes over a string libsystemd allocated.
std::optional<std::string> owned(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

}  // namespace

LogindQueries system_logind_queries() {
    return {
        [] {
            char* session = nullptr;
            const int r = sd_uid_get_display(::geteuid(), &session);
            // Ownership is taken before the result code is looked at, so a string is freed on each
            // path. The same order is used for the session type below.
            std::optional<std::string> value = owned(session);
            if (r < 0 || !value || value->empty()) return std::optional<std::string>{};
            return value;
        },
        [](const std::string& session) {
            char* type = nullptr;
            const int r = sd_session_get_type(session.c_str(), &type);
            std::optional<std::string> value = owned(type);
            if (r < 0 || !value || value->empty()) return std::optional<std::string>{};
            return value;
        },
    };
}

bool prefer_shell_backend(bool gnome_wayland, std::string_view display,
                          std::string_view override_value) {
    // The order matters: "x11" wins everywhere, while "shell" counts only on GNOME Wayland.
    // Without an override, GNOME Wayland with DISPLAY ":0" gives false, and with DISPLAY empty
    // gives true.
    if (override_value == kOverrideX11) return false;
    if (!gnome_wayland) return false;
    if (override_value == kOverrideShell) return true;
    return display.empty();
}

bool choose_ui_backend(const LogindQueries& logind) {
    const bool environment_wayland =
        environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty();
    // The environment is only the fallback. A type from logind replaces it in both directions, so
    // "x11" gives false even when WAYLAND_DISPLAY is set.
    bool wayland = environment_wayland;
    const std::optional<std::string> session =
        logind.display_session ? logind.display_session() : std::nullopt;
    if (session) {
        const std::optional<std::string> type =
            logind.session_type ? logind.session_type(*session) : std::nullopt;
        if (type) wayland = *type == "wayland";
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string_view desktop_text = desktop == nullptr ? std::string_view{} : desktop;
    // A substring search is used because the variable may hold a list, such as "ubuntu:GNOME".
    const bool gnome =
        desktop != nullptr && (desktop_text.find("GNOME") != std::string_view::npos ||
                               desktop_text.find("gnome") != std::string_view::npos);
    return prefer_shell_backend(wayland && gnome, environment("DISPLAY"),
                                environment("TESSELINK_LINUX_UI_BACKEND"));
}

bool choose_ui_backend() {
    return choose_ui_backend(system_logind_queries());
}

}  // namespace Tesselink::Linux
