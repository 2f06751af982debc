#include "ui/native_toolbox_panel.h"
#include "ui/port/surface_scale.h"

#include <cmath>
#include <utility>

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kEscapeKeysym = 0xFF1B;
constexpr std::uint32_t kCardFill = 0xFFF9F9FB;
constexpr std::uint32_t kIconBackdrop = 0xFF30343B;
constexpr std::uint32_t kLabelInk = 0xFF111111;
constexpr int kShadowLayers = 20;
constexpr double kShadowAlphaPeak = 35.7;
// Above this luminance the icon colour would vanish on the light card.
constexpr double kLightIconLuminance = 191;

// The design was drawn at 1.5 times these lengths, hence the thirds.
constexpr double kPad = 13.333333333333334;
constexpr double kCardWidth = 60;
constexpr double kCardHeight = 112;
constexpr double kCornerBase = 5.333333333333333;
constexpr double kShadowSpread = 6.666666666666667;
constexpr double kShadowDrop = 4;
constexpr double kItemInset = 2.6666666666666665;
constexpr double kItemRight = 57.333333333333336;
constexpr double kEntryPitch = 40;  // design units, divided by 1.5 once snapped
constexpr double kDesignUnit = 1.5;
constexpr double kLabelLeft = 29.333333333333332;
constexpr double kLabelRight = 56;
// The emoji icon is drawn smaller, centred on its own optical middle.
struct Corners {
    double x0, y0, x1, y1;
};
constexpr Corners kEmojiIcon{9.326976666666667, 36.063712, 22.66031, 49.39704533333333};

struct Entry {
    const char* label;
    const char* icon;
};
constexpr Entry kEntries[] = {
    {"皮肤", "toolbox_skin"},
    {"符号", "toolbox_emoji"},
    {"手写", "toolbar_handwriting"},
    {"设置", "toolbox_settings"},
};
// Settings pages of the helper launcher.
constexpr std::uint32_t kSkinPage = 1;
constexpr std::uint32_t kCommonPage = 0;

double luminance(std::uint32_t argb) {
    return 0.2126 * ((argb >> 16) & 0xFF) + 0.7152 * ((argb >> 8) & 0xFF) + 0.0722 * (argb & 0xFF);
}

PanelRect between(double x0, double y0, double x1, double y1) {
    return {x0, y0, x1 - x0, y1 - y0};
}

PanelDrawCommand command(std::int32_t kind, const PanelRect& rect, std::uint32_t colour,
                         double radius, bool overlay) {
    PanelDrawCommand made;
    made.kind = kind;
    made.rect = rect;
    made.colour = colour;
    made.radius = radius;
    made.font_size = 13;
    made.stroke_width = 1;
    made.overlay = overlay;
    return made;
}

// Lengths on the device grid of one layout scale: round(v × s) ÷ s, halves away from 0.
struct Snap {
    double s;
    double operator()(double v) const { return std::round(v * s) / s; }
};

}  // namespace

void NativeToolboxPanel::open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x,
                              std::int32_t y, double scale) {
    reset();
    if (generation == 0 || !flag_set(alive) || !UI::surface_scale_usable(scale)) {
        return;
    }
    frame_.panel_generation = generation;
    frame_.kind = PanelKind::kToolbox;
    frame_.panel_revision = 1;
    frame_.alive = std::move(alive);
    frame_.dark = dark;
    frame_.origin = {x, y};
    frame_.scale = scale;
    frame_.title = "工具箱";
    draw(scale > 1 ? scale : 1);
}

void NativeToolboxPanel::reset() {
    frame_ = NativePanelFrame{};
}

void NativeToolboxPanel::draw(double layout_scale) {
    const Snap snap{layout_scale};
    const double pad = snap(kPad);
    const double cw = snap(kCardWidth);
    const double ch = snap(kCardHeight);
    const double r = snap(kCornerBase);
    const double e = snap(kShadowSpread);
    const double o = snap(kShadowDrop);
    const double inset = snap(kItemInset);
    const double right = snap(kItemRight);

    frame_.width = std::ceil(2 * pad + cw);
    frame_.height = std::ceil(2 * pad + ch);
    frame_.custom_layout = true;
    frame_.card = NativePanelCard{{pad, pad, cw, ch}, 4.0, 0, 0.0};

    // The shadow: wide faint layers first, each narrower one a little darker.
    for (int n = kShadowLayers; n >= 1; --n) {
        const double d = n * e / kShadowLayers;
        const std::uint32_t alpha =
            n == kShadowLayers
                ? 0
                : static_cast<std::uint32_t>(std::round(2 * (1 - n / double(kShadowLayers + 1)) *
                                                        kShadowAlphaPeak / kShadowLayers));
        frame_.commands.push_back(command(PanelDrawCommand::kRoundedRect,
                                          {pad - d, pad - d + o, cw + 2 * d, ch + 2 * d},
                                          alpha << 24, d + r, false));
    }
    frame_.commands.push_back(
        command(PanelDrawCommand::kRoundedRect, {pad, pad, cw, ch}, kCardFill, r, false));

    const bool backdrop = luminance(color_) > kLightIconLuminance;
    for (int i = 0; i < 4; ++i) {
        const double g = 4 + kEntryPitch * i;
        PanelItem item;
        item.id = i + 1;
        item.rect = between(pad + inset, pad + snap(g / kDesignUnit), pad + right,
                            pad + snap((g + kEntryPitch) / kDesignUnit));
        item.enabled = true;
        item.font_size = 11;
        item.kind = 1;
        item.alignment = 1;
        item.radius = 4;
        item.opacity = 0.45;
        frame_.items.push_back(std::move(item));

        const double top = snap((g + 8) / kDesignUnit);
        const double bottom = snap((g + 32) / kDesignUnit);
        PanelRect icon = i == 1 ? between(snap(kEmojiIcon.x0), snap(kEmojiIcon.y0),
                                          snap(kEmojiIcon.x1), snap(kEmojiIcon.y1))
                                : between(snap(8), top, snap(24), bottom);
        icon.x += pad;
        icon.y += pad;
        if (backdrop) {
            frame_.commands.push_back(
                command(PanelDrawCommand::kRoundedRect, icon, kIconBackdrop, snap(2), true));
        }
        PanelDrawCommand glyph = command(2, icon, color_, 0, true);
        glyph.icon = kEntries[i].icon;
        frame_.commands.push_back(std::move(glyph));

        PanelDrawCommand label = command(
            PanelDrawCommand::kText,
            between(pad + snap(kLabelLeft), pad + top, pad + snap(kLabelRight), pad + bottom),
            kLabelInk, 0, true);
        label.text = kEntries[i].label;
        label.font_size = 11;
        frame_.commands.push_back(std::move(label));
    }
}

bool NativeToolboxPanel::is_open() const {
    return frame_.panel_generation != 0 && flag_set(frame_.alive);
}

NativePanelAction NativeToolboxPanel::handle_event(const NativePanelEvent& event) const {
    NativePanelAction result;
    if (!is_open() || event.panel_generation != frame_.panel_generation ||
        event.panel_revision != frame_.panel_revision) {
        return result;
    }
    switch (event.kind) {
        case NativePanelEvent::kCloseRequest:
            result.type = NativePanelAction::kClose;
            break;
        case NativePanelEvent::kKey:
            if (event.down && event.keysym == kEscapeKeysym)
                result.type = NativePanelAction::kClose;
            break;
        case NativePanelEvent::kItemActivated:
            switch (event.value) {
                case 1:
                    result.type = NativePanelAction::kOpenSettingsPage;
                    result.page = kSkinPage;
                    break;
                case 2:
                    result.type = NativePanelAction::kOpenPanel;
                    result.panel = PanelKind::kSymbols;
                    break;
                case 3:
                    result.type = NativePanelAction::kOpenPanel;
                    result.panel = PanelKind::kHandwriting;
                    break;
                case 4:
                    result.type = NativePanelAction::kOpenSettingsPage;
                    result.page = kCommonPage;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return result;
}

}  // namespace Tesselink::Linux
