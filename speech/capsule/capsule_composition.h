#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/capsule/capsule_pointer_gesture.h"
#include "speech/capsule/capsule_skin.h"
#include "speech/offline_snapshot.h"

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

// The capsule's picture: the body in the skin's look on top, the panel with its
// status line or error below, and the regions the pointer tracker needs. Pure
// drawing into a fresh buffer; any thread, though the capsule calls it on its
// display thread.
namespace Tesselink::Linux::Asr {

struct CapsuleFramePicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t top = 0;                               // the body's top inset
    std::shared_ptr<std::vector<std::uint8_t>> pixels;  // premultiplied ARGB32, stride width × 4
    CapsulePointerGesture::Regions regions{};
    bool outside_cancel = false;
    bool outside_press = true;
    CapsuleRect glass_body{};  // empty unless the glass painter drew the body
};

// Paints the glass body into the context for a window `width` wide with the body
// at `top`; returns the body's rectangle.
using CapsuleGlassPainter =
    std::function<CapsuleRect(cairo_t*, std::int32_t width, std::int32_t top)>;

[[nodiscard]] CapsuleFramePicture compose_capsule_frame(const OfflineSnapshot& snapshot,
                                                        const CapsuleSkin& skin,
                                                        const CapsuleGlassPainter& glass);

// For a visual without alpha: every pixel that is not fully transparent becomes
// opaque with its straight colour.
void unpremultiply_to_opaque(std::vector<std::uint8_t>& pixels);

// Draws the skin image `name` (nothing when it has none) at the body's corner,
// or for a decoration so that its point (left, top) falls there.
void draw_capsule_image(cairo_t* cr, const CapsuleSkin& skin, const std::string& name,
                        double body_x, std::int32_t left, std::int32_t top);

// An owned layout (g_object_unref) wrapping words or characters within `width`.
[[nodiscard]] PangoLayout* make_text_layout(PangoContext* context, const std::string& text,
                                            const char* font, std::int32_t width, bool centred);
void show_text_layout(cairo_t* cr, PangoLayout* layout, std::int32_t x, std::int32_t y,
                      std::uint32_t rgb);

}  // namespace Tesselink::Linux::Asr
