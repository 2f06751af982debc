#pragma once

// What the speech role calls on the offline session, the session preparation and the
// capsule window, as three small interfaces, so that the role can be built and
// tested before those subsystems exist. All are called on the owner thread unless a
// comment says otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "speech/offline_settings.h"

namespace Tesselink::Linux::Asr {

struct OfflinePreparationResult;       // its content the role ignores
struct NativeSpeechPreparationResult;  // a prepared session, or an error

class IRoleOfflineSession {
public:
    virtual ~IRoleOfflineSession() = default;
    // The new round's id; 0 when no round could be opened.
    [[nodiscard]] virtual std::uint64_t begin(OfflineSettings settings) = 0;
    virtual void finish(std::uint64_t round) = 0;
    virtual void cancel(std::uint64_t round) = 0;
    // Whether that round has opened its audio capture.
    [[nodiscard]] virtual bool capturing(std::uint64_t round) = 0;
    virtual void invalidate_preparations() = 0;
    virtual void revalidate() = 0;
    virtual bool prepare_offline(OfflineSettings settings,
                                 std::function<void(const OfflinePreparationResult&)> done) = 0;
    // False, and the completion is not called, when nothing was started.
    [[nodiscard]] virtual bool release_idle_resources(std::function<void(bool)> done) = 0;
};

class IRolePreparation {
public:
    virtual ~IRolePreparation() = default;
    // False, and no call, when the callable is empty or the worker refuses; else the
    // answer reaches the callable on the owner thread.
    [[nodiscard]] virtual bool capture(
        std::function<void(const NativeSpeechPreparationResult&)> done) = 0;
    // Prepares a round of the offline session again; forwarded unchanged.
    virtual void prepare(const OfflineSnapshot& snapshot, const OfflineSettings& settings,
                         Tesselink::Asr::InteractionExchange lane,
                         std::function<void(std::optional<OfflineSettings>)> done) = 0;
};

class IRoleCapsule {
public:
    virtual ~IRoleCapsule() = default;
    // Each false once the display has closed.
    [[nodiscard]] virtual bool present(Tesselink::Asr::SpeechPresentation presentation) = 0;
    [[nodiscard]] virtual bool dismiss() = 0;
    // A re-render with a fresh skin capture.
    [[nodiscard]] virtual bool request_refresh() = 0;
    // Any thread; blocks up to 1.1 s. True when the capsule owns CLIPBOARD with the text.
    [[nodiscard]] virtual bool copy(const std::u16string& text) = 0;
    [[nodiscard]] virtual bool holds_clipboard() = 0;
    // The steady-clock deadline in ms of the display's blocking request, if any.
    [[nodiscard]] virtual std::optional<std::int64_t> io_deadline() = 0;
    virtual void expire_io(std::int64_t now_ms) = 0;
};

}  // namespace Tesselink::Linux::Asr
