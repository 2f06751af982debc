#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skin/tests/support/theme_builder.h"

// The skin snapshot fuzz input: pieces of a 16-bit little-endian resource
// number (taken modulo 1000), one extension byte (modulo 4: data, png, gif,
// bmp), a 16-bit little-endian length and that many bytes. Each piece becomes
// one resource of the light appearance of a theme archive; a later piece of
// the same number replaces an earlier one.
namespace Tesselink::Fuzz {

struct SnapshotPiece {
    std::uint16_t number = 0;
    std::uint8_t extension = 0;
    std::string bytes;
};

inline constexpr const char* kSnapshotExtensions[] = {"data", "png", "gif", "bmp"};

inline std::string resource_path(std::uint16_t number, std::uint8_t extension) {
    std::string digits = std::to_string(number % 1000);
    digits.insert(0, 3 - digits.size(), '0');
    return "light/resource_" + digits + "." + kSnapshotExtensions[extension % 4];
}

inline std::vector<SnapshotPiece> decode_snapshot_pieces(const std::uint8_t* data,
                                                         std::size_t size) {
    std::vector<SnapshotPiece> pieces;
    std::size_t at = 0;
    while (size - at >= 5) {
        SnapshotPiece piece;
        piece.number = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        piece.extension = data[at + 2];
        const std::size_t length = data[at + 3] | (data[at + 4] << 8);
        at += 5;
        const std::size_t taken = length < size - at ? length : size - at;
        piece.bytes.assign(reinterpret_cast<const char*>(data) + at, taken);
        at += taken;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

inline std::string encode_snapshot_pieces(const std::vector<SnapshotPiece>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        out += static_cast<char>(piece.number & 0xFF);
        out += static_cast<char>(piece.number >> 8);
        out += static_cast<char>(piece.extension);
        out += static_cast<char>(piece.bytes.size() & 0xFF);
        out += static_cast<char>((piece.bytes.size() >> 8) & 0xFF);
        out += piece.bytes.substr(0, 0xFFFF);
    }
    return out;
}

// The theme archive of the pieces: the smallest valid theme, its light
// resources replaced or extended by the pieces. A piece whose number the theme
// already has under another extension replaces that file.
inline std::string snapshot_theme_zip(const std::vector<SnapshotPiece>& pieces) {
    Skin::Fixtures::ThemeBuilder theme;
    for (const auto& piece : pieces) {
        for (std::uint8_t extension = 0; extension < 4; ++extension) {
            theme.remove(resource_path(piece.number, extension));
        }
        theme.add(resource_path(piece.number, piece.extension), piece.bytes);
    }
    return theme.zip();
}

}  // namespace Tesselink::Fuzz
