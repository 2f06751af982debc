/*
 * Decodes the little-endian binary records of a skin's candidate window into plain structures. A
 * layout block starts with a fixed header and a directory; each usable directory entry leads to an
 * element, whose type number selects the text, image, button, item or sliced-image form. Small
 * readers for rectangles, slices and font records are shared between these forms. Lengths are
 * checked before the fixed-offset reads, and elements can keep their raw bytes alive together with
 * an owner.
 */
#include "skin/candidate_record_readers.h"

#include <cstring>
#include <functional>

#include "skin/admitted_buffers.h"
#include "skin/byte_order.h"

namespace Tesselink::Linux {

namespace {

using Skin::load_le16;
using Skin::load_le32;
using Skin::load_le32_signed;

// A missing decoder gives empty text, not an error. The decoder receives the full fixed-width
// field, padding included.
std::u16string decode(const std::function<std::u16string(std::string_view)>& decoder,
                      const char* bytes, std::size_t size) {
    if (!decoder) return {};
    return decoder(std::string_view(bytes, size));
}

// Reads 12 bytes unchecked, so callers test the length first. Positions are signed and sizes are
// not: 0xFFFF is -1 as x but 65535 as width.
CandidateRect rect_at(const char* p) {
    CandidateRect rect;
    rect.placement = load_le32_signed(p);
    rect.x = static_cast<std::int16_t>(load_le16(p + 4));
    rect.y = static_cast<std::int16_t>(load_le16(p + 6));
    rect.width = load_le16(p + 8);
    rect.height = load_le16(p + 10);
    return rect;
}

bool inside(const std::string& payload, const char* bytes, std::uint64_t size) {
    // Compared as integers: relational operators on unrelated pointers say nothing.
    const auto begin = reinterpret_cast<std::uintptr_t>(payload.data());
    const auto first = reinterpret_cast<std::uintptr_t>(bytes);
    // Subtracting instead of adding keeps a huge size from wrapping. In a payload of 100 bytes, 10
    // bytes at offset 90 fit and 11 do not.
    return first >= begin && first - begin <= payload.size() &&
           payload.size() - (first - begin) >= size;
}

// Keeps the element's bytes: shares the package when they lie in it, else an
// admitted copy. False when the budget refuses the copy.
bool keep_bytes(std::uint64_t size, const char* bytes, const RawRetention& retention,
                UI::CandidateStyleValue& out) {
    if (retention.payload && inside(*retention.payload, bytes, size)) {
        // `raw` already points at these bytes, set by read_style_value, so only the owner is
        // added.
        out.raw_owner = retention.payload;
        return true;
    }
    auto copy = Skin::make_admitted_string(retention.admission, static_cast<std::size_t>(size),
                                           std::string_view(bytes, size));
    if (!copy) return false;
    // The view is taken before the pointer is moved. Moving the pointer leaves the string where it
    // is, so the view stays valid as long as `raw_owner` holds it.
    out.raw = Blob{copy->size(), copy->data()};
    out.raw_owner = std::move(copy);
    return true;
}

bool text_type(std::uint16_t type) {
    return (type >= 6 && type <= 10) || (type >= 18 && type <= 20);
}

}  // namespace

// A read that does not fit returns 0 and leaves the position where it was.
std::uint16_t RecordCursor::read_u16() {
    if (!fits(2)) {
        ok = false;
        return 0;
    }
    const auto value = load_le16(bytes + position);
    position += 2;
    return value;
}

std::uint32_t RecordCursor::read_u32() {
    if (!fits(4)) {
        ok = false;
        return 0;
    }
    const auto value = load_le32(bytes + position);
    position += 4;
    return value;
}

Blob candidate_resource_bytes(const Blob& resource) {
    if (resource.size > kCandidateResourceLimit || resource.data == nullptr) return {};
    // The length is tested first so that the comparison does not read past a resource shorter than
    // the marker.
    if (resource.size >= sizeof kMotionAtlasMagic &&
        std::memcmp(resource.data, kMotionAtlasMagic, sizeof kMotionAtlasMagic) == 0) {
        return {};
    }
    return resource;
}

// The fields take 2 + 2 + 24 + 5 × 4 = 48 bytes. The cursor's flag is not consulted afterwards, so
// the size check up front has to cover them. On failure `out` is untouched.
bool read_candidate_metric(std::uint64_t size, const char* bytes, CandidateRecordHeader* out) {
    if (out == nullptr || bytes == nullptr || size < kCandidateHeaderSize) return false;
    RecordCursor cursor{bytes, size, 0, true};
    out->id = cursor.read_u16();
    out->reserved = cursor.read_u16();
    read_image_slices(cursor, out->image);
    out->cursor_colour = cursor.read_u32();
    out->selected_text_colour = cursor.read_u32();
    out->selected_label_colour = cursor.read_u32();
    out->background_id = cursor.read_u32();
    out->element_count = cursor.read_u32();
    return true;
}

// Consumes 24 bytes and leaves the cursor just behind them, so callers can go on reading the next
// field. The file order is top, bottom, left, right.
void read_image_slices(RecordCursor& cursor, ImageSlices& out) {
    out = ImageSlices{};
    // A failed read drops the cursor's flag, so every later read gives 0.
    out.mode = cursor.read_u32();
    out.slice_top = cursor.read_u16();
    out.slice_bottom = cursor.read_u16();
    out.slice_left = cursor.read_u16();
    out.slice_right = cursor.read_u16();
    out.reserved = cursor.read_u32();
    out.margin_top = cursor.read_u16();
    out.margin_bottom = cursor.read_u16();
    out.margin_left = cursor.read_u16();
    out.margin_right = cursor.read_u16();
}

bool read_split_layout_header(std::uint64_t size, const char* bytes, SplitLayoutHeader* out) {
    if (out == nullptr || bytes == nullptr || size < kSplitHeaderMinSize) return false;
    *out = SplitLayoutHeader{};
    out->id = load_le16(bytes);
    out->reserved = load_le16(bytes + 2);
    RecordCursor cursor{bytes, size, 4, true};
    read_image_slices(cursor, out->panel_image);
    out->cursor_colour = cursor.read_u32();
    out->panel_image_id = cursor.read_u32();
    out->panel_count = cursor.read_u32();
    read_image_slices(cursor, out->window_image);
    out->selected_text_colour = cursor.read_u32();
    out->selected_label_colour = cursor.read_u32();
    out->window_image_id = cursor.read_u32();
    // The fields above end at 4 + 24 + 12 + 24 + 12 = 76, where this last count sits. A shorter
    // header is still accepted and keeps the default count.
    if (size >= kSplitHeaderSize) out->window_count = load_le32(bytes + 76);
    return true;
}

bool read_candidate_rect(std::uint64_t size, const char* bytes, CandidateRect* out) {
    if (out == nullptr || bytes == nullptr || size < 12) return false;
    *out = rect_at(bytes);
    return true;
}

bool read_label_style(std::uint64_t size, const char* bytes, std::uint64_t position,
                      UI::CandidateLabelStyle* out, const SkinTextDecoders& decoders) {
    // The position is compared with the size before the subtraction, which would otherwise wrap to
    // a huge unsigned remainder.
    if (out == nullptr || bytes == nullptr || position > size ||
        size - position < kFontRecordSize) {
        return false;
    }
    const char* record = bytes + position;
    UI::CandidateLabelStyle style;
    style.family = decode(decoders.autodetect, record, 64);
    style.latin_family = decode(decoders.autodetect, record + 64, 64);
    style.size = load_le32_signed(record + 128);
    style.latin_size = load_le32_signed(record + 132);
    style.bold = load_le32(record + 136);
    style.colour = load_le32(record + 140);
    // Sizes outside 1 to 511 do not make a record valid by themselves, but they are stored
    // unchanged when another field does.
    const auto meaningful = [](std::int32_t pixels) { return pixels >= 1 && pixels <= 511; };
    style.valid = !style.family.empty() || meaningful(style.size) || meaningful(style.latin_size) ||
                  style.bold != 0 || style.colour != 0 || !style.latin_family.empty();
    // A record with nothing in it is refused and `out` is left alone, which lets the callers try
    // the same bytes at another position.
    if (!style.valid) return false;
    *out = std::move(style);
    return true;
}

bool read_any_label_style(std::uint64_t size, const char* bytes, UI::CandidateLabelStyle* out,
                          const SkinTextDecoders& decoders) {
    if (out == nullptr) return false;
    *out = UI::CandidateLabelStyle{};
    if (size == 0 || bytes == nullptr) return false;
    // The font record sits behind 0, 8 or 16 bytes of framing that older
    // writers left out or filled differently.
    for (const std::uint64_t position : {0, 8, 16}) {
        // The first position that yields a usable record wins. Four bytes beyond the record are
        // required too, so not every size that read_label_style accepts passes here.
        if (size >= position + kFontRecordSize + 4 &&
            read_label_style(size, bytes, position, out, decoders)) {
            return true;
        }
    }
    return false;
}

// Tries the layouts from the longest to the shortest: rectangle, frame and font record take 12 +
// 12 + 144 = 168 bytes, and without the rectangle 156. A value of 168 bytes or more whose font
// record at 24 is empty is tried again with the record at 12, and then by the general search.
bool read_text_style(std::uint64_t size, const char* bytes, UI::CandidateTextStyle* out,
                     const SkinTextDecoders& decoders) {
    if (out == nullptr) return false;
    *out = UI::CandidateTextStyle{};
    if (size == 0 || bytes == nullptr) return false;
    const auto frame = [&](const char* p) {
        out->value = load_le32(p);
        out->margin_top = load_le16(p + 4);
        out->margin_bottom = load_le16(p + 6);
        out->margin_left = load_le16(p + 8);
        out->margin_right = load_le16(p + 10);
    };
    if (size >= 168) {
        frame(bytes + 12);
        if (read_label_style(size, bytes, 24, &out->label, decoders)) {
            out->has_rect = true;
            out->rect = rect_at(bytes);
            out->valid = true;
            return true;
        }
    }
    if (size >= 156) {
        frame(bytes);
        if (read_label_style(size, bytes, 12, &out->label, decoders)) {
            out->valid = true;
            return true;
        }
    }
    out->valid = read_any_label_style(size, bytes, &out->label, decoders);
    return out->valid;
}

// False does not mean an empty result: id and type are set for any non-null `out`, and the raw
// bytes too unless the budget refused their copy. `kind` is assigned only after the type's own
// data was decoded.
bool read_style_value(std::uint16_t id, std::uint16_t type, std::uint64_t size, const char* bytes,
                      UI::CandidateStyleValue* out, const SkinTextDecoders& decoders, bool keep_raw,
                      const RawRetention& retention) {
    if (out == nullptr) return false;
    *out = UI::CandidateStyleValue{};
    out->id = id;
    out->type = type;
    // With the size forced to 0, a null pointer fails the length checks below and is never read.
    if (bytes == nullptr) size = 0;
    // Without `keep_raw` this view only borrows the caller's bytes and has no owner, so it is
    // valid no longer than they are.
    out->raw = Blob{size, size == 0 ? nullptr : bytes};
    if (keep_raw && size > 0 && !keep_bytes(size, bytes, retention, *out)) {
        // Drops the borrowed view, so that no element asked to keep its bytes ends up pointing at
        // memory it does not hold.
        out->raw = Blob{};
        return false;
    }
    if (text_type(type)) {
        if (!read_text_style(size, bytes, &out->text, decoders)) {
            // A failed attempt may already have written margins, so the text part is cleared
            // again.
            out->text = UI::CandidateTextStyle{};
            return false;
        }
        out->text.id = id;
        out->text.type = type;
        out->kind = 1;
        return true;
    }
    switch (type) {
        case 11:
        case 12:
            // The length is the sum of the fields: 12 for the rectangle, 4 for the image number, 4
            // for the colour and 64 for the name. Types 11 and 12 share this layout and differ
            // only in `kind`.
            if (size < 84) return false;
            out->image.present = true;
            out->image.rect = rect_at(bytes);
            out->image.image_id = load_le32_signed(bytes + 12);
            out->image.colour = load_le32(bytes + 16);
            out->image.name = decode(decoders.narrow_field, bytes + 20, 64);
            out->kind = type == 11 ? 2 : 3;
            return true;
        case 13:
            // Here it is 12 for the rectangle, three image numbers of 4 bytes, 4 for the value and
            // 64 for the name.
            if (size < 92) return false;
            out->button.present = true;
            out->button.rect = rect_at(bytes);
            out->button.image_ids[0] = load_le32_signed(bytes + 12);
            out->button.image_ids[1] = load_le32_signed(bytes + 16);
            out->button.image_ids[2] = load_le32_signed(bytes + 20);
            out->button.value = load_le32_signed(bytes + 24);
            out->button.name = decode(decoders.narrow_field, bytes + 28, 64);
            out->kind = 4;
            return true;
        case 14:
            if (size < 16) return false;
            out->item.present = true;
            out->item.rect = rect_at(bytes);
            out->item.image_id = load_le32_signed(bytes + 12);
            out->kind = 5;
            return true;
        case 15: {
            if (size < 32) return false;
            // The slices fill the first 24 bytes, so the image number and the colour follow at 24
            // and 28.
            RecordCursor cursor{bytes, size, 0, true};
            out->sliced.present = true;
            read_image_slices(cursor, out->sliced.slices);
            out->sliced.image_id = load_le32_signed(bytes + 24);
            out->sliced.colour = load_le32(bytes + 28);
            out->kind = 6;
            return true;
        }
        default:
            return false;
    }
}

// One fitting axis is enough, so true says nothing about the other one. Slices of 4 and 4 across a
// width of 20 fit; 10 and 10 do not, because no middle would remain.
bool slices_fit(int slice_top, int slice_bottom, int slice_left, int slice_right, int width,
                int height) {
    if (width <= 0 || height <= 0) return false;
    const int across = slice_left + slice_right;
    const int down = slice_top + slice_bottom;
    return (across > 0 && across < width) || (down > 0 && down < height);
}

// `valid` reports only that the header was read: a block with no elements, or with a directory
// that does not fit, stays valid with an empty list.
void read_layout_block(int index, const Blob& bytes, CandidateLayoutBlock* out,
                       const SkinTextDecoders& decoders, bool keep_raw,
                       const RawRetention& retention) {
    if (out == nullptr) return;
    out->valid = false;
    out->index = index;
    out->header = CandidateRecordHeader{};
    out->elements.clear();
    if (bytes.empty() || !read_candidate_metric(bytes.size, bytes.data, &out->header)) return;
    out->valid = true;
    // Every sum below comes from 32-bit file values; in 64 bits none can wrap
    // past the resource size and slip a far offset through.
    const std::uint64_t count = out->header.element_count;
    const std::uint64_t directory_end = kCandidateHeaderSize + kDirectoryEntrySize * count;
    if (count == 0 || bytes.size < directory_end) return;
    // The directory was just found to fit in the resource, so a forged count cannot cause an
    // oversized reservation.
    out->elements.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const char* entry = bytes.data + kCandidateHeaderSize + kDirectoryEntrySize * i;
        const std::uint16_t id = load_le16(entry);
        const std::uint16_t type = load_le16(entry + 2);
        const std::uint64_t offset = load_le32(entry + 4);
        const std::uint64_t length = load_le32(entry + 8);
        // Offsets count from the end of the directory. A bad entry is skipped and the rest are
        // still read, so positions in `elements` need not match directory positions.
        if (length == 0 || directory_end + offset + length > bytes.size) continue;
        UI::CandidateStyleValue element;
        (void)read_style_value(id, type, length, bytes.data + directory_end + offset, &element,
                               decoders, keep_raw, retention);
        // The element is kept even when it could not be decoded, so its id and type remain visible
        // to the reader of the block.
        out->elements.push_back(std::move(element));
    }
}

}  // namespace Tesselink::Linux
