// The front end's panel and motion command lines and the desktop shortcuts, over the
// controller with its panels on a scripted model, the real skin source and the
// recording backend.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "common/hex128.h"
#include "tests/support/temp_dir.h"
#include "ui/tests/panel_harness.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// Each byte becomes one UTF-16 unit without decoding, which is right for ASCII only.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The scripted runtime's frame identities, as the front end writes them.
constexpr char kContext[] = "00000000000000020000000000000003";
// Two 64-bit halves of 16 hex digits each, high half first: 4 and 5, the host generation the
// scripted runtime starts with.
constexpr char kGeneration[] = "00000000000000040000000000000005";

// The world is declared last and so destroyed first, while the model, record and log handed to its
// panel ports still exist.
struct PanelWorld {
    explicit PanelWorld(const SkinWorld::Adjust& adjust = {}) : world(adjust) {
        world.controller->set_panel_ports(Testing::panel_ports(model, record, log));
    }
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord record;
    Testing::Log log;
    SkinWorld world;
};

// Each row gets a world of its own, so neither an open panel nor a used intent can carry over into
// the next row.
TEST(SkinControllerCommands, APanelOpensAtTheCaretOnlyForTheFramesOwnIdentities) {
    const std::string valid =
        std::string("NATIVE_PANEL_OPEN:Keyboard:") + kContext + ":" + kGeneration;
    std::string changed = valid;
    // The last digit of the generation goes from 5 to 6: the line keeps its form, and only the
    // comparison with the frame can refuse it.
    changed.back() = '6';
    // Padded past the longest line a front end sends.
    const std::string long_line = valid + std::string(201 - valid.size(), ' ');
    struct Case {
        const char* name;
        std::string line;
        std::optional<NativePanelKind> opened;
    };
    // Past the two valid rows, a row is either malformed or names something other than the frame.
    // In the 31 digit row, kContext + 1 is pointer arithmetic that skips the first zero, which
    // leaves the value the same and only the length wrong.
    const Case cases[] = {
        {"the keyboard", valid, PanelKind::kSoftKeyboard},
        {"the clipboard",
         std::string("NATIVE_PANEL_OPEN:Clipboard:") + kContext + ":" + kGeneration,
         PanelKind::kClipboard},
        {"one digit changed", changed, std::nullopt},
        {"31 digits",
         std::string("NATIVE_PANEL_OPEN:Keyboard:") + (kContext + 1) + ":" + kGeneration,
         std::nullopt},
        {"all zero",
         std::string("NATIVE_PANEL_OPEN:Keyboard:") + std::string(32, '0') + ":" + kGeneration,
         std::nullopt},
        {"lower case name",
         std::string("NATIVE_PANEL_OPEN:keyboard:") + kContext + ":" + kGeneration, std::nullopt},
        {"a fourth field", valid + ":", std::nullopt},
        {"an unknown name",
         std::string("NATIVE_PANEL_OPEN:Symbols:") + kContext + ":" + kGeneration, std::nullopt},
        {"201 units", long_line, std::nullopt},
        {"the prefix alone", "NATIVE_PANEL_OPEN:", std::nullopt},
        {"an ordinary line", "KEY_TXN:1:2:3", std::nullopt},
    };
    // The valid line has 92 units and gets 109 spaces. The check keeps that row about length
    // should the prefix or the identities change.
    ASSERT_EQ(long_line.size(), 201u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld panels;
        SkinWorld& world = panels.world;
        ASSERT_TRUE(world.show_first_skin());
        // Drops the calls made while the first skin came up, so what is counted below comes from
        // the line alone.
        world.backend.clear_calls();
        // The return value and the backend call are checked apart: a refused line must answer
        // false and also leave no panel behind.
        EXPECT_EQ(world.controller->handle_panel_command(wide(c.line)), c.opened.has_value());
        world.tick();
        const auto shown = world.calls_of("show_panel");
        // Fatal on a mismatch, because shown[0] is read next.
        ASSERT_EQ(shown.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(shown[0].panel->kind, *c.opened);
            // The scripted caret: left 100, bottom 200 at scale 1.5.
            EXPECT_EQ(shown[0].panel->origin, (NativePanelScreenPoint{150, 300}));
            // Opening goes through the runtime as a host action, which the scripted runtime runs
            // inside submit_intent. The intent needs an id of its own that is not zero.
            ASSERT_FALSE(world.runtime.submitted.empty());
            EXPECT_EQ(world.runtime.submitted.back().kind, Input::HostIntentKind::kHostAction);
            EXPECT_FALSE(world.runtime.submitted.back().id.is_zero());
        }
    }
}

// The same well-formed line is refused in each scope, so the cause is the state of the world and
// not the text.
TEST(SkinControllerCommands, APanelLineNeedsAnActiveInputMethodAndAShownToolbar) {
    const std::u16string line =
        wide(std::string("NATIVE_PANEL_OPEN:Keyboard:") + kContext + ":" + kGeneration);
    {
        SCOPED_TRACE("before any skin is shown");
        PanelWorld panels;
        EXPECT_FALSE(panels.world.controller->handle_panel_command(line));
    }
    {
        SCOPED_TRACE("with the input method off");
        PanelWorld panels;
        ASSERT_TRUE(panels.world.show_first_skin());
        panels.world.runtime.active = false;
        EXPECT_FALSE(panels.world.controller->handle_panel_command(line));
    }
    {
        SCOPED_TRACE("without panels");
        // A bare SkinWorld: set_panel_ports is never called, so the controller has a toolbar but
        // no panels to open.
        SkinWorld world;
        ASSERT_TRUE(world.show_first_skin());
        EXPECT_FALSE(world.controller->handle_panel_command(line));
    }
    {
        SCOPED_TRACE("a caret edge out of int32 range");
        PanelWorld panels;
        // 2147483647 times 16 is about 34 billion, far outside int32. The open has to be refused
        // before such a product is narrowed to a screen coordinate.
        panels.world.runtime.frame->caret_anchor.left = INT32_MAX;
        panels.world.runtime.frame->caret_anchor.scale = 16.0;
        ASSERT_TRUE(panels.world.show_first_skin());
        EXPECT_FALSE(panels.world.controller->handle_panel_command(line));
        EXPECT_EQ(panels.world.count("show_panel"), 0u);
    }
}

// From the first display event to the cutover, before the backend reports either
// surface shown: the toolbar is on its way to the screen.
bool cut_over(SkinWorld& world) {
    // Stops one step short of a shown skin: the staged events are posted and the publication goes
    // live, but the applied events are left for the caller to post.
    world.tick();
    (void)world.post({Testing::display_event(1, 1)});
    // Preparation runs on a worker, so the stage call has to be waited for; a fixed number of
    // ticks would depend on timing.
    if (!world.settle([&] { return world.count("stage") == 1; })) return false;
    (void)world.post(world.staged_events());
    world.tick();
    return world.store.load() != nullptr;
}

// The request is accepted with true and held while the toolbar is on its way. The applied events
// release it, unless the toolbar, the editor or the input method has gone in the meantime.
TEST(SkinControllerCommands, APanelAskedForAsTheToolbarAppearsOpensOnceTheToolbarIsShown) {
    const std::u16string line =
        wide(std::string("NATIVE_PANEL_OPEN:Keyboard:") + kContext + ":" + kGeneration);
    struct Case {
        const char* name;
        bool by_shortcut;  // the symbols shortcut instead of the keyboard line
        std::function<void(SkinWorld&)> meanwhile;  // before the toolbar is reported shown
        std::optional<NativePanelKind> opened;
    };
    // A new revision of the same context keeps the request, while a new context_id drops it: the
    // request belongs to the editor, not to one frame.
    const Case cases[] = {
        {"the report comes", false, [](SkinWorld&) {}, PanelKind::kSoftKeyboard},
        {"the symbols shortcut", true, [](SkinWorld&) {}, PanelKind::kSymbols},
        {"the frame moved on in the same editor", false,
         [](SkinWorld& world) { world.runtime.next_frame(); }, PanelKind::kSoftKeyboard},
        {"the toolbar given up first", false,
         [](SkinWorld& world) {
             // Moves the clock to the presentation deadline, and the tick gives the toolbar up.
             // The applied events posted afterwards must not revive the request.
             world.now += 3000;
             world.tick();
         },
         std::nullopt},
        {"another editor focused", false,
         [](SkinWorld& world) { world.runtime.frame->context_id.low += 1; }, std::nullopt},
        {"the input method off", false, [](SkinWorld& world) { world.runtime.active = false; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld panels;
        SkinWorld& world = panels.world;
        ASSERT_TRUE(cut_over(world));
        world.backend.clear_calls();
        // Shortcut 10 is the symbols panel. It takes the same waiting path as the line, though it
        // carries no identities.
        EXPECT_TRUE(c.by_shortcut ? world.runtime.shortcut(10)
                                  : world.controller->handle_panel_command(line));
        world.tick();
        EXPECT_EQ(world.count("show_panel"), 0u) << "the toolbar is not reported shown yet";
        c.meanwhile(world);
        (void)world.post(world.applied_events());
        // Two ticks leave room for a panel that opens one tick after the report is taken in, and
        // would also reveal a second open.
        world.tick();
        world.tick();
        const auto shown = world.calls_of("show_panel");
        ASSERT_EQ(shown.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(shown[0].panel->kind, *c.opened);
        }
    }
}

// The refused lines come first and share their token with the accepted one, which shows that a
// refusal does not use up an intent id.
TEST(SkinControllerCommands, AMotionControlLineActsOnceForTheShownGeneration) {
    SkinWorld world(Testing::with_motion());
    const auto live = Testing::show_motion_skin(world);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->presentation->motion_frame);
    // Read from the live publication, since a control line must name the generation on screen.
    const std::string generation = std::to_string(live->generation);
    const std::string token = "0123456789abcdef0123456789abcdef";
    const auto line = [&](const std::string& gen, const std::string& id,
                          const std::string& action) {
        return wide("SKIN_MOTION_CONTROL:1:" + gen + ":" + id + ":" + action);
    };
    // Everything but the action word is valid here.
    EXPECT_FALSE(world.controller->handle_panel_command(line(generation, token, "jump")));
    EXPECT_FALSE(world.controller->handle_panel_command(
        line(std::to_string(live->generation - 1), token, "toggle")))
        << "an older generation";
    // The id is 4 digits long instead of 32.
    EXPECT_FALSE(world.controller->handle_panel_command(line(generation, "0123", "toggle")));
    // The trailing colon adds an empty field, which is refused and not ignored.
    EXPECT_FALSE(world.controller->handle_panel_command(line(generation, token, "toggle") + u":"));
    EXPECT_EQ(world.store.load(), live) << "nothing republished by refused lines";

    EXPECT_TRUE(world.controller->handle_panel_command(line(generation, token, "toggle")));
    // Kept so that the repeated line can be shown to publish nothing: the store must still hold
    // this very object.
    const auto toggled = world.store.load();
    EXPECT_NE(toggled, live) << "the motion's new frame is published";
    EXPECT_FALSE(world.controller->handle_panel_command(line(generation, token, "toggle")))
        << "the same intent id again";
    EXPECT_EQ(world.store.load(), toggled);
    EXPECT_TRUE(world.runtime.submitted.empty()) << "motion lines never reach the runtime";
}

// An environment variable set for one scope, restored after it.
class ScopedEnv {
public:
    // Keeps the pointer to the name and not a copy, so the name must outlive the object; string
    // literals do. A null value unsets the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the text getenv points to may change with the
        // setenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was unset is unset again and not left empty, since programs can tell the two
    // apart.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SkinControllerCommands, DesktopShortcutsOpenPagesPanelsAndTheScreenshotTool) {
    Tesselink::Testing::TempDir tools{"shortcut-tools"};
    const auto double_path = tools.path() / "gnome-screenshot";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before its mode changes.
    std::ofstream(double_path) << "#!/bin/sh\nexit 0\n";
    // A file made by ofstream has no execute permission, and a PATH search for a program would
    // pass over it.
    ASSERT_EQ(::chmod(double_path.c_str(), 0755), 0);
    // Serves as a PATH without the tool, so an installed screenshot program on the test machine
    // cannot be found.
    const std::string empty_dir = (tools.path() / "empty").string();
    std::filesystem::create_directories(empty_dir);
    // These four variables fix the session as X11 without Wayland, whatever desktop the tests run
    // under.
    const ScopedEnv session("XDG_SESSION_TYPE", "x11");
    const ScopedEnv display("DISPLAY", ":99");
    const ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    const ScopedEnv wayland_socket("WAYLAND_SOCKET", nullptr);

    struct Case {
        const char* name;
        HotkeyLogicalId id;
        std::string path;
        bool result;
        std::string operation;  // the backend call it makes, if any
        // Compared only for open_settings_page; in the other rows the 0 is a filler.
        int page;
    };
    const Case cases[] = {
        {"settings", 1, empty_dir, true, "open_settings_page", 0},
        {"skin settings", 11, empty_dir, true, "open_settings_page", 1},
        {"screenshot with the tool", 9, tools.path().string(), true, "start_screenshot", 0},
        {"screenshot without it", 9, empty_dir, false, "", 0},
        {"symbols", 10, empty_dir, true, "show_panel", 0},
        {"an unknown id", 5, empty_dir, false, "", 0},
        {"id 0", 0, empty_dir, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the world is built and restored after it is gone, since locals are destroyed
        // in reverse order.
        const ScopedEnv path("PATH", c.path.c_str());
        PanelWorld panels;
        SkinWorld& world = panels.world;
        ASSERT_TRUE(world.show_first_skin());
        world.backend.clear_calls();
        ASSERT_TRUE(world.runtime.shortcut) << "installed at construction";
        EXPECT_EQ(world.runtime.shortcut(c.id), c.result);
        world.tick();
        // All three operations are counted in each row, so a shortcut that makes a second,
        // unexpected call fails too. An empty operation matches none of them and expects three
        // zeros.
        for (const char* op : {"open_settings_page", "start_screenshot", "show_panel"}) {
            EXPECT_EQ(world.count(op), c.operation == op ? 1u : 0u) << op;
        }
        if (c.operation == "open_settings_page") {
            EXPECT_EQ(world.calls_of("open_settings_page")[0].page, c.page);
        }
        if (c.operation == "show_panel") {
            EXPECT_EQ(world.calls_of("show_panel")[0].panel->kind, PanelKind::kSymbols);
        }
    }
}

TEST(SkinControllerCommands, SymbolsOpenOnlyWhileTheToolbarShowsAndTheStatusBarToggleIsStored) {
    {
        SCOPED_TRACE("no toolbar shown");
        PanelWorld panels;
        // No display event was posted, so this tick has nothing to stage and no toolbar can
        // appear.
        panels.world.tick();
        EXPECT_FALSE(panels.world.runtime.shortcut(10));
        EXPECT_EQ(panels.world.count("show_panel"), 0u);
    }
    {
        SCOPED_TRACE("the status bar");
        PanelWorld panels;
        // A missing file reads as empty text, so a toggle that first creates the settings file
        // counts as a change as well.
        const auto read = [&] {
            std::ifstream in(panels.world.config_path());
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        const std::string before = read();
        // Works without a shown skin, unlike the symbols shortcut above.
        EXPECT_TRUE(panels.world.runtime.shortcut(2));
        const std::string after = read();
        EXPECT_NE(after, before);
        EXPECT_TRUE(panels.world.runtime.shortcut(2));
        // Compared with the text after the first toggle and not with the original, which may have
        // been no file at all.
        EXPECT_NE(read(), after) << "toggled back";
    }
    {
        SCOPED_TRACE("stopped");
        PanelWorld panels;
        ASSERT_TRUE(panels.world.show_first_skin());
        // Copied because stop() clears the runtime's hook. A caller that still holds the function
        // must get false from a stopped controller.
        auto shortcut = panels.world.runtime.shortcut;
        panels.world.controller->stop();
        EXPECT_FALSE(panels.world.runtime.shortcut);
        EXPECT_FALSE(shortcut(1));
        EXPECT_FALSE(panels.world.controller->handle_panel_command(
            wide(std::string("NATIVE_PANEL_OPEN:Keyboard:") + kContext + ":" + kGeneration)));
    }
}

}  // namespace
}  // namespace Tesselink::Linux
