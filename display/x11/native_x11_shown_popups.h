#pragma once

// What the port may still ask of the menu and the panel last handed to the X
// thread: it navigates only that menu, and copies and pastes only for that panel
// while the panel's open flag stands. Not locked itself: the backend keeps it under
// the mutex that guards its pending requests, so that a request and this record
// change together.

#include <cstddef>
#include <cstdint>

#include "common/shared_flag.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::X11 {

class NativeX11ShownPopups {
public:
    void show_menu(std::uint64_t ticket, std::size_t entries);
    // The menu shown is `ticket`, with entries to move between.
    [[nodiscard]] bool navigable(std::uint64_t ticket) const;
    // Forgets the menu if it is `ticket`.
    void forget_menu(std::uint64_t ticket);

    void show_panel(const Linux::NativePanelFrame& frame);
    // The open flag of the panel shown when it is `generation` and still open;
    // empty otherwise.
    [[nodiscard]] Linux::SharedFlag open_panel(std::uint64_t generation) const;
    // The longest text a copy for the panel shown may carry.
    [[nodiscard]] std::size_t copy_limit() const;
    // Forgets the panel if it is `generation` and, when `alive` is given, was shown
    // with that open flag.
    void forget_panel(std::uint64_t generation, const Linux::SharedFlag* alive = nullptr);

    // Forgets both (the connection is gone).
    void forget_all();

private:
    std::uint64_t menu_ticket_ = 0;
    std::size_t menu_entries_ = 0;
    Linux::SharedFlag panel_open_;
    std::uint64_t panel_ticket_ = 0;
    Linux::NativePanelKind panel_kind_ = 0;
};

}  // namespace Tesselink::X11
