/*
 * Pins down when the shell backend is chosen, in two layers. The first test feeds
 * prefer_shell_backend plain values: whether the session is GNOME on Wayland, the X display and
 * the override. The second goes through choose_ui_backend, which works those values out from
 * logind queries and environment variables. For it the fixture saves the real variables, sets
 * exactly those of the case and restores the saved ones afterwards.
 */
#include "display/shell/ui_backend_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

TEST(PreferShellBackend, FollowsTheOverrideThenTheSessionThenDisplay) {
    struct Case {
        const char* name;
        bool gnome_wayland;
        const char* override_value;
        const char* display;
        bool shell;
    };
    // Without GNOME Wayland the answer is false whatever the override says. With it, exactly "x11"
    // gives false and exactly "shell" gives true; otherwise an empty display means true. The
    // misspelled overrides are paired with the display that gives the opposite result: "Shell"
    // with ":0" is false, and " x11" without a display is true.
    const Case cases[] = {
        {"x11 override on GNOME Wayland", true, "x11", "", false},
        {"x11 override with a display", true, "x11", ":0", false},
        {"not GNOME Wayland", false, "", "", false},
        {"not GNOME Wayland, shell override", false, "shell", "", false},
        {"shell override with Xwayland", true, "shell", ":0", true},
        {"no override, no display", true, "", "", true},
        {"no override, Xwayland", true, "", ":0", false},
        {"other case of shell ignored", true, "Shell", ":0", false},
        {"other case of x11 ignored", true, "X11", "", true},
        {"surrounding space ignored", true, " x11", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The display comes before the override here, the reverse of the order in Case. Both are C
        // strings, so swapping them would still compile.
        EXPECT_EQ(prefer_shell_backend(c.gnome_wayland, c.display, c.override_value), c.shell);
    }
}

// The session variables a case sets; every other one of them is unset.
class ChooseUiBackend : public ::testing::Test {
protected:
    // SetUp, TearDown and set_session work from this list. A variable used by a case but missing
    // here would carry over into later cases and would not be restored.
    static constexpr const char* kVariables[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
                                                 "XDG_CURRENT_DESKTOP", "DISPLAY",
                                                 "TESSELINK_LINUX_UI_BACKEND"};
    void SetUp() override {
        for (const char* name : kVariables) {
            // The value is copied into a string because the pointer from getenv may not survive
            // later setenv calls. A variable set to an empty value is saved too, which keeps it
            // apart from an unset one.
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            const auto it = saved_.find(name);
            // No saved entry means the variable was unset before the test, so it is removed again
            // rather than set to an empty string.
            if (it == saved_.end()) {
                ::unsetenv(name);
            } else {
                ::setenv(name, it->second.c_str(), 1);
            }
        }
    }
    static void set_session(const std::map<std::string, std::string>& values) {
        // Clearing the whole list first keeps the developer's own session and the previous case
        // out of this one. An empty value in the map still leaves its variable set.
        for (const char* name : kVariables) ::unsetenv(name);
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::string> saved_;
};

// Stands in for logind with two fixed answers. The lambdas hold copies, since they are called
// after this function has returned.
LogindQueries logind(std::optional<std::string> session, std::optional<std::string> type) {
    return {[session] { return session; },
            [type](const std::string& asked) {
                // The id from the session query must be the one passed to the type query, so the
                // cases that name a session use "c2".
                EXPECT_EQ(asked, "c2");
                return type;
            }};
}

TEST_F(ChooseUiBackend, AsksLogindBeforeTheEnvironment) {
    // An empty session means logind gave no session, and an empty type means it knew the session
    // but not its type. In both cases the environment decides.
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<std::string> session;
        std::optional<std::string> type;
        bool shell;
    };
    // A type from logind wins over XDG_SESSION_TYPE in both directions. Without one,
    // XDG_SESSION_TYPE "wayland" or a non-empty WAYLAND_DISPLAY counts as Wayland. The desktop is
    // accepted as "GNOME", as "gnome" or as one part of "ubuntu:GNOME", but not as "Gnome" and not
    // when it is unset.
    const Case cases[] = {
        {"logind x11 beats XDG_SESSION_TYPE wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         "c2",
         "x11",
         false},
        {"logind wayland beats XDG_SESSION_TYPE x11",
         {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         "c2",
         "wayland",
         true},
        {"logind unavailable: WAYLAND_DISPLAY, ubuntu:GNOME, no DISPLAY",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         std::nullopt,
         std::nullopt,
         true},
        {"logind gives no type: the environment decides",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "gnome"}},
         "c2",
         std::nullopt,
         true},
        {"empty WAYLAND_DISPLAY is not Wayland",
         {{"WAYLAND_DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         std::nullopt,
         std::nullopt,
         false},
        {"Gnome in mixed case is not GNOME",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "Gnome"}},
         std::nullopt,
         std::nullopt,
         false},
        {"KDE with the shell override",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "KDE"},
          {"TESSELINK_LINUX_UI_BACKEND", "shell"}},
         std::nullopt,
         std::nullopt,
         false},
        {"x11 override on GNOME Wayland without DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"TESSELINK_LINUX_UI_BACKEND", "x11"}},
         std::nullopt,
         std::nullopt,
         false},
        {"GNOME Wayland with Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}},
         std::nullopt,
         std::nullopt,
         false},
        {"Xwayland with the shell override",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"DISPLAY", ":0"},
          {"TESSELINK_LINUX_UI_BACKEND", "shell"}},
         std::nullopt,
         std::nullopt,
         true},
        {"Shell in other case ignored",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"DISPLAY", ":0"},
          {"TESSELINK_LINUX_UI_BACKEND", "Shell"}},
         std::nullopt,
         std::nullopt,
         false},
        {"X11 in other case ignored",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "GNOME"},
          {"TESSELINK_LINUX_UI_BACKEND", "X11"}},
         std::nullopt,
         std::nullopt,
         true},
        {"no desktop named", {{"XDG_SESSION_TYPE", "wayland"}}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment has to be in place before the call below, which reads it. DISPLAY is
        // unset unless the case names it, so a GNOME Wayland case without an override then expects
        // true.
        set_session(c.environment);
        EXPECT_EQ(choose_ui_backend(logind(c.session, c.type)), c.shell);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
