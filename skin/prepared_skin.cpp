/*
 * Builds a drawable skin from a parsed snapshot, and hands two built-in kinds to the default
 * skin's builder instead. Preparation runs a fixed chain of steps over shared members: early steps
 * check sizes and gather the numbers of the images the skin names, one pass decodes them, and
 * later steps read the records again with the real image sizes and build layouts, icons and text
 * settings from the result. A failing step leaves its message in failure_ and ends the run, so a
 * half-built skin is never returned. Single-line layouts a package lacks are borrowed from the
 * default skin last.
 */
#include "skin/prepared_skin.h"

#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "skin/builtin_icon_sources.h"
#include "skin/builtin_toolbar_metadata.h"
#include "skin/candidate_layout_skin.h"
#include "skin/candidate_record_readers.h"
#include "skin/default_prepared_skin.h"
#include "skin/native_bitmaps.h"
#include "skin/native_skin_fonts.h"
#include "skin/prepared_skin_toolbar.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux {

namespace {

// The index here is also the index into split_records, splits_ and split_layouts, and is the
// window kind minus 2: even entries are horizontal, and the last two are the single-line ones.
// Reordering this list would pair headers with the wrong records.
constexpr int kSplitResources[4] = {kSplitHorizontalResource, kSplitVerticalResource,
                                    kSplitHorizontalAlternateResource,
                                    kSplitVerticalAlternateResource};
constexpr std::int32_t kSelectedImageResource = 24;
// Marks 1 to 4 fall back to resources 19 to 22.
constexpr std::int32_t kFirstMarkResource = 19;
// Ids count down from here, which keeps them apart from the aliases -1 and -2 and from positive
// resource numbers.
constexpr std::int32_t kFirstBuiltinIcon = -100;
constexpr std::int32_t kMaxWindowSide = 8192;
constexpr char kStageThemeGuid[] = "D85AF9D8F5C357FCACE5170E320A04A9";
constexpr std::int32_t kStageThemeMotion = 900;
// Bit n stands for toolbar item n: items 0 to 10 would be 0x7FF, and clearing bit 3, the account
// item in the table below, leaves 0x7F7.
constexpr std::uint32_t kEveryItemButAccount = 0x7F7;
constexpr std::int32_t kNoToolbarItem = -2;

struct ToolbarItemName {
    const char* name;
    std::int32_t item;
};
constexpr ToolbarItemName kToolbarItemNames[] = {
    {"inputMode", 0}, {"halfFull", 1},     {"punctuation", 2},
    {"account", 3},   {"softKeyboard", 4}, {"skinManager", 5},
    {"symbol", 6},    {"doublePinyin", 7}, {"simplifiedTraditional", 8},
    {"toolbox", 9},   {"search", 10},      {"editStatusBar", -1},
};

// Goes from widget code to default name to item number; a code whose name is not in the table
// gives -2.
std::int32_t toolbar_item_of(int code) {
    const std::string name = Skin::default_toolbar_item_name(code);
    for (const auto& entry : kToolbarItemNames) {
        if (name == entry.name) return entry.item;
    }
    return kNoToolbarItem;
}

// Takes 64 bits so that a size is judged before it is narrowed; 1 and 8192 are both accepted.
bool in_side_range(std::int64_t value) {
    return value >= 1 && value <= kMaxWindowSide;
}

// The split record with its candidates part replaced by the composition part;
// colours and text styles stay.
Skin::CandidateSplitRecords mirrored(const Skin::CandidateSplitRecords& split) {
    Skin::CandidateSplitRecords copy = split;
    copy.candidates_image_id = split.composition_image_id;
    copy.candidates_image = split.composition_image;
    copy.candidates_label = split.composition_label;
    copy.candidates_elements = split.composition_elements;
    return copy;
}

// Finds the admission a payload was charged to by looking inside the shared_ptr's deleter. The
// result is null when there is no payload, when its deleter is of another type, or when the
// deleter holds no reservation.
std::shared_ptr<Skin::ResourceAdmission> payload_admission(
    const std::shared_ptr<const std::string>& payload) {
    if (!payload) return nullptr;
    const std::shared_ptr<Skin::ResourceReservation>* reservation = nullptr;
    // std::get_deleter answers only for the exact deleter type the pointer was made with, so the
    // const and non-const forms must both be tried.
    if (auto* d = std::get_deleter<Skin::AdmittedBufferDeleter<std::string>>(payload)) {
        reservation = &d->reservation;
    } else if (auto* c =
                   std::get_deleter<Skin::AdmittedBufferDeleter<const std::string>>(payload)) {
        reservation = &c->reservation;
    }
    if (reservation == nullptr || !*reservation) return nullptr;
    return (*reservation)->admission;
}

std::shared_ptr<const PreparedNativeSkin> default_skin(
    bool dark, std::string* error, std::shared_ptr<Skin::ResourceAdmission> admission,
    bool portable) {
    std::shared_ptr<PreparedNativeSkin> slot;
    return make_default_prepared_skin(slot, dark, error, std::move(admission), portable);
}

// The default skin whose single-line windows packages without their own borrow.
// Built once per appearance, unbudgeted, on first use; kept until exit.
std::shared_ptr<const PreparedNativeSkin> shared_default_skin(bool dark) {
    // Two separate statics, so only the appearance asked for is built, and concurrent first calls
    // still build it once.
    if (dark) {
        static const auto skin = default_skin(true, nullptr, nullptr, false);
        return skin;
    }
    static const auto skin = default_skin(false, nullptr, nullptr, false);
    return skin;
}

// Works for a single run, which moves the skin out at the end. The snapshot and decoders are held
// by reference and the themes as a span, so all three must outlive the object.
class Preparation {
public:
    Preparation(const Skin::SkinSnapshot& snapshot, const SkinTextDecoders& decoders,
                std::span<const std::string_view> builtin_themes)
        : snapshot_(snapshot), decoders_(decoders), themes_(builtin_themes) {}

    // Null with *failure set when a step fails.
    std::shared_ptr<PreparedNativeSkin> run(std::shared_ptr<Skin::ResourceAdmission> admission,
                                            std::string* error, const char** failure);

private:
    // Returns false so that a step can end with "return fail(...)". Only the pointer is kept, and
    // make_prepared_skin reads it after this object is gone, so the message must have static
    // storage.
    bool fail(const char* message) {
        failure_ = message;
        return false;
    }
    // An entry of kind 0 exists but does not count as an image.
    [[nodiscard]] bool is_image(std::int32_t number) const {
        const auto found = resources_.find(number);
        return found != resources_.end() && found->second->kind != 0;
    }
    // The range is tested on the 64-bit value, before the cast could turn a large number into a
    // small valid one.
    [[nodiscard]] bool usable(std::int64_t number) const {
        return number >= 1 && number <= 65534 && is_image(static_cast<std::int32_t>(number));
    }
    [[nodiscard]] Blob data_resource(int number) const {
        const auto found = snapshot_.view.data_resources.find(number);
        return found == snapshot_.view.data_resources.end() ? Blob{} : found->second;
    }

    bool steps(std::string* error);
    bool map_resources();
    bool check_headers();
    void collect_candidate_images();
    bool check_split_headers();
    void choose_selected_images();
    void choose_candidate_marks();
    bool take_status_bar();
    bool build_toolbar_items();
    void take_toolbar_customization();
    bool decode_images();
    void take_icon_colours();
    void reread_records();
    bool load_fonts();
    bool build_layouts();
    bool build_split_layouts();
    void set_status_bar_background();
    bool decode_builtin_icons();
    void set_text_settings();
    bool borrow_single_line(std::string* error);

    const Skin::SkinSnapshot& snapshot_;
    const SkinTextDecoders& decoders_;
    const std::span<const std::string_view> themes_;
    std::shared_ptr<PreparedNativeSkin> skin_;
    const char* failure_ = nullptr;
    // The pointers lead into the snapshot's resource list, which must stay alive and unchanged
    // during the run.
    std::map<std::int32_t, const Skin::ResourceIndexEntry*> resources_;
    std::set<std::int32_t> referenced_;  // every image the skin names
    // decode_images walks referenced_ and consults this set only for numbers found there, so a
    // background has to be in both to be enforced.
    std::set<std::int32_t> required_;    // backgrounds it cannot do without
    ResourceView view_;                  // the records again, with real image sizes
    // Filled by build_split_layouts and read again by set_text_settings.
    std::array<Skin::CandidateSplitRecords, 4> splits_{};
};

std::shared_ptr<PreparedNativeSkin> Preparation::run(
    std::shared_ptr<Skin::ResourceAdmission> admission, std::string* error, const char** failure) {
    const auto& resources = snapshot_.archive.resources;
    if (resources.empty() || resources.size() > kPreparedResourceLimit) {
        *failure = kPrepareResourceCount;
        return nullptr;
    }
    skin_ = std::make_shared<PreparedNativeSkin>();
    // The caller's admission wins; without one, the skin is charged to the admission that already
    // covers the package bytes, if there is one.
    skin_->admission =
        admission ? std::move(admission) : payload_admission(snapshot_.archive.payload);
    // Set before the steps, because borrow_single_line chooses the default skin by it.
    skin_->dark = snapshot_.dark;

    const bool done = steps(error);
    if (!done) {
        *failure = failure_;
        return nullptr;
    }
    // Copied only after the steps have passed; until then they read the archive through the
    // snapshot.
    skin_->source = snapshot_.archive;
    return std::move(skin_);
}

// The order matters. The choosing and collecting steps must fill referenced_ before decode_images
// reads it; reread_records needs the decoded sizes; layouts and text settings need the reread
// records, and the layouts also the loaded fonts. borrow_single_line comes last because it looks
// for slots that build_split_layouts left empty and uses the fonts and selected images.
bool Preparation::steps(std::string* error) {
    if (!map_resources() || !check_headers()) return false;
    collect_candidate_images();
    if (!check_split_headers()) return false;
    choose_selected_images();
    choose_candidate_marks();
    if (!take_status_bar() || !build_toolbar_items()) return false;
    take_toolbar_customization();
    if (!decode_images()) return false;
    settle_toolbar_customization(*skin_, resources_,
                                 resources_.contains(kToolbarCustomizationResource));
    take_icon_colours();
    reread_records();
    if (!load_fonts() || !build_layouts() || !build_split_layouts()) return false;
    set_status_bar_background();
    if (!decode_builtin_icons()) return false;
    set_text_settings();
    return borrow_single_line(error);
}

bool Preparation::map_resources() {
    for (const Skin::ResourceIndexEntry& entry : snapshot_.archive.resources) {
        // A number used twice fails the emplace. An entry whose stated length differs from the
        // bytes it holds is refused under the same message.
        if (!resources_.emplace(entry.id, &entry).second || entry.length != entry.data.size()) {
            return fail(kPrepareDuplicateResource);
        }
    }
    return true;
}

bool Preparation::check_headers() {
    for (const int number : {kHorizontalLayoutResource, kVerticalLayoutResource}) {
        const Blob bytes = data_resource(number);
        CandidateRecordHeader header;
        // An unreadable header is no failure in itself; only a readable one with too many elements
        // is refused here. The validity test after the loop catches a package without both basic
        // layouts.
        if (read_candidate_metric(bytes.size, bytes.data, &header) &&
            header.element_count > kPreparedElementLimit) {
            return fail(kPrepareTooManyElements);
        }
    }
    const auto& layouts = snapshot_.candidate_records.layouts;
    if (!layouts[0].valid || !layouts[1].valid) return fail(kPrepareNoLayout);
    return true;
}

// Works on the snapshot's records, since the reread ones do not exist yet; only the image numbers
// are wanted at this point.
void Preparation::collect_candidate_images() {
    for (const bool vertical : {false, true}) {
        collect_layout_image_ids(referenced_, required_,
                                 make_layout_metrics(snapshot_.candidate_records, vertical));
    }
}

bool Preparation::check_split_headers() {
    for (std::size_t k = 0; k < 4; ++k) {
        const Blob bytes = data_resource(kSplitResources[k]);
        SplitLayoutHeader header;
        // The counts are tested before the record's validity, so an oversized split header fails
        // the package even where the record itself would have been passed over.
        if (read_split_layout_header(bytes.size, bytes.data, &header) &&
            (header.panel_count > kPreparedElementLimit ||
             header.window_count > kPreparedElementLimit)) {
            return fail(kPrepareTooManySplitElements);
        }
        const auto& split = snapshot_.split_records[k];
        // An invalid split record is not an error: its slot stays empty, and borrow_single_line
        // fills the last two.
        if (!split.valid) continue;
        const auto& records = snapshot_.candidate_records;
        collect_layout_image_ids(referenced_, required_, make_split_layout_metrics(records, split));
        // The metrics name the images of the candidates part only. A second pass with the
        // composition part put in its place gathers the composition's images through the same
        // code.
        collect_layout_image_ids(referenced_, required_,
                                 make_split_layout_metrics(records, mirrored(split)));
    }
    return true;
}

// Tries three sources for each kind: the sixth fixed5 value, then for kinds 2 to 5 the split
// record's own number, then resource 24. With no fixed5 record, and 30 as a usable image in the
// first split record, kind 2 gets 30 while kinds 0 and 1 get 24 if that is an image, else 0.
void Preparation::choose_selected_images() {
    const auto& records = snapshot_.candidate_records;
    for (std::size_t kind = 0; kind < kCandidateLayoutKinds; ++kind) {
        std::int32_t chosen = 0;
        if (records.fixed5.present && usable(records.fixed5.values[5])) {
            chosen = records.fixed5.values[5];
        } else if (kind >= 2 && snapshot_.split_records[kind - 2].valid &&
                   usable(static_cast<std::int32_t>(
                       snapshot_.split_records[kind - 2].selected_text_colour))) {
            // The field named as a colour is read as an image number here; usable has already
            // confined it to 1 to 65534 and to an existing image.
            chosen =
                static_cast<std::int32_t>(snapshot_.split_records[kind - 2].selected_text_colour);
        } else if (is_image(kSelectedImageResource)) {
            chosen = kSelectedImageResource;
        }
        skin_->selected_images[kind] = chosen;
        // With a solid selected background the number is recorded but the image is not requested
        // for decoding. borrow_single_line tests the same flag before it asks for that image.
        if (chosen != 0 && !records.solid_selected_background) referenced_.insert(chosen);
    }
}

void Preparation::choose_candidate_marks() {
    const auto& fixed5 = snapshot_.candidate_records.fixed5;
    for (std::size_t l = 0; l < skin_->candidate_marks.size(); ++l) {
        std::int32_t number = kFirstMarkResource + static_cast<std::int32_t>(l);
        if (fixed5.present) {
            const std::int32_t given = fixed5.values[l];
            // A number outside 1 to 999, or 7 or 8, keeps the default. For the third mark, a given
            // 40 selects resource 40, while a given 0 leaves 19 + 2 = 21.
            if (given >= 1 && given <= 999 && given != 7 && given != 8) number = given;
        }
        // A given number that is no image leaves the mark at 0; the default is not tried after it.
        if (is_image(number)) {
            skin_->candidate_marks[l] = number;
            referenced_.insert(number);
        }
    }
}

bool Preparation::take_status_bar() {
    if (!snapshot_.status_bar) return fail(kPrepareNoStatusBar);
    const Skin::StatusBarLayout& layout = *snapshot_.status_bar;
    // Keeps only the geometry base of the layout; the widgets are copied separately below.
    skin_->status_bar = static_cast<const Skin::StatusBarGeometry&>(layout);
    skin_->status_bar_widgets = layout.widgets;
    // A bar with a side outside 1 to 8192 is reported like a missing one.
    if (!in_side_range(layout.width) || !in_side_range(layout.height)) {
        return fail(kPrepareNoStatusBar);
    }
    referenced_.insert(layout.background_resource);
    required_.insert(layout.background_resource);
    return true;
}

bool Preparation::build_toolbar_items() {
    skin_->toolbar_items.reserve(skin_->status_bar_widgets.size());
    for (const Skin::StatusBarWidget& widget : skin_->status_bar_widgets) {
        if (!in_side_range(widget.width) || !in_side_range(widget.height)) {
            return fail(kPrepareWidgetSize);
        }
        ToolbarItem item;
        item.widget_code = widget.code;
        item.item = toolbar_item_of(widget.code);
        // Unnamed and image-only widgets both end up as item -2; this flag keeps them
        // distinguishable.
        item.unnamed = item.item == kNoToolbarItem && !widget.image_only;
        if (widget.image_only) item.item = kNoToolbarItem;
        item.left = static_cast<float>(widget.x);
        item.top = static_cast<float>(widget.y);
        // Added in 64 bits, so that a large x plus a width of up to 8192 does not overflow before
        // the conversion to float.
        item.right = static_cast<float>(std::int64_t(widget.x) + widget.width);
        item.bottom = static_cast<float>(std::int64_t(widget.y) + widget.height);
        item.multi = widget.multi;
        item.image_only = widget.image_only;
        item.text = widget.text;
        for (std::size_t i = 0; i < 3; ++i) {
            // Numbers past int32 name no resource; they wrap to negatives, never decoded.
            item.images[i] = static_cast<std::int32_t>(widget.images[i]);
            // Zero means the slot is empty. Negative numbers do get into the set, and
            // decode_images drops them.
            if (item.images[i] != 0) referenced_.insert(item.images[i]);
            if (!widget.image_only &&
                Skin::is_status_icon_resource(static_cast<int>(item.images[i]))) {
                item.status_icon = true;
            }
        }
        skin_->toolbar_items.push_back(std::move(item));
    }
    return true;
}

void Preparation::take_toolbar_customization() {
    StaticSkin::ToolbarMetadata& customization = skin_->toolbar_customization;
    if (!resources_.contains(kToolbarCustomizationResource)) {
        // Without a customization resource of its own, the package gets metadata worked out from
        // the snapshot and the given built-in themes.
        customization = builtin_toolbar_metadata(snapshot_, themes_);
        return;
    }
    customization = snapshot_.toolbar_customization;
    const Skin::Archive& archive = snapshot_.archive;
    // One particular theme gets a fixed profile, but only when its GUID, theme flag and motion
    // number all match and its own metadata says stage without being editable. Another package
    // with the same metadata keeps what it declared.
    if (customization.stage && !customization.editable && archive.guid == kStageThemeGuid &&
        archive.is_theme && archive.motion_resource == kStageThemeMotion) {
        customization.editable = true;
        customization.allow_layout = true;
        customization.allow_color = true;
        customization.allowed_items = kEveryItemButAccount;
        customization.layout = StaticSkin::kToolbarLayoutStage;
        // The package's own layout variants and glyph numbers are cleared, so none of them remain
        // beside the stage layout.
        customization.horizontal.reset();
        customization.vertical.reset();
        customization.voice_glyph = 0;
        customization.full_width_glyph = 0;
        customization.wubi_glyph = 0;
    }
}

bool Preparation::decode_images() {
    BitmapResources images;
    for (const std::int32_t number : referenced_) {
        // Zero and negative numbers are passed over even when required, so a background numbered 0
        // counts as none rather than as missing.
        if (number <= 0) continue;
        if (is_image(number)) {
            // A referenced number that is no image is left out without an error unless it is in
            // required_.
            images.emplace(number, resources_.at(number)->data);
        } else if (required_.contains(number)) {
            return fail(kPrepareBackgroundMissing);
        }
    }
    // One call decodes the whole set, so the decode budget covers all of the skin's images
    // together rather than each one.
    skin_->images = decode_bitmap_resources(images, kPreparedDecodeBudget, skin_->admission, {});
    if (!skin_->images) return fail(kPrepareImagesFailed);
    return true;
}

// Gives each named item the dominant colour of its first image, and the whole toolbar one colour
// only if the found colours are uniform and equal. Two uniform icons of 0x112233 set both; if one
// of them is 0x112234, each item keeps its own colour and the toolbar's stays empty.
void Preparation::take_icon_colours() {
    std::optional<std::uint32_t> shared;
    bool flat = true;
    bool found_any = false;
    for (ToolbarItem& item : skin_->toolbar_items) {
        if (item.image_only || item.item == kNoToolbarItem) continue;
        const DominantColor colour = skin_->images->dominant_color(
            item.images[0], static_cast<std::int32_t>(item.right - item.left),
            static_cast<std::int32_t>(item.bottom - item.top));
        // An icon without a dominant colour is ignored and does not prevent a shared one.
        if (!colour.color) continue;
        // Drops the top byte, so that colours differing only there compare equal.
        const std::uint32_t rgb = *colour.color & 0xFFFFFF;
        item.icon_color = rgb;
        if (!found_any) shared = rgb;
        found_any = true;
        flat = flat && colour.uniform && rgb == *shared;
    }
    if (found_any && flat) skin_->toolbar_icon_color = shared;
}

// Fills skin_->candidate_records, which is empty until now: earlier steps have to use the
// snapshot's records, later ones use these. The control and data resources are the snapshot's, and
// the image extents come from the decoded bitmaps.
void Preparation::reread_records() {
    view_.control_records = snapshot_.view.control_records;
    view_.data_resources = snapshot_.view.data_resources;
    for (const auto& [number, width] : skin_->images->images()) {
        const auto logical = skin_->images->logical_size(number);
        const auto pixels = skin_->images->pixel_size(number);
        view_.image_extents[number] =
            ImageExtent{logical.first, logical.second, pixels.first, pixels.second};
    }
    view_.keep_raw = true;
    view_.payload = snapshot_.archive.payload;
    view_.admission = skin_->admission;
    parse_candidate_schemas(view_, &skin_->candidate_records, decoders_);
}

bool Preparation::load_fonts() {
    bool over_budget = false;
    skin_->fonts =
        load_skin_fonts(snapshot_.archive, &skin_->font_error, skin_->admission, &over_budget);
    // Only an exceeded budget fails the skin; other font trouble is left in font_error and
    // preparation goes on.
    if (over_budget) return fail(kPrepareFontsOverBudget);
    return true;
}

bool Preparation::build_layouts() {
    for (const bool vertical : {false, true}) {
        UI::CandidateLayoutSkin& block = vertical ? skin_->vertical : skin_->horizontal;
        block.fonts = skin_->fonts;
        // Metrics must be set first, since the alias below takes the background's number from
        // them. The layout then finds its background under -1 whatever its number in the package.
        set_layout_metrics(block, make_layout_metrics(skin_->candidate_records, vertical));
        block.images = alias_skin_bitmaps(*skin_->images, {{-1, block.metrics.background_id}});
        if (!block.images) return fail(kPrepareBackgroundBinding);
    }
    return true;
}

bool Preparation::build_split_layouts() {
    for (std::size_t k = 0; k < 4; ++k) {
        Skin::CandidateSplitRecords& split = splits_[k];
        // The two flags come from the index: k = 0 asks for the horizontal record, k = 3 for the
        // vertical alternate one. view_ has to hold the decoded image sizes by now.
        read_candidate_split_records(view_, k % 2 == 0, &split, k > 1, decoders_);
        if (!split.valid) continue;
        UI::CandidateLayoutSkin block = make_split_layout_block(skin_->candidate_records, split);
        block.fonts = skin_->fonts;
        std::map<std::int32_t, std::int32_t> aliases{{-1, block.metrics.background_id}};
        // The composition's image is bound under -2 only when the record names one.
        if (split.composition_image_id > 0) aliases.emplace(-2, split.composition_image_id);
        block.images = alias_skin_bitmaps(*skin_->images, aliases);
        if (!block.images) return fail(kPrepareSplitBinding);
        skin_->split_layouts[k] = std::move(block);
    }
    return true;
}

void Preparation::set_status_bar_background() {
    const Skin::StatusBarGeometry& bar = skin_->status_bar;
    UI::CandidateImageDraw& draw = skin_->status_bar_background;
    draw.x1 = static_cast<float>(bar.width);
    draw.y1 = static_cast<float>(bar.height);
    draw.image = bar.background_resource;
    draw.slice_left = bar.margin_left;
    draw.slice_top = bar.margin_top;
    draw.slice_right = bar.margin_right;
    draw.slice_bottom = bar.margin_bottom;
    draw.reference = bar.design_width;
    // One nonzero margin is enough to switch slicing on; with all four at zero the image is drawn
    // whole.
    draw.sliced = bar.margin_left != 0 || bar.margin_top != 0 || bar.margin_right != 0 ||
                  bar.margin_bottom != 0;
    draw.tile = bar.mode == 1;
}

bool Preparation::decode_builtin_icons() {
    BitmapResources icons;
    std::int32_t number = kFirstBuiltinIcon;
    for (const auto& [name, bytes] : builtin_icon_sources()) {
        skin_->builtin_icon_ids[name] = number;
        icons.emplace(number, bytes);
        --number;
    }
    // The built-in icons get a bitmap set and a decode budget of their own, apart from the
    // package's images.
    skin_->builtin_icons =
        decode_builtin_icon_resources(icons, kPreparedDecodeBudget, skin_->admission, {});
    if (!skin_->builtin_icons) return fail(kPrepareBuiltinIcons);
    if (const auto fan = skin_->builtin_icon_ids.find("toolbar_fan");
        fan != skin_->builtin_icon_ids.end()) {
        // This icon is cut down to the first cell of a 3 by 1 grid. The result replaces the
        // complete icon set, so the ids handed out above must stay valid in it.
        skin_->builtin_icons = extract_first_cell(*skin_->builtin_icons, fan->second, 3, 1);
        if (!skin_->builtin_icons) return fail(kPrepareTraditionalIcon);
    }
    // Says only that the package names a motion resource; the motion itself is prepared later, in
    // prepare_native_skin_generation.
    skin_->has_motion = snapshot_.archive.motion_resource != 0;
    return true;
}

// Pairs each kind with a basic layout and, from kind 2 on, with a split record: kind 5 is odd, so
// it uses the vertical layout and splits_[3]. Without a valid split record the settings come from
// the basic records alone, which also covers the kinds whose layout is borrowed afterwards.
void Preparation::set_text_settings() {
    const Skin::CandidateRecords& records = skin_->candidate_records;
    for (std::size_t kind = 0; kind < kCandidateLayoutKinds; ++kind) {
        const bool vertical = kind % 2 == 1;
        const Skin::CandidateSplitRecords* split =
            kind >= 2 && splits_[kind - 2].valid ? &splits_[kind - 2] : nullptr;
        skin_->candidate_settings[kind] = derive_legacy_candidate_style(records, vertical, split);
        std::optional<LayoutPair> base;
        const auto& layout = records.layouts[vertical ? 1 : 0];
        if (layout.valid) {
            // Going through 16 signed bits extends the sign: a stored 0xFFFF becomes -1, not
            // 65535.
            base = LayoutPair{static_cast<std::int16_t>(layout.header.id),
                              static_cast<std::int16_t>(layout.header.reserved)};
        }
        std::optional<LayoutPair> variant;
        if (split != nullptr) {
            variant = LayoutPair{static_cast<std::int16_t>(split->id),
                                 static_cast<std::int16_t>(split->reserved)};
        }
        skin_->record_words[kind] =
            pick_layout_override(static_cast<std::int32_t>(kind), base, variant);
    }
}

// Covers the single-line kinds 4 and 5 only; missing split layouts of kinds 2 and 3 stay empty. A
// package that has one of the two borrows just the other.
bool Preparation::borrow_single_line(std::string* error) {
    auto& layouts = skin_->split_layouts;
    if (layouts[2] && layouts[3]) return true;
    // With an admission the default skin is built anew and charged to it; the shared one is
    // unbudgeted and serves only skins that have no admission.
    std::shared_ptr<const PreparedNativeSkin> fallback =
        skin_->admission ? default_skin(skin_->dark, error, skin_->admission, false)
                         : shared_default_skin(skin_->dark);
    if (!fallback) return fail(kPrepareSingleLineDefault);
    for (std::size_t j = 0; j < 2; ++j) {
        if (layouts[2 + j]) continue;
        UI::CandidateLayoutSkin copy = j == 0 ? fallback->horizontal : fallback->vertical;
        // The borrowed layout keeps the default's shape but draws text with the package's fonts,
        // so both places that hold a fonts handle are replaced.
        copy.fonts = skin_->fonts;
        if (copy.appearance) copy.appearance->fonts = skin_->fonts;
        const std::int32_t selected = skin_->selected_images[4 + j];
        if (selected != 0 && !skin_->candidate_records.solid_selected_background) {
            // The default's bitmaps do not include the package's selected image, so it is merged
            // in under its own number. A layout without bitmaps cannot take it and fails the step.
            copy.images = copy.images ? merge_skin_bitmaps(*copy.images, *skin_->images, {selected})
                                      : nullptr;
            if (!copy.images) return fail(kPrepareSingleLineSelected);
        }
        layouts[2 + j] = std::move(copy);
    }
    return true;
}

}  // namespace

std::shared_ptr<const PreparedNativeSkin> make_prepared_skin(
    std::shared_ptr<const Skin::SkinSnapshot> snapshot, const SkinTextDecoders& decoders,
    std::string* error, std::shared_ptr<Skin::ResourceAdmission> admission) {
    return make_prepared_skin(std::move(snapshot), decoders, error, std::move(admission), {});
}

std::shared_ptr<const PreparedNativeSkin> make_prepared_skin(
    std::shared_ptr<const Skin::SkinSnapshot> snapshot, const SkinTextDecoders& decoders,
    std::string* error, std::shared_ptr<Skin::ResourceAdmission> admission,
    std::span<const std::string_view> builtin_themes) {
    if (error) error->clear();
    if (!snapshot) {
        if (error) *error = kPrepareNoSnapshot;
        return nullptr;
    }
    // Only these two built-in kinds bypass Preparation; a snapshot of another built-in kind is
    // prepared like a package.
    if (snapshot->builtin && (snapshot->builtin_kind == kBuiltinDefaultSkin ||
                              snapshot->builtin_kind == kBuiltinGlassPortable)) {
        return default_skin(snapshot->dark, error, std::move(admission),
                            snapshot->builtin_kind == kBuiltinGlassPortable);
    }
    const char* failure = nullptr;
    std::shared_ptr<const PreparedNativeSkin> skin;
    try {
        Preparation preparation(*snapshot, decoders, builtin_themes);
        skin = preparation.run(std::move(admission), error, &failure);
    } catch (const std::bad_alloc&) {
        // Sizes are bounded before anything is allocated; only a process out of
        // memory lands here.
        failure = kPrepareImagesFailed;
    } catch (const std::length_error&) {
        // A container asked for an impossible size is reported in the same way as running out of
        // memory.
        failure = kPrepareImagesFailed;
    }
    if (!skin) {
        // Replaces what the default skin's builder may have written while a single-line layout was
        // being borrowed. failure is set on each path that leaves skin empty.
        if (error) *error = failure;
        return nullptr;
    }
    return skin;
}

}  // namespace Tesselink::Linux
