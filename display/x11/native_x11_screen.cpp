// Setup's choices for a new connection's windows.

#include "display/x11/native_x11_screen.h"

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "display/x11/native_xcb_connection.h"
#include "display/x11/native_xcb_errors.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr std::uint8_t kTrueColorClass = XCB_VISUAL_CLASS_TRUE_COLOR;
constexpr std::uint32_t kRandrInputMask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                          XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                          XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
constexpr std::uint32_t kRootEventMask =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

}  // namespace

void NativeX11Screen::set_up(NativeXcbConnection& on,
                             const std::function<bool(std::string_view)>& extension_filter) {
    xcb_connection_t* c = on.connection();
    const xcb_screen_t* screen = on.screen();
    // The root's visual and depth stand as the fallback and are replaced together, so the pair
    // always belongs together.
    visual = screen->root_visual;
    depth = screen->root_depth;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != kArgbDepth) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->_class == kTrueColorClass) {
                visual = visuals.data->visual_id;
                depth = kArgbDepth;
                break;
            }
        }
        // The break above leaves only the loop over visuals; this one ends the loop over depths,
        // so the first match is kept.
        if (depth == kArgbDepth) break;
    }

    const xcb_setup_t* setup = xcb_get_setup(c);
    bool format_found = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        // Bits per pixel are the storage size, not the depth: the fallback depth 24 passes when
        // its pixels are stored in 32 bits and fails when they are packed in 24.
        if (formats.data->depth == depth && formats.data->bits_per_pixel == 32) format_found = true;
    }
    if (!format_found || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        throw NativeXcbConnectionLost{};

    // A colormap is tied to one visual, and X refuses a window whose colormap was made for
    // another, so the root's default map would not do for an ARGB window.
    colormap = xcb_generate_id(c);
    check_request(
        on, xcb_create_colormap_checked(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual)
                .sequence);

    // Sending both queries before waiting for either lets one round trip serve both.
    xcb_prefetch_extension_data(c, &xcb_shape_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    on.flush_checked();
    // Both answers arrived with the round trip above, so these do not block.
    const auto present = [&extension_filter](const xcb_query_extension_reply_t* reply,
                                             std::string_view name) {
        const bool there = reply != nullptr && reply->present != 0;
        return there && (!extension_filter || extension_filter(name));
    };
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    // SHAPE is required and its absence ends the setup, while a missing RANDR only leaves its
    // events unselected.
    if (!present(shape, "SHAPE")) throw NativeXcbConnectionLost{};
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    // X gives extensions event codes from 64 up, so 0 cannot be a real first event and can stand
    // for absence.
    randr_first_event = present(randr, "RANDR") ? randr->first_event : 0;
    if (randr_first_event != 0)
        check_request(on,
                      xcb_randr_select_input_checked(c, screen->root, kRandrInputMask).sequence);

    // Sets this client's own event mask on the root; the masks of other clients stay as they are.
    // RANDR's events have a separate selection, made above.
    check_request(on, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK,
                                                           &kRootEventMask)
                          .sequence);
    on.flush_checked();
}

}  // namespace Tesselink::X11
