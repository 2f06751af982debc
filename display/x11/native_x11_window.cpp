/*
 * Wraps one X window together with its graphics context and the picture it shows. The create
 * functions make it unmapped and 1 by 1; present_image then turns a picture into the window's
 * background pixmap, sets the geometry and cuts the window to the pixels that are not fully
 * transparent. The recorded picture and position decide which requests the next present_image can
 * leave out, so every path that changes the server's side has to keep them in step. Most requests
 * are only tracked when sent, and their errors surface at a later flush_checked or sync.
 */
#include "display/x11/native_x11_window.h"

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

// Rows and columns are cast to signed 16-bit protocol fields further down; this bound keeps those
// casts from wrapping.
constexpr std::int32_t kLargestSide = 32767;
// 16 MiB, which a 2048 by 2048 picture at 4 bytes a pixel just reaches.
constexpr std::uint64_t kLargestImageBytes = 16u << 20;
constexpr std::uint64_t kLargestRequestBytes = 1u << 20;
constexpr std::uint32_t kPutImageHeaderBytes = 64;
// A rectangle takes 8 bytes, so a full batch is 8 KiB of data and fits even the smallest request
// limit the X protocol allows, 16 KiB.
constexpr std::size_t kShapeBatch = 1024;
constexpr std::uint8_t kBadWindow = 3;
constexpr std::uint8_t kBadGC = 13;

// The title goes into WM_NAME as it stands; the type is an atom name, interned for
// _NET_WM_WINDOW_TYPE.
struct KindInfo {
    std::string_view title;
    std::string_view type;
};
constexpr KindInfo kToolbar{"Tesselink Native Toolbar", "_NET_WM_WINDOW_TYPE_UTILITY"};
constexpr KindInfo kCandidate{"Tesselink Native Candidate", "_NET_WM_WINDOW_TYPE_POPUP_MENU"};
constexpr KindInfo kMenu{"Tesselink Native Menu", "_NET_WM_WINDOW_TYPE_POPUP_MENU"};
constexpr KindInfo kPanel{"Tesselink Native Panel", "_NET_WM_WINDOW_TYPE_UTILITY"};
constexpr KindInfo kTooltip{"Tesselink Native Tooltip", "_NET_WM_WINDOW_TYPE_TOOLTIP"};

// A missing connection and a broken one end in the same exception, so callers need only one path
// for both.
xcb_connection_t* live(NativeXcbConnection* connection) {
    if (connection == nullptr || !connection->is_connected()) throw NativeXcbConnectionLost{};
    return connection->connection();
}

bool valid(const NativePixelImage& picture) {
    if (!picture.pixels) return false;
    if (picture.width <= 0 || picture.width > kLargestSide) return false;
    if (picture.height <= 0 || picture.height > kLargestSide) return false;
    // No padding between rows: present_image sends several rows as one block, and the server reads
    // them back to back. A width of 300 needs a stride of exactly 1200.
    if (std::int64_t{picture.stride} != std::int64_t{picture.width} * 4) return false;
    const std::uint64_t bytes = std::uint64_t(picture.stride) * std::uint64_t(picture.height);
    // The exact size match is what lets the upload and the shape scan walk the buffer by stride
    // and height without further bounds checks.
    return bytes <= kLargestImageBytes && picture.pixels->size() == bytes;
}

// The count is in items of the given format, not bytes: characters for format 8, 32-bit values for
// format 32.
void set_property(NativeXcbConnection& connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data) {
    check_request(connection,
                  xcb_change_property_checked(connection.connection(), XCB_PROP_MODE_REPLACE,
                                              window, property, type, format, count, data)
                      .sequence);
}

}  // namespace

// Gives whole rows per upload request, at least one, or nothing when a single row does not fit.
// With a limit of 262140 bytes and a stride of 1200, (262140 - 64) / 1200 gives 218 rows.
std::optional<PutImageSlicing> put_image_slicing(std::uint64_t max_request_bytes,
                                                 std::uint32_t stride) {
    const std::uint64_t budget = std::min(max_request_bytes, kLargestRequestBytes);
    if (stride == 0 || std::uint64_t{stride} + kPutImageHeaderBytes > budget) return std::nullopt;
    return PutImageSlicing{static_cast<std::uint32_t>((budget - kPutImageHeaderBytes) / stride)};
}

// Expects a record that holds no window, since the ids are overwritten without freeing the old
// ones. Each id is stored before its request is sent, so destroy can still release what was made
// if a later step throws.
void NativeX11Window::create(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t with_depth,
                             std::uint32_t colormap, std::string_view title,
                             std::string_view window_type, bool managed,
                             std::string_view wm_class) {
    connection = &on;
    depth = with_depth;
    xcb_connection_t* c = live(connection);
    window = xcb_generate_id(c);
    // The values must follow the bit order of the mask below. Border pixel and colormap are given
    // explicitly because a window whose depth or visual differs from the root's cannot inherit
    // them; the server would answer BadMatch. Override-redirect is 1 for unmanaged windows, which
    // keeps the window manager from placing or framing them.
    const std::uint32_t values[] = {0, 0, managed ? 0u : 1u,
                                    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_EXPOSURE |
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                                    colormap};
    check_request(on, xcb_create_window_checked(c, depth, window, on.root(), 0, 0, 1, 1, 0,
                                                XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                                                XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL |
                                                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                                                    XCB_CW_COLORMAP,
                                                values)
                          .sequence);
    gc = xcb_generate_id(c);
    check_request(on, xcb_create_gc_checked(c, gc, window, 0, nullptr).sequence);
    set_property(on, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                 static_cast<std::uint32_t>(title.size()), title.data());
    // WM_CLASS holds two strings, each ended by a NUL. Nothing is added here, so wm_class has to
    // carry those NULs within its length.
    set_property(on, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                 static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    // Input hint only, and no input: the host's windows never take the focus.
    const std::uint32_t hints[9] = {1, 0, 1, 0, 0, 0, 0, 0, 0};
    set_property(on, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    const xcb_atom_t type_atom = on.intern_atom(window_type);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    set_property(on, window, on.intern_atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    set_property(on, window, on.intern_atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                 &type_atom);
    on.flush_checked();
}

void NativeX11Window::create_surface_window(NativeXcbConnection& on, std::uint32_t visual,
                                            std::uint8_t with_depth, std::uint32_t colormap,
                                            bool toolbar) {
    const KindInfo& kind = toolbar ? kToolbar : kCandidate;
    create(on, visual, with_depth, colormap, kind.title, kind.type, false);
}

void NativeX11Window::create_menu_window(NativeXcbConnection& on, std::uint32_t visual,
                                         std::uint8_t with_depth, std::uint32_t colormap) {
    create(on, visual, with_depth, colormap, kMenu.title, kMenu.type, false);
}

// The one kind created as managed, so the window manager would frame it; the Motif hint asks it
// not to, and is set while the window is still unmapped.
void NativeX11Window::create_panel_window(NativeXcbConnection& on, std::uint32_t visual,
                                          std::uint8_t with_depth, std::uint32_t colormap) {
    create(on, visual, with_depth, colormap, kPanel.title, kPanel.type, true);
    const xcb_atom_t motif = on.intern_atom("_MOTIF_WM_HINTS");
    // Only the decorations field is valid, and it asks for none.
    const std::uint32_t hints[5] = {2, 0, 0, 0, 0};
    set_property(on, window, motif, motif, 32, 5, hints);
}

void NativeX11Window::create_tooltip_window(NativeXcbConnection& on, std::uint32_t visual,
                                            std::uint8_t with_depth, std::uint32_t colormap) {
    // apply_alpha_shape reads this flag. Without it the first picture would replace the empty
    // input region set below, and the tooltip would start catching the pointer.
    input_transparent = true;
    create(on, visual, with_depth, colormap, kTooltip.title, kTooltip.type, false);
    // Setting the input shape to zero rectangles leaves no pixel that takes pointer events, so
    // they reach whatever lies beneath.
    check_request(
        on, xcb_shape_rectangles_checked(live(connection), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr)
                .sequence);
}

// Three cases: a mapped window under a window manager asks by message, an unmapped one records the
// wish in its property, and without a manager a mapped window is raised directly. Reading the root
// property costs a round trip.
void NativeX11Window::set_keep_above(bool above) {
    xcb_connection_t* c = live(connection);
    NativeXcbConnection& on = *connection;
    const xcb_atom_t state = on.intern_atom("_NET_WM_STATE");
    const xcb_atom_t state_above = on.intern_atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t check = on.intern_atom("_NET_SUPPORTING_WM_CHECK");
    const auto cookie = xcb_get_property(c, 0, on.root(), check, XCB_ATOM_WINDOW, 0, 1);
    const auto reply = checked_reply<xcb_get_property_reply_t>(on, cookie.sequence);
    const bool manager = reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4;
    // Once a window is mapped its _NET_WM_STATE belongs to the window manager, so the change is
    // requested through the root window instead of written.
    if (mapped && manager) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = state;
        // The EWMH action: 1 adds the state, 0 removes it.
        message.data.data32[0] = above ? 1 : 0;
        message.data.data32[1] = state_above;
        message.data.data32[3] = 1;  // source: a normal application
        check_request(on, xcb_send_event_checked(c, 0, on.root(),
                                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                                 reinterpret_cast<const char*>(&message))
                              .sequence);
        return;
    }
    // A count of 0 replaces the property with an empty list, which clears the wish; a window
    // manager reads the property when the window is mapped.
    set_property(on, window, state, XCB_ATOM_ATOM, 32, above ? 1 : 0, &state_above);
    // A single raise, with nothing to hold it there; turning the state off leaves the stacking as
    // it is.
    if (mapped && above) {
        const std::uint32_t stack = XCB_STACK_MODE_ABOVE;
        check_request(
            on,
            xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack).sequence);
    }
}

// Shows a picture at a root position and records both. Pixels, geometry and shape are each sent
// only when they changed, so moving the same picture costs one configure request and a clear. The
// caller flushes.
void NativeX11Window::present_image(const NativePixelImage& picture, std::int32_t at_x,
                                    std::int32_t at_y, const NativeX11Placement& placement_record) {
    if (window == 0 || !valid(picture)) throw NativeXcbResourceFailed{};
    xcb_connection_t* c = live(connection);
    NativeXcbConnection& on = *connection;
    const bool same_pixels = image.pixels == picture.pixels && image.width == picture.width &&
                             image.height == picture.height;
    if (!same_pixels) {
        // The server states its limit in 4-byte units, hence the factor.
        const auto slicing = put_image_slicing(std::uint64_t{xcb_get_maximum_request_length(c)} * 4,
                                               static_cast<std::uint32_t>(picture.stride));
        if (!slicing) throw NativeXcbResourceFailed{};
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        const auto width = static_cast<std::uint16_t>(picture.width);
        check_request(on, xcb_create_pixmap_checked(c, depth, pixmap, window, width,
                                                    static_cast<std::uint16_t>(picture.height))
                              .sequence);
        const std::uint8_t* bytes = picture.pixels->data();
        // With 218 rows per request, a 500 row picture goes out as 218, 218 and 64 rows. The
        // context was created on the window, so it fits the pixmap, which has the same depth.
        for (std::int32_t row = 0; row < picture.height;) {
            const std::int32_t rows = std::min<std::int32_t>(
                picture.height - row, static_cast<std::int32_t>(slicing->rows_per_request));
            check_request(
                on, xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width,
                                          static_cast<std::uint16_t>(rows), 0,
                                          static_cast<std::int16_t>(row), 0, depth,
                                          static_cast<std::uint32_t>(rows * picture.stride),
                                          bytes + static_cast<std::size_t>(row) * picture.stride)
                        .sequence);
            row += rows;
        }
        check_request(
            on,
            xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &pixmap).sequence);
        // The server keeps the pixmap while it is the background.
        check_request(on, xcb_free_pixmap_checked(c, pixmap).sequence);
    }
    // Compared with the recorded values, so these must still be the old ones here. Negative
    // positions survive the unsigned cast, because the server reads the low 16 bits as a signed
    // number.
    if (at_x != x || at_y != y || picture.width != image.width || picture.height != image.height) {
        const std::uint32_t geometry[] = {
            static_cast<std::uint32_t>(at_x), static_cast<std::uint32_t>(at_y),
            static_cast<std::uint32_t>(picture.width), static_cast<std::uint32_t>(picture.height)};
        check_request(
            on, xcb_configure_window_checked(c, window,
                                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                 XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                             geometry)
                    .sequence);
    }
    // A new background does not show until the area is cleared. Zero width and height reach to the
    // window's edges, and the first 0 asks for no Expose events, so a repaint cannot trigger
    // another. An unmapped window gets its background painted when it is mapped.
    if (mapped) check_request(on, xcb_clear_area_checked(c, 0, window, 0, 0, 0, 0).sequence);
    if (!same_pixels) apply_alpha_shape(picture);
    // Recorded last: if a step above throws, the next call still sees a difference and sends the
    // picture again.
    x = at_x;
    y = at_y;
    image = picture;
    placement = placement_record;
}

// Builds the window's shape from runs of pixels with non-zero alpha, each a rectangle one row
// high. A row with alphas 0, 255, 255, 0, 9 gives one run of 2 at column 1 and one of 1 at column
// 4. Expects a picture that present_image has already validated.
void NativeX11Window::apply_alpha_shape(const NativePixelImage& picture) {
    xcb_connection_t* c = live(connection);
    NativeXcbConnection& on = *connection;
    std::vector<xcb_shape_kind_t> kinds = {XCB_SHAPE_SK_BOUNDING};
    if (!input_transparent) kinds.push_back(XCB_SHAPE_SK_INPUT);
    std::vector<xcb_rectangle_t> batch;
    batch.reserve(kShapeBatch);
    bool first = true;
    // Eight bits on purpose: the count wraps to 0 at the 256th full batch, which is the signal to
    // collect checks.
    std::uint8_t full_batches = 0;
    const auto send = [&] {
        // The first batch replaces the old shape and later ones add to it. The flag is cleared
        // only after the loop, so both kinds start with a replacement.
        for (const xcb_shape_kind_t kind : kinds) {
            check_request(on, xcb_shape_rectangles_checked(
                                  c, first ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION, kind,
                                  XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                                  static_cast<std::uint32_t>(batch.size()), batch.data())
                                  .sequence);
        }
        first = false;
        batch.clear();
    };
    const std::uint8_t* bytes = picture.pixels->data();
    for (std::int32_t row = 0; row < picture.height; ++row) {
        const auto* pixels =
            reinterpret_cast<const std::uint32_t*>(bytes + std::size_t(row) * picture.stride);
        for (std::int32_t column = 0; column < picture.width;) {
            // Alpha is the top byte of the 32-bit pixel; even an alpha of 1 counts as part of the
            // window.
            if ((pixels[column] >> 24) == 0) {
                ++column;
                continue;
            }
            const std::int32_t start = column;
            while (column < picture.width && (pixels[column] >> 24) != 0) ++column;
            batch.push_back({static_cast<std::int16_t>(start), static_cast<std::int16_t>(row),
                             static_cast<std::uint16_t>(column - start), 1});
            if (batch.size() == kShapeBatch) {
                send();
                // Every 256 batches the tracked checks are collected, so the
                // pending list never fills on a large ragged image.
                if (++full_batches == 0) on.flush_checked();
            }
        }
    }
    // An empty batch after earlier sends means the last run filled one exactly, as with 2048 runs,
    // and nothing is left to send.
    if (!batch.empty()) {
        send();
        // 255 full batches and this partial one make 256, so the checks are due here as well.
        if (full_batches == 255) on.flush_checked();
    } else if (first) {
        send();  // nothing opaque: an empty shape
    }
}

// Moves the window without touching its picture, shape or recorded placement.
void NativeX11Window::move(std::int32_t to_x, std::int32_t to_y) {
    if (window == 0 || connection == nullptr || !connection->is_connected()) {
        throw NativeXcbResourceFailed{};
    }
    const auto armed = arm_io_guard(*connection);
    const std::uint32_t position[] = {static_cast<std::uint32_t>(to_x),
                                      static_cast<std::uint32_t>(to_y)};
    check_request(*connection,
                  xcb_configure_window_checked(connection->connection(), window,
                                               XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position)
                      .sequence);
    connection->flush_checked();
    // Recorded only after the flush went through, so a failed move does not make present_image
    // skip the geometry later.
    x = to_x;
    y = to_y;
}

// Unmaps the window but keeps it and its context for another present_image. Clearing the recorded
// picture forces that call to upload again. It neither arms an I/O guard nor flushes, unlike move
// and destroy.
void NativeX11Window::hide() {
    if (window != 0 && connection != nullptr && connection->is_connected()) {
        xcb_connection_t* c = connection->connection();
        if (mapped) check_request(*connection, xcb_unmap_window_checked(c, window).sequence);
        // The pixmap's own id was freed at upload, so the background is its last reference;
        // dropping it lets the server release the picture's memory.
        if (image.pixels) {
            const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
            check_request(*connection,
                          xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &none)
                              .sequence);
        }
    }
    mapped = false;
    image = {};
    placement = {};
}

// Frees the context and the window and waits for the server's answer. With no live connection it
// only clears the record, since the ids ended with the connection.
void NativeX11Window::destroy() {
    if (connection != nullptr && connection->is_connected()) {
        NativeXcbConnection& on = *connection;
        const auto armed = arm_io_guard(on);
        xcb_connection_t* c = on.connection();
        if (gc != 0) check_request(on, xcb_free_gc_checked(c, gc).sequence);
        if (window != 0) check_request(on, xcb_destroy_window_checked(c, window).sequence);
        // The round trip brings back the errors of both requests before the ids are forgotten; no
        // answer within the timeout counts as a lost connection.
        std::vector<XcbRequestError> errors;
        if (!on.sync(NativeXcbConnection::kRoundTripTimeoutMs, errors))
            throw NativeXcbConnectionLost{};
        // Resources another client or the server freed first are already gone.
        for (const XcbRequestError& error : errors) {
            const bool gone = (error.error_code == kBadWindow && error.resource_id == window) ||
                              (error.error_code == kBadGC && error.resource_id == gc);
            if (!gone) throw NativeXcbResourceFailed{};
        }
    }
    // Reached only when nothing threw; after an exception the record still holds its ids.
    window = 0;
    gc = 0;
    mapped = false;
    image = {};
    placement = {};
}

}  // namespace Tesselink::X11
