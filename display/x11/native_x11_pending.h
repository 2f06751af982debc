#pragma once

// The requests the port records for the X thread, at most one of each kind. Filled
// under the backend's mutex on the caller's thread and taken over whole by the X
// thread under the same mutex.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/frame_anchor.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/shared_flag.h"
#include "display/x11/native_surface_records.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::X11 {

struct NativeX11Pending {
    struct Present {
        Linux::NativeInputFrame frame;
        Linux::NativeModeStatus mode_status;  // handed unchanged to the toolbar's composition
        bool activated = false;               // the host asks for the toolbar
        std::uint64_t revision = 0;           // 0 in a stage
        std::uint64_t sequence = 0;           // from the frame sequence history
    };
    struct Stage {
        std::shared_ptr<const Linux::HostSkinPublication> publication;
        Present present;
    };
    struct MenuCommand {
        enum Kind : std::int32_t { kShow = 0, kNavigate = 1, kClose = 2 };
        std::int32_t kind = kShow;
        Linux::NativeMenuFrame menu;  // default-constructed for navigate and close
        std::uint64_t ticket = 0;
        std::optional<std::int32_t> first_step;  // -1 or +1
        std::int64_t further_steps = 0;
        bool activate = false;
    };
    struct PanelCommand {
        Linux::NativePanelFrame panel;   // default-constructed for a close
        Linux::FrameAnchor anchor;       // all zero for a close
        std::uint64_t close_ticket = 0;  // 0 when the command shows its panel
    };
    struct Copy {
        std::string text;
        std::uint64_t ticket = 0;
        std::uint64_t revision = 0;
        Linux::SharedFlag open;  // the shown panel's
        bool offers_history = false;
    };
    struct Paste {
        std::uint64_t ticket = 0;
        std::uint64_t revision = 0;
        Linux::SharedFlag open;
    };
    static constexpr std::size_t kReleaseEntries = 4;

    std::optional<Stage> stage;
    std::optional<Present> present;
    std::optional<std::uint64_t> retired;  // the token of the retiring publication
    std::array<std::optional<NativeSurfaceRelease>, kReleaseEntries> releases;
    std::optional<MenuCommand> menu;
    std::optional<PanelCommand> panel;
    std::optional<Copy> copy;
    std::optional<Paste> paste;
    std::optional<Linux::NativeSelectionMotion> motion;
    std::optional<int> settings_page;
    bool screenshot = false;

    [[nodiscard]] bool empty() const;
};

}  // namespace Tesselink::X11
