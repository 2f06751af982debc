#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/hex128.h"
#include "common/native_revision.h"

namespace Tesselink::Input {

// The input frame an intent was made from: five identity words (the session counter,
// then the input context and the host generation, each high word first) and the
// frame's revision. A default stamp names no frame.
struct HostIntentStamp {
    std::array<std::uint64_t, 5> words{};
    Linux::NativeRevision revision;

    friend bool operator==(const HostIntentStamp&, const HostIntentStamp&) = default;
};

// What the user asked for on a candidate, a toolbar item, a menu or a panel.
struct HostIntent {
    std::uint32_t kind = 0;  // one of HostIntentKind
    std::int32_t value = 0;
    std::u16string text;
    HostIntentStamp stamp;
    // Names the intent so it is carried out at most once per frame; zero is refused.
    Linux::Id128 id;

    friend bool operator==(const HostIntent&, const HostIntent&) = default;
};

// The kinds of HostIntent and what their value means.
namespace HostIntentKind {
inline constexpr std::uint32_t kSelect = 0;      // candidate index
inline constexpr std::uint32_t kTurnPage = 1;    // page delta
inline constexpr std::uint32_t kDelete = 2;      // candidate index
inline constexpr std::uint32_t kClearInput = 4;  // unused
inline constexpr std::uint32_t kPin = 5;         // candidate index
inline constexpr std::uint32_t kUnpin = 6;       // candidate index
inline constexpr std::uint32_t kSearch = 7;      // candidate index
inline constexpr std::uint32_t kModeToggle = 8;  // the toggle's number
inline constexpr std::uint32_t kHostAction = 9;  // handed to the caller's host action
inline constexpr std::uint32_t kStrokeKey = 10;  // the stroke key's character
inline constexpr std::uint32_t kNameMode = 11;   // 0 or 1, the marker shown
inline constexpr std::uint32_t kLast = kNameMode;
}  // namespace HostIntentKind

// The values of a kModeToggle intent.
namespace ModeToggle {
inline constexpr std::int32_t kEnglish = 0;
inline constexpr std::int32_t kFullWidth = 1;
inline constexpr std::int32_t kEnglishPunctuation = 2;
inline constexpr std::int32_t kInputMethodCycle = 7;  // full and double pinyin in turn
inline constexpr std::int32_t kTraditional = 8;       // simplified or traditional output
}  // namespace ModeToggle

}  // namespace Tesselink::Input
