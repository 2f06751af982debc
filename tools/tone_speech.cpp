// tone-speech: writes tone-coded speech for a text as raw PCM on standard output,
// spelled with the codebook of a tone model folder, for feeding the speech program's
// capture or the offline recogniser by hand.
//
//   tone-speech [--model DIR] [--rate 16000|44100|48000] [--format s16|f32]
//               [--channels 1|2] TEXT

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "platform/asr_offline/tone_model.h"
#include "platform/asr_offline/tone_synth.h"

namespace {

using namespace Tesselink::AsrOffline;

constexpr const char* kUsage =
    "usage: tone-speech [--model DIR] [--rate 16000|44100|48000] [--format s16|f32] "
    "[--channels 1|2] TEXT\n";

// Status 2 marks a command line that could not be used; failures after parsing return 1 instead.
// It returns the status so that main can end with `return usage()` at the point of refusal.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A single write may take fewer bytes than offered, as pipes often do, so the view is shortened by
// what was taken until nothing is left. Empty input succeeds without a call.
bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        // A signal that arrived before any byte was taken is no failure: the same bytes are
        // offered again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since a call that takes nothing would otherwise repeat
        // without end.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model = TESSELINK_TONE_MODEL_DIR;
    ToneVoice voice;
    std::string text;
    bool have_text = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last, without its value, matches none of the option branches; as it
        // starts with "--" it is not taken as the text either, and ends in the usage error.
        const bool has_value = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--model" && has_value) {
            model = argv[++i];
        } else if (arg == "--rate" && has_value) {
            const std::string_view rate = argv[++i];
            if (rate == "16000")
                voice.sample_rate = 16000;
            else if (rate == "44100")
                voice.sample_rate = 44100;
            else if (rate == "48000")
                voice.sample_rate = 48000;
            else
                return usage();
        } else if (arg == "--format" && has_value) {
            const std::string_view format = argv[++i];
            if (format == "s16")
                voice.format = SampleFormat::s16;
            else if (format == "f32")
                voice.format = SampleFormat::f32;
            else
                return usage();
        } else if (arg == "--channels" && has_value) {
            const std::string_view channels = argv[++i];
            if (channels == "1")
                voice.channels = 1;
            else if (channels == "2")
                voice.channels = 2;
            else
                return usage();
        } else if (!have_text && !arg.starts_with("--")) {
            // One text is accepted, so a second plain argument is a usage error and words with
            // spaces between them must be quoted. The flag, not the string, records that a text
            // was given, which lets an empty argument count as one.
            text = arg;
            have_text = true;
        } else {
            return usage();
        }
    }
    if (!have_text) return usage();
    std::string error;
    const auto folder = read_tone_folder(model, &error);
    if (!folder) {
        std::fputs(("tone-speech: " + error + "\n").c_str(), stderr);
        return 1;
    }
    // Malformed UTF-8 is refused before decoding, so the lossy decoder is never asked to replace
    // bytes the user did not mean. Both this and a text that cannot be spelled end as nullopt and
    // share one message.
    const auto indices =
        Tesselink::Storage::is_well_formed_utf8(text)
            ? spell_tokens(folder->tokens, Tesselink::Storage::decode_utf8_lossy(text, false))
            : std::nullopt;
    if (!indices) {
        std::fputs("tone-speech: the text is not made of the codebook's tokens\n", stderr);
        return 1;
    }
    // Any temporary made for the samples lives until the whole expression ends, so the view inside
    // write_all stays valid.
    return write_all(tone_pcm(folder->plan, *indices, voice)) ? 0 : 1;
}
