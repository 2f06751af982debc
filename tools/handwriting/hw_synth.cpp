// hw-synth MEDIANS OUTPUT [--writer normal|other|mouse|training] [--first-seed N]
//          [--seeds K] [--only CHARACTERS] [--points]
// Draws every character of MEDIANS (medians.txt), or only those in the UTF-8 text
// CHARACTERS, K times with the seeds N to
// N + K - 1 (the training writer takes turns of the other three), prepares each drawing as the
// recogniser does and writes the network's features to OUTPUT for training:
//   "TLHSYN01", u32 flags (1: points included), u32 record count, then per record
//   u32 character (line index in MEDIANS), u32 point count n, with flag 1 the n
//   prepared points as float32 x, y, t, pen_up (0 or 1), then n x 4 float32
//   features. Little-endian throughout.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/stderr_line.h"
#include "panels/handwriting/recognizer_network.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/synth.h"

namespace {

using namespace Tesselink::Tools::Handwriting;
namespace Recogniser = Tesselink::Linux::Handwriting;

constexpr std::string_view kMagic = "TLHSYN01";
constexpr std::size_t kFeatures = 4;

void put_u32(std::string& out, std::uint32_t value) {
    static_assert(std::endian::native == std::endian::little);
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_f32(std::string& out, float value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool parse_u64(std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int usage() {
    Tesselink::write_stderr_line(
        "usage: hw-synth MEDIANS OUTPUT [--writer normal|other|mouse|training] [--first-seed N] "
        "[--seeds K] [--only CHARACTERS] [--points]");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string medians_path = argv[1];
    const std::string output_path = argv[2];
    WriterStyle style = normal_writer();
    bool training = false;
    std::uint64_t first_seed = 0;
    std::uint64_t seeds = 1;
    bool with_points = false;
    std::optional<std::string> only;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--points") {
            with_points = true;
        } else if (option == "--writer" && has_value) {
            const std::string_view writer = argv[++i];
            if (writer == "normal") {
                style = normal_writer();
            } else if (writer == "other") {
                style = other_writer();
            } else if (writer == "mouse") {
                style = mouse_writer();
            } else if (writer == "training") {
                training = true;
            } else {
                return usage();
            }
        } else if (option == "--first-seed" && has_value) {
            if (!parse_u64(argv[++i], first_seed)) return usage();
        } else if (option == "--only" && has_value) {
            only = argv[++i];
        } else if (option == "--seeds" && has_value) {
            if (!parse_u64(argv[++i], seeds) || seeds == 0 || seeds > 100000) return usage();
        } else {
            return usage();
        }
    }
    const auto characters = read_medians(medians_path);
    if (!characters) {
        Tesselink::write_stderr_line("hw-synth: cannot read stroke medians: " + medians_path);
        return 1;
    }
    std::string out;
    out += kMagic;
    put_u32(out, with_points ? 1 : 0);
    put_u32(out, 0);  // the record count, filled in below
    std::uint32_t records = 0;
    std::uint64_t refused = 0;
    for (std::uint64_t seed = first_seed; seed < first_seed + seeds; ++seed) {
        for (std::size_t c = 0; c < characters->size(); ++c) {
            if (only && only->find((*characters)[c].text) == std::string::npos) continue;
            const auto strokes =
                synthesize((*characters)[c], training ? training_writer(seed, c) : style, seed);
            const auto points = Recogniser::normalize_strokes(strokes, kCanvasWidth, kCanvasHeight);
            const auto features = points ? Recogniser::recognizer_features(*points) : std::nullopt;
            if (!features) {
                ++refused;
                continue;
            }
            put_u32(out, static_cast<std::uint32_t>(c));
            put_u32(out, static_cast<std::uint32_t>(points->size()));
            if (with_points) {
                for (const Recogniser::StrokePoint& p : *points) {
                    put_f32(out, p.x);
                    put_f32(out, p.y);
                    put_f32(out, p.t);
                    put_f32(out, p.pen_up ? 1.0F : 0.0F);
                }
            }
            out.append(reinterpret_cast<const char*>(features->data()),
                       points->size() * kFeatures * sizeof(float));
            ++records;
        }
    }
    std::memcpy(out.data() + kMagic.size() + 4, &records, sizeof records);
    std::ofstream file(output_path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size())) || !file.flush()) {
        Tesselink::write_stderr_line("hw-synth: cannot write: " + output_path);
        return 1;
    }
    if (refused > 0) {
        Tesselink::write_stderr_line("hw-synth: drawings the recogniser refuses: " +
                                     std::to_string(refused));
    }
    return 0;
}
