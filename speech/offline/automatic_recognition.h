#pragma once

// Automatic recognition: one round that tries the online recogniser first and falls
// back to the offline one when the online connection cannot be made. Audio captured
// while no route is live waits in the router and reaches the chosen round once, in
// order, before anything newer.

#include <cstdint>
#include <memory>

#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr {

// Audio the router keeps while no route is live, over the whole hand-over: 30 s of
// 16 kHz mono 16-bit PCM, as much as the online round buffers itself.
inline constexpr std::uint64_t kAutomaticPendingLimit = 960000;
// The owner's failure when the online round refused the hand-over.
inline constexpr char16_t kOnlineHandOverFailedText[] = u"在线识别未能接收录音，请重试";
// The fallback's reason when the online factory made no round.
inline constexpr char16_t kOnlineUnavailableText[] = u"在线语音连接不可用";

// Nothing is created until `start`. The owner learns of a fallback only through
// `on_offline_fallback`; its `on_has_text` follows whether the live round's text
// holds a character other than white space. The inner rounds reach the router weakly,
// so dropping the last reference cancels and joins both; drop it and call `join` on a
// thread that is neither inner round's own. The offline factory may run on the online
// round's thread.
[[nodiscard]] std::shared_ptr<NativeRecognitionSession> make_automatic_recognition(
    NativeRecognitionFactory online_factory, NativeRecognitionFactory offline_factory,
    NativeRecognitionEvents events);

}  // namespace Tesselink::Linux::Asr
