#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Tesselink::Linux {

// The floating panels, as NativePanelFrame::kind and the panel commands name them.
using NativePanelKind = std::uint32_t;
namespace PanelKind {
inline constexpr NativePanelKind kSymbols = 0;  // symbols and emoji
inline constexpr NativePanelKind kSoftKeyboard = 1;
inline constexpr NativePanelKind kClipboard = 2;  // clipboard and common phrases
inline constexpr NativePanelKind kHandwriting = 3;
inline constexpr NativePanelKind kToolbox = 4;
inline constexpr NativePanelKind kToolbarEditor = 5;
}  // namespace PanelKind

// The layout a soft keyboard opens with; every other panel opens with kFull.
using NativeKeyboardLayout = std::uint32_t;
namespace KeyboardLayout {
inline constexpr NativeKeyboardLayout kFull = 0;
inline constexpr NativeKeyboardLayout kNineKey = 1;
}  // namespace KeyboardLayout

// What the user does with the skin motion, as motion events carry it.
using NativeMotionAction = std::uint32_t;
namespace MotionAction {
inline constexpr NativeMotionAction kToolHover = 0;
inline constexpr NativeMotionAction kToolPress = 1;
inline constexpr NativeMotionAction kToggle = 2;
inline constexpr NativeMotionAction kNextVariant = 3;
}  // namespace MotionAction

// A point on the screen, root device pixels.
struct NativePanelScreenPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const NativePanelScreenPoint&, const NativePanelScreenPoint&) = default;
};

// What a panel model asks the host to do.
struct NativePanelAction {
    enum Type : std::uint32_t {
        kNothing = 0,
        kCommitText = 1,
        kSendKey = 2,
        kOpenPanel = 3,
        kOpenSettingsPage = 4,
        kCopyText = 5,
        kClose = 6,
        kHide = 7,
    };

    std::uint32_t type = kNothing;
    std::string text;  // UTF-8, to commit or copy
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;
    NativePanelKind panel = 0;
    std::uint32_t page = 0;  // a settings page index of the helper launcher
    bool down = true;        // the key is pressed
    bool copy_flag = false;  // handed unchanged to copy_text

    friend bool operator==(const NativePanelAction&, const NativePanelAction&) = default;
};

// What a display backend reports about a shown panel.
struct NativePanelEvent {
    enum Kind : std::uint32_t {
        kItemActivated = 0,
        kTextChanged = 1,
        kPointerPress = 2,
        kPointerMotion = 3,
        kPointerRelease = 4,
        kPointerLeave = 5,
        kScroll = 6,
        kKey = 7,
        kCloseRequest = 8,
        kCopyFinished = 9,
        kPasteFinished = 10,
        kSecondaryPress = 11,
    };

    std::uint32_t kind = kCloseRequest;
    std::uint64_t panel_generation = 0;
    std::uint64_t panel_revision = 0;  // the model revision the backend was showing
    // The item under the pointer; for copy and paste finished, 1 on success, 0 on failure.
    std::uint64_t value = 0;
    std::string text;  // UTF-8: the field's new text, or the pasted text
    double x = 0;      // pointer position within the panel
    double y = 0;
    std::int32_t delta = 0;  // scroll amount, -120..120
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t reserved = 1;  // carried, read by no host operation
    std::uint64_t time = 0;      // steady ms of a pointer event
    bool down = true;
    std::uint32_t button = 1;
    // Where a panel opened in answer to this event should appear.
    std::optional<NativePanelScreenPoint> screen_point;

    friend bool operator==(const NativePanelEvent&, const NativePanelEvent&) = default;
};

}  // namespace Tesselink::Linux
