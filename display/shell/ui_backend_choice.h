#pragma once

// Which display backend the host builds: its own X11 connection, or the GNOME Shell
// extension on the user bus. Asked once at start-up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The two logind questions the choice asks. Each answer is empty when the query
// failed or gave nothing.
struct LogindQueries {
    // The display session of the effective user (sd_uid_get_display).
    std::function<std::optional<std::string>()> display_session;
    // The type of a session ("wayland", "x11", ...; sd_session_get_type).
    std::function<std::optional<std::string>(const std::string& session)> session_type;
};

// logind as libsystemd answers.
[[nodiscard]] LogindQueries system_logind_queries();

// The decision from whether the session is GNOME on Wayland, the value of DISPLAY and
// the value of TESSELINK_LINUX_UI_BACKEND (both empty when unset).
[[nodiscard]] bool prefer_shell_backend(bool gnome_wayland, std::string_view display,
                                        std::string_view override_value);

// True: build the GNOME Shell backend; false: the X11 backend. Reads the environment
// and asks logind; never fails.
[[nodiscard]] bool choose_ui_backend(const LogindQueries& logind);
[[nodiscard]] bool choose_ui_backend();

}  // namespace Tesselink::Linux
