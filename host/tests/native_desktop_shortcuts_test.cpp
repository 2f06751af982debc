#include "host/native_desktop_shortcuts.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include "host/tests/batching_display.h"
#include "host/tests/desktop_session_support.h"
#include "tests/peers/shell_extension_double.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {
namespace {

using namespace DesktopTesting;
using namespace std::chrono_literals;
using Registration = Peers::ShellExtensionDouble::Registration;

// An upper limit for the waits below, which return as soon as their condition holds; it is reached
// only on failure.
const auto kTimeout = ::Tesselink::Testing::scaled_deadline(20s);

TEST(DesktopShortcutBackend, FollowsTheSessionType) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        DesktopShortcutBackend want;
    };
    // Signs of Wayland outweigh DISPLAY: the KDE row has a usable DISPLAY and still gets None. On
    // Wayland the desktop must list GNOME, spelled in capitals, as one of its colon-separated
    // names, so \"ubuntu:GNOME\" passes and \"gnome\" does not.
    const Case cases[] = {
        {"x11 unset session", {{"DISPLAY", ":1"}}, DesktopShortcutBackend::X11},
        {"x11 session",
         {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}},
         DesktopShortcutBackend::X11},
        {"tty with display",
         {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":1"}},
         DesktopShortcutBackend::None},
        {"no display", {}, DesktopShortcutBackend::None},
        {"empty display", {{"DISPLAY", ""}}, DesktopShortcutBackend::None},
        {"gnome wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         DesktopShortcutBackend::ShellExtension},
        {"wayland display under kde",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"DISPLAY", ":1"}},
         DesktopShortcutBackend::None},
        {"wayland socket under gnome",
         {{"WAYLAND_SOCKET", "3"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         DesktopShortcutBackend::ShellExtension},
        {"lower-case gnome",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "gnome"}},
         DesktopShortcutBackend::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for getenv(), null for a missing name included, so the real environment plays
        // no part. The returned pointer belongs to the row's map, which outlives the call.
        const auto variable = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(desktop_shortcut_backend(variable), c.want);
    }
}

TEST(FindGnomeScreenshot, TakesTheFirstExecutableInAnAbsoluteDirectory) {
    // mkdtemp() writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tesselink-screenshot-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    for (const char* dir : {"plain", "exec", "later"})
        std::filesystem::create_directory(root / dir);
    std::ofstream(root / "plain" / "gnome-screenshot") << "#!/bin/sh\n";
    ::chmod((root / "plain" / "gnome-screenshot").c_str(), 0644);
    // A directory normally has execute permission too, so testing that bit alone would wrongly
    // accept this entry.
    std::filesystem::create_directory(root / "exec" / "gnome-screenshot");  // not a file
    std::ofstream(root / "later" / "gnome-screenshot") << "#!/bin/sh\n";
    ::chmod((root / "later" / "gnome-screenshot").c_str(), 0755);
    const std::filesystem::path previous = std::filesystem::current_path();
    // From here the relative PATH entry \"later\" leads to a real executable, so passing over it
    // is a decision of the search and not a missing file.
    std::filesystem::current_path(root);

    ::unsetenv("XDG_SESSION_TYPE");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    ::setenv("DISPLAY", ":1", 1);
    // Only root would miss a 0644 file as not executable; skip that row then.
    const bool as_root = ::geteuid() == 0;
    ::setenv("PATH", ("later:" + root.string() + "/exec::" + root.string() + "/later").c_str(), 1);
    // PATH now lists a relative directory, one whose match is a directory, an empty entry, and the
    // absolute \"later\". The first three must be passed over for the last to be found.
    GnomeScreenshot found = find_gnome_screenshot();
    EXPECT_EQ(found.status, GnomeScreenshot::Found);
    EXPECT_EQ(found.path, root.string() + "/later/gnome-screenshot");
    if (!as_root) {
        ::setenv("PATH", (root.string() + "/plain").c_str(), 1);
        EXPECT_EQ(find_gnome_screenshot().status, GnomeScreenshot::NotFound);
    }
    ::setenv("PATH", "later", 1);
    EXPECT_EQ(find_gnome_screenshot().status, GnomeScreenshot::NotFound);
    ::unsetenv("PATH");
    EXPECT_EQ(find_gnome_screenshot().status, GnomeScreenshot::NotFound);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // The session type is checked before the search: PATH is still unset, which by itself gave
    // NotFound just above.
    EXPECT_EQ(find_gnome_screenshot().status, GnomeScreenshot::NotX11);
    ::unsetenv("WAYLAND_DISPLAY");
    // Leaves the temporary directory before it is deleted, so the process keeps a valid working
    // directory for the tests that follow.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(root);
}

// What the worker reports through the ports, waited for with a timeout.
class PortRecorder {
public:
    NativeDesktopShortcuts::Ports ports() {
        // The callbacks capture this recorder, so it must outlive the shortcuts object that holds
        // them. They take the mutex because the worker calls them while the test is waiting. The
        // last port stays empty; a test that needs deadline_changed sets it on its own copy.
        return {[this] {
                    std::lock_guard lock(mutex_);
                    ++wakes_;
                    changed_.notify_all();
                },
                [this](std::uint32_t version) {
                    std::lock_guard lock(mutex_);
                    applied_ = version;
                    ++applied_calls_;
                    changed_.notify_all();
                },
                {}};
    }
    int applied_calls() {
        std::lock_guard lock(mutex_);
        return applied_calls_;
    }
    bool wait_applied_calls(int count) {
        std::unique_lock lock(mutex_);
        // Counts reports and ignores versions, for cases where the worker grabs again without new
        // bindings and the version does not move.
        return changed_.wait_for(lock, kTimeout, [&] { return applied_calls_ >= count; });
    }
    bool wait_applied(std::uint32_t version) {
        std::unique_lock lock(mutex_);
        // Only the latest version is kept, so this waits for an exact match: if a newer version
        // were reported first, the wait would run out.
        return changed_.wait_for(lock, kTimeout, [&] { return applied_ == version; });
    }
    // Takes ids until `count` wakes have come since the last call.
    std::vector<HotkeyLogicalId> take(NativeDesktopShortcuts& shortcuts, int count) {
        {
            std::unique_lock lock(mutex_);
            EXPECT_TRUE(changed_.wait_for(lock, kTimeout, [&] { return wakes_ >= count; }));
            // Subtracts instead of clearing, so a surplus wake still counts towards the next call.
            wakes_ -= count;
        }
        // The mutex is released by now; the ports take the same one, so it is not held while
        // calling into the shortcuts object.
        return shortcuts.take_activations();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakes_ = 0;
    std::uint32_t applied_ = 0;
    int applied_calls_ = 0;
};

HostKeySettings shortcut_settings() {
    HostKeySettings settings;            // TradInput F, ManageSkin E, ScreenCapture X on
    // The ids expected throughout for these letters are 1 for C, 7 for F, 11 for E and 9 for X.
    settings.exe_config_enabled = true;  // C
    return settings;
}

Peers::XvfbServer::Options small_screen() {
    Peers::XvfbServer::Options options;
    options.screen = "640x480x24";
    return options;
}

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.start(small_screen())) << "Xvfb did not start";
        // Must follow a successful start, since the display to export belongs to the running
        // server. The Wayland variables are cleared below because they would outweigh DISPLAY and
        // select another backend.
        xvfb_.export_environment();
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("WAYLAND_SOCKET");
    }
    // Presses each space-separated combination in turn.
    void key(const std::string& keys) {
        // All combinations go to a single xdotool run as separate arguments, so \"ctrl+shift+f
        // ctrl+shift+e\" becomes two presses in order. A failed assertion here ends only this
        // helper, not the test that called it.
        std::vector<std::string> argv = {"xdotool", "key"};
        std::size_t start = 0;
        while (start <= keys.size()) {
            // After the last combination find() returns npos, which min() cuts to the string's
            // length; start then lands one past it and ends the loop.
            const std::size_t end = std::min(keys.find(' ', start), keys.size());
            argv.push_back(keys.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(run_program(argv), 0);
    }

    Peers::XvfbServer xvfb_;
    PortRecorder recorder_;
};

TEST_F(X11Shortcuts, ControlShiftLetterReachesTheHost) {
    NativeDesktopShortcuts shortcuts(recorder_.ports());
    ASSERT_EQ(shortcuts.backend(), DesktopShortcutBackend::X11);
    shortcuts.set_bindings(true, shortcut_settings());
    // Until the worker reports version 1 its grabs may not be in place, and a press would be lost.
    ASSERT_TRUE(recorder_.wait_applied(1));

    key("ctrl+shift+f");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});

    // Other modifier combinations are not ours; the next real press shows they came
    // to nothing.
    key("shift+f");
    key("ctrl+alt+shift+f");
    key("ctrl+f");
    key("ctrl+shift+e");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{11});

    // X counts Num Lock and Caps Lock as modifiers, and a grab fits only its exact set of
    // modifiers. The shortcut must work with either lock on; each is switched off again
    // afterwards.
    key("Num_Lock");
    key("ctrl+shift+c");
    key("Num_Lock");
    key("Caps_Lock");
    key("ctrl+shift+f");
    key("Caps_Lock");
    EXPECT_EQ(recorder_.take(shortcuts, 2), (std::vector<HotkeyLogicalId>{1, 7}));

    key("ctrl+shift+f ctrl+shift+f");
    // Two quick presses of one key must arrive as two ids and not be taken for an automatic
    // repeat.
    EXPECT_EQ(recorder_.take(shortcuts, 2), (std::vector<HotkeyLogicalId>{7, 7}));
    // Screen capture is grabbed only when gnome-screenshot was on PATH at creation.
    const bool screenshot = find_gnome_screenshot().status == GnomeScreenshot::Found;
    // The E press comes second so that there is always one id to wait for, even when X is not
    // grabbed.
    key("ctrl+shift+x ctrl+shift+e");
    EXPECT_EQ(
        recorder_.take(shortcuts, screenshot ? 2 : 1),
        screenshot ? (std::vector<HotkeyLogicalId>{9, 11}) : std::vector<HotkeyLogicalId>{11});
}

TEST_F(X11Shortcuts, ANewLetterReplacesTheOldGrab) {
    NativeDesktopShortcuts shortcuts(recorder_.ports());
    HostKeySettings settings = shortcut_settings();
    shortcuts.set_bindings(true, settings);
    shortcuts.set_bindings(true, settings);  // unchanged: no new version
    ASSERT_TRUE(recorder_.wait_applied(1));

    settings.trad_input_key = 'G';
    settings.manage_skin_key = 'C';  // same letter as slot 1: left out
    shortcuts.set_bindings(true, settings);
    // This is version 2 and not 3, because the repeated call above did not count.
    ASSERT_TRUE(recorder_.wait_applied(2));
    key("ctrl+shift+f ctrl+shift+g");
    // F was let go, so the two presses give one id, and it comes from G.
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});
    key("ctrl+shift+c");
    // C still belongs to slot 1 and gives 1; had slot 4 won the letter, the id would be 11.
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{1});

    shortcuts.set_bindings(false, settings);
    // Switching the shortcuts off is a version of its own and is reported like any other.
    ASSERT_TRUE(recorder_.wait_applied(3));
    settings.exe_config_enabled = false;
    settings.trad_input_key = 'F';
    shortcuts.set_bindings(true, settings);
    ASSERT_TRUE(recorder_.wait_applied(4));
    // Slot 4 gets C now that slot 1 let it go; G is free again.
    key("ctrl+shift+c ctrl+shift+g ctrl+shift+f");
    // Three presses but two ids, since G no longer belongs to a slot.
    EXPECT_EQ(recorder_.take(shortcuts, 2), (std::vector<HotkeyLogicalId>{11, 7}));
}

// A second X client of the test's own.
class OtherClient {
public:
    // Connects to whatever DISPLAY names at this moment, so the variable must be set first.
    // xcb_connect() does not return null on failure, hence ok().
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(connection_); }
    bool ok() const { return xcb_connection_has_error(connection_) == 0; }
    xcb_window_t root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    // The first keycode whose first keysym is `keysym`; 0 when none.
    xcb_keycode_t keycode_of(xcb_keysym_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        // The counter is an int because max_keycode may be 255, where an 8-bit keycode would wrap
        // to 0 and the loop would not end.
        for (int code = setup->min_keycode; code <= setup->max_keycode; ++code) {
            const auto row = keysyms_of(static_cast<xcb_keycode_t>(code));
            if (!row.empty() && row[0] == keysym) return static_cast<xcb_keycode_t>(code);
        }
        return 0;
    }
    std::vector<xcb_keysym_t> keysyms_of(xcb_keycode_t keycode) {
        auto* reply = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr);
        if (reply == nullptr) return {};
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        // The keysyms lie inside the reply, so they are copied out before it is freed.
        std::vector<xcb_keysym_t> row(syms, syms + reply->keysyms_per_keycode);
        std::free(reply);
        return row;
    }
    // One request, so that the worker sees one mapping change.
    bool set_keysyms(xcb_keycode_t first, const std::vector<xcb_keysym_t>& rows,
                     std::uint8_t per_keycode) {
        // The rows are laid end to end with per_keycode entries each, and the division gives the
        // number of keycodes: 14 entries at 7 per keycode change two keys, starting at first.
        const auto cookie = xcb_change_keyboard_mapping_checked(
            connection_, static_cast<std::uint8_t>(rows.size() / per_keycode), first, per_keycode,
            rows.data());
        // Waits for the server's verdict, so the new mapping is in force on return. Null means
        // success, and freeing null does nothing.
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }
    // A round trip: a server delivers queued synthetic input as it serves a request.
    void round_trip() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    bool grab(xcb_keycode_t keycode, std::uint16_t mask) {
        // The checked form is needed to learn of a refusal, which the server sends when another
        // client already holds this key with the same modifiers.
        const auto cookie = xcb_grab_key_checked(connection_, 0, root(), mask, keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    xcb_connection_t* connection_;
};

TEST_F(X11Shortcuts, LeavesOutACombinationAnotherClientHolds) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    const xcb_keycode_t f = other.keycode_of('f');
    ASSERT_NE(f, 0);
    // This grab must come before the worker's, since the first client to ask keeps the
    // combination.
    ASSERT_TRUE(other.grab(f, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL));

    NativeDesktopShortcuts shortcuts(recorder_.ports());
    shortcuts.set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied(1));
    key("ctrl+shift+f ctrl+shift+e");
    // The F press went to the other client; the id from E shows that one refused grab did not cost
    // the worker the rest.
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{11});
    // With Num Lock on, the combination is a different grab, and ours.
    key("Num_Lock ctrl+shift+f Num_Lock");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});
}

TEST_F(X11Shortcuts, FollowsTheLetterToItsNewKeyAfterAMappingChange) {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    const xcb_keycode_t f = other.keycode_of('f');
    const xcb_keycode_t g = other.keycode_of('g');
    ASSERT_NE(f, 0);
    ASSERT_NE(g, 0);

    NativeDesktopShortcuts shortcuts(recorder_.ports());
    shortcuts.set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied(1));
    // The bindings do not change in this test, so the renewed grabs can only be seen as one more
    // report.
    const int calls = recorder_.applied_calls();

    // Swap the two neighbouring keys: F now sits on g's keycode.
    ASSERT_EQ(g, f + 1);
    // The row of g goes first because the change starts at f's keycode: f's key receives g's
    // symbols, and the next key receives f's. One request covers only neighbouring keycodes, which
    // the assertion above ensures.
    std::vector<xcb_keysym_t> rows = other.keysyms_of(g);
    const std::vector<xcb_keysym_t> f_row = other.keysyms_of(f);
    rows.insert(rows.end(), f_row.begin(), f_row.end());
    ASSERT_TRUE(other.set_keysyms(f, rows, static_cast<std::uint8_t>(f_row.size())));
    ASSERT_TRUE(recorder_.wait_applied_calls(calls + 1));

    key("ctrl+shift+g ctrl+shift+f ctrl+shift+e");
    // xdotool looks letters up in the new mapping, so G is now pressed on F's old key. A grab left
    // behind there would add an extra 7 in front.
    EXPECT_EQ(recorder_.take(shortcuts, 2), (std::vector<HotkeyLogicalId>{7, 11}));
}

TEST_F(X11Shortcuts, APressReadInOneBatchWithAMappingNoticeCounts) {
    // The worker alone talks to the server through the batching display; the
    // other clients go to the server directly.
    BatchingDisplay batching(xvfb_.number());
    ASSERT_TRUE(batching.ok());
    // Opened while DISPLAY still names the real server, so this client bypasses the batching
    // display.
    OtherClient other;
    ASSERT_TRUE(other.ok());
    ::setenv("DISPLAY", batching.display().c_str(), 1);
    NativeDesktopShortcuts shortcuts(recorder_.ports());
    shortcuts.set_bindings(true, shortcut_settings());
    // The result is kept and checked only after DISPLAY is restored, so a failed wait does not
    // leave the variable pointing at the batching display.
    const bool applied = recorder_.wait_applied(1);
    xvfb_.export_environment();
    ASSERT_TRUE(applied);

    // A mapping request that changes nothing makes the server tell every client the
    // keyboard changed, as a switch to another keyboard of the same layout does; the
    // press right behind it was made under the mapping the worker already grabbed.
    // A different key each time: a press at the server time of the last release of
    // the same key would be an automatic repeat.
    const std::pair<char, HotkeyLogicalId> presses[] = {{'f', 7}, {'e', 11}, {'c', 1}};
    for (const auto& [letter, slot] : presses) {
        SCOPED_TRACE(letter);
        const xcb_keycode_t keycode = other.keycode_of(static_cast<xcb_keysym_t>(letter));
        ASSERT_NE(keycode, 0);
        const std::vector<xcb_keysym_t> row = other.keysyms_of(keycode);
        ASSERT_FALSE(row.empty());
        // The order matters: the hold is set first, then the mapping request makes the notice,
        // then the press follows it into the same batch.
        batching.hold_until_pressed_behind_notice(keycode);
        ASSERT_TRUE(other.set_keysyms(keycode, row, static_cast<std::uint8_t>(row.size())));
        key(std::string("ctrl+shift+") + letter);
        // The round trips make the server deliver the synthetic press, which could otherwise stay
        // queued while the batch waits for it.
        ASSERT_TRUE(batching.handed_over(kTimeout, [&] { other.round_trip(); }));
        EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{slot});
    }
}

TEST_F(X11Shortcuts, GrabsAgainOnANewServerOfTheSameDisplay) {
    NativeDesktopShortcuts shortcuts(recorder_.ports());
    shortcuts.set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied_calls(1));
    key("ctrl+shift+f");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});

    const int number = xvfb_.number();
    ASSERT_TRUE(xvfb_.restart());
    // Only under the same number can the worker find the new server again through the display it
    // already used.
    ASSERT_EQ(xvfb_.number(), number);
    // The worker connected again and made its grabs on the new server.
    ASSERT_TRUE(recorder_.wait_applied_calls(2));
    key("ctrl+shift+f");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});
}

TEST_F(X11Shortcuts, StopsPromptlyWhileTheServerIsFrozen) {
    // Held by pointer so that the destructor can be run and timed at a chosen moment.
    auto shortcuts = std::make_unique<NativeDesktopShortcuts>(recorder_.ports());
    shortcuts->set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied_calls(1));
    ASSERT_TRUE(xvfb_.freeze());
    // New letters make the worker wait on the frozen server for its mapping.
    HostKeySettings settings = shortcut_settings();
    settings.trad_input_key = 'G';
    shortcuts->set_bindings(true, settings);
    const auto started = std::chrono::steady_clock::now();
    shortcuts.reset();
    // Measured before thaw(): a running server would answer and hide a destructor that waits for
    // its reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    xvfb_.thaw();
}

TEST_F(X11Shortcuts, TheLoopsDeadlineBreaksABlockedRequest) {
    // Atomic because the port may be called from the worker while the test reads it. It is
    // declared before the shortcuts object, so it is still alive when that object is destroyed.
    std::atomic<int> deadline_changes{0};
    NativeDesktopShortcuts::Ports ports = recorder_.ports();
    ports.deadline_changed = [&] { ++deadline_changes; };
    NativeDesktopShortcuts shortcuts(ports);
    shortcuts.set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied_calls(1));
    EXPECT_GT(deadline_changes.load(), 0);
    EXPECT_EQ(shortcuts.next_deadline(), std::nullopt);  // idle between requests

    ASSERT_TRUE(xvfb_.freeze());
    HostKeySettings settings = shortcut_settings();
    settings.trad_input_key = 'G';
    shortcuts.set_bindings(true, settings);
    // The worker arms its deadline as it waits on the frozen server; serve it
    // as the host loop does.
    const auto until = std::chrono::steady_clock::now() + kTimeout;
    std::optional<std::uint64_t> deadline;
    while (!(deadline = shortcuts.next_deadline())) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(5ms);
    }
    // The deadline is inclusive: one unit earlier nothing expires, and at the exact value the
    // blocked request is broken off.
    EXPECT_FALSE(shortcuts.expire_deadlines(*deadline - 1));
    EXPECT_TRUE(shortcuts.expire_deadlines(*deadline));
    xvfb_.thaw();
    // The worker connected again and grabbed the new letters there.
    ASSERT_TRUE(recorder_.wait_applied(2));
    key("ctrl+shift+g");
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});
}

class ShellShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tesselink-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The bus socket lies in the test's own directory, apart from the desktop's real session
        // bus.
        const auto address = DesktopTesting::start_session_bus(bus_, (dir_ / "bus").string());
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
        ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
        ::unsetenv("DISPLAY");
    }
    void TearDown() override {
        // The bus is stopped before the directory that holds its socket is removed.
        bus_.stop();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    ChildProcess bus_;
    std::string address_;
    PortRecorder recorder_;
};

TEST_F(ShellShortcuts, RegistersWithTheExtensionAndTakesItsSignals) {
    Peers::ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    NativeDesktopShortcuts shortcuts(recorder_.ports());
    ASSERT_EQ(shortcuts.backend(), DesktopShortcutBackend::ShellExtension);
    shortcuts.set_bindings(true, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied(1));
    // Slot 5 (screen capture) is never offered to the shell.
    const Registration first{1, {{1, 'C'}, {3, 'F'}, {4, 'E'}}};
    // A registration carries the version and the slots that have a letter. Slot 2 has none, so it
    // is missing from the list.
    EXPECT_EQ(shell.registrations(), std::vector<Registration>{first});

    // The arguments are version and slot; slot 3 holds F and gives 7.
    shell.emit_shortcut(1, 3);
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{7});

    shell.emit_shortcut(0, 3);  // stale versions
    shell.emit_shortcut(2, 3);
    shell.emit_shortcut(1, 0);  // no such slot
    shell.emit_shortcut(1, 6);
    shell.emit_shortcut(1, 2);  // an empty slot
    shell.emit_malformed_shortcut();
    // None of the six signals above may cause a wake. This valid one gives take() something to
    // wait for, and a result of 11 alone shows that the others were dropped.
    shell.emit_shortcut(1, 4);
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{11});

    // A restarted shell: name released and taken again, two owner changes.
    shell.restart_name();
    // Each owner change raises the version by one, from 1 to 3, although the letters are the same.
    ASSERT_TRUE(recorder_.wait_applied(3));
    const std::vector<Registration> calls = shell.registrations();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Registration{3, first.entries}));
    // Version 1 was good before the restart and is now stale, so only the signal with version 3
    // counts.
    shell.emit_shortcut(1, 3);
    shell.emit_shortcut(3, 1);
    EXPECT_EQ(recorder_.take(shortcuts, 1), std::vector<HotkeyLogicalId>{1});

    shortcuts.set_bindings(false, shortcut_settings());
    ASSERT_TRUE(recorder_.wait_applied(4));
    // Switching off registers an empty list under a new version, which tells the shell to give the
    // letters up.
    EXPECT_EQ(shell.registrations().back(), (Registration{4, {}}));
}

}  // namespace
}  // namespace Tesselink::Linux
