#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/skin_snapshot_fuzz_input.h"
#include "skin/tests/support/skin_package.h"

// The skin preparation fuzz input: the pieces of the skin snapshot fuzz input
// (skin_snapshot_fuzz_input.h), laid over the light appearance of a theme
// that prepares as it is: candidate layouts 000 and 001, the toolbar 006, their
// images and the four split windows' default images. Pieces for 000, 001 and
// 006 are dropped, so those three records stay valid.
namespace Tesselink::Fuzz {

inline bool keeps_record(std::uint16_t number) {
    const std::uint16_t n = number % 1000;
    return n == 0 || n == 1 || n == 6;
}

inline std::string prepare_theme_zip(const std::vector<SnapshotPiece>& pieces) {
    static const Skin::Fixtures::ThemeBuilder base =
        Skin::Fixtures::minimal_skin_package(true).theme();
    Skin::Fixtures::ThemeBuilder theme = base;
    for (const auto& piece : pieces) {
        if (keeps_record(piece.number)) continue;
        for (std::uint8_t extension = 0; extension < 4; ++extension) {
            theme.remove(resource_path(piece.number, extension));
        }
        theme.add(resource_path(piece.number, piece.extension), piece.bytes);
    }
    return theme.zip();
}

}  // namespace Tesselink::Fuzz
