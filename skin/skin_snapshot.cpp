/*
 * Turns a skin source into one immutable snapshot. make_skin_snapshot answers a built-in kind at
 * once and sends file bytes through admission and then to assemble_skin_snapshot. That moves the
 * archive into the snapshot first, indexes its resources, builds the view from the data resources
 * in_view accepts, and lets the parsers read from that view or from the archive entries. The view
 * and the lookup maps borrow from the archive, so the order of these steps matters.
 */
#include "skin/skin_snapshot.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "skin/candidate_record_readers.h"
#include "skin/skin_file.h"

namespace Tesselink::Linux {

namespace {

constexpr std::size_t kControlRecordSize = 48;

// The decimal number, zero-padded to at least three digits; compared bytewise,
// "1000" sorts between "100" and "101".
std::string name_key(int number) {
    std::string key = std::to_string(number);
    if (key.size() < 3) key.insert(0, 3 - key.size(), '0');
    return key;
}

bool is_motion_atlas(std::string_view bytes) {
    return bytes.size() >= sizeof kMotionAtlasMagic &&
           std::memcmp(bytes.data(), kMotionAtlasMagic, sizeof kMotionAtlasMagic) == 0;
}

// A resource refused here is missing from the view but still listed in resource_index and
// by_number, so the status bar and toolbar steps can reach it.
bool in_view(const Skin::ResourceIndexEntry& entry) {
    return entry.kind == 0 && !entry.data.empty() && entry.data.size() <= kCandidateResourceLimit &&
           !is_motion_atlas(entry.data);
}

Blob blob(std::string_view bytes, std::size_t size) {
    return Blob{size, bytes.data()};
}

std::optional<Skin::StatusBarLayout> parse_status_bar(const Skin::ResourceIndexEntry& entry,
                                                      const SkinTextDecoders& decoders) {
    Skin::StatusBarLayout layout;
    if (!Skin::parse_status_bar_widgets(entry.data.size(), entry.data.data(), &layout, nullptr,
                                        decoders)) {
        return std::nullopt;
    }
    return layout;
}

const char* builtin_guid(std::int32_t kind) {
    switch (kind) {
        case kBuiltinGlassWindows:
            return kBuiltinGlassWindowsId;
        case kBuiltinLiquidGlassSystem:
            return kBuiltinLiquidGlassSystemId;
        case kBuiltinGlassPortable:
            return kBuiltinGlassPortableId;
        default:
            return "";
    }
}

}  // namespace

std::shared_ptr<const Skin::SkinSnapshot> make_skin_snapshot(
    SkinSnapshotSource& source, bool dark, std::string* error, const SkinTextDecoders& decoders,
    std::shared_ptr<Skin::ResourceAdmission>&& budget) {
    if (const auto* kind = std::get_if<std::int32_t>(&source)) {
        if (error) error->clear();
        auto snapshot = std::make_shared<Skin::SkinSnapshot>();
        snapshot->builtin_kind = static_cast<std::uint32_t>(*kind);
        snapshot->builtin = true;
        snapshot->dark = dark;
        snapshot->archive.guid = builtin_guid(*kind);
        return snapshot;
    }
    // The text is moved into a shared buffer, which spares a copy of the file. It has to leave
    // `owned` before the assignment, since that destroys the string `owned` points to.
    if (auto* owned = std::get_if<std::string>(&source)) {
        auto shared = std::make_shared<const std::string>(std::move(*owned));
        source = std::move(shared);
    }
    // This leaves a null pointer in the source, so a source holding a file serves one call only.
    std::shared_ptr<const std::string> bytes =
        std::move(std::get<std::shared_ptr<const std::string>>(source));
    auto admitted = Skin::admit_skin_file(std::move(bytes), dark ? 1 : 0, error, std::move(budget));
    if (!admitted) return nullptr;
    return assemble_skin_snapshot(std::move(*admitted), dark, decoders);
}

std::shared_ptr<const Skin::SkinSnapshot> assemble_skin_snapshot(Skin::Archive&& admission,
                                                                 bool dark,
                                                                 const SkinTextDecoders& decoders) {
    auto snapshot = std::make_shared<Skin::SkinSnapshot>();
    // Moved before anything points into it: by_number and the view are built from the archive in
    // its final place.
    snapshot->archive = std::move(admission);
    const Skin::Archive& archive = snapshot->archive;
    // A theme fixes its own appearance: one whose variant is not "dark" gives false even when the
    // caller asked for dark.
    snapshot->dark = archive.is_theme ? archive.variant == "dark" : dark;

    std::map<int, const Skin::ResourceIndexEntry*> by_number;
    for (std::size_t i = 0; i < archive.resources.size(); ++i) {
        // emplace keeps the first of several resources with the same number, here and in
        // by_number.
        snapshot->resource_index.emplace(archive.resources[i].id, i);
        by_number.emplace(archive.resources[i].id, &archive.resources[i]);
    }

    ResourceView view;
    std::map<std::string, Blob> controls;
    for (const Skin::ResourceIndexEntry& entry : archive.resources) {
        if (entry.kind != 0) {
            // Nothing is decoded here, so extents of 1 stand for an image that merely exists.
            if (!entry.data.empty()) view.image_extents.emplace(entry.id, ImageExtent{1, 1, 1, 1});
            continue;
        }
        if (!in_view(entry)) continue;
        // The map sorts by padded name, so numbers 7, 100, 101 and 1000 give records in the order
        // 7, 100, 1000, 101. Each record is cut to its first 48 bytes, while data_resources keeps
        // the full length.
        controls.emplace(name_key(entry.id),
                         blob(entry.data, std::min(entry.data.size(), kControlRecordSize)));
        view.data_resources.emplace(entry.id, blob(entry.data, entry.data.size()));
    }
    view.control_records.reserve(controls.size());
    for (const auto& [key, record] : controls) view.control_records.push_back(record);
    view.keep_raw = false;
    view.payload = archive.payload;
    snapshot->view = std::move(view);

    parse_candidate_schemas(snapshot->view, &snapshot->candidate_records, decoders);
    // Must follow the order of the split_records slots: the first flag is true for horizontal, the
    // second for alternate.
    const std::pair<bool, bool> split_kinds[] = {
        {true, false}, {false, false}, {true, true}, {false, true}};
    for (std::size_t k = 0; k < snapshot->split_records.size(); ++k) {
        read_candidate_split_records(snapshot->view, split_kinds[k].first,
                                     &snapshot->split_records[k], split_kinds[k].second, decoders);
    }
    snapshot->status_bar = select_status_bar_layout(by_number, decoders);

    const auto customization = snapshot->resource_index.find(kToolbarCustomizationResource);
    if (customization != snapshot->resource_index.end()) {
        const Skin::ResourceIndexEntry& entry = archive.resources[customization->second];
        if (entry.kind == 0) {
            snapshot->toolbar_customization = StaticSkin::toolbar_metadata(entry.data);
        }
    }
    return snapshot;
}

std::optional<Skin::StatusBarLayout> select_status_bar_layout(
    const std::map<int, const Skin::ResourceIndexEntry*>& by_number,
    const SkinTextDecoders& decoders) {
    const auto preferred = by_number.find(kStatusBarResource);
    if (preferred != by_number.end() && preferred->second && preferred->second->kind == 0) {
        if (auto layout = parse_status_bar(*preferred->second, decoders)) return layout;
    }
    // by_number runs in numeric order, so the entries are keyed again by padded name; resource
    // 1000 is then tried before 101.
    std::map<std::string, const Skin::ResourceIndexEntry*> candidates;
    for (const auto& [number, entry] : by_number) {
        if (number != kStatusBarResource && entry && entry->kind == 0) {
            candidates.emplace(name_key(number), entry);
        }
    }
    for (const auto& [key, entry] : candidates) {
        if (auto layout = parse_status_bar(*entry, decoders)) return layout;
    }
    return std::nullopt;
}

}  // namespace Tesselink::Linux
