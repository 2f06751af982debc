#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skin/resource_admission.h"
#include "skin/skin_text_decoders.h"

// Readers of the binary candidate records inside a skin's data resources. All
// records are little-endian and packed. Every reader takes (size, bytes) straight
// from an admitted package, never reads past size, never throws on bad input and
// reports failure as false or as a record left invalid. Pure; any thread.
namespace Tesselink::Linux {

// A byte span into admitted skin bytes; the owner of those bytes keeps them alive.
struct Blob {
    std::uint64_t size = 0;
    const char* data = nullptr;

    [[nodiscard]] bool empty() const { return size == 0; }
    [[nodiscard]] std::string_view view() const {
        return size == 0 ? std::string_view() : std::string_view(data, size);
    }
};

inline constexpr std::uint64_t kCandidateResourceLimit = 0x400000;  // 4 MiB
inline constexpr std::size_t kCandidateHeaderSize = 48;
inline constexpr std::size_t kSplitHeaderMinSize = 76;
inline constexpr std::size_t kSplitHeaderSize = 80;
inline constexpr std::size_t kDirectoryEntrySize = 12;
inline constexpr std::size_t kFontRecordSize = 144;
// Motion atlases share the resource numbers; their first 16 bytes are this.
inline constexpr char kMotionAtlasMagic[16] = "TesselinkAtlas1";

struct ImageSlices {
    std::uint32_t mode = 0;  // 1: the image's own drawing mode
    std::uint16_t slice_top = 0;
    std::uint16_t slice_bottom = 0;
    std::uint16_t slice_left = 0;
    std::uint16_t slice_right = 0;
    std::uint32_t reserved = 0;
    std::uint16_t margin_top = 0;
    std::uint16_t margin_bottom = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_right = 0;
};

// The header of a candidate layout resource, and also a stand-alone control record.
struct CandidateRecordHeader {
    std::uint16_t id = 0;
    std::uint16_t reserved = 0;
    ImageSlices image;
    std::uint32_t cursor_colour = 0;  // 0xAABBGGRR, as are the two below
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_label_colour = 0;
    std::uint32_t background_id = 0;  // low 16 bits used
    std::uint32_t element_count = 0;
};

struct SplitLayoutHeader {
    std::uint16_t id = 0;
    std::uint16_t reserved = 0;
    ImageSlices panel_image;
    std::uint32_t cursor_colour = 0;
    std::uint32_t panel_image_id = 0;  // low 16 bits used
    std::uint32_t panel_count = 0;
    ImageSlices window_image;
    std::uint32_t selected_text_colour = 0;
    std::uint32_t selected_label_colour = 0;
    std::uint32_t window_image_id = 0;  // low 16 bits used
    std::uint32_t window_count = 0;     // 0 in a record of 76 to 79 bytes
};

struct CandidateRect {
    std::int32_t placement = 0;  // carried for the drawing code
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// A bounded reader over one record. Reads that do not fit drop `ok` and leave
// `position` where it was.
struct RecordCursor {
    const char* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool ok = true;

    [[nodiscard]] bool fits(std::uint64_t width) const {
        return ok && position <= size && size - position >= width;
    }
    std::uint16_t read_u16();  // 0 once the cursor failed
    std::uint32_t read_u32();
};

}  // namespace Tesselink::Linux

namespace Tesselink::UI {

// A parsed font record.
struct CandidateLabelStyle {
    bool valid = false;
    std::u16string family;
    std::u16string latin_family;
    std::int32_t size = 0;  // meaningful in 1..511
    std::int32_t latin_size = 0;
    std::uint32_t bold = 0;    // nonzero: bold
    std::uint32_t colour = 0;  // 0xAABBGGRR
};

// A parsed text style record.
struct CandidateTextStyle {
    bool valid = false;
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    bool has_rect = false;
    Linux::CandidateRect rect;  // long form only
    std::uint32_t value = 0;
    std::uint16_t margin_top = 0;
    std::uint16_t margin_bottom = 0;
    std::uint16_t margin_left = 0;
    std::uint16_t margin_right = 0;
    CandidateLabelStyle label;
};

// One directory element of a candidate layout. Copies share the raw bytes.
struct CandidateStyleValue {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    // The element's bytes. When the caller asked to keep them, `raw_owner` keeps
    // them alive (the admitted package itself, or an admitted copy); otherwise
    // `raw` only points into bytes the caller keeps.
    Linux::Blob raw;
    std::shared_ptr<const void> raw_owner;
    int kind = 0;  // 0 none; 1 text; 2, 3 image; 4 button; 5 image item; 6 sliced image

    CandidateTextStyle text;  // kind 1

    struct Image {  // kinds 2 and 3
        bool present = false;
        Linux::CandidateRect rect;
        std::int32_t image_id = 0;
        std::uint32_t colour = 0;
        std::u16string name;
    } image;

    struct Button {  // kind 4
        bool present = false;
        Linux::CandidateRect rect;
        std::int32_t image_ids[3] = {0, 0, 0};
        std::int32_t value = 0;
        std::u16string name;
    } button;

    struct Item {  // kind 5
        bool present = false;
        Linux::CandidateRect rect;
        std::int32_t image_id = 0;
    } item;

    struct Sliced {  // kind 6
        bool present = false;
        Linux::ImageSlices slices;
        std::int32_t image_id = 0;
        std::uint32_t colour = 0;
    } sliced;

    [[nodiscard]] std::string_view raw_bytes() const { return raw.view(); }
};

}  // namespace Tesselink::UI

namespace Tesselink::Linux {

// A parsed candidate layout resource: a readable header makes it valid.
struct CandidateLayoutBlock {
    bool valid = false;
    int index = 0;  // 0 horizontal, 1 vertical
    CandidateRecordHeader header;
    std::vector<UI::CandidateStyleValue> elements;  // directory order
};

// Where kept element bytes come from. When `payload` holds the bytes an element
// lies in, the element shares it and nothing is copied; otherwise the element
// gets a copy charged to `admission` (unbudgeted without one), and an element
// whose copy the budget refuses is not read.
struct RawRetention {
    std::shared_ptr<const std::string> payload;
    std::shared_ptr<Skin::ResourceAdmission> admission;
};

// Empty for a resource over 4 MiB or a motion atlas; otherwise the bytes as given.
[[nodiscard]] Blob candidate_resource_bytes(const Blob& resource);

[[nodiscard]] bool read_candidate_metric(std::uint64_t size, const char* bytes,
                                         CandidateRecordHeader* out);
void read_image_slices(RecordCursor& cursor, ImageSlices& out);
[[nodiscard]] bool read_split_layout_header(std::uint64_t size, const char* bytes,
                                            SplitLayoutHeader* out);
[[nodiscard]] bool read_candidate_rect(std::uint64_t size, const char* bytes, CandidateRect* out);

// A font record at `position`. Leaves *out untouched unless the record is valid.
[[nodiscard]] bool read_label_style(std::uint64_t size, const char* bytes, std::uint64_t position,
                                    UI::CandidateLabelStyle* out, const SkinTextDecoders& decoders);
// The first valid font record at offset 0, 8 or 16.
[[nodiscard]] bool read_any_label_style(std::uint64_t size, const char* bytes,
                                        UI::CandidateLabelStyle* out,
                                        const SkinTextDecoders& decoders);
// A text style in its long, short or font-only form, tried in that order.
[[nodiscard]] bool read_text_style(std::uint64_t size, const char* bytes,
                                   UI::CandidateTextStyle* out, const SkinTextDecoders& decoders);
// One directory element. True when the payload of its type was read.
[[nodiscard]] bool read_style_value(std::uint16_t id, std::uint16_t type, std::uint64_t size,
                                    const char* bytes, UI::CandidateStyleValue* out,
                                    const SkinTextDecoders& decoders, bool keep_raw,
                                    const RawRetention& retention = {});

[[nodiscard]] bool slices_fit(int slice_top, int slice_bottom, int slice_left, int slice_right,
                              int width, int height);

// Reads a candidate layout resource: its header and every directory entry that
// lies inside the resource.
void read_layout_block(int index, const Blob& bytes, CandidateLayoutBlock* out,
                       const SkinTextDecoders& decoders, bool keep_raw,
                       const RawRetention& retention = {});

}  // namespace Tesselink::Linux
