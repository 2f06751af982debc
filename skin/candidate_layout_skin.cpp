/*
 * Packs layout metrics into the skin blocks that the layout reads, and lists the image ids they
 * use. Every block built here gets its data through set_layout_metrics, which cleans the image ids
 * and then repeats the metrics in the block's item_images. The split builder runs that step once
 * for each panel and joins the two results under one shared split skin.
 */
#include "skin/candidate_layout_skin.h"

#include <utility>

namespace Tesselink::Linux {

namespace {

// Turns negative ids into 0, the value that insert_positive leaves out.
void clear_negative(std::int32_t& image) {
    if (image < 0) image = 0;
}

void clear_negative(UI::CandidateElementImages::Button& slot) {
    if (!slot.valid) return;  // never read
    clear_negative(slot.image_id);
    clear_negative(slot.image_id_2);
    clear_negative(slot.image_id_3);
}

void insert_positive(std::set<std::int32_t>& ids, std::int32_t image) {
    if (image > 0) ids.insert(image);
}

void insert_positive(std::set<std::int32_t>& ids, const UI::CandidateElementImages::Button& slot) {
    if (!slot.valid) return;
    insert_positive(ids, slot.image_id);
    insert_positive(ids, slot.image_id_2);
    insert_positive(ids, slot.image_id_3);
}

}  // namespace

std::shared_ptr<UI::CandidateSplitLayoutSkin> make_split_layout_skin() {
    return std::make_shared<UI::CandidateSplitLayoutSkin>();
}

std::shared_ptr<UI::CandidateSplitLayoutSkin> copy_split_layout_skin(
    const UI::CandidateSplitLayoutSkin& skin) {
    return std::make_shared<UI::CandidateSplitLayoutSkin>(skin);
}

UI::CandidateLayoutSkin make_split_layout_block(const Skin::CandidateRecords& records,
                                                const Skin::CandidateSplitRecords& split) {
    UI::CandidateLayoutSkin candidates;
    set_layout_metrics(candidates, make_split_layout_metrics(records, split));

    // Puts the composition's image, label and elements in the candidates' place, so the same
    // builder produces the composition panel. Only the item images of that second result are used.
    Skin::CandidateSplitRecords mirrored = split;
    mirrored.candidates_image_id = split.composition_image_id;
    mirrored.candidates_image = split.composition_image;
    mirrored.candidates_label = split.composition_label;
    mirrored.candidates_elements = split.composition_elements;
    UI::CandidateLayoutSkin composition;
    set_layout_metrics(composition, make_split_layout_metrics(records, mirrored));

    auto skin = make_split_layout_skin();
    // The move replaces the whole struct, so the two margin lines must follow it; they give both
    // panels the composition margins found for the candidates block.
    skin->composition = std::move(composition.item_images);
    skin->composition.composition_margins = candidates.item_images.composition_margins;
    skin->composition.has_composition_margins = candidates.item_images.has_composition_margins;
    // Copied before `split` is set, so the split skin never refers to itself.
    skin->candidates = candidates.item_images;
    // Keeps the low 16 bits as a signed number: 0xFFF0 becomes -16.
    skin->origin_x = static_cast<std::int16_t>(split.id);
    skin->origin_y = static_cast<std::int16_t>(split.reserved);
    candidates.item_images.split = std::move(skin);
    return candidates;
}

void set_layout_metrics(UI::CandidateLayoutSkin& block, UI::CandidateLayoutMetrics&& metrics) {
    block.metrics = std::move(metrics);
    auto& m = block.metrics;
    // Ids are cleaned before element_images is copied at the end, so both copies in the block
    // agree.
    for (auto& item : m.item_images.items) clear_negative(item.image_id);
    clear_negative(m.item_images.slot_1);
    clear_negative(m.item_images.slot_0);
    if (m.item_images.has_sliced) clear_negative(m.item_images.sliced.image_id);

    auto& images = block.item_images;
    images.background_slices = m.background_slices;
    images.background_width = m.background_width;
    images.has_background = m.has_background;
    images.background_mode_flag = m.background_mode_flag;
    images.background_margins = m.background_margins;
    images.composition_margins = m.composition_margins;
    images.has_composition_margins = m.has_composition_margins;
    images.candidate_margins = m.candidate_margins;
    images.has_candidate_margins = m.has_candidate_margins;
    images.element_images = m.item_images;
}

// Adds to both sets without clearing them, so the ids of several metrics can be gathered by
// repeated calls. Only the background enters `required`; item, slot and sliced images are merely
// referenced.
void collect_layout_image_ids(std::set<std::int32_t>& referenced, std::set<std::int32_t>& required,
                              const UI::CandidateLayoutMetrics& metrics) {
    if (metrics.background_id > 0) {
        referenced.insert(metrics.background_id);
        required.insert(metrics.background_id);
    }
    for (const auto& item : metrics.item_images.items) insert_positive(referenced, item.image_id);
    insert_positive(referenced, metrics.item_images.slot_1);
    insert_positive(referenced, metrics.item_images.slot_0);
    if (metrics.item_images.has_sliced)
        insert_positive(referenced, metrics.item_images.sliced.image_id);
}

}  // namespace Tesselink::Linux
