#pragma once

// X keysyms and modifier bits as the front end sends them in key transactions, and
// the engine's own codes for the editing keys. Keysyms are below 2^31, so one
// signed type serves both the signed wire fields and unsigned X values: a
// non-negative constant compares cleanly with either.

#include <cstdint>

namespace Tesselink::Keys {

inline constexpr std::int32_t kBackSpace = 0xff08;
inline constexpr std::int32_t kTab = 0xff09;
inline constexpr std::int32_t kReturn = 0xff0d;
inline constexpr std::int32_t kScrollLock = 0xff14;
inline constexpr std::int32_t kEscape = 0xff1b;
inline constexpr std::int32_t kHome = 0xff50;
inline constexpr std::int32_t kLeft = 0xff51;
inline constexpr std::int32_t kUp = 0xff52;
inline constexpr std::int32_t kRight = 0xff53;
inline constexpr std::int32_t kDown = 0xff54;
inline constexpr std::int32_t kPrior = 0xff55;  // Page_Up
inline constexpr std::int32_t kNext = 0xff56;   // Page_Down
inline constexpr std::int32_t kEnd = 0xff57;
inline constexpr std::int32_t kModeSwitch = 0xff7e;
inline constexpr std::int32_t kNumLock = 0xff7f;
inline constexpr std::int32_t kKeypadEnter = 0xff8d;
inline constexpr std::int32_t kKeypad0 = 0xffb0;
inline constexpr std::int32_t kKeypad1 = 0xffb1;
inline constexpr std::int32_t kKeypad9 = 0xffb9;
inline constexpr std::int32_t kShiftL = 0xffe1;  // first of the modifier keysyms
inline constexpr std::int32_t kShiftR = 0xffe2;
inline constexpr std::int32_t kControlL = 0xffe3;
inline constexpr std::int32_t kControlR = 0xffe4;
inline constexpr std::int32_t kCapsLock = 0xffe5;
inline constexpr std::int32_t kShiftLock = 0xffe6;
inline constexpr std::int32_t kHyperR = 0xffee;  // last of the modifier keysyms
inline constexpr std::int32_t kDelete = 0xffff;
inline constexpr std::int32_t kIsoLock = 0xfe01;        // first of the ISO lock and level keysyms
inline constexpr std::int32_t kIsoLevel5Lock = 0xfe13;  // last of them
inline constexpr std::int32_t kIsoLeftTab = 0xfe20;

// Modifier bits of the key state.
inline constexpr std::int32_t kShiftMask = 0x1;
inline constexpr std::int32_t kLockMask = 0x2;
inline constexpr std::int32_t kControlMask = 0x4;
inline constexpr std::int32_t kMod1Mask = 0x8;
inline constexpr std::int32_t kMod2Mask = 0x10;
inline constexpr std::int32_t kMod4Mask = 0x40;

// The engine's codes for editing keys, which some front ends send in place of
// the keysym.
inline constexpr std::int32_t kEngineEscape = 0x1000000;
inline constexpr std::int32_t kEngineBackSpace = 0x1000003;
inline constexpr std::int32_t kEngineReturn = 0x1000004;
inline constexpr std::int32_t kEngineEnter = 0x1000005;
inline constexpr std::int32_t kEngineDelete = 0x1000007;
inline constexpr std::int32_t kEngineHome = 0x1000010;
inline constexpr std::int32_t kEngineEnd = 0x1000011;
inline constexpr std::int32_t kEngineLeft = 0x1000012;
inline constexpr std::int32_t kEngineUp = 0x1000013;
inline constexpr std::int32_t kEngineRight = 0x1000014;
inline constexpr std::int32_t kEngineDown = 0x1000015;

}  // namespace Tesselink::Keys
