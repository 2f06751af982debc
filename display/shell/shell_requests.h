#pragma once

// The requests the port records for the link thread, and the narrow seam through
// which the link thread has a candidate or toolbar picture drawn.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_anchor.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/native_pixel_image.h"
#include "display/shell/shell_surface_book.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux {

// One frame to stage or present.
struct ShellFrameRequest {
    NativeInputFrame frame;
    bool toolbar_wanted = false;       // the host asks for the toolbar
    NativeModeStatus toolbar_args;     // handed unchanged to the toolbar composition
    std::uint64_t frame_revision = 0;  // 0 for staged frames
};

// One surface exactly as an event named it.
using ShellSurfaceHandle = PlacementUpdate;

struct ShellMenuStep {
    std::uint64_t ticket = 0;
    std::uint32_t action = 0;
};

struct ShellPanelRequest {
    NativePanelFrame frame;
    FrameAnchor anchor;
};

struct ShellClipboardRequest {
    std::uint8_t operation = 0;  // 0 copy, 1 paste
    std::string text;            // UTF-8
    std::uint64_t panel_ticket = 0;
    std::uint64_t panel_revision = 0;
    bool direct = false;  // copy through the Wayland clipboard client; false for paste
};

inline constexpr std::size_t kShellPendingHandles = 4;
inline constexpr std::size_t kShellMaxMenuSteps = 16;

// Everything the port has recorded and the link thread has not taken yet.
struct ShellPending {
    std::optional<ShellFrameRequest> stage;
    std::shared_ptr<const HostSkinPublication> stage_publication;
    std::optional<ShellFrameRequest> present;
    std::optional<std::uint64_t> retire;
    std::array<std::optional<ShellSurfaceHandle>, kShellPendingHandles> handles;
    std::optional<NativeMenuFrame> menu;
    std::optional<std::uint64_t> menu_close;
    std::optional<std::uint64_t> panel_close;
    std::deque<ShellMenuStep> menu_steps;
    std::optional<ShellPanelRequest> panel;
    std::optional<ShellClipboardRequest> copy;
    std::optional<ShellClipboardRequest> paste;
    std::optional<int> settings_page;
    bool screenshot = false;
    std::optional<NativeSelectionMotion> motion;
};

// What a composition gives a candidate or toolbar surface.
struct ShellComposition {
    NativePixelImage image;
    bool visible = true;
    std::optional<std::vector<ShellToolbarItem>> toolbar_items;  // toolbar only
};

// Draws one role of a publication for a frame in place of the skin's compositions (a
// test's stand-in picture); empty when it yields nothing. Link thread.
using ShellComposer = std::function<std::optional<ShellComposition>(
    std::uint32_t role, const HostSkinPublication& publication, const ShellFrameRequest& request)>;

}  // namespace Tesselink::Linux
