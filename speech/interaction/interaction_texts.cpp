/*
 * Chooses the texts a speech round shows: a status line worked out from the round's flags, and
 * notices stored in `notice` and announced by events. The text is stored before `changed` is
 * emitted, and the `notice` event follows only if the same round is still open and current
 * afterwards. The notice methods do nothing while a round is active.
 */
#include "speech/interaction/interaction_texts.h"

#include "speech/interaction/interaction_state.h"

namespace Tesselink::Asr {

std::u16string InteractionCore::State::status_text() const {
    if (active && remote_voice && !delivery_mode && finishing && !end_acknowledged &&
        !confirm_pending)
        return shown(kTextPressConfirm);
    if (!active && remote_voice && !delivery_mode && delivered && !confirm_sent &&
        !round_id.empty() && message.empty())
        return shown(kTextDeliveredPressAgain);
    // Order decides here: with result_final and completed both set and no finish requested, the
    // recognised text wins over the completing one.
    if (result_final && !finish_requested) return shown(kTextRecognised);
    if (completed) return shown(kTextCompleting);
    if (!begun) return shown(kTextPreparing);
    return shown(kTextSpeak);
}

void InteractionCore::State::show_correction_notice(const std::u16string& id,
                                                    const std::string& reason) {
    if (closed || id.empty() || id != round_id || active || notice_shown || !notice.empty() ||
        !message.empty())
        return;
    const std::uint64_t serial = round_serial;
    if (correction_probe && !correction_probe()) return;
    // The probe is a callback that could close or replace the round, so the serial taken before it
    // is compared again.
    if (!current(serial)) return;
    const char* key = nullptr;
    if (reason == kCorrectionPermissionRequired) key = kTextCorrectionPermission;
    if (reason == kCorrectionTransportUnavailable) key = kTextCorrectionTransport;
    if (key == nullptr) return;
    notice = shown(key);
    notice_shown = true;
    if (emit(InteractionEvent::changed, serial)) (void)emit(InteractionEvent::notice, serial);
}

void InteractionCore::State::announce_clipboard_copy() {
    if (active || input_focus) return;
    notice = shown(kTextCopiedToClipboard);
    if (emit(InteractionEvent::changed)) (void)emit(InteractionEvent::notice);
}

void InteractionCore::State::set_notice(std::u16string text_in) {
    if (active) return;
    notice = std::move(text_in);
    if (emit(InteractionEvent::changed)) (void)emit(InteractionEvent::notice);
}

}  // namespace Tesselink::Asr
