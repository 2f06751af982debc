#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The capsule's PNG reader: structure and header checks that run before any
// decoder sees the bytes, and a gdk-pixbuf decode under fixed limits. Nothing
// here throws for bad input or keeps state; any thread may call it.
namespace Tesselink::Linux::Asr {

struct DecodedCapsuleImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // straight RGBA, rows of width × 4 bytes, top first
};

struct CapsuleImageReader {
    // Lower-case hexadecimal SHA-256 of the bytes.
    std::function<std::string(std::string_view)> digest;
    // width | height << 32, or 0 when the header is unusable.
    std::function<std::uint64_t(std::string_view)> probe;
    std::function<std::optional<DecodedCapsuleImage>(std::string_view)> decode;
};

inline constexpr std::uint64_t kMaxCapsulePngBytes = 2097152;
inline constexpr std::int32_t kMaxCapsuleImageSide = 2048;
inline constexpr std::uint64_t kMaxCapsuleImageBytes = 16777216;

[[nodiscard]] CapsuleImageReader native_capsule_image_reader();

// Signature, bit depth 8, a chunk walk that stays inside the data, no "acTL",
// and "IEND" ending exactly at the last byte.
[[nodiscard]] bool png_chunks_well_formed(std::size_t size, const std::uint8_t* data);

// The IHDR size (width | height << 32) of a well-formed PNG of at most
// kMaxCapsulePngBytes whose IHDR CRC is right, or 0.
[[nodiscard]] std::uint64_t probe_png_size(std::size_t size, const std::uint8_t* data);

// The PNG CRC-32 of the bytes.
[[nodiscard]] std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size);

}  // namespace Tesselink::Linux::Asr
