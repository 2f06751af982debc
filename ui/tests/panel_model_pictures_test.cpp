// Pictures of the soft keyboards and the toolbox through the panel renderer, at
// scales 1 and 2, written to the test output folder for people to look at, with
// probes of the colours that matter.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/native_keyboard_panel.h"
#include "ui/native_toolbox_panel.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::Linux {
namespace {

using UI::SurfaceImage;
using UI::Testing::close_to;
using UI::Testing::opaque;
using UI::Testing::pixel;
using UI::Testing::Rgba;

// The fixed layout's key fills over its light panel: the selected tint (23 %, 52 %,
// 95 % at alpha 0.22 over grey 0.99) and the resting grey 0.96.
constexpr Rgba kLitKey = opaque(210, 226, 250);
constexpr Rgba kRestingKey = opaque(245, 245, 245);
constexpr Rgba kCard = opaque(0xF9, 0xF9, 0xFB);
constexpr Rgba kHovered = opaque(239, 245, 255);
constexpr Rgba kBackdrop = opaque(0x30, 0x34, 0x3B);

Rgba rgba_of(std::uint32_t argb) {
    return opaque(static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
                  static_cast<int>(argb & 0xFF));
}

std::int32_t device(double logical, double scale) {
    return static_cast<std::int32_t>(std::floor(logical * scale));
}

std::string scale_suffix(double scale) {
    return "_x" + std::to_string(static_cast<int>(scale));
}

// Pixels of a logical rectangle close to a colour.
int count_like(const SurfaceImage& image, const PanelRect& r, double scale, const Rgba& colour,
               int tolerance) {
    int n = 0;
    for (std::int32_t y = device(r.y, scale); y < device(r.y + r.height, scale); ++y) {
        for (std::int32_t x = device(r.x, scale); x < device(r.x + r.width, scale); ++x) {
            if (close_to(pixel(image, x, y), colour, tolerance)) ++n;
        }
    }
    return n;
}

class PanelModelPictures : public ::testing::Test {
protected:
    void SetUp() override { UI::Testing::pin_fonts(); }

    static SurfaceImage render(const NativePanelFrame& frame, const std::string& name,
                               std::int64_t hovered = 0) {
        auto image = UI::render_panel_surface(frame, hovered, 0);
        EXPECT_TRUE(image.has_value()) << name;
        if (!image) return {};
        UI::Testing::write_png(*image, name);
        EXPECT_EQ(image->width, static_cast<std::int32_t>(std::ceil(frame.width * frame.scale)));
        EXPECT_EQ(image->height, static_cast<std::int32_t>(std::ceil(frame.height * frame.scale)));
        return *image;
    }
};

const PanelItem& item_showing(const NativePanelFrame& frame, const std::string& text) {
    for (const PanelItem& item : frame.items) {
        if (item.text == text) return item;
    }
    ADD_FAILURE() << "no key shows " << text;
    static const PanelItem none;
    return none;
}

void press(NativeKeyboardPanel& keyboard, const std::string& text) {
    NativePanelEvent event;
    event.kind = NativePanelEvent::kItemActivated;
    event.panel_generation = keyboard.frame().panel_generation;
    event.panel_revision = keyboard.frame().panel_revision;
    event.value = static_cast<std::uint64_t>(item_showing(keyboard.frame(), text).id);
    (void)keyboard.handle_event(event);
}

// A point on a key's fill, clear of its centred label and its rounded corners.
Rgba key_fill(const SurfaceImage& image, const PanelItem& key, double scale) {
    return pixel(image, device(key.rect.x + 6, scale),
                 device(key.rect.y + key.rect.height / 2, scale));
}

TEST_F(PanelModelPictures, SoftKeyboardsWithShiftAndCapsLockLit) {
    struct State {
        const char* name;
        NativeKeyboardLayout layout;
        const char* toggle;  // the key pressed after opening, if any
        const char* lit;     // the key that then shows the selected fill
        const char* letter;  // a letter key as it is then shown
    };
    const State states[] = {
        {"full", KeyboardLayout::kFull, nullptr, nullptr, "q"},
        {"full_shift", KeyboardLayout::kFull, "Shift", "Shift", "Q"},
        {"full_caps", KeyboardLayout::kFull, "Caps", "Caps", "Q"},
        {"keypad", KeyboardLayout::kNineKey, nullptr, nullptr, "2 abc"},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const State& state : states) {
            const std::string name =
                std::string("soft_keyboard_") + state.name + scale_suffix(scale);
            SCOPED_TRACE(name);
            NativeKeyboardPanel keyboard;
            keyboard.open(1, make_shared_flag(true), false, 0, 0, scale, state.layout);
            if (state.toggle) press(keyboard, state.toggle);
            const NativePanelFrame& frame = keyboard.frame();
            const SurfaceImage image = render(frame, name);
            ASSERT_TRUE(image.pixels);

            const PanelItem& letter = item_showing(frame, state.letter);
            EXPECT_TRUE(close_to(key_fill(image, letter, scale), kRestingKey, 3))
                << key_fill(image, letter, scale);
            // The label is drawn: dark ink inside the key.
            EXPECT_GT(UI::Testing::count_unlike(
                          image, device(letter.rect.x, scale), device(letter.rect.y, scale),
                          device(letter.rect.x + letter.rect.width, scale),
                          device(letter.rect.y + letter.rect.height, scale), kRestingKey, 40),
                      3);
            for (const char* modifier : {"Shift", "Caps"}) {
                if (state.layout == KeyboardLayout::kNineKey) break;
                const PanelItem& key = item_showing(frame, modifier);
                const bool lit = state.lit && std::string(state.lit) == modifier;
                EXPECT_EQ(key.selected, lit) << modifier;
                EXPECT_TRUE(close_to(key_fill(image, key, scale), lit ? kLitKey : kRestingKey, 3))
                    << modifier << " " << key_fill(image, key, scale);
            }
            // Outside the rounded panel the surface stays clear.
            EXPECT_EQ(pixel(image, 0, 0).a, 0);
        }
    }
}

TEST_F(PanelModelPictures, ToolboxCardIconsAndShadow) {
    struct Look {
        const char* name;
        std::uint32_t colour;
        bool backdrop;
    };
    const Look looks[] = {
        {"default", NativeToolboxPanel::kDefaultColor, false},
        {"light", 0xFFFFFFFF, true},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const Look& look : looks) {
            const std::string name = std::string("toolbox_") + look.name + scale_suffix(scale);
            SCOPED_TRACE(name);
            NativeToolboxPanel toolbox;
            toolbox.set_color(look.colour);
            toolbox.open(1, make_shared_flag(true), false, 0, 0, scale);
            const NativePanelFrame& frame = toolbox.frame();
            const SurfaceImage image = render(frame, name);
            ASSERT_TRUE(image.pixels);

            const PanelRect card = frame.card->rect;
            // The card between the entries' left edge and its own.
            EXPECT_TRUE(close_to(
                pixel(image, device(card.x + 1.5, scale), device(card.y + card.height / 2, scale)),
                kCard));
            // Below the card the shadow shows, faint and dark; the corner stays clear.
            const Rgba shadow = pixel(image, device(card.x + card.width / 2, scale),
                                      device(card.y + card.height + 2, scale));
            EXPECT_GT(shadow.a, 0) << shadow;
            EXPECT_LT(shadow.a, 60) << shadow;
            EXPECT_LT(shadow.r + shadow.g + shadow.b, 60) << shadow;
            EXPECT_EQ(pixel(image, 0, 0).a, 0);

            for (const PanelDrawCommand& icon : frame.commands) {
                if (icon.kind != 2) continue;
                SCOPED_TRACE(icon.icon);
                const int area = device(icon.rect.width, scale) * device(icon.rect.height, scale);
                // Thin strokes leave few fully covered pixels at scale 1; any at all
                // shows the tint, and the box is inked well beyond them.
                const int tinted = count_like(image, icon.rect, scale, rgba_of(look.colour), 6);
                EXPECT_GT(tinted, 0);
                const int inked = area - count_like(image, icon.rect, scale, kCard, 6);
                EXPECT_GT(inked, area / 8);
                const int dark = count_like(image, icon.rect, scale, kBackdrop, 6);
                if (look.backdrop) {
                    EXPECT_GT(dark, area / 5);
                } else {
                    EXPECT_EQ(dark, 0);
                }
            }
        }
    }
}

TEST_F(PanelModelPictures, ToolboxHoveredEntry) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        NativeToolboxPanel toolbox;
        toolbox.open(1, make_shared_flag(true), false, 0, 0, scale);
        const NativePanelFrame& frame = toolbox.frame();
        const SurfaceImage image = render(frame, "toolbox_hover_3" + scale_suffix(scale), 3);
        ASSERT_TRUE(image.pixels);
        for (const PanelItem& item : frame.items) {
            SCOPED_TRACE(item.id);
            // Left of the icon, inside the entry.
            const Rgba fill = pixel(image, device(item.rect.x + 2.5, scale),
                                    device(item.rect.y + item.rect.height / 2, scale));
            EXPECT_TRUE(close_to(fill, item.id == 3 ? kHovered : kCard)) << fill;
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
