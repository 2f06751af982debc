#pragma once

// The pointer interaction on the toolbar (a press that may become a click or a
// drag) and the test of whether it still belongs to what is on screen. X thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/native_input_frame.h"
#include "display/x11/native_surface_records.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::X11 {

struct NativePointerInteraction {
    std::uint64_t number = 0;
    Linux::StampedHostIntent hit;  // the toolbar, role 1, where the press landed
    std::int32_t press_x = 0;      // root position of the press
    std::int32_t press_y = 0;
    std::int32_t toolbar_x = 0;  // the toolbar window's position at the press
    std::int32_t toolbar_y = 0;
    std::int32_t pointer_x = 0;  // current root position
    std::int32_t pointer_y = 0;
    std::int32_t drag_threshold = 0;
    std::uint32_t press_time = 0;
    bool dragging = false;
    bool drag_finished = false;
    bool pointer_grabbed = false;
    std::optional<Linux::NativeSelectionMotion> motion;  // joined while dragging
};

// The frame anchor a frame gets when it is presented with a publication: the frame's
// identity and revision, with the publication id as the presentation's serial.
[[nodiscard]] Linux::FrameAnchor compose_presented_anchor(std::uint64_t publication_id,
                                                          const Linux::NativeInputFrame& frame);

// What the validity test reads; borrowed for the call.
struct PointerInteractionScene {
    const NativePointerInteraction* interaction = nullptr;  // null: none active
    const NativeSurfacePair* presented = nullptr;           // null: no presented pair
    const Linux::NativeInputFrame* presented_frame = nullptr;
    std::shared_ptr<const Linux::HostSkinPublication> current;  // the store's publication
};

// True only while the interaction still targets the toolbar that is on screen: the
// presented pair shows it, the controller still publishes that pair, the hit names the
// toolbar's surface and placement as presented now, the surface is alive, and a joined
// selection motion is still allowed and not cancelled.
[[nodiscard]] bool pointer_interaction_valid(const PointerInteractionScene& scene);

}  // namespace Tesselink::X11
