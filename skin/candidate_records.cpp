/*
 * Turns the raw resources and image sizes in a ResourceView into the candidate window records that
 * drawing code can use. One entry point fills the control images, the two candidate layouts and
 * the small fixed records; the other fills one split layout with its composition and candidates
 * parts. Both take bytes through resource_bytes, leave decoding to the bounded readers, and accept
 * an image's slices after slices_fit has checked them against its pixel size. Order matters: image
 * sizes are stored before control records are placed, and layout backgrounds come last because
 * they replace earlier placements. Bad input is skipped, so the caller checks the valid and
 * present flags.
 */
#include "skin/candidate_records.h"

#include <cstring>

#include "skin/byte_order.h"
#include "skin/candidate_style_json.h"

namespace Tesselink::Linux {

namespace {

// An absent number gives an empty Blob, just as an oversized resource or a motion atlas does, so
// callers need one size check for all three cases.
Blob resource_bytes(const ResourceView& view, int number) {
    const auto found = view.data_resources.find(number);
    if (found == view.data_resources.end()) return {};
    return candidate_resource_bytes(found->second);
}

// The pointer leads into the view's own map, so it holds while that map is unchanged. Null means
// the view has no sizes for this image.
const ImageExtent* extent_of(const ResourceView& view, int image_id) {
    const auto found = view.image_extents.find(image_id);
    return found == view.image_extents.end() ? nullptr : &found->second;
}

bool has_logical_size(const ResourceView& view, int image_id) {
    const auto* extent = extent_of(view, image_id);
    return extent != nullptr && extent->logical_width > 0 && extent->logical_height > 0;
}

std::int32_t load_i32(const char* p) {
    return Skin::load_le32_signed(p);
}

// Ids that never become a control image. What remains splits in two: 9 to 15 go to fixed slots,
// while 1 to 6 and 16 to 999 go to extra_controls.
bool ignored_control(std::uint32_t id) {
    return id == 0 || id == 7 || id == 8 || id > 999;
}

// This range also guards indexing: controls and pixels both have 19 slots, so an id that passes
// can index either one directly.
bool default_slot(std::uint32_t id) {
    return id >= 9 && id <= 15;
}

struct PixelSize {
    int width = 0;
    int height = 0;
};

// Expects the logical sizes of slots 9 to 15 and the matching pixels entries to be filled already,
// because for those slots it adds just the placement.
void read_control_records(
    const ResourceView& view, Skin::CandidateRecords& out,
    const std::array<PixelSize, Skin::CandidateRecords::kControlSlots>& pixels) {
    for (const Blob& record : view.control_records) {
        CandidateRecordHeader header;
        if (!read_candidate_metric(record.size, record.data, &header)) continue;
        const std::uint32_t id = header.id;
        if (ignored_control(id)) continue;
        if (default_slot(id)) {
            auto& slot = out.controls[id];
            // The first record that fits its image wins.
            if (!slot.valid) place_control_image(slot, header, pixels[id].width, pixels[id].height);
            continue;
        }
        // The first valid record wins here too. A record whose slices did not fit was never
        // stored, so a later one with the same id still gets its turn.
        if (out.extra_controls.contains(static_cast<int>(id))) continue;
        const auto* extent = extent_of(view, static_cast<int>(id));
        if (extent == nullptr || extent->logical_width < 1 || extent->logical_height < 1 ||
            extent->pixel_width < 1 || extent->pixel_height < 1) {
            continue;
        }
        ControlImage entry;
        entry.logical_width = extent->logical_width;
        entry.logical_height = extent->logical_height;
        place_control_image(entry, header, extent->pixel_width, extent->pixel_height);
        if (entry.valid) out.extra_controls.emplace(static_cast<int>(id), entry);
    }
}

// A layout's own background record overrides what the control records gave.
void read_layout_backgrounds(
    const ResourceView& view, Skin::CandidateRecords& out,
    const std::array<PixelSize, Skin::CandidateRecords::kControlSlots>& pixels) {
    // Vertical is read second, so when both layouts name the same background and both fit, the
    // vertical layout's slices remain.
    for (const int number : {kHorizontalLayoutResource, kVerticalLayoutResource}) {
        const Blob bytes = resource_bytes(view, number);
        CandidateRecordHeader header;
        if (!read_candidate_metric(bytes.size, bytes.data, &header)) continue;
        // The upper half of the field is dropped before the id is judged: 0x0001000B becomes 11
        // and lands in a default slot.
        const std::uint32_t id = header.background_id & 0xFFFFu;
        if (ignored_control(id)) continue;
        if (default_slot(id)) {
            // There is no check for an already valid slot, which is what lets the layout override
            // it. If the slices do not fit, the slot keeps its earlier placement.
            place_control_image(out.controls[id], header, pixels[id].width, pixels[id].height);
            continue;
        }
        const auto* extent = extent_of(view, static_cast<int>(id));
        if (extent == nullptr || extent->logical_width < 1 || extent->logical_height < 1) continue;
        ControlImage entry;
        entry.logical_width = extent->logical_width;
        entry.logical_height = extent->logical_height;
        place_control_image(entry, header, extent->pixel_width, extent->pixel_height);
        // Assignment replaces an entry made from the control records, where emplace would have
        // kept the old one.
        if (entry.valid) out.extra_controls[static_cast<int>(id)] = entry;
    }
}

}  // namespace

// All or nothing: when the slices do not fit, the entry stays exactly as it was, including its
// valid flag. Logical sizes are not touched, so the caller has to set them.
void place_control_image(ControlImage& entry, const CandidateRecordHeader& header, int pixel_width,
                         int pixel_height) {
    const ImageSlices& image = header.image;
    if (!slices_fit(image.slice_top, image.slice_bottom, image.slice_left, image.slice_right,
                    pixel_width, pixel_height)) {
        return;
    }
    entry.mode = image.mode;
    entry.slice_left = image.slice_left;
    entry.slice_top = image.slice_top;
    entry.slice_right = image.slice_right;
    entry.slice_bottom = image.slice_bottom;
    entry.margin_left = image.margin_left;
    entry.margin_top = image.margin_top;
    entry.margin_right = image.margin_right;
    entry.margin_bottom = image.margin_bottom;
    entry.valid = true;
}

// Unlike place_control_image, this stores the logical size, mode and margins even when the slices
// do not fit, and then clears valid. The two early returns leave valid alone, so the caller passes
// a freshly reset image.
void place_split_image(const ResourceView& view, int image_id, const ImageSlices& slices,
                       ControlImage& out) {
    const auto* extent = extent_of(view, image_id);
    if (extent == nullptr) {
        out.logical_width = 0;
        out.logical_height = 0;
        return;
    }
    out.logical_width = extent->logical_width;
    out.logical_height = extent->logical_height;
    if (out.logical_width <= 0 || out.logical_height <= 0) return;
    out.mode = slices.mode;
    out.margin_left = slices.margin_left;
    out.margin_top = slices.margin_top;
    out.margin_right = slices.margin_right;
    out.margin_bottom = slices.margin_bottom;
    if (extent->pixel_width > 0 && extent->pixel_height > 0 &&
        slices_fit(slices.slice_top, slices.slice_bottom, slices.slice_left, slices.slice_right,
                   extent->pixel_width, extent->pixel_height)) {
        out.slice_left = slices.slice_left;
        out.slice_top = slices.slice_top;
        out.slice_right = slices.slice_right;
        out.slice_bottom = slices.slice_bottom;
        out.valid = true;
    } else {
        out.valid = false;
    }
}

// Each part is read independently, so one that is missing or malformed does not stop the others.
void parse_candidate_schemas(const ResourceView& view, Skin::CandidateRecords* out,
                             const SkinTextDecoders& decoders) {
    if (out == nullptr) return;
    out->controls = {};
    out->extra_controls.clear();
    out->layouts = {};
    out->fixed5 = {};
    out->fixed93 = {};

    std::array<PixelSize, Skin::CandidateRecords::kControlSlots> pixels{};
    // Has to run before any placement: the pixel sizes gathered here are what slices are checked
    // against. A slot with a known image gets its logical size even if no record ever makes it
    // valid.
    for (int id = 9; id <= 15; ++id) {
        if (const auto* extent = extent_of(view, id)) {
            out->controls[id].logical_width = extent->logical_width;
            out->controls[id].logical_height = extent->logical_height;
            pixels[id] = {extent->pixel_width, extent->pixel_height};
        }
    }
    read_control_records(view, *out, pixels);

    const RawRetention retention = view.retention();
    read_layout_block(0, resource_bytes(view, kHorizontalLayoutResource), &out->layouts[0],
                      decoders, view.keep_raw, retention);
    read_layout_block(1, resource_bytes(view, kVerticalLayoutResource), &out->layouts[1], decoders,
                      view.keep_raw, retention);

    const Blob fixed5 = resource_bytes(view, kFixed5Resource);
    // Six 4-byte values need 24 bytes, the last one read at offset 20. A shorter resource is
    // ignored whole rather than read in part.
    if (fixed5.size >= 24) {
        out->fixed5.present = true;
        for (std::size_t i = 0; i < out->fixed5.values.size(); ++i) {
            out->fixed5.values[i] = load_i32(fixed5.data + 4 * i);
        }
    }
    const Blob fixed93 = resource_bytes(view, kFixed93Resource);
    if (fixed93.size >= 12) {
        out->fixed93.present = true;
        out->fixed93.colour = static_cast<std::uint32_t>(load_i32(fixed93.data));
        out->fixed93.value = load_i32(fixed93.data + 4);
        out->fixed93.extra = load_i32(fixed93.data + 8);
    }
    const Blob style = resource_bytes(view, kCandidateStyleResource);
    // A missing resource has size 0 and passes this test, so the style reader is also called with
    // empty input.
    if (style.size <= kCandidateStyleLimit) read_candidate_style_json(style.size, style.data, *out);

    // Kept after read_control_records: run earlier, a layout's background would fill the slot
    // first, and then be replaced for no other id than by that layout's successor.
    read_layout_backgrounds(view, *out, pixels);
}

// Images are settled first, and nothing is stored in *out until both choices hold, so an early
// return leaves a blank, invalid record. The header is optional for the plain layout, which can
// stand on its default images alone.
void read_candidate_split_records(const ResourceView& view, bool horizontal,
                                  Skin::CandidateSplitRecords* out, bool alternate,
                                  const SkinTextDecoders& decoders) {
    if (out == nullptr) return;
    *out = Skin::CandidateSplitRecords{};
    // Every fallback resets the record first, so it never mixes two resources.
    const auto plain = [&] {
        // Passes false for alternate, so the recursion goes one level deep at most.
        read_candidate_split_records(view, horizontal, out, false, decoders);
    };
    if (view.data_resources.empty()) {
        if (alternate) plain();
        return;
    }
    const int number = alternate ? (horizontal ? kSplitHorizontalAlternateResource
                                               : kSplitVerticalAlternateResource)
                                 : (horizontal ? kSplitHorizontalResource : kSplitVerticalResource);
    const Blob bytes = resource_bytes(view, number);
    SplitLayoutHeader header;
    const bool has_header = read_split_layout_header(bytes.size, bytes.data, &header);
    if (has_header) {
        // Caps the directory at 200 entries per part. A count of 201 leaves the record invalid,
        // with no fallback to the plain layout.
        if (header.panel_count > kSplitDirectoryLimit ||
            header.window_count > kSplitDirectoryLimit) {
            return;
        }
    } else {
        if (alternate) return plain();
        // Clears whatever the failed read may have left, so the steps below see zero ids, slices
        // and counts.
        header = SplitLayoutHeader{};
    }

    const int composition_default = horizontal ? 11 : 13;
    int composition_id = 0;
    // The header's own image is preferred, but only if it has a usable logical size; otherwise the
    // default for this direction is tried. An id of 0 afterwards means no composition image was
    // found.
    if (has_header && has_logical_size(view, static_cast<int>(header.panel_image_id & 0xFFFFu))) {
        composition_id = static_cast<int>(header.panel_image_id & 0xFFFFu);
    } else if (has_logical_size(view, composition_default)) {
        composition_id = composition_default;
    }

    const int candidates_default = alternate ? (horizontal ? 15 : 87) : (horizontal ? 12 : 14);
    const int window_id = static_cast<int>(header.window_image_id & 0xFFFFu);
    int candidates_id = 0;
    if (has_header && window_id != 0 && has_logical_size(view, window_id)) {
        candidates_id = window_id;
    } else if (has_logical_size(view, candidates_default)) {
        candidates_id = candidates_default;
    } else {
        // A candidates image is required. An alternate layout without one is replaced by the plain
        // layout, and a plain layout without one stays invalid.
        if (alternate) plain();
        return;
    }
    // The alternate layout may go without a composition image; the plain layout may not.
    if (!alternate && composition_id == 0) return;

    out->composition_image_id = composition_id;
    out->candidates_image_id = candidates_id;
    if (has_header) {
        out->id = header.id;
        out->reserved = header.reserved;
        out->cursor_colour = header.cursor_colour;
        out->selected_text_colour = header.selected_text_colour;
        out->selected_label_colour = header.selected_label_colour;
        const std::uint64_t first = header.panel_count;
        const std::uint64_t second = header.window_count;
        // 64-bit sums: the counts are bounded above, but offsets and lengths are
        // any 32-bit values.
        const std::uint64_t base = kSplitHeaderSize + kDirectoryEntrySize * (first + second);
        // Element bytes start right after the directory: counts of 2 and 3 give a base of 80 + 12
        // * 5 = 140. If the directory itself is cut short, no element is read, but the images are
        // still placed.
        if (bytes.size >= base) {
            const RawRetention retention = view.retention();
            for (std::uint64_t i = 0; i < first + second; ++i) {
                const char* entry = bytes.data + kSplitHeaderSize + kDirectoryEntrySize * i;
                const auto id = Skin::load_le16(entry);
                const auto type = Skin::load_le16(entry + 2);
                const std::uint64_t offset = Skin::load_le32(entry + 4);
                const std::uint64_t length = Skin::load_le32(entry + 8);
                // Offsets count from base, not from the start of the resource. With base 140,
                // offset 10 and length 20 need 170 bytes; an entry that runs past the end is
                // skipped and the rest are still read.
                if (length == 0 || base + offset + length > bytes.size) continue;
                UI::CandidateStyleValue element;
                (void)read_style_value(id, type, length, bytes.data + base + offset, &element,
                                       decoders, view.keep_raw, retention);
                // The directory lists the composition elements first, so the index alone tells
                // which part an entry belongs to.
                const bool composition = i < first;
                const bool text_of_part =
                    composition ? (type == 6 || type == 7 || type == 20) : (type == 6 || type == 8);
                // The type says whether the element is text for its part, and kind and valid
                // confirm that its payload was really read as text.
                if (text_of_part && element.kind == 1 && element.text.valid) {
                    auto& texts = composition ? out->composition_texts : out->candidates_texts;
                    auto& label = composition ? out->composition_label : out->candidates_label;
                    // The first valid label in directory order becomes the label of the whole
                    // part.
                    if (!label.valid && element.text.label.valid) label = element.text.label;
                    // Copied while element is still intact, since it is moved into the element
                    // list just below. That list also takes elements whose payload could not be
                    // read.
                    texts.push_back(element.text);
                }
                (composition ? out->composition_elements : out->candidates_elements)
                    .push_back(std::move(element));
            }
        }
    }
    // The header's slices apply even when a default image was chosen in place of the header's own,
    // and without a header they are all zero.
    place_split_image(view, composition_id, header.panel_image, out->composition_image);
    place_split_image(view, candidates_id, header.window_image, out->candidates_image);
    // Says that the layout is usable, not that both images are: each image has its own valid flag,
    // which is false when its slices did not fit.
    out->valid = true;
}

}  // namespace Tesselink::Linux
