/*
 * Assembles the speech program: it takes a set of components, replaces the preparation, capsule
 * and offline session makers, and hands the set to run_speech_program, whose result becomes the
 * exit code.
 */
#include <memory>
#include <utility>

#include "speech/capsule/native_speech_desktop.h"
#include "speech/native_role_preparation.h"
#include "speech/offline/offline_session.h"
#include "speech/speech_program.h"

int main(int argc, char** argv) {
    auto components = Tesselink::Linux::Asr::stand_in_speech_components();
    components.preparation = Tesselink::Linux::Asr::make_native_role_preparation;
    components.capsule = Tesselink::Linux::Asr::make_native_speech_capsule;
    // Each call makes a new session, owned by the caller.
    components.offline_session = [](Tesselink::Linux::Asr::OfflineSessionPorts ports) {
        return std::unique_ptr<Tesselink::Linux::Asr::IRoleOfflineSession>(
            std::make_unique<Tesselink::Linux::Asr::OfflineSession>(std::move(ports)));
    };
    return Tesselink::Linux::Asr::run_speech_program(argc, argv, std::move(components));
}
