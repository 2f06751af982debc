#pragma once

// Where the offline session, the session preparation and the capsule window plug
// into the speech role. The role reaches each through its interface in
// speech/role_services.h and makes it with the factory record below: TesselinkASR's
// main fills it with the real ones, tests with scripted doubles. The stand-ins made
// by stand_in_speech_components() run a role with none of them, for tests of the
// role itself: no round opens, nothing leaves the machine, and nothing is shown.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/native_prepared_speech_session.h"
#include "speech/offline_snapshot.h"
#include "speech/preparation/default_native_session_preparation.h"
#include "speech/role_services.h"

namespace Tesselink::Asr {
class SpeechClientMetadataSource;
}

namespace Tesselink::Linux::Asr {

struct NativeSpeechPaths;

using OwnerPost = std::function<bool(std::function<void()>)>;

// The callbacks the preparation is given. Both reach the role only through the
// owner queue; `changed` runs on the owner thread.
struct PreparationCallbacks {
    OwnerPost post;
    std::function<void(std::uint64_t)> changed;
    // Owner thread: a round's settings over a prepared session, with the online
    // recognition the role offers it. Empty: the session's settings as composed.
    std::function<OfflineSettings(const NativePreparedSpeechSession&)> round_settings;
};

// The capsule's two ports: the user's action on the display thread, and a request
// that the role look at the display's blocking request (the watchdog).
struct CapsulePorts {
    std::function<void(const Tesselink::Asr::SpeechPresentationAction&)> action;
    std::function<void()> watch;
};

// How the role makes its components. Every member is required.
struct SpeechComponents {
    // At start-up, and again whenever a round needs one and none exists.
    std::function<std::unique_ptr<IRoleOfflineSession>(OfflineSessionPorts)> offline_session;
    // Once, at start-up.
    std::function<std::shared_ptr<IRolePreparation>(
        const NativeSpeechPaths&, std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource>,
        PreparationCallbacks)>
        preparation;
    // Once, at start-up: (configuration file, executable directory, ports).
    std::function<std::shared_ptr<IRoleCapsule>(const std::filesystem::path&,
                                                const std::filesystem::path&, CapsulePorts)>
        capsule;
};

// The stand-ins: an offline session whose `begin` answers 0 and that has nothing
// else to do; a preparation whose `capture` posts a prepared session for offline
// recognition only; a capsule without window or thread that accepts every
// presentation, never takes the clipboard and has no blocking request.
[[nodiscard]] SpeechComponents stand_in_speech_components();

}  // namespace Tesselink::Linux::Asr
