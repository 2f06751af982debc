#pragma once

// The online recognition round: one worker thread that encrypts the round's request,
// opens the speech websocket, paces the buffered PCM out as audio frames, reads the
// service's results and reports to its owner through NativeRecognitionEvents.
// The round's operations may be called from any one owner thread; the events are
// called on the round's worker, never under its lock. Owner callbacks must not
// throw, and must neither join nor destroy the round.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "speech/native_prepared_speech_session.h"
#include "speech/online/speech_web_socket.h"
#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr {

// Where a round takes its socket from instead of make_native_web_socket; empty in
// production. Called on the round's worker; an empty pointer means no socket.
using SpeechWebSocketFactory = std::function<std::unique_ptr<Tesselink::Asr::SpeechWebSocket>()>;

// Milliseconds from finish until the end-of-audio frame must have been written.
inline constexpr std::uint64_t kOnlineFinishTimeoutMs = 25000;
// The service's public key, under the directory a round is made for.
inline constexpr const char* kOnlinePublicKeyFile = "data/rsa_public_key.pem";

// What a round is made from: the prepared session, and the directory that holds
// "data/rsa_public_key.pem" (the speech program's own directory).
struct OnlineRoundSource {
    NativePreparedSpeechSession prepared;
    std::filesystem::path directory;
};

// Every input of one round. `session_end_hook` is called on the worker when the first
// accepted result carries the session's end.
struct OnlineSessionInputs {
    NativePreparedSpeechSession prepared;
    std::filesystem::path key_path;
    NativeRecognitionEvents events;
    SpeechWebSocketFactory socket_factory;
    std::function<void()> session_end_hook;
    std::uint64_t finish_timeout_ms = kOnlineFinishTimeoutMs;
};

// A round that has not started: audio may be buffered before start. Never empty.
[[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_online_session(
    OnlineSessionInputs inputs);

// The role's round: a copy of the source's prepared session, its directory's key
// file, the owner's events, the native socket, finish timeout 25000 ms.
[[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_online_round(
    const OnlineRoundSource& source, NativeRecognitionEvents events);

// The same without any events, with the key file beside the running executable.
[[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_online_round(
    const NativePreparedSpeechSession& prepared);

// For in-process tests: called on the caller's thread by both make_online_round
// overloads with the inputs they made, which it may change, before the round is
// made from them. Empty (the default) outside tests.
using OnlineRoundInputsHook = std::function<void(OnlineSessionInputs&)>;
void set_online_round_inputs_hook_for_testing(OnlineRoundInputsHook hook);

}  // namespace Tesselink::Linux::Asr
