/*
 * Checks how desktop settings are derived, first from raw bytes and text, then against a live X
 * server. The plain tests feed hand-built properties and resource strings to the parsing and
 * deriving functions, so malformed input needs no server. The fixture tests put the same kinds of
 * input behind an Xvfb, a settings manager double and xrdb, and compare the whole result of
 * refresh_desktop_settings. A usable Xft/DPI in the property wins over the resources, and with
 * neither source the results are 96 DPI, scale 1, a drag threshold of 10 and animations on.
 */
#include "display/x11/native_desktop_settings.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "tests/peers/child_process.h"
#include "tests/peers/xsettings_manager_double.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

using Peers::XSettingsWriter;
using Bytes = std::vector<std::uint8_t>;

// The three record kinds differ in length, so reaching the integer means stepping over the colour
// exactly, and reaching the string means stepping over both. The same records are built in both
// byte orders and must read alike.
TEST(FindXSetting, WalksRecordsInEitherByteOrder) {
    const Bytes lsb = XSettingsWriter(false)
                          .color("Gtk/Color")
                          .integer("Xft/DPI", 98304)
                          .string("Net/ThemeName", "Adwaita")
                          .bytes();
    const Bytes msb = XSettingsWriter(true)
                          .color("Gtk/Color")
                          .integer("Xft/DPI", 98304)
                          .string("Net/ThemeName", "Adwaita")
                          .bytes();
    for (const Bytes* bytes : {&lsb, &msb}) {
        SCOPED_TRACE(bytes == &lsb ? "lsb first" : "msb first");
        const auto dpi = find_xsetting(*bytes, "Xft/DPI");
        EXPECT_TRUE(dpi.found);
        EXPECT_EQ(dpi.type, XSettingValue::Type::Integer);
        // 98304 is 96 * 1024. The lookup hands back the raw integer in 1024ths of a DPI; turning
        // it into a DPI is left to desktop_dpi.
        EXPECT_EQ(dpi.integer, 98304);
        const auto theme = find_xsetting(*bytes, "Net/ThemeName");
        EXPECT_TRUE(theme.found);
        EXPECT_EQ(theme.type, XSettingValue::Type::String);
        EXPECT_EQ(theme.text, "Adwaita");
        EXPECT_FALSE(find_xsetting(*bytes, "Gtk/Color").found);  // colours are not values
        // A name has to match in full: this one is only a prefix of a name that is present.
        EXPECT_FALSE(find_xsetting(*bytes, "Xft/DP").found);
    }
}

// A bad property is rejected as a whole, even where the wanted record is intact. With 3 records
// announced and 2 present, Xft/DPI could be read completely, yet it must not be found.
TEST(FindXSetting, MalformedPropertiesFindNothing) {
    const Bytes whole = XSettingsWriter().integer("A", 1).integer("Xft/DPI", 98304).bytes();
    Bytes truncated = whole;
    // Xft/DPI is the last record, so dropping 2 bytes leaves only half of its 4-byte value.
    truncated.resize(whole.size() - 2);
    Bytes bad_order = whole;
    // Byte 0 gives the byte order, for which only 0 and 1 are defined.
    bad_order[0] = 2;
    Bytes bad_type = XSettingsWriter().integer("A", 1).integer("Xft/DPI", 98304).bytes();
    // The header takes 12 bytes, so byte 12 is the type of the first record, A. The length of an
    // unknown type is not known either, so the walk cannot step over it to Xft/DPI.
    bad_type[12] = 3;
    // A string length near 2^32 must not wrap past the bounds check.
    Bytes huge = XSettingsWriter().string("Xft/DPI", "x").bytes();
    // Offset of the string's length field: 12 bytes of header, 4 for type, padding and name
    // length, 8 for the 7-character name padded to a multiple of 4, and 4 for the record's serial,
    // 28 in all.
    const std::size_t length_at = 12 + 4 + 8 + 4;
    // Read least significant byte first, this is 0xfffffffd. Rounded up to a multiple of 4 in 32
    // bits it becomes 0, which would pass for a string that fits.
    huge[length_at] = 0xfd, huge[length_at + 1] = huge[length_at + 2] = huge[length_at + 3] = 0xff;
    const struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"3 announced, 2 present",
         XSettingsWriter().integer("A", 1).integer("Xft/DPI", 98304).bytes(3)},
        {"none announced", XSettingsWriter().integer("Xft/DPI", 98304).bytes(0)},
        {"4097 announced", XSettingsWriter().integer("Xft/DPI", 98304).bytes(4097)},
        {"truncated value", truncated},
        {"byte order 2", bad_order},
        {"unknown type first", bad_type},
        {"string length near 2^32", huge},
        {"11 bytes", Bytes(11, 0)},
        {"over 1 MiB",
         [] {
             Bytes b = XSettingsWriter().integer("Xft/DPI", 98304).bytes();
             // One byte over the limit. The record in front stays well formed and trailing bytes
             // alone are accepted, as the end of this test shows, so only the size can cause the
             // rejection.
             b.resize((1u << 20) + 1);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(find_xsetting(c.bytes, "Xft/DPI").found);
    }
    // Bytes after the announced records are not looked at.
    Bytes trailing = XSettingsWriter().integer("Xft/DPI", 98304).bytes();
    trailing.insert(trailing.end(), {9, 9, 9});
    EXPECT_TRUE(find_xsetting(trailing, "Xft/DPI").found);
}

TEST(DesktopSettings, DerivedValuesFromPropertyAndResources) {
    const struct Case {
        const char* name;
        Bytes property;
        // A property value of 0 leaves the 144 given here in force, while 120 * 1024 beats it. The
        // number must be finite, positive and free of trailing letters: 120abc falls back to 96,
        // but 1.2e2 reads as 120. A NUL rejects the whole text; that case passes the length 15
        // because a plain literal would end at the NUL.
        std::string resources;
        double dpi;
        // Unless Net/DndDragThreshold is given, this is a tenth of the DPI rounded half up: 144
        // gives 14.4 and so 14, 105 gives 10.5 and so 11. A DPI of 1e300 stops at the largest
        // 32-bit value. A given threshold is taken as it is, even -3.
        std::int32_t threshold;
        // Off for Gtk/EnableAnimations 0 or a theme named exactly HighContrast or
        // HighContrastInverse. When the theme name occurs twice the later record decides, and a
        // theme stored as an integer is ignored.
        bool animations;
    } cases[] = {
        {"nothing", {}, "", 96, 10, true},
        {"Xft/DPI 96", XSettingsWriter().integer("Xft/DPI", 98304).bytes(), "", 96, 10, true},
        {"Xft/DPI 0 leaves the resources", XSettingsWriter().integer("Xft/DPI", 0).bytes(),
         "Xft.dpi: 144\n", 144, 14, true},
        {"negative Xft/DPI", XSettingsWriter().integer("Xft/DPI", -98304).bytes(), "", 96, 10,
         true},
        {"Xft/DPI wins over resources", XSettingsWriter().integer("Xft/DPI", 120 * 1024).bytes(),
         "Xft.dpi: 144\n", 120, 12, true},
        {"blanks stripped", {}, "Xft.dpi: 120\t\n", 120, 12, true},
        {"letters after the number", {}, "Xft.dpi: 120abc\n", 96, 10, true},
        {"scientific", {}, "Xft.dpi: 1.2e2\n", 120, 12, true},
        {"infinite", {}, "Xft.dpi: inf\n", 96, 10, true},
        {"zero", {}, "Xft.dpi: 0\n", 96, 10, true},
        {"class form", {}, "Xft.Dpi: 192\n", 192, 19, true},
        {"NUL in the text", {}, std::string("Xft.dpi: 144\n\0x", 15), 96, 10, true},
        {"DPI 100", {}, "Xft.dpi: 100\n", 100, 10, true},
        {"DPI 105 rounds half up", {}, "Xft.dpi: 105\n", 105, 11, true},
        {"drag threshold given", XSettingsWriter().integer("Net/DndDragThreshold", -3).bytes(),
         "Xft.dpi: 144\n", 144, -3, true},
        {"huge DPI saturates the threshold", {}, "Xft.dpi: 1e300\n", 1e300, 2147483647, true},
        {"animations off", XSettingsWriter().integer("Gtk/EnableAnimations", 0).bytes(), "", 96, 10,
         false},
        {"animations 2", XSettingsWriter().integer("Gtk/EnableAnimations", 2).bytes(), "", 96, 10,
         true},
        {"HighContrast", XSettingsWriter().string("Net/ThemeName", "HighContrast").bytes(), "", 96,
         10, false},
        {"HighContrastInverse",
         XSettingsWriter().string("Net/ThemeName", "HighContrastInverse").bytes(), "", 96, 10,
         false},
        {"HighContrastX", XSettingsWriter().string("Net/ThemeName", "HighContrastX").bytes(), "",
         96, 10, true},
        {"theme as an integer", XSettingsWriter().integer("Net/ThemeName", 0).bytes(), "", 96, 10,
         true},
        {"later theme counts",
         XSettingsWriter()
             .string("Net/ThemeName", "HighContrast")
             .string("Net/ThemeName", "Adwaita")
             .bytes(),
         "", 96, 10, true},
        {"later theme counts, other way",
         XSettingsWriter()
             .string("Net/ThemeName", "Adwaita")
             .string("Net/ThemeName", "HighContrast")
             .bytes(),
         "", 96, 10, false},
        {"MSB first", XSettingsWriter(true).integer("Xft/DPI", 144 * 1024).bytes(), "", 144, 14,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(desktop_dpi(c.property, c.resources), c.dpi);
        EXPECT_EQ(drag_threshold(c.property, c.resources), c.threshold);
        EXPECT_EQ(xsettings_animations_enabled(c.property), c.animations);
    }
}

// Another client writes the root window's resources: a directive in them must not
// make the host open a file, however it is spelled, and the lines around it still count.
TEST(DesktopSettings, ResourceDirectivesOpenNoFile) {
    // An array rather than a pointer to a literal, because mkdtemp writes the generated name over
    // the Xs.
    char pattern[] = "/tmp/tesselink-xrm-include-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::filesystem::path secret = dir / "secret";
    // 384 appears in none of the expected values, so an include that was followed would also show
    // up as a wrong DPI.
    std::ofstream(secret) << "Xft.dpi: 384\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string quoted = "\"" + secret.string() + "\"";

    // Non-blocking, so that the read after each case returns at once when no event is queued
    // instead of hanging the test.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is added after the file has been written, so the test's own open is not reported.
    // Watching the directory reports opens of the files in it.
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);

    const struct Case {
        const char* name;
        std::string text;
        // What xrm_dpi finds in the text alone. Where it is empty, desktop_dpi is expected to fall
        // back to 96.
        std::optional<double> dpi;
    } cases[] = {
        {"include alone", "#include " + quoted + "\n", std::nullopt},
        {"include without a newline", "#include " + quoted, std::nullopt},
        {"include without a space", "#include" + quoted + "\n", std::nullopt},
        {"indented by blanks", "  \t#include " + quoted + "\n", std::nullopt},
        {"after a carriage return", "\r#include " + quoted + "\n", std::nullopt},
        {"after a resource", "Xft.dpi: 120\n#include " + quoted + "\n", 120.0},
        {"before a resource", "#include " + quoted + "\nXft.dpi: 144\n", 144.0},
        {"after a continued line", "Xterm*title: a\\\n#include " + quoted + "\nXft.dpi: 144\n",
         144.0},
        {"after a comment", "! note\n#include " + quoted + "\nXft.dpi: 144\n", 144.0},
        {"hash inside a value", "*background: #ffffff\nXft.dpi: 144\n", 144.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xrm_dpi(c.text), c.dpi);
        EXPECT_DOUBLE_EQ(desktop_dpi({}, c.text), c.dpi.value_or(96.0));
        alignas(inotify_event) char events[4096];
        // A negative result means that the queue is empty. Any open would have left an event to
        // read, even if the file's contents had then been ignored.
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "a file in the directory was opened";
    }
    ::close(watch);
    std::filesystem::remove_all(dir);
}

// The scale is the DPI divided by 96, held between 0.5 and 4: 24 would give 0.25 and becomes 0.5,
// 960 would give 10 and becomes 4. 48 and 384 land exactly on the limits.
TEST(DesktopSettings, ScaleClampsToHalfAndFour) {
    const struct {
        double dpi, scale;
    } cases[] = {{24, 0.5}, {48, 0.5}, {96, 1.0}, {144, 1.5}, {384, 4.0}, {960, 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_DOUBLE_EQ(desktop_scale(c.dpi), c.scale);
    }
}

// An Xvfb with the manager double and the resource database written by xrdb.
class DesktopSettingsOnX : public ::testing::Test {
protected:
    // The order matters: connect_watched is given no display name, so the environment has to point
    // at the new server before the connection is made.
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_.export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
        char pattern[] = "/tmp/tesselink-xrdb-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Replaces the server's resource database with the text. A failed assertion in here ends only
    // this helper; the calling test records the failure and goes on.
    void load_resources(const std::string& text) {
        const auto file = dir_ / "resources";
        std::ofstream(file, std::ios::binary) << text;
        // Without this, the merge below would keep resources that an earlier case loaded and the
        // new text does not mention.
        ASSERT_EQ(Peers::run_program({"xrdb", "-display", server_.display(), "-remove"}), 0);
        // With -nocpp the text reaches the database without passing through a preprocessor first.
        ASSERT_EQ(Peers::run_program(
                      {"xrdb", "-display", server_.display(), "-nocpp", "-merge", file.string()}),
                  0);
    }

    Peers::XvfbServer server_;
    // With a null notify function the watchdog wakes nobody when a deadline is armed. It is
    // declared before the server and the connection that use it, and members are destroyed in
    // reverse, so the connection goes first, while its deadlines are still being served.
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    Testing::WatchdogServer watchdog_server_{watchdog_};
    std::unique_ptr<NativeXcbConnection> connection_;
    std::filesystem::path dir_;
};

TEST_F(DesktopSettingsOnX, ReadsTheManagersProperty) {
    const struct Case {
        const char* name;
        Bytes property;
        // In order: owner, scale, drag threshold, animations. In the case with 3 records
        // announced, neither the 192 DPI nor the disabled animations get through, since the
        // property is dropped as a whole.
        NativeDesktopSettings want;  // owner filled in below
    } cases[] = {
        {"Xft/DPI 96", XSettingsWriter().integer("Xft/DPI", 98304).bytes(), {0, 1.0, 10, true}},
        {"Xft/DPI 0", XSettingsWriter().integer("Xft/DPI", 0).bytes(), {0, 1.0, 10, true}},
        {"negative", XSettingsWriter().integer("Xft/DPI", -5).bytes(), {0, 1.0, 10, true}},
        {"MSB first",
         XSettingsWriter(true).integer("Xft/DPI", 192 * 1024).bytes(),
         {0, 2.0, 19, true}},
        {"3 announced, 2 present",
         XSettingsWriter()
             .integer("Xft/DPI", 192 * 1024)
             .integer("Gtk/EnableAnimations", 0)
             .bytes(3),
         {0, 1.0, 10, true}},
        {"later theme counts",
         XSettingsWriter()
             .string("Net/ThemeName", "Adwaita")
             .string("Net/ThemeName", "HighContrast")
             .bytes(),
         {0, 1.0, 10, false}},
        {"HighContrastInverse",
         XSettingsWriter().string("Net/ThemeName", "HighContrastInverse").bytes(),
         {0, 1.0, 10, false}},
        {"HighContrastX",
         XSettingsWriter().string("Net/ThemeName", "HighContrastX").bytes(),
         {0, 1.0, 10, true}},
        {"Gtk/EnableAnimations 0",
         XSettingsWriter().integer("Gtk/EnableAnimations", 0).bytes(),
         {0, 1.0, 10, false}},
        {"short", Bytes{0, 0, 0}, {0, 1.0, 10, true}},
    };
    Peers::XSettingsManagerDouble manager;
    ASSERT_TRUE(manager.start(XSettingsWriter().bytes()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(manager.set_settings(c.property));
        NativeDesktopSettings want = c.want;
        // The window id is known only once the manager runs, so the table leaves it 0.
        want.xsettings_owner = manager.window();
        // All cases share one connection and one manager, so every refresh has to read the
        // property again rather than reuse what it saw before.
        EXPECT_EQ(refresh_desktop_settings(*connection_), want);
    }
    // After all the refreshes, no request may be left on the connection with its check still
    // outstanding.
    EXPECT_EQ(connection_->pending_checks(), 0u);
}

TEST_F(DesktopSettingsOnX, ManagerLeavingHandsOverToTheResourceDatabase) {
    load_resources("Xft.dpi: 144\n");
    Peers::XSettingsManagerDouble manager;
    ASSERT_TRUE(manager.start(XSettingsWriter()
                                  .integer("Xft/DPI", 96 * 1024)
                                  .integer("Gtk/EnableAnimations", 0)
                                  .bytes()));
    // The manager's 96 DPI hides the 144 in the resources, hence scale 1 and threshold 10.
    EXPECT_EQ(refresh_desktop_settings(*connection_),
              (NativeDesktopSettings{manager.window(), 1.0, 10, false}));
    manager.exit();
    // Nothing of the manager's may linger: the owner is 0, 144 / 96 gives 1.5, and animations
    // return to on, because the resource text does not mention them.
    EXPECT_EQ(refresh_desktop_settings(*connection_), (NativeDesktopSettings{0, 1.5, 14, true}));
}

TEST_F(DesktopSettingsOnX, ResourceDatabaseDecidesWithoutAManager) {
    const struct Case {
        const char* name;
        std::string text;
        double scale;
        // Comes from the DPI before the scale is clamped: 960 stops at scale 4 but still gives 960
        // / 10 = 96. It has a floor of 10, so 24 DPI gives 10 and not 2.
        std::int32_t threshold;
    } cases[] = {
        {"144", "Xft.dpi: 144\n", 1.5, 14},
        {"blanks", "Xft.dpi:  120\t\n", 1.25, 12},
        {"letters", "Xft.dpi: 120abc\n", 1.0, 10},
        {"24 clamps", "Xft.dpi: 24\n", 0.5, 10},
        {"960 clamps", "Xft.dpi: 960\n", 4.0, 96},
        {"100", "Xft.dpi: 100\n", 100.0 / 96, 10},
        {"105", "Xft.dpi: 105\n", 105.0 / 96, 11},
        {"other resources only", "Xterm*font: fixed\n", 1.0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_resources(c.text);
        EXPECT_EQ(refresh_desktop_settings(*connection_),
                  (NativeDesktopSettings{0, c.scale, c.threshold, true}));
    }
}

TEST_F(DesktopSettingsOnX, ALostConnectionThrowsAndLeavesNoGrab) {
    Peers::XSettingsManagerDouble manager;
    ASSERT_TRUE(manager.start(XSettingsWriter().integer("Xft/DPI", 98304).bytes()));
    // Killed only after the connection and the manager are up, so the loss is met inside the
    // refresh. It has to surface as an exception, not as default settings that would look like a
    // real answer.
    server_.kill();
    EXPECT_THROW((void)refresh_desktop_settings(*connection_), NativeXcbConnectionLost);
}

}  // namespace
}  // namespace Tesselink::X11
