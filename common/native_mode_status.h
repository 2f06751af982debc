#pragma once

namespace Tesselink::Linux {

// The mode summary the toolbar shows.
struct NativeModeStatus {
    bool available = false;
    bool english = false;
    bool half_width = false;
    bool english_punctuation = false;
    bool traditional = false;
    bool double_pinyin = false;
    bool wubi = false;
    bool caps_lock = false;          // the toolbar shows the capital-letter icon
    bool show_chinese_icon = false;  // in English mode, the Chinese icon stays

    friend bool operator==(const NativeModeStatus&, const NativeModeStatus&) = default;
};

}  // namespace Tesselink::Linux
