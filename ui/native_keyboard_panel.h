#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/shared_flag.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

enum class SoftKeyKind : std::uint32_t {
    kNamed = 0,
    kLetter = 1,
    kSymbol = 2,
    kCapsLock = 3,
    kShift = 4,
    kLayoutSwitch = 5,
    kClose = 6,
};

// One key of a soft keyboard layout.
struct SoftKey {
    std::u32string label;
    std::uint32_t code = 0;  // virtual-key code; 0 for the layout switch
    SoftKeyKind kind = SoftKeyKind::kNamed;
    std::int32_t span = 2;  // width weight within its row
    std::u32string alternate;

    friend bool operator==(const SoftKey&, const SoftKey&) = default;
};

// The plain character of a symbol key's code in the low byte and the shifted one in
// the high byte; 0 for codes without characters.
[[nodiscard]] std::uint16_t symbol_characters(std::uint32_t code);

// A symbol key from its two characters separated by a blank ("1 !").
[[nodiscard]] SoftKey symbol_key(std::u32string_view text, std::uint32_t code);

// The five rows of the full keyboard, top to bottom.
[[nodiscard]] std::vector<std::vector<SoftKey>> full_keyboard_rows();

// The on-screen keyboard: a full keyboard or a nine-key keypad laid out as panel items;
// an activated key becomes a key for the runtime, a change of its own state, or the
// request to close. Main thread only.
class NativeKeyboardPanel {
public:
    // Stays closed for generation 0, a null or false alive flag, or a scale that is not
    // finite within 0.5 to 4.
    void open(std::uint64_t generation, SharedFlag alive, bool dark, std::int32_t x, std::int32_t y,
              double scale, NativeKeyboardLayout layout);
    void reset();
    void rebuild();
    [[nodiscard]] NativePanelAction handle_event(const NativePanelEvent& event);
    [[nodiscard]] const NativePanelFrame& frame() const { return frame_; }

private:
    [[nodiscard]] bool is_open() const;
    [[nodiscard]] NativePanelAction key_action(const SoftKey& key) const;

    NativePanelFrame frame_;
    std::vector<SoftKey> keys_;
    bool keypad_ = false;
    bool shift_ = false;
    bool caps_lock_ = false;
};

}  // namespace Tesselink::Linux
