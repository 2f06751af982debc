/*
 * Turns captured PNG and APNG files into full-canvas pixel buffers that painting can read without
 * decoding. The entry point walks the captured entries under one shrinking byte budget and gives
 * up on the first refusal. An animated file is cut into frames by the parser, each frame is
 * wrapped again as a standalone PNG, and cairo paints it onto a canvas that carries over from
 * frame to frame. After each drawing the canvas is copied into its own admitted buffer, and only
 * then is the frame's disposal applied, so the order of draw, copy and dispose matters.
 */
#include "motion/native_scene_media.h"

#include <cairo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "skin/admitted_buffers.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t kMaxSide = 4096;
// At four bytes a pixel this admits 4096 × 2048 exactly and refuses 4096 × 4096, which needs
// 67,108,864 bytes, although both sides pass kMaxSide.
constexpr std::uint64_t kMaxCanvasBytes = 33'554'432;
constexpr std::uint32_t kMaxFrames = 4096;

// Goes through unsigned char so that bytes from 0x80 up are not sign-extended into the higher
// bits. Nothing checks the range here: the caller must know that four bytes exist at `at`. The
// bytes 00 00 01 00 give 256.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

void put_be32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// The checksum covers the chunk type and then the data, but not the length field, as PNG defines
// it. parse_apng compares it with stored values and append_chunk writes it.
std::uint32_t chunk_crc(std::string_view type, std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    // Chunk data is at most 32 MiB here, within uInt.
    // zlib answers a null buffer with the initial value, so empty data is not passed.
    if (!data.empty()) {
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    }
    return static_cast<std::uint32_t>(crc);
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    put_be32(out, chunk_crc(type, data));
}

// The sides are tested before the product, and the arithmetic is 64-bit, so the multiplication
// cannot overflow for any 32-bit size read from a file.
bool canvas_fits(std::uint64_t width, std::uint64_t height) {
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
           width * height * 4 <= kMaxCanvasBytes;
}

// The walk that tells an animated file from a still one; CRCs unchecked.
bool has_animation_control(std::string_view bytes) {
    // Eight signature bytes plus the twelve bytes of an empty chunk: length, type and CRC.
    if (bytes.size() < 20) return false;
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
        const std::uint64_t length = read_be32(bytes, at);
        // The loop condition keeps this subtraction from wrapping, and this test in turn keeps
        // `at` within the file for the next round. A chunk cut short makes the file count as
        // still.
        if (length > bytes.size() - at - 12) return false;
        // Matches at any position, even after image data. parse_apng then refuses such a late
        // chunk, so the file fails instead of being shown as a still.
        if (bytes.substr(at + 4, 4) == "acTL") return true;
        at += static_cast<std::size_t>(length) + 12;
    }
    return false;
}

// A manifest dimension: integers cut to 32 bits, floating numbers truncated,
// booleans as 0 or 1, missing as 0; nothing for any other value.
std::optional<std::int64_t> manifest_int(const nlohmann::json& manifest, const char* name) {
    const auto found = manifest.find(name);
    // The zero for a missing member is refused later by the range check in decode_entry, so a size
    // has to be present in practice.
    if (found == manifest.end()) return 0;
    const nlohmann::json& value = *found;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Must precede the integer test, which is also true for unsigned values. The cut to 32 bits
    // wraps: 4294967297 becomes 1, and 2147483648 becomes negative and is refused by the caller.
    if (value.is_number_unsigned()) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    }
    if (value.is_number_integer()) {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    }
    if (value.is_number_float()) {
        // 640.9 becomes 640. Range and finiteness are tested before the cast because converting an
        // out-of-range double to an integer is undefined.
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// A moving position in bytes it does not own; they must stay alive until cairo has finished
// reading.
struct PngReader {
    const unsigned char* cursor = nullptr;
    std::size_t remaining = 0;
};

// cairo's PNG stream reader: the next `length` bytes, or an error past the end.
cairo_status_t read_png_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // A short read is refused whole, with the cursor unmoved, since cairo expects exactly the
    // number of bytes it asked for.
    if (length > reader->remaining) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->cursor, length);
    reader->cursor += length;
    reader->remaining -= length;
    return CAIRO_STATUS_SUCCESS;
}

// cairo's create functions return an error object rather than null, so the code tests the status,
// and this deleter may be given such an object too.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Composes every frame of one entry; false on any refusal.
bool decode_entry(const Scene::CapturedMedia& entry,
                  const std::shared_ptr<Skin::ResourceAdmission>& admission,
                  std::uint64_t& remaining_budget, std::vector<NativeSceneMedia::Frame>& frames) {
    if (!entry.bytes || entry.bytes->size() > kMaxSceneMediaFileBytes) return false;
    const std::string_view bytes = *entry.bytes;
    if (!entry.image.is_object()) return false;
    const auto width = manifest_int(entry.image, "width");
    const auto height = manifest_int(entry.image, "height");
    if (!width || !height) return false;
    const auto durations = entry.image.find("durationsMs");
    // The durations are required even for a still, but here only their number matters, not their
    // values.
    if (durations == entry.image.end() || durations->is_null()) return false;
    // A scalar counts as one frame, an array or object by its elements: [40, 40, 80] means three
    // frames. An empty array gives zero and is refused just below.
    std::uint64_t frame_count = 1;
    if (durations->is_array() || durations->is_object()) frame_count = durations->size();
    if (*width < 1 || *width > kMaxSide || *height < 1 || *height > kMaxSide || frame_count < 1 ||
        frame_count > kMaxFrames) {
        return false;
    }
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(*width));
    if (stride <= 0) return false;
    // Both sides are known to be in 1 … 4096 here. A 100 × 50 image has a stride of 400, so 20,000
    // bytes a frame and, with the overhead, a charge of 20,128.
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(stride) * *height;
    const std::uint64_t charge = frame_bytes + kSceneFrameOverhead;
    // Dividing the budget avoids a product, and refusing here costs no decoding. With the full
    // 268,435,456 bytes, eight frames of 4096 × 2048 fail, because each is charged 33,554,560
    // against a share of 33,554,432; seven pass.
    if (charge > remaining_budget / frame_count) return false;
    if (bytes.size() < 8 || bytes.substr(0, 8) != kPngSignature) return false;

    const bool animated = has_animation_control(bytes);
    if (!animated && frame_count != 1) return false;
    // Covers the working memory of this call and is held until it returns; the finished frames are
    // charged separately by admit_pixel_copy. For a 10,000-byte file at 100 × 50 it is 50,000
    // bytes for a still and 90,000 for an animation.
    std::shared_ptr<Skin::ResourceReservation> transient;
    if (admission) {
        transient = admission->reserve(animated ? 3 * bytes.size() + 3 * frame_bytes
                                                : bytes.size() + 2 * frame_bytes);
        if (!transient) return false;
    }
    std::optional<ApngImage> apng;
    if (animated) {
        apng = parse_apng(bytes);
        // Strides, charges and copies were computed from the manifest, so the file has to agree
        // with it on canvas size and frame count.
        if (!apng || apng->width != *width || apng->height != *height ||
            apng->frames.size() != frame_count) {
            return false;
        }
    }

    // A new image surface starts fully transparent, which is the state the first frame is drawn
    // on.
    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(*width),
                                              static_cast<int>(*height)));
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return false;
    Context cr(cairo_create(canvas.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    // The copies below read frame_bytes from the surface, a size worked out before it existed;
    // another stride would make that length wrong.
    if (cairo_image_surface_get_stride(canvas.get()) != stride) return false;

    frames.reserve(static_cast<std::size_t>(frame_count));
    std::vector<unsigned char> saved;
    // The canvas is not cleared between rounds: what the previous frame left after its disposal is
    // the background of the next.
    for (std::uint64_t i = 0; i < frame_count; ++i) {
        const ApngFrame* frame = animated ? &apng->frames[static_cast<std::size_t>(i)] : nullptr;
        // The canvas has to be saved before this frame touches it, to be put back after the copy.
        // The flush completes pending drawing before the pixels are read directly.
        if (frame != nullptr && frame->dispose == 2) {
            cairo_surface_flush(canvas.get());
            const unsigned char* pixels = cairo_image_surface_get_data(canvas.get());
            saved.assign(pixels, pixels + frame_bytes);
        }
        bool drawn = false;
        if (frame == nullptr) {
            drawn = draw_png(cr.get(), bytes, 0, 0, static_cast<std::int32_t>(*width),
                             static_cast<std::int32_t>(*height), false);
        } else {
            // Each frame's data is only a set of IDAT chunks, so it needs its own header and the
            // shared chunks, such as a palette, before cairo can decode it.
            const std::string png = build_frame_png(apng->ihdr, apng->shared_chunks, frame->data,
                                                    frame->width, frame->height);
            drawn =
                !png.empty() &&
                draw_png(cr.get(), png, frame->x, frame->y, static_cast<std::int32_t>(frame->width),
                         static_cast<std::int32_t>(frame->height), frame->blend == 1);
        }
        if (!drawn) return false;
        cairo_surface_flush(canvas.get());
        unsigned char* pixels = cairo_image_surface_get_data(canvas.get());
        // Taken before disposal, which must affect the following frame and not the one being
        // stored.
        PixelBuffer copy = admit_pixel_copy(admission, charge, pixels, pixels + frame_bytes);
        if (!copy) return false;
        frames.push_back({static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height),
                          stride, std::move(copy)});
        if (frame == nullptr) continue;
        // Clears only the frame's rectangle to transparent; the save and restore keep the CLEAR
        // operator from staying on the context.
        if (frame->dispose == 1) {
            cairo_save(cr.get());
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
            cairo_rectangle(cr.get(), frame->x, frame->y, frame->width, frame->height);
            cairo_fill(cr.get());
            cairo_restore(cr.get());
        } else if (frame->dispose == 2) {
            // The pixels change behind cairo's back here, so the surface must be marked dirty
            // before the next drawing.
            std::memcpy(pixels, saved.data(), static_cast<std::size_t>(frame_bytes));
            cairo_surface_mark_dirty(canvas.get());
        }
    }
    // Cannot go below zero, since the charge was checked against the budget divided by the frame
    // count, and nothing else spends it in between.
    remaining_budget -= charge * frame_count;
    return true;
}

}  // namespace

// An address already in the map is left alone, so frames that share a buffer are counted once. The
// keys are plain addresses and keep no buffer alive.
std::map<const void*, std::uint64_t> NativeSceneMedia::buffer_charges() const {
    std::map<const void*, std::uint64_t> charges;
    for (const auto& [key, frames] : media) {
        for (const Frame& frame : frames) {
            if (frame.pixels) {
                charges.emplace(frame.pixels.get(), frame.pixels->size() + kSceneFrameOverhead);
            }
        }
    }
    return charges;
}

// The index is compared as 64 bits before it is narrowed. The pointer leads into this object's
// map, so the caller must keep the media alive while using it.
const NativeSceneMedia::Frame* NativeSceneMedia::find(std::string_view key,
                                                      std::uint64_t index) const {
    const auto found = media.find(key);
    if (found == media.end() || index >= found->second.size()) return nullptr;
    return &found->second[static_cast<std::size_t>(index)];
}

// The budget spans the whole list, so a large early entry can make a later one fail. On failure
// the frames already composed are dropped with the half-built set.
std::shared_ptr<const NativeSceneMedia> decode_scene_media(
    const std::vector<Scene::CapturedMedia>& entries,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error) {
    auto media = std::make_shared<NativeSceneMedia>();
    std::uint64_t remaining_budget = kSceneMediaDecodeBudget;
    for (const Scene::CapturedMedia& entry : entries) {
        std::vector<NativeSceneMedia::Frame> frames;
        if (!decode_entry(entry, admission, remaining_budget, frames)) {
            if (error != nullptr) *error = kSceneMediaDecodeError;
            return nullptr;
        }
        // The last segment is cut off: "a/b/0" is stored under "a/b". A URL without a slash serves
        // as the key unchanged.
        const std::size_t slash = entry.url.rfind('/');
        std::string key = slash == std::string::npos ? entry.url : entry.url.substr(0, slash);
        // The first entry wins when two URLs give the same key; the later frames are not stored,
        // though their share of the budget stays spent.
        media->media.emplace(std::move(key), std::move(frames));
    }
    return media;
}

// A single pass over the chunks that succeeds only at a valid IEND. Flags record what has been
// seen, so the order of chunks is checked as they arrive, and any break of it ends the parse with
// nothing.
std::optional<ApngImage> parse_apng(std::string_view bytes) {
    if (bytes.size() > kMaxSceneMediaFileBytes || bytes.size() < 20 ||
        bytes.substr(0, 8) != kPngSignature) {
        return std::nullopt;
    }
    ApngImage image;
    bool ihdr_seen = false;
    bool actl_seen = false;
    bool data_started = false;
    std::uint32_t declared = 0;
    // fcTL and fdAT chunks share one count from zero: fcTL 0, IDAT, fcTL 1, fdAT 2, fdAT 3. Any
    // gap or repeat is refused.
    std::uint64_t next_sequence = 0;
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
        const std::uint32_t length = read_be32(bytes, at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        const std::string_view type = bytes.substr(at + 4, 4);
        const std::string_view data = bytes.substr(at + 8, length);
        if (chunk_crc(type, data) != read_be32(bytes, at + 8 + length)) return std::nullopt;
        const std::string_view whole = bytes.substr(at, std::size_t{length} + 12);

        if (type == "IHDR") {
            // Offset 8 is directly after the signature, so a second header anywhere later is
            // refused as well.
            if (at != 8 || length != 13) return std::nullopt;
            const std::uint32_t width = read_be32(data, 0);
            const std::uint32_t height = read_be32(data, 4);
            if (!canvas_fits(width, height)) return std::nullopt;
            image.width = width;
            image.height = height;
            image.ihdr = std::string(data);
            ihdr_seen = true;
        } else if (!ihdr_seen) {
            return std::nullopt;
        } else if (type == "acTL") {
            // Must come once and before any image data, including that of a default image. Only
            // the frame count is read from its eight bytes.
            if (length != 8 || actl_seen || data_started) return std::nullopt;
            declared = read_be32(data, 0);
            if (declared < 1 || declared > kMaxFrames) return std::nullopt;
            actl_seen = true;
        } else if (type == "fcTL") {
            if (!actl_seen || length != 26 || read_be32(data, 0) != next_sequence) {
                return std::nullopt;
            }
            ++next_sequence;
            ApngFrame frame;
            frame.width = read_be32(data, 4);
            frame.height = read_be32(data, 8);
            frame.x = read_be32(data, 12);
            frame.y = read_be32(data, 16);
            frame.dispose = static_cast<unsigned char>(data[24]);
            frame.blend = static_cast<unsigned char>(data[25]);
            // The sums are 64-bit: an offset of 4294967295 with a width of 1 would wrap to 0 in 32
            // bits and pass. The size test stops more frames than acTL declared.
            if (frame.width == 0 || frame.height == 0 ||
                std::uint64_t{frame.x} + frame.width > image.width ||
                std::uint64_t{frame.y} + frame.height > image.height || frame.dispose > 2 ||
                frame.blend > 1 || image.frames.size() >= declared) {
                return std::nullopt;
            }
            image.frames.push_back(std::move(frame));
        } else if (type == "IDAT") {
            // Before the first frame control the data is the default image, which
            // is not part of the animation.
            if (!image.frames.empty()) append_chunk(image.frames.back().data, "IDAT", data);
            data_started = true;
        } else if (type == "fdAT") {
            if (!actl_seen || length < 4 || image.frames.empty() ||
                read_be32(data, 0) != next_sequence) {
                return std::nullopt;
            }
            ++next_sequence;
            // Drops the four sequence bytes and writes the rest as IDAT. The length and CRC must
            // be made anew, since the CRC covers the type as well as the data.
            append_chunk(image.frames.back().data, "IDAT", data.substr(4));
            data_started = true;
        } else if (type == "IEND") {
            // IEND must end exactly at the last byte, and the frames found must equal the number
            // declared.
            if (length != 0 || at + 12 != bytes.size() || !actl_seen ||
                image.frames.size() != declared) {
                return std::nullopt;
            }
            // A frame control with no data after it leaves its frame empty, which could not be
            // decoded.
            for (const ApngFrame& frame : image.frames) {
                if (frame.data.empty()) return std::nullopt;
            }
            return image;
        } else if (type == "tRNS" && (image.ihdr[9] == 4 || image.ihdr[9] == 6)) {
            // Transparency chunks are invalid beside an alpha channel.
        } else if (!data_started) {
            // Chunks ahead of the first image data apply to every frame and are copied whole, with
            // the CRC already verified. Those after it are checked but not kept.
            image.shared_chunks.append(whole);
        }
        at += std::size_t{length} + 12;
    }
    // The chunks ran out before an IEND, so the file is incomplete.
    return std::nullopt;
}

// Refuses a header that is not 13 bytes or a size outside the canvas limits; the second check also
// lets the sizes below be written with two bytes each.
std::string build_frame_png(std::string_view ihdr, std::string_view shared_chunks,
                            std::string_view frame_data, std::uint32_t width,
                            std::uint32_t height) {
    if (ihdr.size() != 13 || !canvas_fits(width, height)) return {};
    std::string png;
    png.reserve(shared_chunks.size() + frame_data.size() + 57);
    png.append(kPngSignature);
    std::string header;
    // PNG stores four big-endian bytes a side, and no side exceeds 4096, so the upper two are
    // zero. A width of 640 becomes 00 00 02 80.
    header.push_back('\0');
    header.push_back('\0');
    header.push_back(static_cast<char>(width >> 8));
    header.push_back(static_cast<char>(width));
    header.push_back('\0');
    header.push_back('\0');
    header.push_back(static_cast<char>(height >> 8));
    header.push_back(static_cast<char>(height));
    // Bit depth, colour type, compression, filter and interlace carry over from the file, because
    // the frame's data was encoded with them.
    header.append(ihdr.substr(8, 5));
    append_chunk(png, "IHDR", header);
    // The shared chunks go between header and data, as a palette has to precede the IDAT chunks
    // that use it.
    png.append(shared_chunks);
    png.append(frame_data);
    append_chunk(png, "IEND", {});
    return png;
}

bool draw_png(cairo_t* cr, std::string_view bytes, double x, double y, std::int32_t width,
              std::int32_t height, bool over) {
    if (cr == nullptr) return false;
    PngReader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    Surface decoded(cairo_image_surface_create_from_png_stream(read_png_bytes, &reader));
    // Compared before any drawing, so a wrong size leaves the context untouched.
    if (cairo_surface_status(decoded.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(decoded.get()) != width ||
        cairo_image_surface_get_height(decoded.get()) != height) {
        return false;
    }
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    // SOURCE also copies transparency, so a clear pixel erases what lay beneath; OVER lets it show
    // through.
    cairo_set_operator(cr, over ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, decoded.get(), x, y);
    cairo_paint(cr);
    cairo_restore(cr);
    // An error stays on a cairo context once set, so this single test covers all the calls above.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// `charge` is what the admission counts, while the buffer holds only the bytes of the range;
// decode_entry passes 128 more than the pixels take. Both pointers must belong to one block, with
// `first` not after `end`.
PixelBuffer admit_pixel_copy(const std::shared_ptr<Skin::ResourceAdmission>& admission,
                             std::uint64_t charge, const unsigned char* first,
                             const unsigned char* end) {
    const auto size = static_cast<std::size_t>(end - first);
    auto buffer = Skin::make_admitted_bytes(admission, static_cast<std::size_t>(charge), size);
    if (!buffer) return nullptr;
    // An empty range may come with null pointers, which memcpy must not be given.
    if (size > 0) std::memcpy(buffer->data(), first, size);
    return buffer;
}

}  // namespace Tesselink::Linux
