#pragma once

// Writers of PNG and APNG files for the scene media tests, fuzz seeds and
// benchmarks: chunks with zlib's CRC-32 and image data packed by zlib.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux::Testing {

// A whole chunk: length, type, data and the CRC over type and data.
[[nodiscard]] std::string png_chunk(std::string_view type, std::string_view data);
// The IDAT data (one zlib stream) of premultiplied ARGB32 pixels, rows top to
// bottom, as 8-bit RGBA (colour type 6).
[[nodiscard]] std::string image_data(int width, int height,
                                     const std::vector<std::uint32_t>& pixels);
[[nodiscard]] std::string solid_data(int width, int height, std::uint32_t pixel);
// A whole 8-bit greyscale PNG (colour type 0) of one grey level.
[[nodiscard]] std::string grey_png(int width, int height, std::uint8_t level);

// An APNG built chunk by chunk. Starts with the signature and an RGBA IHDR of
// width × height; frame controls and frame data number themselves unless told.
class ApngBuilder {
public:
    ApngBuilder(std::uint32_t width, std::uint32_t height, unsigned char colour_type = 6);

    ApngBuilder& actl(std::uint32_t frames);
    ApngBuilder& fctl(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                      unsigned char dispose, unsigned char blend,
                      std::optional<std::uint32_t> sequence = std::nullopt);
    ApngBuilder& idat(std::string_view data);
    ApngBuilder& fdat(std::string_view data, std::optional<std::uint32_t> sequence = std::nullopt);
    ApngBuilder& chunk(std::string_view type, std::string_view data);
    ApngBuilder& raw(std::string_view bytes);
    ApngBuilder& iend();

    [[nodiscard]] const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint32_t sequence_ = 0;
};

// One frame of a simple animation: a solid rectangle.
struct SolidFrame {
    std::uint32_t x = 0, y = 0, width = 1, height = 1;
    unsigned char dispose = 0, blend = 0;
    std::uint32_t pixel = 0xFF000000;
};
// An APNG of the frames on a width × height canvas, the first as IDAT (when it
// covers the canvas) and the rest as fdAT.
[[nodiscard]] std::string solid_apng(std::uint32_t width, std::uint32_t height,
                                     const std::vector<SolidFrame>& frames);

}  // namespace Tesselink::Linux::Testing
