/*
 * Runs native windows against a real Xvfb server and checks them from outside: properties through
 * xprop, shapes and attributes through X replies, pixels through a dump of the root, and traffic
 * through the connection's request counter. The fixture shares one server across its tests and
 * opens a new connection for each. A typical test creates a window of some kind, presents an
 * image, flushes so that the server has the requests, and then reads the result back. Slicing is
 * tested without a server, and the window manager test starts a server of its own.
 */
#include "display/x11/native_x11_window.h"

#include <unistd.h>
#include <xcb/shape.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <thread>

#include "display/x11/tests/window_manager.h"
#include "display/x11/tests/xcb_test_support.h"
#include "display/x11/xcb_reply_routines.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xvfb_server.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::X11 {
namespace {

using namespace std::chrono_literals;
using Peers::XvfbServer;
using Kind = NativeX11Window::Kind;

std::string hex_id(std::uint32_t window) {
    // The longest result is 0xffffffff, 10 characters and a terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

std::string xprop(std::uint32_t window, const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"xprop", "-id", hex_id(window)};
    argv.insert(argv.end(), names.begin(), names.end());
    // A failed xprop run yields an empty string, which makes the callers' searches for an expected
    // property fail instead of throwing.
    return Peers::program_output(argv).value_or("");
}

// An image of w x h pixels of one colour; alpha in the top byte.
NativePixelImage solid(std::int32_t w, std::int32_t h, std::uint32_t argb) {
    // The cast to size_t comes first, so the whole product is computed in the wider type. Each
    // pixel is stored in the host's byte order.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < pixels->size(); i += 4) std::memcpy(pixels->data() + i, &argb, 4);
    return {w, h, w * 4, pixels};
}

// Which pixels of a w x h area the rectangles cover, one string per row.
std::vector<std::string> covered(const std::vector<xcb_rectangle_t>& rectangles, int w, int h) {
    // Parts of a rectangle past the right or bottom edge are cut off and leave no trace in the
    // result. To notice stray coverage, pass an area larger than the image, as the 4 x 3 area for
    // a 3 x 2 image does below.
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (const auto& r : rectangles) {
        for (int y = r.y; y < r.y + r.height && y < h; ++y) {
            for (int x = r.x; x < r.x + r.width && x < w; ++x) rows[y][x] = '#';
        }
    }
    return rows;
}

// Fixture with one server for the suite and one connection per test. A window made by a test lives
// on that test's connection, and so has to be destroyed before the fixture goes.
class Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new XvfbServer;
        ASSERT_TRUE(server_->start());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Exported again before each test because the window manager test in this program exports
        // the environment of a different server.
        server_->export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
    }
    // Picks the creation call for a kind; toolbar and candidate share one function and differ in
    // its last argument. The panel and tooltip branches flush explicitly, so their creation is
    // complete before a test asks the server about the window through another client.
    void create(NativeX11Window& window, Kind kind) {
        NativeXcbConnection& c = *connection_;
        const auto visual = c.root_visual();
        const auto depth = c.root_depth();
        const auto colormap = c.screen()->default_colormap;
        switch (kind) {
            case Kind::Toolbar:
                return window.create_surface_window(c, visual, depth, colormap, true);
            case Kind::Candidate:
                return window.create_surface_window(c, visual, depth, colormap, false);
            case Kind::Menu:
                return window.create_menu_window(c, visual, depth, colormap);
            case Kind::Panel:
                window.create_panel_window(c, visual, depth, colormap);
                return c.flush_checked();
            case Kind::Tooltip:
                window.create_tooltip_window(c, visual, depth, colormap);
                return c.flush_checked();
        }
    }
    void map(NativeX11Window& window) {
        check_request(*connection_,
                      xcb_map_window_checked(connection_->connection(), window.window).sequence);
        connection_->flush_checked();
        // The map request goes out directly through xcb, so the record has to be told by hand.
        // present_image relies on this flag: an unmapped window gets no clear request.
        window.mapped = true;
    }
    std::vector<xcb_rectangle_t> shape(const NativeX11Window& window, xcb_shape_kind_t kind) {
        const auto cookie =
            xcb_shape_get_rectangles(connection_->connection(), window.window, kind);
        const auto reply =
            checked_reply<xcb_shape_get_rectangles_reply_t>(*connection_, cookie.sequence);
        // The rectangles lie inside the reply's memory, so they are copied into the vector before
        // the reply is released on return.
        const xcb_rectangle_t* first = xcb_shape_get_rectangles_rectangles(reply.get());
        return {first, first + xcb_shape_get_rectangles_rectangles_length(reply.get())};
    }

    static XvfbServer* server_;
    // Declared before the connection that uses it: members are destroyed in reverse order, so the
    // watchdog outlives the connection.
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    std::unique_ptr<NativeXcbConnection> connection_;
};
XvfbServer* Windows::server_ = nullptr;

TEST_F(Windows, EachKindCarriesItsTitleClassHintsAndType) {
    struct Case {
        Kind kind;
        const char* title;
        const char* type;
        bool override_redirect;
    };
    // The panel is the one kind without override-redirect, so a window manager takes charge of it;
    // the others place themselves.
    const Case cases[] = {
        {Kind::Toolbar, "Tesselink Native Toolbar", "_NET_WM_WINDOW_TYPE_UTILITY", true},
        {Kind::Candidate, "Tesselink Native Candidate", "_NET_WM_WINDOW_TYPE_POPUP_MENU", true},
        {Kind::Menu, "Tesselink Native Menu", "_NET_WM_WINDOW_TYPE_POPUP_MENU", true},
        {Kind::Panel, "Tesselink Native Panel", "_NET_WM_WINDOW_TYPE_UTILITY", false},
        {Kind::Tooltip, "Tesselink Native Tooltip", "_NET_WM_WINDOW_TYPE_TOOLTIP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        NativeX11Window window;
        create(window, c.kind);
        ASSERT_NE(window.window, 0u);
        const std::string props =
            xprop(window.window, {"WM_NAME", "WM_CLASS", "WM_HINTS", "_NET_WM_PID",
                                  "_NET_WM_WINDOW_TYPE", "_MOTIF_WM_HINTS"});
        EXPECT_NE(props.find(std::string("WM_NAME(STRING) = \"") + c.title + "\""),
                  std::string::npos)
            << props;
        EXPECT_NE(props.find("WM_CLASS(STRING) = \"TesselinkHost\", \"TesselinkNative\""),
                  std::string::npos)
            << props;
        EXPECT_NE(props.find("Client accepts input or input focus: False"), std::string::npos)
            << props;
        EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(::getpid())),
                  std::string::npos)
            << props;
        EXPECT_NE(props.find(std::string("_NET_WM_WINDOW_TYPE(ATOM) = ") + c.type),
                  std::string::npos)
            << props;
        // The flags value 0x2 says that the decorations field counts, and its 0 asks for no frame.
        // The override-redirect kinds get no frame from a manager anyway and are expected to lack
        // the property.
        const bool motif =
            props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0") !=
            std::string::npos;
        EXPECT_EQ(motif, c.kind == Kind::Panel) << props;

        const auto attributes = checked_reply<xcb_get_window_attributes_reply_t>(
            *connection_,
            xcb_get_window_attributes(connection_->connection(), window.window).sequence);
        EXPECT_EQ(attributes->override_redirect != 0, c.override_redirect);
        if (c.kind == Kind::Tooltip) {
            // An empty input shape lets pointer events pass to whatever lies beneath the tooltip.
            EXPECT_TRUE(shape(window, XCB_SHAPE_SK_INPUT).empty());
        }
        window.destroy();
        EXPECT_EQ(window.window, 0u);
    }
}

TEST_F(Windows, ShowsThePresentedPixels) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    // Four 8 x 8 quadrants of distinct colours.
    constexpr std::int32_t side = 16;
    const std::uint32_t colours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(side * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // The quadrant index is row times 2 plus column: x = 13, y = 2 gives 0 * 2 + 1, green,
            // and x = 2, y = 13 gives 1 * 2 + 0, blue. A swapped axis would therefore exchange
            // green and blue in the dump.
            const std::uint32_t c = colours[(y / 8) * 2 + x / 8];
            std::memcpy(pixels->data() + (y * side + x) * 4, &c, 4);
        }
    }
    // The root dump shows mapped windows alone, so mapping has to happen before the pixels are
    // read.
    map(window);
    window.present_image({side, side, side * 4, pixels}, 40, 30, {1, 2, 3, 4, 5, 6, 7});
    connection_->flush_checked();
    EXPECT_EQ(window.x, 40);
    EXPECT_EQ(window.placement, (NativeX11Placement{1, 2, 3, 4, 5, 6, 7}));
    const auto dump = Peers::dump_root();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->rgb(40 + 2, 30 + 2), 0xff0000u);
    EXPECT_EQ(dump->rgb(40 + 13, 30 + 2), 0x00ff00u);
    EXPECT_EQ(dump->rgb(40 + 2, 30 + 13), 0x0000ffu);
    EXPECT_EQ(dump->rgb(40 + 13, 30 + 13), 0xffff00u);
    window.destroy();
}

TEST_F(Windows, UploadsAnImageAboveOneMebibyteInSlices) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    // 600 x 500 x 4 bytes: 436 rows fit one request of 1 MiB, so two PutImages.
    constexpr std::int32_t w = 600, h = 500;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // The colour changes exactly where the second slice begins, so rows 435 and 436 in the
        // dump reveal a slice drawn at the wrong height. The second slice carries the remaining
        // 500 - 436 = 64 rows.
        const std::uint32_t c = y < 436 ? 0xff00ffff : 0xffff00ff;
        for (int x = 0; x < w; ++x) std::memcpy(pixels->data() + (y * w + x) * 4, &c, 4);
    }
    map(window);
    const auto before = connection_->counters();
    window.present_image({w, h, w * 4, pixels}, 0, 0, {});
    // Pixmap, two slices, background, free, configure, clear, two shape kinds.
    EXPECT_EQ(connection_->counters().requests - before.requests, 9u);
    connection_->flush_checked();
    const auto dump = Peers::dump_root();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->rgb(10, 0), 0x00ffffu);
    EXPECT_EQ(dump->rgb(10, 435), 0x00ffffu);
    EXPECT_EQ(dump->rgb(10, 436), 0xff00ffu);
    EXPECT_EQ(dump->rgb(599, 499), 0xff00ffu);
    window.destroy();
}

TEST_F(Windows, ShapesTheWindowFromTheAlpha) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    // With no opaque pixel both shapes are empty: the window shows nothing and catches no clicks.
    window.present_image(solid(4, 3, 0x00000000), 0, 0, {});
    connection_->flush_checked();
    EXPECT_TRUE(shape(window, XCB_SHAPE_SK_BOUNDING).empty());
    EXPECT_TRUE(shape(window, XCB_SHAPE_SK_INPUT).empty());

    window.present_image(solid(3, 2, 0xff102030), 0, 0, {});
    connection_->flush_checked();
    // The area is one column and one row larger than the image, so the dots prove that the shape
    // ends at the image's edge.
    const std::vector<std::string> opaque = {"###.", "###.", "...."};
    EXPECT_EQ(covered(shape(window, XCB_SHAPE_SK_BOUNDING), 4, 3), opaque);
    EXPECT_EQ(covered(shape(window, XCB_SHAPE_SK_INPUT), 4, 3), opaque);

    // A ragged alpha: each opaque run of a row is one rectangle.
    auto ragged = solid(4, 2, 0xff000000);
    // The bytes are copied into a new buffer before editing, which leaves the image presented
    // earlier unchanged. Pixels 1 and 6 in rows of 4 are x = 1 in row 0 and x = 2 in row 1, hence
    // the two gaps.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(*ragged.pixels);
    for (const int pixel : {1, 6}) std::memset(bytes->data() + pixel * 4, 0, 4);
    ragged.pixels = bytes;
    window.present_image(ragged, 0, 0, {});
    connection_->flush_checked();
    EXPECT_EQ(covered(shape(window, XCB_SHAPE_SK_BOUNDING), 4, 3),
              (std::vector<std::string>{"#.##", "##.#", "...."}));
    window.destroy();

    NativeX11Window tooltip;
    create(tooltip, Kind::Tooltip);
    tooltip.present_image(solid(3, 2, 0xff102030), 0, 0, {});
    connection_->flush_checked();
    EXPECT_EQ(covered(shape(tooltip, XCB_SHAPE_SK_BOUNDING), 3, 2),
              (std::vector<std::string>{"###", "###"}));
    // The same opaque image gives a candidate a full input shape, but a tooltip keeps its empty
    // one even after an image is presented.
    EXPECT_TRUE(shape(tooltip, XCB_SHAPE_SK_INPUT).empty());
    tooltip.destroy();
}

TEST_F(Windows, SendsOnlyWhatChanged) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    const NativePixelImage image = solid(20, 10, 0xff336699);
    window.present_image(image, 5, 5, {});
    connection_->flush_checked();
    struct Step {
        const char* name;
        bool mapped;
        std::int32_t x;
        std::uint64_t requests;
    };
    // The steps build on each other and must stay in this order: the image is already uploaded
    // before the first, the second maps the window, and the third moves it from x = 5 to 9.
    const Step steps[] = {
        {"same buffer, same place, unmapped", false, 5, 0},
        {"same buffer, same place, mapped: the clear", true, 5, 1},
        {"same buffer, new place: configure and clear", true, 9, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Mapping comes before the counter is read, so its own request is not charged to the step.
        if (step.mapped && !window.mapped) map(window);
        const auto before = connection_->counters();
        window.present_image(image, step.x, 5, {});
        EXPECT_EQ(connection_->counters().requests - before.requests, step.requests);
        connection_->flush_checked();
    }
    window.destroy();
}

TEST(PutImageSlicing, FitsEachRequestIntoTheServersLimit) {
    struct Case {
        const char* name;
        std::uint64_t max_request;
        std::uint32_t stride;
        std::optional<std::uint32_t> rows;
    };
    // The limits imply that 64 bytes of a request are kept free of rows: 4064 - 64 = 4000 holds
    // one row, while 4063 leaves 3999 and holds none. For the 16 MiB server the cap of 1048576
    // applies, and (1048576 - 64) / 4000 rounds down to 262. A zero stride has no answer, as it
    // cannot divide anything.
    const Case cases[] = {
        {"usual server", 262140, 4000, 65},     {"capped at 1 MiB", 16u << 20, 4000, 262},
        {"one row just fits", 4064, 4000, 1},   {"one row too long", 4063, 4000, std::nullopt},
        {"no stride", 262140, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slicing = put_image_slicing(c.max_request, c.stride);
        // Unpacks the row count so that a refusal and a number are compared in one expression.
        EXPECT_EQ(slicing ? std::optional(slicing->rows_per_request) : std::nullopt, c.rows);
    }
}

TEST_F(Windows, RefusesAnImageItCannotPresent) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    auto bytes = [](std::size_t n) { return std::make_shared<std::vector<std::uint8_t>>(n); };
    struct Case {
        const char* name;
        NativePixelImage image;
    };
    // Each image breaks one rule and is otherwise consistent, so the intended check has to refuse
    // it. The padded stride is 12 where 2 * 4 = 8 is required, although its 24 bytes are all
    // there; the short buffer has 15 of 16 bytes; the last image is 2049 * 4 * 2048 = 16785408
    // bytes, 8192 above the limit.
    const Case cases[] = {
        {"no pixels", {1, 1, 4, nullptr}},
        {"width 0", {0, 1, 0, bytes(0)}},
        {"height 32768", {1, 32768, 4, bytes(4 * 32768)}},
        {"padded stride", {2, 2, 12, bytes(24)}},
        {"buffer too short", {2, 2, 8, bytes(15)}},
        {"above 16 MiB", {2049, 2048, 2049 * 4, bytes(std::size_t(2049) * 4 * 2048)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = connection_->counters();
        EXPECT_THROW(window.present_image(c.image, 0, 0, {}), NativeXcbResourceFailed);
        // Refusal comes before anything is sent, so a bad image leaves no half-made pixmap on the
        // server.
        EXPECT_EQ(connection_->counters().requests, before.requests);
    }
    window.destroy();
}

TEST_F(Windows, DestroyToleratesAWindowAnotherClientDestroyed) {
    NativeX11Window window;
    create(window, Kind::Menu);
    {
        // X lets any client destroy any window, so a second connection plays the other client. Its
        // request must have taken effect before window.destroy() runs, or the test would cover an
        // ordinary destroy.
        auto other = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(other->is_connected());
        check_request(*other,
                      xcb_destroy_window_checked(other->connection(), window.window).sequence);
        other->flush_checked();
    }
    EXPECT_NO_THROW(window.destroy());
    EXPECT_EQ(window.window, 0u);
    EXPECT_EQ(window.gc, 0u);
    EXPECT_TRUE(connection_->is_connected());
}

TEST_F(Windows, DestroyFailsOnSomeoneElsesErrorAndKeepsTheRecord) {
    NativeX11Window window;
    create(window, Kind::Menu);
    const std::uint32_t id = window.window;
    // Generating an id creates nothing on the server, so mapping it produces an error that has
    // nothing to do with the window under test.
    const xcb_window_t missing = xcb_generate_id(connection_->connection());
    // This does not throw yet: the error is still outstanding when window.destroy() starts, and
    // surfaces there.
    check_request(*connection_,
                  xcb_map_window_checked(connection_->connection(), missing).sequence);
    EXPECT_THROW(window.destroy(), NativeXcbResourceFailed);
    // The id and the graphics context stay in the record after the failure, which is what makes a
    // second destroy possible.
    EXPECT_EQ(window.window, id);
    EXPECT_NE(window.gc, 0u);
    EXPECT_TRUE(connection_->is_connected());
    // The window is gone on the server; a second destroy finds it so and ends cleanly.
    EXPECT_NO_THROW(window.destroy());
    EXPECT_EQ(window.window, 0u);
}

TEST_F(Windows, DestroyOnALostConnectionOnlyClearsTheRecord) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    connection_->interrupt()->interrupt();
    // Polling makes xcb touch the interrupted socket and notice that the connection is lost. Any
    // event returned belongs to the caller, and free accepts null.
    std::free(xcb_poll_for_event(connection_->connection()));
    ASSERT_FALSE(connection_->is_connected());
    EXPECT_NO_THROW(window.destroy());
    EXPECT_EQ(window.window, 0u);
    EXPECT_EQ(window.gc, 0u);
}

TEST_F(Windows, MovesAndHides) {
    NativeX11Window window;
    create(window, Kind::Candidate);
    window.present_image(solid(8, 8, 0xff000000), 0, 0, {});
    map(window);
    window.move(70, 80);
    // The server handles one connection's requests in order, so this reply already reflects the
    // move without a flush in between.
    const auto geometry = checked_reply<xcb_get_geometry_reply_t>(
        *connection_, xcb_get_geometry(connection_->connection(), window.window).sequence);
    EXPECT_EQ(geometry->x, 70);
    EXPECT_EQ(geometry->y, 80);
    window.hide();
    connection_->flush_checked();
    EXPECT_FALSE(window.mapped);
    // Hiding also gives up the window's share of the pixel buffer, so a hidden window does not
    // keep the image in memory.
    EXPECT_EQ(window.image.pixels, nullptr);
    const auto attributes = checked_reply<xcb_get_window_attributes_reply_t>(
        *connection_, xcb_get_window_attributes(connection_->connection(), window.window).sequence);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_UNMAPPED);
    window.destroy();
    // After destroy() the record holds no window, and moving it is reported as an error instead of
    // being ignored.
    EXPECT_THROW(window.move(1, 1), NativeXcbResourceFailed);
}

TEST_F(Windows, KeepAboveWithoutAWindowManagerWritesTheState) {
    NativeX11Window window;
    create(window, Kind::Panel);
    window.set_keep_above(true);
    connection_->flush_checked();
    EXPECT_NE(
        xprop(window.window, {"_NET_WM_STATE"}).find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE"),
        std::string::npos);
    window.set_keep_above(false);
    connection_->flush_checked();
    // Turning the state off leaves the property in place with an empty list. The newline right
    // after the equals sign is what tells that from a list that still has entries.
    EXPECT_NE(xprop(window.window, {"_NET_WM_STATE"}).find("_NET_WM_STATE(ATOM) = \n"),
              std::string::npos)
        << xprop(window.window, {"_NET_WM_STATE"});
    window.destroy();
}

// With a manager running, set_keep_above must send a request to the root and leave the property to
// the manager. The test uses its own server, so that openbox does not interfere with the windows
// of the shared one.
TEST(WindowsUnderAWindowManager, KeepAboveAsksTheWindowManager) {
    XvfbServer server;
    ASSERT_TRUE(server.start());
    server.export_environment();
    Peers::ChildProcess openbox;
    ASSERT_TRUE(Testing::start_window_manager(openbox)) << "openbox did not start";
    NativeXcbIoWatchdog watchdog(Testing::io_deadline_ms(), nullptr);
    auto connection = Testing::connect_watched(watchdog);
    ASSERT_TRUE(connection->is_connected());
    // One deadline covers both waiting loops below, for adding the state and for removing it.
    const auto deadline =
        std::chrono::steady_clock::now() + ::Tesselink::Testing::scaled_deadline(20s);
    // Another client listening on the root hears what is asked of the manager.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> listening(
        xcb_connect(nullptr, nullptr), xcb_disconnect);
    xcb_connection_t* listener = listening.get();
    ASSERT_EQ(xcb_connection_has_error(listener), 0);
    // Many clients may select this mask on the root, whereas the redirect mask belongs to the
    // manager alone. It is enough to receive the messages addressed to the manager.
    const std::uint32_t listen = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(
        xcb_request_check(listener, xcb_change_window_attributes_checked(
                                        listener, connection->root(), XCB_CW_EVENT_MASK, &listen)));
    const xcb_atom_t state = connection->intern_atom("_NET_WM_STATE");
    const xcb_atom_t above = connection->intern_atom("_NET_WM_STATE_ABOVE");
    NativeX11Window window;
    // The requests asking to add (1) or remove (0) the state, as heard so far.
    const auto asked = [&] {
        std::free(xcb_get_input_focus_reply(listener, xcb_get_input_focus(listener), nullptr));
        std::vector<std::uint32_t> actions;
        while (auto* event = xcb_poll_for_event(listener)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            // The mask strips the top bit, which marks events sent by another client. In the
            // message, element 0 is the action and element 1 the state it concerns.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == state &&
                message->window == window.window && message->format == 32 &&
                message->data.data32[1] == above)
                actions.push_back(message->data.data32[0]);
            std::free(event);
        }
        return actions;
    };
    window.create_panel_window(*connection, connection->root_visual(), connection->root_depth(),
                               connection->screen()->default_colormap);
    window.present_image(solid(30, 20, 0xff808080), 10, 10, {});
    check_request(*connection,
                  xcb_map_window_checked(connection->connection(), window.window).sequence);
    connection->flush_checked();
    window.mapped = true;
    // The manager sets _NET_WM_STATE itself once it has taken the window.
    const auto has_above = [&] {
        return xprop(window.window, {"_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE") !=
               std::string::npos;
    };
    while (!has_above()) {
        // Asked again on every pass, because a request that arrives before openbox has taken the
        // window may have no effect.
        window.set_keep_above(true);
        connection->flush_checked();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "openbox did not keep it above; openbox "
            << (::kill(openbox.pid(), 0) == 0 ? "runs" : "is gone") << "; " <<
            [&] {
                auto* tree = xcb_query_tree_reply(listener, xcb_query_tree(listener, window.window),
                                                  nullptr);
                auto* attributes = xcb_get_window_attributes_reply(
                    listener, xcb_get_window_attributes(listener, window.window), nullptr);
                // Diagnostics for a timeout. A parent still equal to the root suggests that
                // openbox has not put the window into a frame; 9 is no real map state or override
                // value and stands for a missing reply.
                std::string seen =
                    "parent " + std::to_string(tree ? tree->parent : 0) +
                    (tree && tree->parent == connection->root() ? " (root)" : "") + ", map state " +
                    std::to_string(attributes ? attributes->map_state : 9) + ", override " +
                    std::to_string(attributes ? attributes->override_redirect : 9);
                std::free(tree);
                std::free(attributes);
                return seen;
            }()
            << "; asked " << asked().size() << "; "
            << xprop(window.window, {"WM_STATE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_HINTS",
                                     "WM_NORMAL_HINTS"})
            << xprop(connection->root(), {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"});
        std::this_thread::sleep_for(50ms);
    }
    // Asked of the manager, not written by the window's owner.
    const std::vector<std::uint32_t> adding = asked();
    ASSERT_FALSE(adding.empty());
    // The loop may have asked several times, so the number of requests is open, but each of them
    // has to be an add.
    EXPECT_EQ(std::count(adding.begin(), adding.end(), 1u), std::ssize(adding));
    window.set_keep_above(false);
    connection->flush_checked();
    // The earlier messages were drained by the previous call, so exactly one remove is expected
    // here.
    EXPECT_EQ(asked(), std::vector<std::uint32_t>{0});
    // No repeat is needed this time: openbox already manages the window, and the loop just waits
    // for it to update the property.
    while (has_above()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox kept it above";
        std::this_thread::sleep_for(20ms);
    }
    window.destroy();
}

}  // namespace
}  // namespace Tesselink::X11
