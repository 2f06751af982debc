#pragma once

// One recognition round as the speech program's components hold it, the events it
// reports to its owner, and the factory that makes online rounds. Records and an
// interface only; the rounds themselves live with the recognisers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Tesselink::Linux::Asr {

// A recognition round fed with 16-bit PCM, shared by std::shared_ptr.
class NativeRecognitionSession {
public:
    virtual ~NativeRecognitionSession() = default;
    // Starts the round's worker.
    virtual void start() = 0;
    // True when the PCM bytes were taken.
    virtual bool append_audio(const char* data, std::size_t size) = 0;
    // One of the SubmitStatus values.
    virtual int submit_audio(const char* data, std::size_t size) = 0;
    // No more audio follows.
    virtual void finish() = 0;
    virtual void cancel() = 0;
    // Joins the round's worker when it is joinable.
    virtual void join() = 0;
};

// What submit_audio answers. The online round uses 0 to 3; other rounds may also
// answer `rejected`.
enum SubmitStatus : int {
    kSubmitAccepted = 0,
    kSubmitInvalidBuffer = 1,
    kSubmitBufferFull = 2,
    kSubmitRoundClosed = 3,
    kSubmitRejected = 4,  // rejected, or no round
};

// How a round reports to its owner. Every member may be empty; a caller skips an
// empty one. Passed by value and moved into the round.
struct NativeRecognitionEvents {
    // The round is ready for audio.
    std::function<void()> on_ready;
    // The current text, the length of its confirmed part in UTF-16 units, and
    // whether it is final.
    std::function<void(std::u16string, std::uint64_t, bool)> on_text;
    // The round failed; the user's message.
    std::function<void(std::u16string)> on_failure;
    // An online round whose connection never opened, where falling back is allowed.
    std::function<void(std::u16string)> on_online_unavailable;
    // From online rounds: true while a rewrite of the text is awaited, then false.
    std::function<void(bool)> on_rewrite_pending;
    // From the automatic router and offline rounds: whether the round's text holds a
    // character other than white space, each time that changes.
    std::function<void(bool)> on_has_text;
    // The automatic router switched the round to offline recognition.
    std::function<void()> on_offline_fallback;
    // The final text of an online round and an optional measurement of it.
    std::function<void(std::u16string, std::optional<std::int64_t>)> on_final_text;
};

// Makes an online round reporting through the events; empty when none can be made.
using NativeRecognitionFactory =
    std::function<std::shared_ptr<NativeRecognitionSession>(NativeRecognitionEvents)>;

}  // namespace Tesselink::Linux::Asr
