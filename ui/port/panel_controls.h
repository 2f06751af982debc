#pragma once

#include <cstdint>

#include "ui/port/native_panel_frame.h"

typedef struct _cairo cairo_t;

namespace Tesselink::UI {

// The twelve control kinds of the custom panel layout.
namespace ControlKind {
inline constexpr std::int32_t kButton = 0;
inline constexpr std::int32_t kFlat = 1;
inline constexpr std::int32_t kLabel = 2;
inline constexpr std::int32_t kTab = 3;
inline constexpr std::int32_t kListRow = 4;
inline constexpr std::int32_t kCell = 5;
inline constexpr std::int32_t kCheck = 6;
inline constexpr std::int32_t kRadio = 7;
inline constexpr std::int32_t kSwatch = 8;
inline constexpr std::int32_t kIconButton = 9;
inline constexpr std::int32_t kPlain = 10;
inline constexpr std::int32_t kAccent = 11;
}  // namespace ControlKind

// The items of one layer (`top_layer` equal to `top`) in order, each validated
// first: false, and the panel render fails, at the first item with a bad position,
// size, radius, opacity or rectangle. Their texts are checked already (see
// panel_texts_valid). Hovered and pressed ids of 0 mean none.
[[nodiscard]] bool draw_panel_items(cairo_t* cr, const Linux::NativePanelFrame& frame,
                                    std::int64_t hovered, std::int64_t pressed, bool top);

// One control in its state; the item is already validated.
void draw_panel_control(cairo_t* cr, const Linux::PanelItem& item, bool hovered, bool pressed,
                        double scale);

// One free drawing command, already validated.
void draw_panel_command(cairo_t* cr, const Linux::PanelDrawCommand& command);

}  // namespace Tesselink::UI
