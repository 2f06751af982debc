#pragma once

#include <cstdint>

#include "common/shared_flag.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The toolbox: a small card with a soft shadow and four entries (skin settings, the
// symbol panel, handwriting, general settings), drawn once at open as commands of the
// custom layout. Activating an entry asks the host to open a panel or a settings page.
// Main thread only.
class NativeToolboxPanel {
public:
    static constexpr std::uint32_t kDefaultColor = 0xFF6AA3F3;

    // Stays closed for generation 0, a null or false alive flag, or a scale that is not
    // finite within 0.5 to 4. Lengths snap to the device grid of scales above 1; below
    // that the toolbox lays out as at 1 and the frame keeps the scale given.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale);
    // Back to the default frame; the icon colour stays.
    void reset();
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event) const;
    [[nodiscard]] const NativePanelFrame& frame() const { return frame_; }

    // ARGB of the entry icons, used by the next open.
    void set_color(std::uint32_t argb) { color_ = argb; }
    [[nodiscard]] std::uint32_t color() const { return color_; }

private:
    [[nodiscard]] bool is_open() const;
    void draw(double layout_scale);

    NativePanelFrame frame_;
    std::uint32_t color_ = kDefaultColor;
};

}  // namespace Tesselink::Linux
