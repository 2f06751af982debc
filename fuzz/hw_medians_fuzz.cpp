// The stroke-median reader and the writer synthesiser over fuzzer text: whatever
// the reader accepts is drawn, and every drawing must stay inside the canvas with
// time never going back and pen_up on exactly each stroke's last point; the
// recogniser's preparation must take it without failing in any other way.

#include <cstdint>
#include <string_view>

#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/synth.h"

namespace {

namespace Synth = Tesselink::Tools::Handwriting;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16384) return 0;
    const bool other = (data[0] & 1) != 0;
    const std::uint64_t seed = data[0] >> 1;
    const auto characters =
        Synth::parse_medians(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!characters) return 0;
    for (const Synth::CharacterStrokes& character : *characters) {
        check(character.level == 1 || character.level == 2);
        const auto strokes = Synth::synthesize(
            character, other ? Synth::other_writer() : Synth::normal_writer(), seed);
        check(strokes.size() == character.strokes.size());
        float previous = 0;
        for (const auto& stroke : strokes) {
            check(stroke.size() >= 2);
            for (std::size_t k = 0; k < stroke.size(); ++k) {
                const auto& p = stroke[k];
                check(p.x >= 0 && p.x <= Synth::kCanvasWidth && p.y >= 0 &&
                      p.y <= Synth::kCanvasHeight && p.t >= previous);
                check(p.pen_up == (k + 1 == stroke.size()));
                previous = p.t;
            }
        }
        (void)Tesselink::Linux::Handwriting::normalize_strokes(strokes, Synth::kCanvasWidth,
                                                               Synth::kCanvasHeight);
    }
    return 0;
}
