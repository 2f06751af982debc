#include "speech/speech_program.h"

int main(int argc, char** argv) {
    return Tesselink::Linux::Asr::run_speech_program(argc, argv);
}
