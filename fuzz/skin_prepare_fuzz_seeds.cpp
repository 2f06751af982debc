// Writes the seed corpus of the skin preparation fuzz target with the skin
// fixture writers. Usage: skin_prepare_fuzz_seeds CORPUS_DIR
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/skin_prepare_fuzz_input.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/status_bar_writer.h"

namespace {

using namespace Tesselink::Skin::Fixtures;
using Tesselink::Fuzz::SnapshotPiece;
using Json = nlohmann::json;

// These values index kSnapshotExtensions, so they must keep its order: 0 is "data" and 1 is "png".
constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kPng = 1;

// The "voice" glyph names resource 300, which the seed using this document supplies as a PNG.
std::string flow_document() {
    return Json{{"schema", "tesselink.toolbar-customization"},
                {"version", 2},
                {"editable", true},
                {"allowLayout", true},
                {"allowColor", true},
                {"allowedItems", {0, 1, 2, 9}},
                {"defaultItems", {0}},
                {"glyphs", {{"voice", 300}}},
                {"layout", "flow"}}
        .dump();
}

// Six 32-bit words, 24 bytes in all: the mark first, the selected image last and four zeros
// between. The seed that calls it with 30 and 24 also carries images of those numbers.
std::string fixed5(std::uint32_t mark, std::uint32_t selected) {
    return le32(mark) + le32(0) + le32(0) + le32(0) + le32(0) + le32(selected);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: skin_prepare_fuzz_seeds CORPUS_DIR\n";
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "skin_prepare";
    std::filesystem::create_directories(dir);
    // Numbers 0, 1 and 6 modulo 1000 are of no use here, because prepare_theme_zip drops such
    // pieces.
    const std::vector<std::vector<SnapshotPiece>> seeds = {
        {},
        {{901, kData, flow_document()}, {300, kPng, solid_png(24, 24, 0xFFFFFFFF)}},
        {{5, kData, fixed5(30, 24)},
         {24, kPng, solid_png(16, 16, 0xFF2040FF)},
         {30, kPng, solid_png(8, 8, 0xFF000000)}},
        {{2, kData, split_resource({}, {}, {})}, {11, kData, "not an image"}},
        {{63, kPng, solid_png(20, 20, 0xFF00AA00)}, {61, kPng, solid_png(302, 32, 0)}},
    };
    // File names follow list positions, so inserting a seed renames those after it. seed-0 has no
    // pieces and is an empty file, which leaves the base theme unchanged.
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream(dir / ("seed-" + std::to_string(i)), std::ios::binary)
            << Tesselink::Fuzz::encode_snapshot_pieces(seeds[i]);
    }
    return 0;
}
