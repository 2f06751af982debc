#pragma once

// The whole of the speech program's main: the two one-shot questions, the single
// instance lock beside the activation endpoint, and the role until it stops.

#include "speech/speech_seams.h"

namespace Tesselink::Linux::Asr {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotReady = 1;  // a failed runtime check, or no ready instance
inline constexpr int kExitEndpoint = 4;  // no endpoint, an unresponsive holder, a socket failure
inline constexpr int kExitSetup = 5;     // start-up threw, or a required directory is unknown
inline constexpr int kExitUsage = 64;

// The exit code of TesselinkASR for these arguments.
[[nodiscard]] int run_speech_program(int argc, char** argv);
// The same with the role's components made by `components`.
[[nodiscard]] int run_speech_program(int argc, char** argv, SpeechComponents components);

}  // namespace Tesselink::Linux::Asr
