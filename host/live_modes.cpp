#include "host/live_modes.h"

#include <utility>

#include "common/keysyms.h"
#include "engine/native_host_engine.h"

namespace Tesselink::Linux {

LiveModes::LiveModes(Flags initial, Savers savers, std::uint64_t last_sequence)
    : flags_(initial), savers_(std::move(savers)), tickets_(last_sequence) {}

NativeModeStatus LiveModes::status(std::string_view scheme) const {
    NativeModeStatus status;
    status.available = true;
    status.english = flags_.english;
    status.half_width = !flags_.full_width;
    status.english_punctuation = flags_.english_punctuation;
    status.traditional = flags_.traditional;
    status.double_pinyin = scheme == "double_pinyin" || scheme == "shuangpin";
    status.wubi = scheme == "wubi86" || scheme == "wubi";
    status.caps_lock = caps_lock_;
    // The Chinese icon stands for the input mode: it shows whenever the mode is not
    // English.
    status.show_chinese_icon = !flags_.english;
    return status;
}

bool LiveModes::note_key_state(std::int32_t keysym, std::int32_t state, bool pressed) {
    const bool locked = (state & Keys::kLockMask) != 0;
    bool caps = caps_lock_;
    if (keysym == Keys::kCapsLock) {
        if (!pressed) return false;
        caps = !locked;
    } else {
        caps = locked;
    }
    if (caps == caps_lock_) return false;
    caps_lock_ = caps;
    return true;
}

void LiveModes::start_save(ModeSaveTickets::Mode mode, std::uint64_t sequence,
                           const std::function<bool(std::uint64_t, bool)>& save, bool value) {
    tickets_.start(mode, sequence, save && save(sequence, value), static_cast<bool>(save));
}

bool LiveModes::toggle_symbols(int which, Engine::IEngineModes* modes) {
    if (tickets_.exhausted()) return false;
    if (!modes || (which != 0 && which != 1)) return false;
    const bool full_width = which == 0 ? !flags_.full_width : flags_.full_width;
    const bool english_punctuation =
        which == 1 ? !flags_.english_punctuation : flags_.english_punctuation;
    if (!modes->set_symbol_mode(flags_.english, !full_width, english_punctuation)) return false;
    flags_.full_width = full_width;
    flags_.english_punctuation = english_punctuation;
    const std::uint64_t sequence = *tickets_.advance();
    if (which == 1) {
        start_save(ModeSaveTickets::Mode::english_symbols, sequence, savers_.english_punctuation,
                   english_punctuation);
    } else {
        start_save(ModeSaveTickets::Mode::full_width, sequence, savers_.full_width_symbols,
                   full_width);
    }
    return true;
}

bool LiveModes::toggle_traditional(Engine::IEngineModes* modes) {
    if (tickets_.exhausted()) return false;
    const bool traditional = !flags_.traditional;
    if (!set_engine_traditional_output(modes, !traditional)) return false;
    flags_.traditional = traditional;
    const std::uint64_t sequence = *tickets_.advance();
    start_save(ModeSaveTickets::Mode::traditional, sequence, savers_.traditional_output,
               traditional);
    return true;
}

void LiveModes::save_input_mode(std::uint64_t sequence, int kind) {
    const InputModeCycleState state = kind == 1   ? InputModeCycleState{0, 0, 1}
                                      : kind == 2 ? InputModeCycleState{0, 1, 2}
                                                  : InputModeCycleState{1, 0, 3};
    const auto& save = savers_.input_mode;
    tickets_.start(ModeSaveTickets::Mode::input_mode, sequence, save && save(sequence, state),
                   static_cast<bool>(save));
}

}  // namespace Tesselink::Linux
