#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skin/skin_text_decoders.h"

// The status bar (toolbar window) record of a skin: the window, its background
// and the child widgets in absolute window coordinates, in reading order.
namespace Tesselink::Skin {

// Texts given to the user when a status-bar record cannot be used.
inline constexpr char kStatusBarTooShort[] = "数据过短";
inline constexpr char kStatusBarBadCount[] = "子控件数异常";
inline constexpr char kStatusBarIndexOutOfBounds[] = "索引表越界";
inline constexpr char kStatusBarNoWidgets[] =
    "未找到可展示的状态栏子控件（MUTIL / IMAGE_BUTTON / IMAGE）";

inline constexpr std::uint32_t kStatusBarWidgetLimit = 200;
inline constexpr std::int32_t kStatusBarWidgetMulti = 11;
inline constexpr std::int32_t kStatusBarWidgetImageButton = 13;
inline constexpr std::int32_t kStatusBarWidgetImage = 14;
inline constexpr std::int32_t kStatusBarEditButtonCode = 54;

struct StatusBarWidget {
    std::int32_t code = 0;
    std::int32_t x = 0;  // after anchoring
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t anchor = 0;
    std::array<std::uint32_t, 3> images{};  // resource numbers, 0 = none
    std::u16string text;
    bool multi = false;       // kind 11
    bool image_only = false;  // kind 14

    friend bool operator==(const StatusBarWidget&, const StatusBarWidget&) = default;
};

// The window part of the record; what a prepared skin keeps of it.
struct StatusBarGeometry {
    std::int32_t background_resource = 0;
    std::int32_t width = 0;  // widened in mode 1
    std::int32_t height = 0;
    std::int32_t design_width = 0;  // as stored
    std::int32_t design_height = 0;
    std::uint32_t mode = 0;  // 1: the stored width is one item cell
    std::uint16_t margin_top = 0;
    std::uint16_t margin_bottom = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_right = 0;

    friend bool operator==(const StatusBarGeometry&, const StatusBarGeometry&) = default;
};

struct StatusBarLayout : StatusBarGeometry {
    std::vector<StatusBarWidget> widgets;  // by y, then x; equal positions in file order

    friend bool operator==(const StatusBarLayout&, const StatusBarLayout&) = default;
};

// Reads the record of `size` bytes into *layout. False when layout is null
// (nothing else done) or the record is unusable: *layout is then zeroed and, when
// `error` is given, its text replaced by one of the four messages above. Only the
// decoders' `wide_field` is used; unset, captions are empty. Pure; never throws.
[[nodiscard]] bool parse_status_bar_widgets(std::size_t size, const char* bytes,
                                            StatusBarLayout* layout, std::string* error,
                                            const Linux::SkinTextDecoders& decoders);

// The toolbar item name of a widget code ("inputMode" for 38 … "editStatusBar"
// for 54), empty for every other code.
[[nodiscard]] std::string default_toolbar_item_name(int code);

// Numbers 62 to 80: where the built-in default skin keeps its item icons.
[[nodiscard]] bool is_status_icon_resource(int number);

}  // namespace Tesselink::Skin
