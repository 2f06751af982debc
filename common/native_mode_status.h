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

    friend bool operator==(const NativeModeStatus&, const NativeModeStatus&) = default;
};

}  // namespace Tesselink::Linux
