#pragma once

// The decoded media of a skin's native scenes: every frame of every PNG and APNG
// image composed once, while the skin is prepared, into a full-canvas premultiplied
// ARGB32 buffer, so that painting never decodes. Built on the preparation worker,
// then immutable and read from any thread without a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "motion/scene/media_bank.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

inline constexpr std::string_view kSceneMediaDecodeError =
    "native scene PNG/APNG decode failed or exceeded budget";
inline constexpr std::uint64_t kSceneMediaDecodeBudget = 268'435'456;
inline constexpr std::uint64_t kMaxSceneMediaFileBytes = 33'554'432;
inline constexpr std::uint64_t kSceneFrameOverhead = 128;  // charged beside each frame's pixels

using PixelBuffer = std::shared_ptr<const std::vector<unsigned char>>;

struct NativeSceneMedia {
    // One composed frame: the whole canvas.
    struct Frame {
        std::int32_t width = 0;   // 1 … 4096
        std::int32_t height = 0;  // 1 … 4096
        std::int32_t stride = 0;  // cairo's ARGB32 stride for width
        PixelBuffer pixels;       // stride × height bytes, admitted when decoded with an admission
    };

    // Media key (a frame URL without its last segment) -> the image's frames in order.
    std::map<std::string, std::vector<Frame>, std::less<>> media;

    // Each distinct pixel buffer, by address, with its charge (size + 128).
    [[nodiscard]] std::map<const void*, std::uint64_t> buffer_charges() const;
    // Frame `index` of the image under `key`; null when there is none.
    [[nodiscard]] const Frame* find(std::string_view key, std::uint64_t index) const;
};

// Decodes every entry, all or nothing, within a 256 MiB budget for the call and the
// admission (may be null: nothing reserved). On failure null and
// kSceneMediaDecodeError in *error (when given). An empty list gives an empty set.
[[nodiscard]] std::shared_ptr<const NativeSceneMedia> decode_scene_media(
    const std::vector<Scene::CapturedMedia>& entries,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error);

// One APNG frame cut out of the file.
struct ApngFrame {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dispose = 0;  // 0 keep, 1 clear the rectangle, 2 restore the canvas
    std::uint32_t blend = 0;    // 0 replace the rectangle, 1 draw over it
    std::string data;           // complete IDAT chunks with fresh CRCs
};

struct ApngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string ihdr;           // the 13 IHDR data bytes
    std::string shared_chunks;  // whole ancillary chunks every frame repeats, as stored
    std::vector<ApngFrame> frames;
};

// The animation of an APNG file; empty when the file breaks any rule (CRCs,
// sequence numbers, frame bounds and count, a byte after IEND...).
[[nodiscard]] std::optional<ApngImage> parse_apng(std::string_view bytes);

// A standalone PNG of one frame: the file's IHDR with the frame's size, the shared
// chunks, the frame's IDAT chunks and IEND. Empty when refused.
[[nodiscard]] std::string build_frame_png(std::string_view ihdr, std::string_view shared_chunks,
                                          std::string_view frame_data, std::uint32_t width,
                                          std::uint32_t height);

// Decodes the PNG with cairo and paints it at (x, y), clipped to its rectangle,
// with operator over or source. False when it does not decode to exactly
// width × height or cairo reports an error; the context's state is kept.
[[nodiscard]] bool draw_png(cairo_t* cr, std::string_view bytes, double x, double y,
                            std::int32_t width, std::int32_t height, bool over);

// A copy of [first, end) whose buffer holds a lease of `charge` bytes of the
// admission (none without one); null when the admission refuses.
[[nodiscard]] PixelBuffer admit_pixel_copy(
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::uint64_t charge,
    const unsigned char* first, const unsigned char* end);

}  // namespace Tesselink::Linux
