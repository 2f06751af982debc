/*
 * Checks what the capsule draws at two levels. Pure composition tests build an OfflineSnapshot,
 * turn it into a CapsuleFramePicture in memory and read single pixels, press regions and sizes
 * from it. Server tests start a capsule on Xvfb through the fixture, present a stamped state, wait
 * for its frame and fetch the window's pixels over a separate XCB connection. Hooks such as
 * capturing_skin_ and timeline_clock_, and the settings and skin files, are put in place before
 * make_desktop(). Several looks are also saved as PNG files for viewing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/monotonic_clock.h"
#include "common/sha256.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "speech/capsule/capsule_composition.h"
#include "speech/capsule/native_speech_desktop.h"
#include "speech/capsule/tests/capsule_fixture.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using namespace std::chrono_literals;

using CapsuleFrame = CapsuleFixture;

// The role's watchdog: breaks whatever X request has passed its deadline.
class Watchdog {
public:
    // Polls the deadline every 5 ms from its own thread and expires the request once
    // monotonic_ms() has reached it. The thread keeps a reference to the capsule, so the capsule
    // must outlive this object; in the test the local watchdog goes at the end of the body, before
    // TearDown() resets desktop_.
    explicit Watchdog(NativeSpeechDesktop& desktop)
        : thread_([this, &desktop] {
              while (!stop_.load()) {
                  const auto deadline = desktop.io_deadline();
                  const auto now = static_cast<std::int64_t>(monotonic_ms());
                  if (deadline && now >= *deadline) {
                      desktop.expire_io(now);
                      expired_.store(true);
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Watchdog() {
        // Stop first, then join: the loop reads the members and the capsule, so it must have ended
        // before either is destroyed.
        stop_.store(true);
        thread_.join();
    }
    [[nodiscard]] bool expired() const { return expired_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> expired_{false};
    // Declared last because members are initialised in declaration order: the thread starts
    // reading stop_ at once, so both flags must already exist.
    std::thread thread_;
};

// Reading the skin must not count as X I/O: a capture of two seconds has to pass with no deadline
// pending, so the watchdog has nothing to break and the first frame still arrives.
TEST_F(CapsuleFrame, ASlowSkinCaptureStillShowsTheCapsule) {
    std::atomic<int> captures{0};
    std::atomic<bool> deadline_during_capture{false};
    std::atomic<NativeSpeechDesktop*> shown_on{nullptr};
    // make_desktop() copies this hook into the capsule's ports, so it has to be assigned before
    // that call to have an effect.
    capturing_skin_ = [&] {
        captures.fetch_add(1);
        // A disk that takes twice the I/O deadline to give the packages back.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            // Null until make_desktop() has returned and the pointer is stored; a capture running
            // earlier than that just skips the deadline check.
            NativeSpeechDesktop* desktop = shown_on.load();
            if (desktop != nullptr && desktop->io_deadline()) deadline_during_capture = true;
            std::this_thread::sleep_for(10ms);
        }
    };
    NativeSpeechDesktop& desktop = make_desktop(glass_config());
    shown_on.store(&desktop);
    const Watchdog watchdog(desktop);
    show(presentation(1, 1));
    EXPECT_EQ(captures.load(), 1);
    EXPECT_FALSE(deadline_during_capture.load());
    EXPECT_FALSE(watchdog.expired());
    EXPECT_EQ(windows_named_capsule().size(), 1u);
    // A capsule that gave up on the slow skin and fell back to the default look would also be on
    // screen, so the look itself is checked too.
    EXPECT_TRUE(desktop.diagnostics().glass);
}

// A pixel of a composed picture as 0xAARRGGBB (premultiplied).
std::uint32_t at(const CapsuleFramePicture& picture, int x, int y) {
    // Rows are packed with no padding, four bytes a pixel in the order B, G, R, A. In a
    // 280-pixel-wide picture, (140, 18) starts at byte (18 * 280 + 140) * 4 = 20720. There is no
    // bounds check, so the point must lie inside the picture.
    const std::uint8_t* p = picture.pixels->data() + (std::size_t(y) * picture.width + x) * 4;
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The leftmost column in rows [y0, y1) holding a pixel darker than the panel.
int leftmost_ink(const CapsuleFramePicture& picture, int y0, int y1) {
    for (int x = 0; x < picture.width; ++x) {
        for (int y = y0; y < y1; ++y) {
            // Ink is a fully opaque pixel with blue below 0x80. The panel's 0xFFFCFCFC has blue
            // 0xFC and is passed over, while the green status dot, 0xFF23854D, has blue 0x4D and
            // counts as ink.
            const std::uint32_t pixel = at(picture, x, y);
            if (pixel >> 24 == 0xFF && (pixel & 0xFF) < 0x80) return x;
        }
    }
    // With no ink the result is -1, which fails the callers' lower bounds, so a blank line cannot
    // pass for a well-placed one.
    return -1;
}

OfflineSnapshot snapshot_in(OfflinePhase phase) {
    OfflineSnapshot s;
    s.phase = phase;
    return s;
}

CapsuleFramePicture compose(const OfflineSnapshot& s, const CapsuleSkin& skin = {}) {
    // No glass painter is given, so this helper suits the default and package looks; the glass
    // tests call compose_capsule_frame() themselves with a painter.
    return compose_capsule_frame(s, skin, nullptr);
}

// Writes the picture beside the build's tests for a person to look at.
void keep_for_viewing(const CapsuleFramePicture& picture, const std::string& look,
                      const std::string& state) {
    // Pictures go under the build directory when the environment names one, otherwise under the
    // temporary directory. An equal look and state replaces the earlier file: the two error cases
    // without buttons both write capsule-default-error-close.png, and the later one stays.
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    const std::filesystem::path dir =
        (build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path()) /
        "capsule-frames";
    std::filesystem::create_directories(dir);
    // The surface draws on the picture's own buffer without copying it, so the picture must live
    // until the surface is destroyed.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(picture.pixels->data(), CAIRO_FORMAT_ARGB32,
                                            picture.width, picture.height, picture.width * 4);
    const std::string name = (dir / ("capsule-" + look + "-" + state + ".png")).string();
    EXPECT_EQ(cairo_surface_write_to_png(surface, name.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

TEST_F(CapsuleFrame, TheDefaultLookPaintsBodyAndPanelByPhase) {
    struct Case {
        const char* state;
        OfflinePhase phase;
        std::uint32_t body;
    };
    const Case cases[] = {
        {"listening", OfflinePhase::listening, 0xFF539CEEu},
        {"opening", OfflinePhase::starting, 0xFF539CEEu},
        {"finishing", OfflinePhase::completed, 0xFF90B8E7u},
        {"error", OfflinePhase::failed, 0xFFDE5C4Eu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const CapsuleFramePicture picture = compose(snapshot_in(c.phase));
        keep_for_viewing(picture, "default", c.state);
        EXPECT_EQ(picture.width, 280);
        EXPECT_EQ(at(picture, 140, 18), c.body);
        // The error panel's height follows its message, so the fixed height of 112 and the point
        // low in the middle of the panel are checked for the other phases alone. The point near
        // the right edge holds for all four.
        if (c.phase != OfflinePhase::failed) {
            EXPECT_EQ(picture.height, 112);
            EXPECT_EQ(at(picture, 140, 100), 0xFFFCFCFCu);
        }
        EXPECT_EQ(at(picture, 270, 100), 0xFFFCFCFCu);
        // Outside the pill and above the panel nothing is painted.
        EXPECT_EQ(at(picture, 10, 10), 0u);
        EXPECT_EQ(at(picture, 140, 42), 0u);
        EXPECT_EQ(picture.glass_body, CapsuleRect{});
    }
}

TEST_F(CapsuleFrame, TheStatusLineChoosesItsTextAndDot) {
    struct Case {
        const char* name;
        std::function<void(OfflineSnapshot&)> set;
        bool dot;
    };
    // Together the cases give the rule for the dot: the phase is completed, and either a rewrite
    // is pending or there is text that is not marked offline. Completed alone has no dot,
    // completed with offline text has none, and a message beside the text does not take the dot
    // away.
    const Case cases[] = {
        {"listening, no texts", [](OfflineSnapshot&) {}, false},
        {"a message", [](OfflineSnapshot& s) { s.message = u"网络较慢"; }, false},
        {"kept text", [](OfflineSnapshot& s) { s.kept_text = u"上一句"; }, false},
        {"finalizing",
         [](OfflineSnapshot& s) {
             s.phase = OfflinePhase::completed;
             s.offline = true;
             s.has_text = true;
         },
         false},
        {"polishing",
         [](OfflineSnapshot& s) {
             s.phase = OfflinePhase::completed;
             s.has_text = true;
         },
         true},
        {"polishing while a rewrite is awaited",
         [](OfflineSnapshot& s) {
             s.phase = OfflinePhase::completed;
             s.rewrite_pending = true;
         },
         true},
        {"polishing beside a message",
         [](OfflineSnapshot& s) {
             s.phase = OfflinePhase::completed;
             s.has_text = true;
             s.message = u"稍等";
         },
         true},
        {"processing", [](OfflineSnapshot& s) { s.phase = OfflinePhase::completed; }, false},
        {"hint", [](OfflineSnapshot& s) { s.shown_text = u"你好世界"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a listening snapshot and changes just what it needs, so the
        // completed cases have to set the phase themselves.
        OfflineSnapshot s = snapshot_in(OfflinePhase::listening);
        c.set(s);
        const CapsuleFramePicture picture = compose(s);
        EXPECT_EQ(at(picture, 14, 68) == 0xFF23854Du, c.dot) << std::hex << at(picture, 14, 68);
        const int ink = leftmost_ink(picture, 58, 90);
        if (c.dot) {
            EXPECT_EQ(ink, 11);  // the dot's left edge
            // Rows 58 to 63 lie above the dot, so the first ink found there belongs to the text,
            // which must start to the right of the dot. The bound also fails when there is no
            // text, as the helper then returns -1.
            EXPECT_GE(leftmost_ink(picture, 58, 64), 24);
        } else {
            // Without a dot the text itself starts at the left margin. The few pixels of slack
            // allow for the blank space at the side of different first glyphs.
            EXPECT_GE(ink, 12);
            EXPECT_LE(ink, 16);
        }
        // The status line has no buttons: a press anywhere on the capsule counts, and it means the
        // plain action, not cancel.
        EXPECT_EQ(picture.regions, CapsulePointerGesture::Regions{});
        EXPECT_FALSE(picture.outside_cancel);
        EXPECT_TRUE(picture.outside_press);
    }
}

TEST_F(CapsuleFrame, TheErrorPanelOffersButtonsOrTheCloseLink) {
    struct Case {
        const char* name;
        std::function<void(OfflineSnapshot&)> set;
        // The y values in this table are placeholders and are not compared, since a button's row
        // depends on the height of the message above it. A width of 0 means that the button is
        // absent.
        CapsulePointerGesture::Regions regions_but_close;
        bool buttons;
    };
    // Buttons are 96 wide and centred as a group in the 280-pixel window. One alone starts at (280
    // - 96) / 2 = 92. Two with a gap of 12 take 204, so they start at 38 and at 38 + 96 + 12 =
    // 146. Recognised text brings both buttons unless the editor already has it; a failed copy
    // brings the one at index 1.
    const Case cases[] = {
        {"message only", [](OfflineSnapshot&) {}, {}, false},
        {"after a failed copy",
         [](OfflineSnapshot& s) {
             s.clipboard_text = u"要复制的话";
             s.copy_failed = true;
             s.message = u"无法复制到剪贴板，请点击复制重试";
         },
         {CapsuleRect{}, CapsuleRect{92, 0, 96, 26}, CapsuleRect{}},
         true},
        {"a hint with actions",
         [](OfflineSnapshot& s) { s.shown_text = u"识别的文字"; },
         {CapsuleRect{}, CapsuleRect{146, 0, 96, 26}, CapsuleRect{38, 0, 96, 26}},
         true},
        {"a hint already delivered",
         [](OfflineSnapshot& s) {
             s.shown_text = u"识别的文字";
             s.editor_delivered = true;
         },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSnapshot s = snapshot_in(OfflinePhase::failed);
        // Set before the case's own changes, so that the failed copy can replace this message with
        // its own.
        s.message = u"麦克风不可用";
        c.set(s);
        const CapsuleFramePicture picture = compose(s);
        keep_for_viewing(picture, "default",
                         std::string("error-") + (c.buttons ? "buttons" : "close"));
        // The close mark is present in all four cases, with or without buttons, always at the same
        // place.
        EXPECT_EQ(picture.regions[0], (CapsuleRect{248, 52, 24, 24}));
        for (int i = 1; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(picture.regions[i].x, c.regions_but_close[i].x);
            EXPECT_EQ(picture.regions[i].width, c.regions_but_close[i].width);
            EXPECT_EQ(picture.regions[i].height, c.regions_but_close[i].height);
            // Buttons sit 8 px below the message and above the panel's end.
            if (c.regions_but_close[i].width != 0) {
                EXPECT_GT(picture.regions[i].y, 62 + 8);
                EXPECT_LE(picture.regions[i].y + 26, picture.height);
                // Two pixels in from the left edge and halfway down the 26-pixel height, the point
                // falls on the button's fill and clear of its centred label.
                EXPECT_EQ(at(picture, picture.regions[i].x + 2, picture.regions[i].y + 13),
                          0xFFEBEFF6u);
            }
        }
        // With buttons shown, a press must land on a region to count. Without them, a press
        // anywhere else on the capsule works too, and it cancels.
        EXPECT_EQ(picture.outside_cancel, !c.buttons);
        EXPECT_EQ(picture.outside_press, !c.buttons);
        EXPECT_EQ(at(picture, 140, 18), 0xFFDE5C4Eu);
    }
}

// Texts of any length keep the window a capsule: the error message is cut to a few
// lines as the status line is, however long the service's or the recogniser's text.
TEST_F(CapsuleFrame, LongTextsKeepTheCapsuleSmall) {
    const std::u16string words = u"网络连接失败 network unreachable，请稍后重试。";
    // Repeats the phrase and cuts it to exactly `units` UTF-16 code units. The phrase has no
    // surrogate pairs, so the cut cannot split a character.
    const auto repeated = [&](std::size_t units) {
        std::u16string text;
        while (text.size() < units) text += words;
        text.resize(units);
        return text;
    };
    OfflineSnapshot shortest = snapshot_in(OfflinePhase::failed);
    shortest.message = u"录音失败，请检查麦克风";
    // The one-line height is measured, not written down, so the bounds below hold whatever the
    // font's line height adds to the panel.
    const std::int32_t one_line = compose(shortest).height;
    struct Case {
        const char* name;
        OfflinePhase phase;
        std::size_t units;
    };
    const Case cases[] = {
        {"an error of 1,000 units", OfflinePhase::failed, 1000},
        {"an error of 131,072 units", OfflinePhase::failed, 131072},
        {"a status line of 131,072 units", OfflinePhase::listening, 131072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSnapshot s = snapshot_in(c.phase);
        s.message = repeated(c.units);
        const CapsuleFramePicture picture = compose(s);
        EXPECT_EQ(picture.width, 280);
        if (c.phase == OfflinePhase::failed) {
            // Both bounds matter: a long error must wrap past a single line, yet add no more than
            // 120 px, whether it has a thousand units or 131,072.
            EXPECT_GT(picture.height, one_line);
            EXPECT_LE(picture.height, one_line + 6 * 20);
        } else {
            EXPECT_EQ(picture.height, 112);
        }
    }
}

TEST_F(CapsuleFrame, TheGlassLookDarkensItsErrorPanelOnly) {
    CapsuleSkin glass;
    glass.builtin_glass = true;
    glass.dark = true;
    // This painter draws nothing and just reports where the pill would be: (280 - 184) / 2 = 48
    // from the left, 184 x 48. The composition passes that rectangle on as glass_body, and the
    // panel can be checked without the real glass.
    const CapsuleGlassPainter pill = [](cairo_t*, std::int32_t width, std::int32_t top) {
        return CapsuleRect{(width - 184) / 2, top, 184, 48};
    };
    OfflineSnapshot failed = snapshot_in(OfflinePhase::failed);
    failed.message = u"出错了";
    const CapsuleFramePicture error = compose_capsule_frame(failed, glass, pill);
    EXPECT_EQ(at(error, 270, 100), 0xFF242730u);
    EXPECT_EQ(error.glass_body, (CapsuleRect{48, 0, 184, 48}));
    const CapsuleFramePicture listening =
        compose_capsule_frame(snapshot_in(OfflinePhase::listening), glass, pill);
    // The light panel, with the dark backing behind the status text.
    EXPECT_EQ(at(listening, 270, 105), 0xFFFCFCFCu);
    // OR-ing in the colour bits leaves alpha as the one thing compared: 0xFF242730 becomes
    // 0xFFFFFFFF, while an alpha of 0xFE would give 0xFEFFFFFF. The next check then shows that
    // this opaque pixel is not the light panel.
    EXPECT_EQ(at(listening, 6, 56) | 0xFFFFFF, 0xFFFFFFFFu);
    EXPECT_NE(at(listening, 6, 56), 0xFFFCFCFCu);
}

// The dark glass status line: whatever the text, its ink stays in the backing's
// inner box, 8 px clear of the rounded ends, and the backing keeps off the panel's
// rounded foot.
TEST_F(CapsuleFrame, TheDarkGlassStatusLineKeepsInsideItsBacking) {
    CapsuleSkin glass;
    glass.builtin_glass = true;
    glass.dark = true;
    const CapsuleGlassPainter pill = [](cairo_t*, std::int32_t width, std::int32_t top) {
        return CapsuleRect{(width - 184) / 2, top, 184, 48};
    };
    struct Case {
        const char* name;
        std::u16string message;
    };
    // The lengths are picked around the line break: a line that just fits, a comma falling at the
    // break, text beyond two lines, and long runs with no space to break at.
    const Case cases[] = {
        {"the listening line", u""},
        {"one full line", u"一二三四五六七八九十一二三四五六七"},
        {"a comma where the line breaks", u"一二三四五六七八九十一二三四五六七，后面还有"},
        {"two lines and more",
         u"网络较慢，请稍后再试一次吧！好的好的好的好的好的好的好的好的好的好的"},
        {"one long word", u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"},
        {"wide capitals", u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSnapshot s = snapshot_in(OfflinePhase::listening);
        s.message = c.message;
        const CapsuleFramePicture p = compose_capsule_frame(s, glass, pill);
        keep_for_viewing(p, "glass-dark-status", c.name);
        // Nearly opaque with little red picks out the backing. The light panel has red 0xFC, so it
        // is never taken for it.
        const auto dark = [](std::uint32_t px) {
            return px >> 24 >= 0xE0 && (px >> 16 & 0xFF) < 0x60;
        };
        const auto light = [](std::uint32_t px) {
            return (px >> 16 & 0xFF) > 0x80 && (px & 0xFF) > 0x80;
        };
        int last_backing_row = -1;
        int ink = 0;
        int ink_left = p.width;
        int ink_right = -1;
        // Scans below the 48-pixel pill. In each row the first and last dark pixels bound the
        // backing, and light pixels between them are the text's ink. The light panel lies outside
        // that span, so it is not counted as ink.
        for (int y = 52; y < p.height; ++y) {
            int first = -1;
            int last = -1;
            for (int x = 0; x < p.width; ++x) {
                if (!dark(at(p, x, y))) continue;
                if (first < 0) first = x;
                last = x;
            }
            if (first < 0) continue;
            last_backing_row = y;
            for (int x = first; x <= last; ++x) {
                if (!light(at(p, x, y))) continue;
                ++ink;
                ink_left = std::min(ink_left, x);
                ink_right = std::max(ink_right, x);
            }
        }
        // Needed for the next two checks to mean anything: with no ink found, ink_left would stay
        // at the picture's width and ink_right at -1, and both would pass.
        EXPECT_GT(ink, 50);
        EXPECT_GE(ink_left, 12);
        EXPECT_LT(ink_right, p.width - 12);
        // For a picture 112 high, the last row of the backing may be 105 at the lowest.
        EXPECT_LE(last_backing_row, p.height - 7) << "the backing reaches the panel's foot";
    }
}

TEST_F(CapsuleFrame, WithoutAlphaPixelsArriveOpaqueAndStraight) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> premultiplied;  // B, G, R, A
        std::vector<std::uint8_t> want;
    };
    // Each colour becomes colour * 255 / alpha, rounded and capped at 255. With alpha 0x80, 0x20
    // gives 32 * 255 / 128 = 63.75, so 0x40. With alpha 0x08, 0x10 gives 510, so 0xFF. A pixel of
    // alpha 0 stays all zero instead of turning opaque.
    const Case cases[] = {
        {"half transparent", {0x20, 0x40, 0x60, 0x80}, {0x40, 0x80, 0xBF, 0xFF}},
        {"transparent stays", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"opaque stays", {1, 2, 3, 0xFF}, {1, 2, 3, 0xFF}},
        {"capped", {0x10, 0x10, 0x10, 0x08}, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> pixels = c.premultiplied;
        unpremultiply_to_opaque(pixels);
        EXPECT_EQ(pixels, c.want);
    }
}

// The window's pixels as the server holds them, 0xRRGGBB, row by row.
std::vector<std::uint32_t> server_pixels(std::uint32_t window, int width, int height) {
    // Uses a connection of its own, so it sees what the server holds and not what the capsule
    // believes it sent. On a failed request or too little data the result is empty; callers assert
    // the size before they index into it.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          std::uint16_t(width), std::uint16_t(height), ~0u),
                            nullptr);
    std::vector<std::uint32_t> pixels;
    if (image != nullptr && xcb_get_image_data_length(image) >= width * height * 4) {
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        for (int i = 0; i < width * height; ++i) pixels.push_back(data[i] & 0xFFFFFF);
    }
    std::free(image);
    xcb_disconnect(c);
    return pixels;
}

std::string property(std::uint32_t window, xcb_atom_t atom) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // The length is in 32-bit units, so up to 256 bytes are read. A property of another type than
    // STRING comes back empty.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_ATOM_STRING, 0, 64), nullptr);
    std::string value;
    if (reply != nullptr) {
        // Assigned by length because WM_CLASS holds two strings, each ending in a zero byte, and a
        // plain C string would stop at the first.
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     std::size_t(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    xcb_disconnect(c);
    return value;
}

TEST_F(CapsuleFrame, TheDefaultLookOnTheServer) {
    make_desktop();
    struct Case {
        OfflinePhase phase;
        std::uint32_t body;
    };
    const Case cases[] = {{OfflinePhase::listening, 0x539CEEu},
                          {OfflinePhase::completed, 0x90B8E7u}};
    std::uint64_t round = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase));
        // The round goes up with every case because show() relies on a stamp not having been shown
        // before.
        show(presentation(1, round++, c.phase));
        const std::uint32_t window = desktop().diagnostics().window;
        ASSERT_NE(window, 0u);
        // Centred and 24 px above the bottom edge: (500, 664) on the 1280 x 800 screen.
        EXPECT_EQ(origin(), (std::pair<int, int>{(1280 - 280) / 2, 800 - 112 - 24}));
        const std::vector<std::uint32_t> pixels = server_pixels(window, 280, 112);
        ASSERT_EQ(pixels.size(), 280u * 112u);
        EXPECT_EQ(pixels[18 * 280 + 140], c.body);
        EXPECT_EQ(pixels[100 * 280 + 140], 0xFCFCFCu);
        // Transparent corners arrive as black on the 24-bit visual.
        EXPECT_EQ(pixels[2 * 280 + 2], 0u);
        EXPECT_EQ(property(window, XCB_ATOM_WM_NAME), std::string("TesselinkASR Voice"));
        // The length 29 is 12 + 1 + 15 + 1, which keeps both zero bytes in the expected value.
        EXPECT_EQ(property(window, XCB_ATOM_WM_CLASS),
                  std::string("TesselinkASR\0TesselinkSpeech\0", 29));
    }
}

// A skin look: insets left 20, a palette of its own, and a "decorBack" that is
// opaque blue only over its first 20 columns (left of the body).
CapsuleSkin skin_look(bool upper_case_digest) {
    std::vector<std::uint32_t> pixels(108 * 36, 0u);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 20; ++x) pixels[std::size_t(y * 108 + x)] = 0xFF0000FFu;
    }
    // The static strings outlive the return, but the next call overwrites them, so a look should
    // be used up before another one is made.
    static std::string png;
    png = Skin::Fixtures::png_from_argb(108, 36, pixels);
    std::string digest = sha256_hex(png);
    if (upper_case_digest) {
        // The cast matters: std::toupper is undefined for a negative char value.
        for (char& ch : digest) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    }
    const nlohmann::json state = {
        {"fill", "#204060"}, {"border", "#FF0000"}, {"foreground", "#00FF00"}, {"wave", "#000000"}};
    static std::string document;
    document =
        nlohmann::json{
            {"schema", "tesselink.speech-capsule"},
            {"version", 1},
            {"palette", {{"normal", state}, {"finishing", state}, {"error", state}}},
            {"insets", {{"left", 20}}},
            {"images", {{"decorBack", {{"resourceId", 30}, {"sha256", digest}, {"density", 1}}}}}}
            .dump();
    CapsuleSkin skin;
    // Fills in the CapsuleResource part of the skin; the other members keep their defaults. Entry
    // 13 is the document, and the resourceId 30 inside it names the second entry, the image.
    static_cast<CapsuleResource&>(skin) = validate_capsule_resource(
        {{13, 0, document}, {30, 1, png}}, 13, "", native_capsule_image_reader());
    return skin;
}

TEST_F(CapsuleFrame, ASkinLookReplacesFillBorderMarkAndDecorates) {
    const CapsuleSkin skin = skin_look(false);
    ASSERT_EQ(skin.error, "");
    const CapsuleFramePicture picture = compose(snapshot_in(OfflinePhase::listening), skin);
    keep_for_viewing(picture, "skin", "listening");
    EXPECT_EQ(picture.width, 280);
    EXPECT_EQ(picture.height, 112);
    EXPECT_EQ(at(picture, 140, 18), 0xFF204060u);          // fill
    EXPECT_EQ(at(picture, 139, 28), 0xFF00FF00u);          // the mark's stem
    // Just the red channel is tested, as the border's edge may be blended with what lies beside
    // it. The fill's red is 0x20, so a value above 0x80 has to come from the border.
    EXPECT_GT((at(picture, 96, 18) >> 16) & 0xFF, 0x80u);  // border
    // The body begins at x 96, and the left inset of 20 moves the image to x 76. Its 20 blue
    // columns therefore cover 76 to 95, and 75 stays empty.
    EXPECT_EQ(at(picture, 76, 18), 0xFF0000FFu);           // decorBack from x 76
    EXPECT_EQ(at(picture, 95, 2), 0xFF0000FFu);
    EXPECT_EQ(at(picture, 75, 18), 0u);

    // An upper-case digest is refused though it names the same bytes. The composition then uses
    // the default look as a whole: its own fill, and no decoration at x 76.
    const CapsuleSkin refused = skin_look(true);
    EXPECT_EQ(refused.error, "invalid_image_reference");
    const CapsuleFramePicture fallback = compose(snapshot_in(OfflinePhase::listening), refused);
    keep_for_viewing(fallback, "skin-refused", "listening");
    EXPECT_EQ(at(fallback, 140, 18), 0xFF539CEEu);
    EXPECT_EQ(at(fallback, 76, 18), 0u);
}

TEST_F(CapsuleFrame, TheGlassPillOpensAndFollowsTheThemeMode) {
    struct Case {
        const char* state;
        int mode;
        std::uint32_t accent;
        bool dark_body;
    };
    const Case cases[] = {{"listening-light", 1, 0xD95C62u, false},
                          {"listening-dark", 2, 0xF08488u, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const auto config = glass_config();
        // The theme mode sits in a file beside settings.ini, written before the capsule is made.
        // The cases expect a light body for mode 1 and a dark one for mode 2.
        std::ofstream(config.parent_path() / "settings_theme.ini")
            << "[Appearance]\nThemeMode=" << c.mode << "\n";
        make_desktop(config);
        show(presentation(1, 1));
        const std::uint32_t window = desktop().diagnostics().window;
        // The first frames show the dot; the pill reaches x 48 once it has opened.
        std::vector<std::uint32_t> pixels;
        const auto deadline = std::chrono::steady_clock::now() + patience();
        // No sleep is needed, since each pass waits for the server's reply. Leaving at the
        // deadline is no pass: the checks after the loop look at the last pixels again.
        while (std::chrono::steady_clock::now() < deadline) {
            pixels = server_pixels(window, 280, 112);
            if (pixels.size() == 280u * 112u && pixels[24 * 280 + 208] == c.accent &&
                pixels[24 * 280 + 52] != 0)
                break;
        }
        ASSERT_EQ(pixels.size(), 280u * 112u);
        EXPECT_EQ(pixels[24 * 280 + 208], c.accent);  // the stop square
        const std::uint32_t body = pixels[10 * 280 + 70];
        EXPECT_EQ(((body >> 16) & 0xFF) < 0x80, c.dark_body) << std::hex << body;
        EXPECT_EQ(pixels[24 * 280 + 40], 0u);  // left of the pill
        // The panel below stays light in both modes; the dark theme changes the pill and the
        // backing of the text.
        EXPECT_EQ(pixels[100 * 280 + 270], 0xFCFCFCu);

        std::vector<std::uint32_t> argb(pixels);
        // server_pixels() clears the top byte, which would be alpha 0 here, so it is set again to
        // keep the saved PNG from being fully transparent.
        for (std::uint32_t& p : argb) p |= 0xFF000000u;
        CapsuleFramePicture shown;
        shown.width = 280;
        shown.height = 112;
        shown.pixels = std::make_shared<std::vector<std::uint8_t>>(
            reinterpret_cast<const std::uint8_t*>(argb.data()),
            reinterpret_cast<const std::uint8_t*>(argb.data() + argb.size()));
        keep_for_viewing(shown, "glass", c.state);
        // make_desktop() builds the new capsule before it drops the one held in desktop_.
        // Resetting it here keeps the two from running side by side, and ends the old one before
        // its settings are rewritten.
        desktop_.reset();
    }
}

// Whether two frames differ inside the rectangle [x0, x1) × [y0, y1).
bool differ_within(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int x0,
                   int y0, int x1, int y1) {
    // Both frames must be 280 wide and reach down to row y1. Nothing is checked here, so callers
    // assert the sizes first.
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (a[std::size_t(y) * 280 + x] != b[std::size_t(y) * 280 + x]) return true;
        }
    }
    return false;
}

// The glass look on a timeline clock the test steps: the counter shows whole
// seconds of listening and stops where listening ended; with a level, the glow
// moves between frames 50 ms apart.
TEST_F(CapsuleFrame, TheGlassCounterFollowsTheListeningTime) {
    constexpr std::int64_t kStart = 1'000'000'000'000;  // any steady time but 0
    constexpr std::int64_t kSecond = 1'000'000'000;
    const auto clock = std::make_shared<std::atomic<std::int64_t>>(kStart);
    // The hook holds a share of the clock, so the value stays valid for a capsule that TearDown()
    // destroys after the test's locals are gone. It must be set before make_desktop().
    timeline_clock_ = [clock] { return clock->load(); };
    make_desktop(glass_config());
    show(presentation(1, 1));
    const std::uint32_t window = desktop().diagnostics().window;

    // The pixels once a frame begun after the clock moved is on screen; the clock
    // stands still between steps, so every later frame is the same.
    const auto step_to = [&](std::int64_t since_start) {
        clock->store(kStart + since_start);
        const std::uint64_t seen = desktop().diagnostics().frames;
        // Two frames, because the first to finish may have been started before the clock moved;
        // the second must have begun after it. This works while the capsule repaints on its own,
        // so the finished round below uses settle() instead. EXPECT is used because ASSERT cannot
        // stand in a lambda that returns a value.
        EXPECT_TRUE(wait_for([seen](const CapsuleDiagnostics& d) { return d.frames >= seen + 2; }));
        return server_pixels(window, 280, 112);
    };

    struct Case {
        std::int64_t since_start;
        const char* counter;
    };
    // Times on both sides of a whole second show that the counter rounds down: one nanosecond
    // short of 60 s still reads 00:59. The last two both read 01:15, so there the digits must not
    // change at all.
    const Case cases[] = {{kSecond, "00:01"},
                          {60 * kSecond - 1, "00:59"},
                          {60 * kSecond, "01:00"},
                          {75 * kSecond, "01:15"},
                          {76 * kSecond - 1, "01:15"}};
    std::vector<std::uint32_t> previous;
    std::string previous_counter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        const auto pixels = step_to(c.since_start);
        ASSERT_EQ(pixels.size(), 280u * 112u);
        EXPECT_EQ(desktop().diagnostics().counter, c.counter);
        // The counter's digits, between the microphone and the stop mark; with no
        // level nothing else there moves.
        if (!previous.empty()) {
            // Works both ways: the pixels must change when the counter's text does, and must be
            // identical when it does not.
            EXPECT_EQ(differ_within(previous, pixels, 100, 10, 180, 38),
                      previous_counter != c.counter);
        }
        previous = pixels;
        previous_counter = c.counter;
    }

    // Listening is over: the counter keeps 01:15 however long the round lasts.
    // (The clock moves only once the end is shown: a listening frame painted
    // before would rightly count on.)
    show(presentation(2, 1, OfflinePhase::finished));
    EXPECT_EQ(desktop().diagnostics().counter, "01:15");
    clock->store(kStart + 300 * kSecond);
    // settle() asks for one more frame, painted with the clock at 300 s. A counter still running
    // would read 05:00 in it.
    settle();
    EXPECT_EQ(desktop().diagnostics().counter, "01:15");
    const auto finished = server_pixels(window, 280, 112);
    ASSERT_EQ(finished.size(), 280u * 112u);
    EXPECT_FALSE(differ_within(previous, finished, 100, 10, 180, 38));

    // A new round listening with a level: its counter starts again, and the glow
    // moves from one frame to the next 50 ms later.
    auto loud = presentation(3, 2);
    loud.snapshot.level = 0.1f;
    show(loud);
    const auto opened = step_to(301 * kSecond);
    EXPECT_EQ(desktop().diagnostics().counter, "00:01");
    const auto later = step_to(301 * kSecond + 50'000'000);
    EXPECT_EQ(desktop().diagnostics().counter, "00:01");
    ASSERT_EQ(opened.size(), 280u * 112u);
    ASSERT_EQ(later.size(), 280u * 112u);
    // The counter reads 00:01 in both frames, so a difference within the pill, x 48 to 232, comes
    // from the glow and not from the digits.
    EXPECT_TRUE(differ_within(opened, later, 48, 0, 232, 48));
}

TEST_F(CapsuleFrame, ASkinPackageIsDrawnOnTheServerWithStraightOpaquePixels) {
    // "decorBack" half-transparent red over its first 20 columns, left of the body.
    std::vector<std::uint8_t> rgba(108 * 36 * 4, 0);
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The bytes are R, G, B, A with straight alpha: full red at alpha 0x80. Green and blue
            // stay 0 from the vector's initial fill.
            std::uint8_t* p = rgba.data() + (y * 108 + x) * 4;
            p[0] = 0xFF;
            p[3] = 0x80;
        }
    }
    const std::string png = Skin::Fixtures::rgba_png(108, 36, rgba);
    const nlohmann::json state = {
        {"fill", "#204060"}, {"border", "#FF0000"}, {"foreground", "#00FF00"}, {"wave", "#000000"}};
    const nlohmann::json document = {
        {"schema", "tesselink.speech-capsule"},
        {"version", 1},
        {"palette", {{"normal", state}, {"finishing", state}, {"error", state}}},
        {"insets", {{"left", 20}}},
        {"images",
         {{"decorBack", {{"resourceId", 30}, {"sha256", sha256_hex(png)}, {"density", 1}}}}}};
    Skin::Fixtures::ThemeBuilder theme;
    // The file names carry the ids used elsewhere: 13 is what the manifest points to, and 30 is
    // the image's resourceId in the document.
    theme.add("shared/resource_013.data", document.dump());
    theme.add("shared/resource_030.png", png);
    theme.manifest()["speechCapsuleResource"] = 13;
    const auto skins = dir_.path() / "skin";
    std::filesystem::create_directories(skins);
    // The package is named after its GUID in the skin folder of the directory that make_desktop()
    // hands to the capsule. The temporary stream closes at the end of the statement, so the file
    // is complete before the capsule reads it.
    std::ofstream(skins / (std::string(Skin::Fixtures::kThemeGuid) + ".velskin"), std::ios::binary)
        << theme.zip();
    const auto config = dir_.path() / "config" / "settings.ini";
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << "[Skin]\nSkinGUID=" << Skin::Fixtures::kThemeGuid << "\n";

    make_desktop(config);
    show(presentation(1, 1));
    const auto d = desktop().diagnostics();
    // The straight opaque pixels belong to the visual without alpha, so the test stops here if the
    // capsule got an ARGB window.
    ASSERT_FALSE(d.argb);
    const std::vector<std::uint32_t> pixels = server_pixels(d.window, 280, 112);
    ASSERT_EQ(pixels.size(), 280u * 112u);
    EXPECT_EQ(pixels[18 * 280 + 140], 0x204060u);  // the package's fill
    // Red 0xFF at alpha 0x80 is 0x80 once premultiplied, and dividing the alpha out again gives
    // 0xFF. Sent as premultiplied, it would show as a dark red.
    EXPECT_EQ(pixels[18 * 280 + 77], 0xFF0000u);   // half-transparent red, sent opaque
    EXPECT_EQ(pixels[18 * 280 + 75], 0u);
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
