/*
 * Tests place_panel as arithmetic, then NativeX11PanelWindow on a bare X server and under openbox.
 * Each window test builds a frame with panel_frame, shows it and hands events to the panel. Real
 * events come from xdotool or a second client and are collected by offer, which also exercises the
 * grabs and event selections at the server. Made-up events go straight in through at and click,
 * which fixes their position, button and time exactly. Generation, revision and alive flag
 * together decide whether a show updates the window, replaces it or shows nothing.
 */
#include "display/x11/native_x11_panel_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "display/x11/tests/window_manager.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "display/x11/xcb_event_clock.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativePanelEvent;
using Linux::PanelRect;
using PopupTesting::Geometry;
using PopupTesting::hex_id;
using PopupTesting::screen_rgb;
using PopupTesting::xdotool;
using PopupTesting::xwininfo;
namespace PanelKind = Linux::PanelKind;

// Smaller than the 1280 × 800 area used under openbox. Panels that are too large or dragged too
// far must stop at these edges.
constexpr UI::MenuRect kArea{0, 0, 800, 600};

Linux::NativePanelFrame panel_frame(std::uint64_t ticket, Linux::NativePanelKind kind, double width,
                                    double height, double scale,
                                    Linux::NativePanelScreenPoint origin = {100, 100}) {
    Linux::NativePanelFrame frame;
    frame.kind = kind;
    // The generation comes back in the panel's events, which ties a result to its opening.
    // Revisions start at 1, and the tests count up from there for updates.
    frame.panel_generation = ticket;
    frame.panel_revision = 1;
    // Copies of a frame share this flag. A frame with another flag is a new opening, even when its
    // generation is the same.
    frame.alive = Linux::make_shared_flag(true);
    frame.width = width;
    frame.height = height;
    frame.scale = scale;
    frame.origin = origin;
    return frame;
}

// Shows each case in turn and checks, as another client watching the root sees
// it, that the window is mapped where it goes and as large as it is, never first
// as the 1 x 1 window it was made as.
void expect_mapped_placed(
    const std::function<void(NativeX11PanelWindow&, Linux::NativePanelFrame)>& show) {
    // Another client watching the root sees each window's geometry as it is mapped.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> watching(
        xcb_connect(nullptr, nullptr), xcb_disconnect);
    xcb_connection_t* watcher = watching.get();
    // xcb_connect returns an object even when connecting fails, so the error has to be asked for.
    // The owner above also disconnects on this early return.
    ASSERT_EQ(xcb_connection_has_error(watcher), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watcher)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checking the request waits for the server, so the watcher is subscribed before the first
    // panel window is made. The result is null or an error that the caller has to free.
    std::free(xcb_request_check(
        watcher, xcb_change_window_attributes_checked(watcher, root, XCB_CW_EVENT_MASK, &mask)));
    struct Case {
        const char* name;
        Linux::NativePanelKind kind;
        Linux::NativePanelScreenPoint origin;
    };
    const Case cases[] = {
        {"an ordinary panel", PanelKind::kSymbols, {120, 90}},
        {"another opening of it, elsewhere", PanelKind::kSymbols, {300, 200}},
        {"a grabbing panel", PanelKind::kClipboard, {120, 90}},
        {"and again at the same place", PanelKind::kClipboard, {120, 90}},
    };
    NativeX11PanelWindow panel;
    std::uint64_t ticket = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases get generations 61 to 64, so each show is a new opening and not an update of
        // the one before.
        show(panel, panel_frame(++ticket, c.kind, 300, 200, 1, c.origin));
        const std::uint32_t window = panel.window().window;
        // A round trip on the watcher's own connection: events the server sent it before the reply
        // are queued once the reply has been read, so the polling below needs no wait.
        std::free(xcb_get_input_focus_reply(watcher, xcb_get_input_focus(watcher), nullptr));
        std::optional<Geometry> placed;
        // placed follows the newest geometry from creation or a configure, and at_map keeps the
        // value it had when the map arrived. A window mapped first and moved afterwards would
        // leave its earlier geometry here, and one that was not mapped leaves it empty.
        std::optional<Geometry> at_map;
        while (auto* event = xcb_poll_for_event(watcher)) {
            switch (event->response_type & 0x7f) {
                case XCB_CREATE_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                    if (e->window == window) placed = Geometry{e->x, e->y, e->width, e->height};
                    break;
                }
                case XCB_CONFIGURE_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                    if (e->window == window) placed = Geometry{e->x, e->y, e->width, e->height};
                    break;
                }
                case XCB_MAP_NOTIFY:
                    if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window)
                        at_map = placed;
                    break;
                default:
                    break;
            }
            // xcb passes ownership of each polled event to the caller, so it is freed whichever
            // branch was taken.
            std::free(event);
        }
        EXPECT_EQ(at_map, (Geometry{c.origin.x, c.origin.y, 300, 200}));
        (void)panel.close();
    }
}

Linux::PanelItem item(std::int64_t id, PanelRect rect) {
    Linux::PanelItem made;
    made.id = id;
    made.text = "项";
    made.rect = rect;
    return made;
}

// A pointer event as the server reports it to the panel window, at server time `time`.
xcb_generic_event_t pointer(std::uint8_t type, std::uint8_t button, std::uint32_t window,
                            std::int16_t x, std::int16_t y, std::int16_t root_x,
                            std::int16_t root_y, std::uint16_t state = 0, std::uint32_t time = 0) {
    // Press, release and motion events share one field layout in xcb, so this struct serves for
    // all three and response_type tells them apart.
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = button;
    event.time = time;
    event.event = window;
    event.root_x = root_x;
    event.root_y = root_y;
    event.event_x = x;
    event.event_y = y;
    event.state = state;
    xcb_generic_event_t generic{};
    static_assert(sizeof generic >= sizeof event);
    // Copying the bytes avoids reading one struct through a pointer to another type, and the
    // assertion above keeps the copy inside the generic event.
    std::memcpy(&generic, &event, sizeof event);
    return generic;
}

// A place outside the area is brought in. When the panel overlaps the avoided rectangle, below,
// above, right and left are tried in that order. Below a rectangle at y 150 and 20 high is 150 +
// 20 + 6 = 176. With the rectangle at 480, below would end at 506 + 100 = 606, past 600, so the
// panel goes above, to 480 - 6 - 100 = 374.
TEST(PanelPlacement, StaysInTheAreaAndClearOfTheAvoidedRectangle) {
    struct Case {
        const char* name;
        Linux::NativePanelScreenPoint requested;
        std::optional<UI::MenuRect> avoid;
        // To the right of a rectangle at x 150 and 50 wide is 206. If the right side has no room,
        // left of 500 is 500 - 6 - 200 = 294. A panel ending at x 300 does not overlap a rectangle
        // that starts there.
        Linux::NativePanelScreenPoint want;
        // Comes last with a default, so cases without a toolbar can leave it out. In the first
        // toolbar case, the place below would cover y 176 to 276 and the toolbar starts at 250, so
        // the panel goes above, to 150 - 6 - 100 = 44.
        std::optional<UI::MenuRect> toolbar = std::nullopt;
    };
    // A 200 × 100 panel in the 800 × 600 area, 6 pixels of gap.
    const Case cases[] = {
        {"inside stays", {100, 100}, std::nullopt, {100, 100}},
        {"left of and above the area", {-50, -20}, std::nullopt, {0, 0}},
        {"past the right and bottom edges", {700, 550}, std::nullopt, {600, 500}},
        {"below the rectangle", {100, 100}, UI::MenuRect{150, 150, 50, 20}, {100, 176}},
        {"above when below does not fit", {100, 450}, UI::MenuRect{150, 480, 50, 20}, {100, 374}},
        {"right when neither fits", {100, 100}, UI::MenuRect{150, 0, 50, 600}, {206, 100}},
        {"left when right does not fit", {450, 100}, UI::MenuRect{500, 0, 250, 600}, {294, 100}},
        {"nowhere: it stays overlapping", {100, 100}, UI::MenuRect{0, 0, 800, 600}, {100, 100}},
        {"touching edges do not overlap", {100, 100}, UI::MenuRect{300, 100, 50, 50}, {100, 100}},
        // A panel by the toolbar, over the caret: the first place clear of both.
        {"above when below covers the toolbar",
         {100, 100},
         UI::MenuRect{150, 150, 50, 20},
         {100, 44},
         UI::MenuRect{100, 250, 299, 32}},
        {"where it stood when every place clear of the caret covers the toolbar",
         {100, 100},
         UI::MenuRect{150, 150, 50, 20},
         {100, 100},
         UI::MenuRect{0, 40, 800, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_panel(c.requested, 200, 100, kArea, c.avoid, 6, c.toolbar), c.want);
    }
}

class PanelWindow : public PopupTesting::PopupFixture {
protected:
    // Without an avoided rectangle, a first showing keeps the frame's origin as long as the panel
    // fits the area, so the tests can work out screen points from it.
    void show(NativeX11PanelWindow& panel, Linux::NativePanelFrame frame, UI::MenuRect area = kArea,
              std::optional<UI::MenuRect> avoid = std::nullopt) {
        panel.show(on(), visual(), depth(), colormap(), std::move(frame), NativeX11Placement{},
                   area, avoid, 6);
    }
    // Offers every event that has arrived; the panel events in order.
    std::vector<NativePanelEvent> offer(NativeX11PanelWindow& panel) {
        std::vector<NativePanelEvent> made;
        // A panel may close in the middle of this loop. The remaining events are still offered, so
        // a second close request would be found in the result.
        for (const auto& event : events())
            if (auto result = panel.handle_event(*event)) made.push_back(std::move(*result));
        return made;
    }
    // One event at window point (x, y) of the shown panel.
    std::optional<NativePanelEvent> at(NativeX11PanelWindow& panel, std::uint8_t type,
                                       std::uint8_t button, std::int16_t x, std::int16_t y,
                                       std::uint16_t state = 0, std::uint32_t time = 0) {
        // The screen point is worked out from the window's own position, so the two stay in step
        // when the panel is elsewhere. With the window at (100, 100), point (50, 80) becomes (150,
        // 180).
        const NativeX11Window& window = panel.window();
        return panel.handle_event(pointer(type, button, window.window, x, y,
                                          static_cast<std::int16_t>(window.x + x),
                                          static_cast<std::int16_t>(window.y + y), state, time));
    }
    // Returns what the release produced, because items and the close button act on release. A test
    // that cares about the press calls at directly.
    std::optional<NativePanelEvent> click(NativeX11PanelWindow& panel, std::int16_t x,
                                          std::int16_t y) {
        (void)at(panel, XCB_BUTTON_PRESS, 1, x, y);
        return at(panel, XCB_BUTTON_RELEASE, 1, x, y);
    }
};

TEST_F(PanelWindow, ContentLargerThanTheAreaGetsScrollbarsInTheLightAndDarkColours) {
    struct Case {
        bool dark;
        std::uint32_t track;
        std::uint32_t thumb;
    };
    // Content of 900 × 700 exceeds the area both ways, so the window takes the full 800 × 600 and
    // has two bars. Each bar is 4 thick and leaves the corner free, which makes the tracks 796 and
    // 596 long.
    for (const Case& c : {Case{false, 0xdedede, 0x777777}, Case{true, 0x333333, 0x888888}}) {
        SCOPED_TRACE(c.dark);
        NativeX11PanelWindow panel;
        Linux::NativePanelFrame frame = panel_frame(3, PanelKind::kClipboard, 900, 700, 1, {0, 0});
        frame.dark = c.dark;
        show(panel, std::move(frame));
        EXPECT_EQ(xwininfo(panel.window().window), (Geometry{0, 0, 800, 600, true}));
        const NativeX11PanelBars& bars = panel.bars();
        EXPECT_EQ(bars.vertical_track, (PanelRect{796, 0, 4, 596}));
        EXPECT_EQ(bars.horizontal_track, (PanelRect{0, 596, 796, 4}));
        // A thumb takes the visible share of its track with the fraction dropped: 600 / 700 × 596
        // is 510.9 and gives 510, and 800 / 900 × 796 is 707.6 and gives 707.
        EXPECT_EQ(bars.vertical_thumb, (PanelRect{796, 0, 4, 510}));
        EXPECT_EQ(bars.horizontal_thumb, (PanelRect{0, 596, 707, 4}));
        // The first two points lie beyond the thumbs, with y 590 past 510 and x 780 past 707, so
        // they show the track. The next two lie near the start, on the thumbs.
        EXPECT_EQ(screen_rgb(798, 590), c.track);
        EXPECT_EQ(screen_rgb(780, 598), c.track);
        EXPECT_EQ(screen_rgb(798, 10), c.thumb);
        EXPECT_EQ(screen_rgb(10, 598), c.thumb);
        // Closing a shown panel from the owner's side also yields a close request, and it carries
        // the generation of the frame that was shown.
        const auto closed = panel.close();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->kind, NativePanelEvent::kCloseRequest);
        EXPECT_EQ(closed->panel_generation, 3u);
    }
}

TEST_F(PanelWindow, TheBarThicknessFollowsTheScaleWithinFourToSixteen) {
    struct Case {
        double scale;
        double width, height;
        double thickness;
    };
    // The thickness is 4 times the scale, rounded up and held between 4 and 16: 1.1 gives 4.4 and
    // so 5, 0.5 gives 2 and so 4, and 4 gives 16. Each size exceeds 400 × 300, both as given and
    // multiplied by its scale, so both bars are there.
    const Case cases[] = {{1.1, 480, 380, 5}, {0.5, 1000, 800, 4}, {4, 480, 380, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        NativeX11PanelWindow panel;
        show(panel, panel_frame(4, PanelKind::kSoftKeyboard, c.width, c.height, c.scale, {0, 0}),
             {0, 0, 400, 300});
        EXPECT_EQ(panel.bars().vertical_track.width, c.thickness);
        EXPECT_EQ(panel.bars().horizontal_track.height, c.thickness);
        (void)panel.close();
    }
}

TEST_F(PanelWindow, ANewRevisionUpdatesTheSameWindowAndAnotherOpeningMakesANewOne) {
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(5, PanelKind::kSoftKeyboard, 300, 200, 1);
    frame.items.push_back(item(5, {20, 60, 100, 40}));
    const Linux::SharedFlag alive = frame.alive;
    // Copied before the frame is moved away, so the copy has the same generation and the same
    // alive flag. That makes the second show an update of the open window.
    Linux::NativePanelFrame next = frame;
    show(panel, std::move(frame));
    const std::uint32_t window = panel.window().window;
    (void)at(panel, XCB_BUTTON_PRESS, 1, 40, 70);
    // The press at (40, 70) falls inside item 5 and is still waiting for its release when the next
    // revision comes.
    ASSERT_EQ(panel.pressed_item(), 5);

    next.panel_revision = 2;
    next.origin = {150, 120};
    Linux::NativePanelFrame again = next;
    show(panel, std::move(next));
    EXPECT_EQ(panel.window().window, window);
    // An update drops the waiting press, so a release after it cannot complete a click that began
    // on the previous revision.
    EXPECT_EQ(panel.pressed_item(), 0);
    EXPECT_EQ(xwininfo(window), (Geometry{150, 120, 300, 200, true}));

    again.panel_revision = 3;
    // The generation stays 5 and only the flag is new, which is enough to make a new window and
    // destroy the old one.
    again.alive = Linux::make_shared_flag(true);
    show(panel, std::move(again));
    EXPECT_NE(panel.window().window, window);
    EXPECT_FALSE(xwininfo(window).has_value());
    (void)alive;
    (void)panel.close();
}

TEST_F(PanelWindow, EveryOpeningIsMappedAlreadyPlaced) {
    // The shared check is a free function without access to the fixture, so the fixture's show is
    // handed in as a callback.
    expect_mapped_placed([this](NativeX11PanelWindow& panel, Linux::NativePanelFrame frame) {
        show(panel, std::move(frame));
    });
}

TEST_F(PanelWindow, AClipboardPanelKeepsItsPlaceOnUpdates) {
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(6, PanelKind::kClipboard, 300, 200, 1);
    Linux::NativePanelFrame next = frame;
    show(panel, std::move(frame));
    next.panel_revision = 2;
    // The clipboard panel ignores the new origin and stays at (100, 100), while the soft keyboard
    // in the revision test follows its origin to (150, 120).
    next.origin = {400, 300};
    show(panel, std::move(next));
    EXPECT_EQ(xwininfo(panel.window().window), (Geometry{100, 100, 300, 200, true}));
    (void)panel.close();
}

TEST_F(PanelWindow, TheSoftKeyboardNeverGrabsAndAClipboardPanelWithoutTheGrabDoesNotStay) {
    NativeX11PanelWindow keyboard;
    show(keyboard, panel_frame(7, PanelKind::kSoftKeyboard, 300, 200, 1));
    EXPECT_FALSE(keyboard.pointer_grabbed());
    EXPECT_EQ(keyboard.keyboard_rect(), (UI::MenuRect{100, 100, 300, 200}));
    (void)keyboard.close();
    // The rectangle exists only while the keyboard is shown, so callers have to expect an empty
    // value.
    EXPECT_FALSE(keyboard.keyboard_rect());

    const auto other = client().command("window 10 10 50 50");
    ASSERT_TRUE(other && other->rfind("window ", 0) == 0);
    ASSERT_EQ(client().command("grab-pointer " + other->substr(7)), "ok");
    NativeX11PanelWindow clipboard;
    // The server refuses a second active grab while another client holds the pointer. A clipboard
    // panel cannot do without it, so show throws, leaves no window, and the later close has
    // nothing to report.
    EXPECT_THROW(show(clipboard, panel_frame(8, PanelKind::kClipboard, 300, 200, 1)),
                 NativeXcbResourceFailed);
    EXPECT_FALSE(clipboard.shown());
    EXPECT_EQ(clipboard.window().window, 0u);
    EXPECT_FALSE(clipboard.close());
    EXPECT_EQ(client().command("ungrab-pointer"), "ok");
}

TEST_F(PanelWindow, ClosingRestoresTheApplicationsSelectionAndARootFocusWatchesNothing) {
    NativeX11PanelWindow panel;
    // None of these focus values names an application window: the focus follows the pointer, is
    // absent, or sits on the root. The panel records 0 for each, and one panel object is shown and
    // closed repeatedly along the way.
    for (const std::uint32_t focus :
         {std::uint32_t{XCB_INPUT_FOCUS_POINTER_ROOT}, std::uint32_t{XCB_NONE}, on().root()}) {
        SCOPED_TRACE(focus);
        xcb_set_input_focus(c(), XCB_INPUT_FOCUS_NONE, focus, XCB_CURRENT_TIME);
        // The server must have applied the new focus before show looks up the focused window.
        round_trip();
        show(panel, panel_frame(9, PanelKind::kSymbols, 300, 200, 1));
        EXPECT_EQ(panel.focus_window(), 0u);
        (void)panel.close();
    }

    const std::uint32_t application = focused_client_window();
    ASSERT_NE(application, 0u);
    const std::uint32_t before = our_mask(application);
    show(panel, panel_frame(10, PanelKind::kSymbols, 300, 200, 1));
    EXPECT_EQ(panel.focus_window(), application);
    // The added bits are FocusChange, 0x200000, and StructureNotify, 0x20000. They report the
    // application losing the focus and its window being destroyed, and the rest of the mask has to
    // survive.
    EXPECT_EQ(our_mask(application), before | 0x220000u);
    (void)panel.close();
    EXPECT_EQ(our_mask(application), before);
}

TEST_F(PanelWindow, FocusOutClosesUnlessAGrabMovedIt) {
    const std::uint32_t application = focused_client_window();
    ASSERT_NE(application, 0u);
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool closes;
    };
    // Taking or releasing a grab produces focus events although the focus has not moved to another
    // window, so those two modes must leave the panel open. A focus change during a grab is a real
    // one and closes it.
    const Case cases[] = {{"normal", XCB_NOTIFY_MODE_NORMAL, true},
                          {"grab", XCB_NOTIFY_MODE_GRAB, false},
                          {"ungrab", XCB_NOTIFY_MODE_UNGRAB, false},
                          {"while grabbed", XCB_NOTIFY_MODE_WHILE_GRABBED, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeX11PanelWindow panel;
        show(panel, panel_frame(11, PanelKind::kSymbols, 300, 200, 1));
        ASSERT_EQ(panel.focus_window(), application);
        xcb_focus_out_event_t out{};
        out.response_type = XCB_FOCUS_OUT;
        out.event = application;
        out.mode = c.mode;
        xcb_generic_event_t event{};
        // The focus event is smaller than the generic one, so the bytes after it keep the zeros
        // from the initialisation.
        std::memcpy(&event, &out, sizeof out);
        const auto result = panel.handle_event(event);
        EXPECT_EQ(result.has_value(), c.closes);
        EXPECT_EQ(panel.shown(), !c.closes);
        (void)panel.close();
    }
}

TEST_F(PanelWindow, TheApplicationWindowDestroyedClosesThePanel) {
    const std::uint32_t application = focused_client_window();
    ASSERT_NE(application, 0u);
    NativeX11PanelWindow panel;
    show(panel, panel_frame(12, PanelKind::kSymbols, 300, 200, 1));
    ASSERT_EQ(client().command("destroy " + hex_id(application)), "ok");
    const auto made = offer(panel);
    // The destruction must be reported exactly once, even if the server sends the panel more
    // events around it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, NativePanelEvent::kCloseRequest);
    EXPECT_FALSE(panel.shown());
}

TEST_F(PanelWindow, AWheelNotchScrollsByTheStepOrIsReportedWhenTheContentFits) {
    NativeX11PanelWindow panel;
    show(panel, panel_frame(13, PanelKind::kSoftKeyboard, 900, 700, 1.5, {0, 0}));
    // Button 5 is a notch down and button 4 a notch up. A notch used for scrolling returns no
    // event and moves the offset by 72 at this scale, so one up after one down ends at 0.
    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 5, 300, 300));
    EXPECT_EQ(panel.scroll_y(), 72);
    EXPECT_EQ(panel.scroll_x(), 0);
    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 5, 300, 300, 1));  // Shift
    EXPECT_EQ(panel.scroll_x(), 72);
    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 4, 300, 300));
    EXPECT_EQ(panel.scroll_y(), 0);
    (void)panel.close();

    show(panel, panel_frame(14, PanelKind::kSoftKeyboard, 900, 300, 1.5, {0, 0}));
    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 5, 300, 300));
    EXPECT_EQ(panel.scroll_x(), 72);  // only wider: sideways
    (void)panel.close();

    show(panel, panel_frame(15, PanelKind::kSoftKeyboard, 300, 200, 1.5, {0, 0}));
    // Nothing can scroll here, so the notch is reported, with -1 for up. The point is given in
    // unscaled units: 30 / 1.5 = 20 and 90 / 1.5 = 60.
    const auto wheel = at(panel, XCB_BUTTON_PRESS, 4, 30, 90);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->kind, NativePanelEvent::kScroll);
    EXPECT_EQ(wheel->delta, -1);
    EXPECT_DOUBLE_EQ(wheel->x, 20);
    EXPECT_DOUBLE_EQ(wheel->y, 60);
    (void)panel.close();
}

TEST_F(PanelWindow, ADragStaysInTheAreaAndTheNextRevisionKeepsThePlace) {
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(16, PanelKind::kSymbols, 480, 380, 1);
    Linux::NativePanelFrame next = frame;
    show(panel, std::move(frame));
    // The press is 10 pixels below the panel's top edge, where a press starts a drag. The drag
    // takes a pointer grab, so motion outside the window still arrives.
    ASSERT_TRUE(xdotool({"mousemove", "300", "110", "mousedown", "1"}));
    EXPECT_TRUE(offer(panel).empty());
    EXPECT_TRUE(panel.dragging());
    EXPECT_TRUE(panel.pointer_grabbed());
    // The pointer moves 900 right and 680 down, which would put the panel at (1000, 780). It stops
    // at 800 - 480 = 320 and 600 - 380 = 220.
    ASSERT_TRUE(xdotool({"mousemove", "1200", "790", "mouseup", "1"}));
    EXPECT_TRUE(offer(panel).empty());
    EXPECT_FALSE(panel.dragging());
    EXPECT_FALSE(panel.pointer_grabbed());
    EXPECT_TRUE(panel.moved());
    EXPECT_EQ(xwininfo(panel.window().window), (Geometry{320, 220, 480, 380, true}));

    next.panel_revision = 2;
    // After a drag the place belongs to the user, so the origin of a later revision is ignored.
    next.origin = {50, 50};
    show(panel, std::move(next));
    EXPECT_EQ(xwininfo(panel.window().window), (Geometry{320, 220, 480, 380, true}));
    (void)panel.close();
}

TEST_F(PanelWindow, AClickIsReportedOnlyWhenPressAndReleaseMeetOneItem) {
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(17, PanelKind::kSoftKeyboard, 400, 200, 1);
    // The items cover x 20 to 120 and 200 to 300 in the same row, so x 40 and 50 hit only item 5
    // and x 240 hits only item 7.
    frame.items = {item(5, {20, 60, 100, 40}), item(7, {200, 60, 100, 40})};
    show(panel, std::move(frame));
    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 1, 40, 70));
    // Pressed on item 5 and released on item 7: neither is activated, and the next press starts
    // afresh.
    EXPECT_FALSE(at(panel, XCB_BUTTON_RELEASE, 1, 240, 70));

    EXPECT_FALSE(at(panel, XCB_BUTTON_PRESS, 1, 40, 70));
    const auto clicked = at(panel, XCB_BUTTON_RELEASE, 1, 50, 80);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->kind, NativePanelEvent::kItemActivated);
    // The event's value is the item's id. Generation and revision come with it, so a receiver can
    // tell which content was clicked.
    EXPECT_EQ(clicked->value, 5u);
    EXPECT_EQ(clicked->panel_generation, 17u);
    EXPECT_EQ(clicked->panel_revision, 1u);
    EXPECT_DOUBLE_EQ(clicked->x, 50);
    EXPECT_DOUBLE_EQ(clicked->y, 80);
    EXPECT_EQ(clicked->screen_point, (Linux::NativePanelScreenPoint{150, 180}));
    (void)panel.close();
}

TEST_F(PanelWindow, TheCloseButtonClosesOrOnlyAsks) {
    // The event is the same either way. With handles_close set the panel only asks and stays
    // shown, so its owner has to close it; otherwise it is already closed when the event is
    // returned.
    for (const bool handles_close : {false, true}) {
        SCOPED_TRACE(handles_close);
        NativeX11PanelWindow panel;
        Linux::NativePanelFrame frame = panel_frame(18, PanelKind::kSoftKeyboard, 300, 200, 1);
        frame.handles_close = handles_close;
        show(panel, std::move(frame));
        // The close square: 28 × 28, 34 from the right edge and 6 from the top.
        const auto closed = click(panel, 300 - 34 + 14, 20);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->kind, NativePanelEvent::kCloseRequest);
        EXPECT_EQ(panel.shown(), handles_close);
        (void)panel.close();
    }
}

TEST_F(PanelWindow, APressOutsideAGrabbingPanelDismissesIt) {
    for (const bool handles_close : {false, true}) {
        SCOPED_TRACE(handles_close);
        NativeX11PanelWindow panel;
        Linux::NativePanelFrame frame = panel_frame(19, PanelKind::kClipboard, 300, 200, 1);
        frame.handles_close = handles_close;
        show(panel, std::move(frame));
        ASSERT_TRUE(panel.pointer_grabbed());
        // The panel ends at (400, 300), so this click is outside it and arrives only because of
        // the grab.
        ASSERT_TRUE(xdotool({"mousemove", "700", "500", "click", "1"}));
        const auto made = offer(panel);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made[0].kind, NativePanelEvent::kCloseRequest);
        EXPECT_EQ(panel.shown(), handles_close);
        (void)panel.close();
    }
}

TEST_F(PanelWindow, TheStatusBarEditorHoldsTheGrabLikeEveryOtherKindAndAPressOutsideClosesIt) {
    NativeX11PanelWindow panel;
    show(panel, panel_frame(24, PanelKind::kToolbarEditor, 300, 200, 1));
    EXPECT_TRUE(panel.pointer_grabbed());
    // A release ends no drag here: the grab stays until the panel closes.
    EXPECT_FALSE(click(panel, 150, 150));
    EXPECT_TRUE(panel.pointer_grabbed());
    // Window point (-20, -20) is screen point (80, 80), outside the panel's top left corner.
    // Negative window coordinates are normal for events delivered through a grab.
    const auto closed = at(panel, XCB_BUTTON_PRESS, 1, -20, -20);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, NativePanelEvent::kCloseRequest);
    EXPECT_FALSE(panel.shown());
    EXPECT_FALSE(panel.pointer_grabbed());
}

TEST_F(PanelWindow, OnlyTheSoftKeyboardForgetsItsHighlightWhenThePointerLeaves) {
    struct Case {
        Linux::NativePanelKind kind;
        std::int64_t after;
    };
    // An after value of 0 means that no item is highlighted any more.
    for (const Case& c : {Case{PanelKind::kSoftKeyboard, 0}, Case{PanelKind::kSymbols, 5}}) {
        SCOPED_TRACE(c.kind);
        NativeX11PanelWindow panel;
        Linux::NativePanelFrame frame = panel_frame(20, c.kind, 300, 200, 1);
        frame.items = {item(5, {20, 60, 100, 40})};
        show(panel, std::move(frame));
        // The motion has to set the highlight first, or the check after the leave event would pass
        // for the soft keyboard without testing anything.
        EXPECT_FALSE(at(panel, XCB_MOTION_NOTIFY, 0, 40, 70));
        EXPECT_EQ(panel.hover_item(), 5);
        xcb_leave_notify_event_t leave{};
        leave.response_type = XCB_LEAVE_NOTIFY;
        leave.event = panel.window().window;
        xcb_generic_event_t event{};
        std::memcpy(&event, &leave, sizeof leave);
        EXPECT_FALSE(panel.handle_event(event));
        EXPECT_EQ(panel.hover_item(), c.after);
        (void)panel.close();
    }
}

TEST_F(PanelWindow, PointerAreaStrokesAreReportedClampedAndEndWithTheArea) {
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(21, PanelKind::kSoftKeyboard, 400, 300, 1);
    frame.drawing_area = PanelRect{0, 0, 200, 100};  // reaches into the drag strip
    // The copy keeps the generation and the flag, so showing it later updates the same panel and
    // does not open a new one.
    Linux::NativePanelFrame without = frame;
    show(panel, std::move(frame));
    struct Step {
        std::uint8_t type;
        std::int16_t x, y;
        std::uint32_t kind;
        double want_x, want_y;
    };
    // The press at y 10 would start a drag anywhere else in the strip, but the drawing area takes
    // it. Once a stroke has begun, points outside the area are clamped to its edges, so (350, 250)
    // is reported as (200, 100).
    const Step steps[] = {
        {XCB_BUTTON_PRESS, 50, 10, NativePanelEvent::kPointerPress, 50, 10},
        {XCB_MOTION_NOTIFY, 350, 250, NativePanelEvent::kPointerMotion, 200, 100},
        {XCB_BUTTON_RELEASE, 350, 250, NativePanelEvent::kPointerRelease, 200, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.kind);
        const auto made = at(panel, s.type, s.type == XCB_MOTION_NOTIFY ? 0 : 1, s.x, s.y);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind, s.kind);
        EXPECT_DOUBLE_EQ(made->x, s.want_x);
        EXPECT_DOUBLE_EQ(made->y, s.want_y);
    }
    EXPECT_FALSE(panel.dragging());

    // Starts another stroke, so that the next revision takes the area away while the button is
    // still down.
    ASSERT_TRUE(at(panel, XCB_BUTTON_PRESS, 1, 50, 50));
    without.panel_revision = 2;
    without.drawing_area.reset();
    show(panel, std::move(without));
    const auto ended = at(panel, XCB_MOTION_NOTIFY, 0, 60, 60);
    ASSERT_TRUE(ended);
    // The panel ends the interrupted stroke with a leave event when the next pointer event comes.
    // It does so once: the motion after that reports nothing.
    EXPECT_EQ(ended->kind, NativePanelEvent::kPointerLeave);
    EXPECT_FALSE(at(panel, XCB_MOTION_NOTIFY, 0, 70, 60));
    (void)panel.close();
}

// The display thread may take a stroke's events from its queue in one go, long after
// the first: each carries the time the server gave it, on the steady clock. Another
// client's event, whose time is whatever it wrote, is taken at the moment it comes
// and leaves the connection's clock as it was.
TEST_F(PanelWindow, PointerAreaEventsCarryTheTimeTheServerGaveThem) {
    // The top bit of response_type, which the X server sets on events that a client sent with
    // SendEvent.
    constexpr std::uint8_t kSent = 0x80;
    // The base of the made-up server times. The panel has to translate them, so the checks use
    // only distances from this value.
    constexpr std::uint32_t kPress = 0x10000000;
    const auto steady_ms = [] { return XcbEventClock::now_ms(); };
    NativeX11PanelWindow panel;
    Linux::NativePanelFrame frame = panel_frame(24, PanelKind::kSoftKeyboard, 400, 300, 1);
    frame.drawing_area = PanelRect{0, 0, 200, 100};
    show(panel, std::move(frame));

    struct Sent {
        const char* name;
        std::uint8_t type;
        // Both values are a little under 2^31 ms ahead of kPress, so they count as later even
        // where 32-bit times are compared with wrap-around.
        std::uint32_t time;
        std::uint32_t kind;
    };
    // Far ahead of the real events: taken as they are, these would make every later
    // event look older than they.
    const Sent sent[] = {
        {"a sent press", XCB_BUTTON_PRESS, kPress + 0x7ffffff0u, NativePanelEvent::kPointerPress},
        {"a sent release", XCB_BUTTON_RELEASE, kPress + 0x7ffffff8u,
         NativePanelEvent::kPointerRelease},
    };
    std::uint64_t after = 0;
    // The press and release make up a complete stroke, so no button is left down when the events
    // without the sent flag begin.
    for (const Sent& c : sent) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = steady_ms();
        const auto made = at(panel, c.type | kSent, 1, 50, 50, 0, c.time);
        after = steady_ms();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind, c.kind);
        // The clock is read on both sides of the call, so a time taken at the moment of handling
        // must lie between the two readings.
        EXPECT_GE(made->time, before);
        EXPECT_LE(made->time, after);
    }

    // The connection's first event from the server is taken as now.
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(after + 1)));
    // Read after the sleep, this is at least 1 ms later than the times given to the sent events,
    // so a time left over from them would fail the check below.
    const std::uint64_t before_press = steady_ms();
    const auto pressed = at(panel, XCB_BUTTON_PRESS, 1, 50, 50, 0, kPress);
    ASSERT_TRUE(pressed);
    EXPECT_GE(pressed->time, before_press);
    EXPECT_LE(pressed->time, steady_ms());

    // The rest of the stroke, handled together once it is over.
    struct Step {
        std::uint8_t type;
        std::int16_t x;
        std::uint32_t after_press;  // server ms
        std::uint32_t kind;
        std::uint64_t want;  // steady ms after the press
    };
    const Step steps[] = {
        {XCB_MOTION_NOTIFY, 52, 8, NativePanelEvent::kPointerMotion, 8},
        {XCB_MOTION_NOTIFY, 54, 16, NativePanelEvent::kPointerMotion, 16},
        // Older than the one before it: time never runs backwards.
        {XCB_MOTION_NOTIFY, 54, 12, NativePanelEvent::kPointerMotion, 16},
        {XCB_MOTION_NOTIFY, 56, 24, NativePanelEvent::kPointerMotion, 24},
        {XCB_BUTTON_RELEASE, 56, 32, NativePanelEvent::kPointerRelease, 32},
    };
    // The latest step is 32 ms after the press, and handling starts at least 40 ms after it. An
    // event stamped on arrival would thus be at least 40 ms late, and no expected time lies in the
    // future.
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(pressed->time + 40)));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after_press);
        const auto made = at(panel, s.type, s.type == XCB_MOTION_NOTIFY ? 0 : 1, s.x, 50, 0,
                             kPress + s.after_press);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->kind, s.kind);
        // The press ties the two clocks together, so a motion 8 server milliseconds after it must
        // come out 8 steady milliseconds after it.
        EXPECT_EQ(made->time, pressed->time + s.want);
    }
    (void)panel.close();
}

TEST_F(PanelWindow, ATicketOfZeroOrADroppedFlagShowsNothing) {
    NativeX11PanelWindow panel;
    // A generation of 0 is refused even though the frame's flag is set.
    show(panel, panel_frame(0, PanelKind::kSymbols, 300, 200, 1));
    EXPECT_FALSE(panel.shown());
    Linux::NativePanelFrame dropped = panel_frame(22, PanelKind::kSymbols, 300, 200, 1);
    dropped.alive->store(false);
    show(panel, std::move(dropped));
    EXPECT_FALSE(panel.shown());
    EXPECT_EQ(panel.window().window, 0u);

    Linux::NativePanelFrame shown = panel_frame(23, PanelKind::kSymbols, 300, 200, 1);
    const Linux::SharedFlag alive = shown.alive;
    show(panel, std::move(shown));
    // Clearing the flag alone sends nothing to the panel. The next event makes it look at the
    // flag, close and answer with a close request, whatever that event was.
    alive->store(false);
    const auto closed = at(panel, XCB_MOTION_NOTIFY, 0, 10, 10);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, NativePanelEvent::kCloseRequest);
    EXPECT_FALSE(panel.shown());
}

}  // namespace
}  // namespace Tesselink::X11

namespace Tesselink::X11 {
namespace {

using namespace std::chrono_literals;
using PopupTesting::Geometry;
using PopupTesting::xdotool;
using PopupTesting::xwininfo;

// Waits for what openbox does in its own time; only a failure reaches the limit.
bool eventually(const std::function<bool()>& done) {
    // The limit is fixed once, before the loop, so slow checks cannot stretch it, and it is
    // adjusted through scaled_deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + ::Tesselink::Testing::scaled_deadline(20s);
    // The condition is tested before the clock, so one that already holds succeeds without a
    // sleep, and others are tried again every 20 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs openbox on the fixture's server, because a window manager handles mapping, placing and
// clicks in its own time. One window manager process serves the whole suite.
class ManagedPanel : public PopupTesting::PopupFixture {
protected:
    static void SetUpTestSuite() {
        // The order matters: the server must be running and its environment exported before
        // openbox starts, since a child process takes its environment at that moment.
        PopupFixture::SetUpTestSuite();
        server_->export_environment();
        openbox_ = new Peers::ChildProcess;
        ASSERT_TRUE(Testing::start_window_manager(*openbox_));
    }
    static void TearDownTestSuite() {
        // The window manager's process object goes before the server it is connected to, which the
        // base class takes down last.
        delete openbox_;
        openbox_ = nullptr;
        PopupFixture::TearDownTestSuite();
    }
    static inline Peers::ChildProcess* openbox_ = nullptr;
};

TEST_F(ManagedPanel, AnOrdinaryPanelIsManagedWhereAskedAndTheUserCanDragIt) {
    Linux::NativePanelFrame frame = panel_frame(30, PanelKind::kSymbols, 480, 380, 1, {200, 150});
    frame.stay_on_top = true;
    NativeX11PanelWindow panel;
    // The area here is the full 1280 × 800 and the gap is 0, so neither the first place nor the
    // drag below is limited by an edge.
    panel.show(on(), visual(), depth(), colormap(), std::move(frame), NativeX11Placement{},
               {0, 0, 1280, 800}, std::nullopt, 0);
    const std::uint32_t window = panel.window().window;
    // Undecorated and at its place, kept above the other windows.
    ASSERT_TRUE(eventually([&] { return xwininfo(window) == Geometry{200, 150, 480, 380, true}; }));
    // If xprop fails, the empty text does not contain the state, so the check fails cleanly and
    // does not read a missing value.
    EXPECT_NE(Peers::program_output({"xprop", "-id", PopupTesting::hex_id(window), "_NET_WM_STATE"})
                  .value_or("")
                  .find("_NET_WM_STATE_ABOVE"),
              std::string::npos);
    EXPECT_FALSE(panel.pointer_grabbed());

    // Openbox's click-to-focus grab replays the press to the panel in its own time.
    const auto handled_until = [&](const std::function<bool()>& done) {
        // Events are handed over on every round and only then is the condition tested, because the
        // panel's state changes only as it handles them.
        return eventually([&] {
            for (const auto& event : events()) (void)panel.handle_event(*event);
            return done();
        });
    };
    ASSERT_TRUE(xdotool({"mousemove", "300", "160", "mousedown", "1"}));
    // Waits for the drag to begin before the pointer moves. Otherwise the motion could be over
    // before the replayed press had reached the panel.
    ASSERT_TRUE(handled_until([&] { return panel.dragging(); }));
    ASSERT_TRUE(xdotool({"mousemove", "500", "400", "mouseup", "1"}));
    // The release ends the drag and gives the grab back, so the state before the drag is restored.
    // The pointer moved by (200, 240), which takes the panel from (200, 150) to (400, 390).
    EXPECT_TRUE(handled_until([&] { return !panel.pointer_grabbed(); }));
    EXPECT_TRUE(eventually([&] { return xwininfo(window) == Geometry{400, 390, 480, 380, true}; }));
    (void)panel.close();
}

}  // namespace
}  // namespace Tesselink::X11
