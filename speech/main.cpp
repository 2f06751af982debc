#include <utility>

#include "speech/capsule/native_speech_desktop.h"
#include "speech/native_role_preparation.h"
#include "speech/speech_program.h"

int main(int argc, char** argv) {
    auto components = Tesselink::Linux::Asr::stand_in_speech_components();
    components.preparation = Tesselink::Linux::Asr::make_native_role_preparation;
    components.capsule = Tesselink::Linux::Asr::make_native_speech_capsule;
    return Tesselink::Linux::Asr::run_speech_program(argc, argv, std::move(components));
}
