/*
 * Remembers the ticket and entry count of the last menu, and the generation, open flag and kind of
 * the last panel, so that late requests for an earlier one can be refused.
 */
#include "display/x11/native_x11_shown_popups.h"

#include "ui/port/native_menu_frame.h"

namespace Tesselink::X11 {

void NativeX11ShownPopups::show_menu(std::uint64_t ticket, std::size_t entries) {
    menu_ticket_ = ticket;
    menu_entries_ = entries;
}

bool NativeX11ShownPopups::navigable(std::uint64_t ticket) const {
    // The count is tested too because a forgotten menu leaves ticket 0 with 0 entries, and a
    // request for ticket 0 would otherwise match.
    return ticket == menu_ticket_ && menu_entries_ >= 1 &&
           menu_entries_ <= Linux::NativeMenuFrame::kMaxTopLevelItems;
}

void NativeX11ShownPopups::forget_menu(std::uint64_t ticket) {
    if (menu_ticket_ != ticket) return;
    menu_ticket_ = 0;
    menu_entries_ = 0;
}

void NativeX11ShownPopups::show_panel(const Linux::NativePanelFrame& frame) {
    panel_open_ = frame.alive;
    panel_ticket_ = frame.panel_generation;
    panel_kind_ = frame.kind;
}

Linux::SharedFlag NativeX11ShownPopups::open_panel(std::uint64_t generation) const {
    if (generation != panel_ticket_ || !Linux::flag_set(panel_open_)) return {};
    return panel_open_;
}

std::size_t NativeX11ShownPopups::copy_limit() const {
    return panel_kind_ == Linux::PanelKind::kClipboard ? Linux::NativePanelFrame::kMaxLongInputText
                                                       : Linux::NativePanelFrame::kMaxInputText;
}

void NativeX11ShownPopups::forget_panel(std::uint64_t generation, const Linux::SharedFlag* alive) {
    // A late close must not forget a panel shown since under the same generation but with another
    // open flag.
    if (panel_ticket_ != generation || (alive != nullptr && panel_open_ != *alive)) return;
    panel_open_.reset();
    // The kind stays, so copy_limit still answers for the last panel; a copy also needs the open
    // flag, which is now empty.
    panel_ticket_ = 0;
}

void NativeX11ShownPopups::forget_all() {
    menu_ticket_ = 0;
    menu_entries_ = 0;
    panel_open_.reset();
    panel_ticket_ = 0;
}

}  // namespace Tesselink::X11
