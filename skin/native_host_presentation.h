#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/frame_anchor.h"
#include "common/native_input_frame.h"
#include "skin/native_skin_configuration.h"
#include "skin/native_skin_source_records.h"

namespace Tesselink::Linux {

struct NativeSkinMotionFrame;
struct PreparedNativeSkin;
struct PreparedNativeSkinGeneration;

// The display description of one surface; `key` names it, `scale` is read.
using SurfaceDisplay = NativeSkinDisplayIdentity;

// The backend's toolbar window: its size in device pixels and two extra
// offsets the backend adds to the placement.
struct ToolbarSurface {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

// The work area of the monitor that holds the caret.
struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The read-only bundle both display backends draw one staged skin generation
// with. Never changed once made: a new animation frame makes a successor
// (rebind). Made on the main loop, read by the backend threads.
struct NativeHostPresentation {
    std::shared_ptr<const PreparedNativeSkin> skin;  // never empty
    NativeSkinConfiguration configuration;
    std::shared_ptr<const NativeSkinMotionFrame> motion_frame;  // empty until the first rebind
    std::uint64_t serial = 0;                                   // never 0
    // The candidate surface (first) and the toolbar surface (second).
    std::optional<std::pair<SurfaceDisplay, SurfaceDisplay>> surfaces;

    // `from` with `frame` as its motion frame; every other field copied.
    [[nodiscard]] static std::shared_ptr<const NativeHostPresentation> rebind(
        const NativeHostPresentation& from, std::shared_ptr<const NativeSkinMotionFrame>&& frame);

    // Whether a toolbar the frame asks for (`wanted`) is shown: only when the
    // configuration enables the status bar.
    [[nodiscard]] bool status_type_applies(bool wanted) const {
        return wanted && configuration.status_type;
    }

    // The toolbar window's top-left corner beside the caret, kept inside
    // `area`: x in the low 32 bits, y in the high 32 bits, both signed.
    [[nodiscard]] std::uint64_t place_toolbar(const ToolbarSurface& surface, int caret_x,
                                              int caret_bottom, int caret_top, double scale,
                                              WorkArea area) const;
};

// A frame's own scale as drawn: clamped to 0.5 … 4, NaN as the smallest.
[[nodiscard]] double drawing_scale(double scale);

// The presentation of `generation` at stage `serial`; empty when the
// generation holds no skin or the serial is 0. Main loop.
[[nodiscard]] std::shared_ptr<const NativeHostPresentation> make_native_host_presentation(
    const PreparedNativeSkinGeneration& generation, std::uint64_t serial);

// The signed corner packed by place_toolbar.
[[nodiscard]] inline std::pair<std::int32_t, std::int32_t> unpack_toolbar_position(
    std::uint64_t packed) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32))};
}

// The anchor a composed frame is kept with: the frame's input target and the
// presentation's serial, copied.
[[nodiscard]] FrameAnchor compose_frame_anchor(const NativeHostPresentation& presentation,
                                               const NativeInputFrame& frame);

// The same anchor as the seven words the candidate drawing carries.
[[nodiscard]] std::array<std::uint64_t, 7> frame_anchor_words(const FrameAnchor& anchor);

}  // namespace Tesselink::Linux
