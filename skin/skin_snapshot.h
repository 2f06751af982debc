#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "skin/archive.h"
#include "skin/candidate_records.h"
#include "skin/skin_text_decoders.h"
#include "skin/status_bar_layout.h"
#include "skin/toolbar_metadata.h"

namespace Tesselink::Skin {

class ResourceAdmission;

// Built-in snapshots keep shared copies of element bytes.
[[nodiscard]] inline Linux::ResourceView built_in_view() {
    Linux::ResourceView view;
    view.keep_raw = true;
    return view;
}

// One skin in one appearance, parsed as far as that needs no image decoding.
// Immutable once returned; shared read-only between threads. Every view and
// resource entry points into `archive.payload`.
struct SkinSnapshot {
    Archive archive;  // as admitted; empty in built-in snapshots
    std::uint32_t builtin_kind = 0;
    bool builtin = false;
    bool dark = false;
    Linux::ResourceView view = built_in_view();
    CandidateRecords candidate_records;
    // Horizontal, vertical, horizontal alternate, vertical alternate.
    std::array<CandidateSplitRecords, 4> split_records{};
    std::optional<StatusBarLayout> status_bar;
    StaticSkin::ToolbarMetadata toolbar_customization;
    std::map<int, std::size_t> resource_index;  // number -> first position in resources
};

}  // namespace Tesselink::Skin

namespace Tesselink::Linux {

inline constexpr std::int32_t kBuiltinDefaultSkin = 0;
inline constexpr std::int32_t kBuiltinGlassWindows = 1;
inline constexpr std::int32_t kBuiltinLiquidGlassSystem = 2;
inline constexpr std::int32_t kBuiltinGlassPortable = 3;
inline constexpr char kBuiltinGlassWindowsId[] = "builtin.glass.windows";
inline constexpr char kBuiltinLiquidGlassSystemId[] = "builtin.liquidglass.system";
inline constexpr char kBuiltinGlassPortableId[] = "builtin.glass.portable";

inline constexpr int kStatusBarResource = 6;
inline constexpr int kToolbarCustomizationResource = 901;

// A built-in skin kind, the bytes of a skin file, or captured bytes shared with
// their capture.
using SkinSnapshotSource =
    std::variant<std::int32_t, std::string, std::shared_ptr<const std::string>>;

// A snapshot of a built-in kind (never fails; *error cleared) or of the skin
// file the source holds, admitted with `budget` in the appearance `dark` asks
// for. The source gives up its bytes. Empty when the file is refused, with the
// admission's message in *error when error is not null. Any thread.
[[nodiscard]] std::shared_ptr<const Skin::SkinSnapshot> make_skin_snapshot(
    SkinSnapshotSource& source, bool dark, std::string* error, const SkinTextDecoders& decoders,
    std::shared_ptr<Skin::ResourceAdmission>&& budget);

// The snapshot of an admitted file. Never fails: a record that does not parse
// leaves its part at the default.
[[nodiscard]] std::shared_ptr<const Skin::SkinSnapshot> assemble_skin_snapshot(
    Skin::Archive&& admission, bool dark, const SkinTextDecoders& decoders);

// The status-bar layout from resource 6, else from the first data resource, in
// the order of their zero-padded decimal numbers, that parses.
[[nodiscard]] std::optional<Skin::StatusBarLayout> select_status_bar_layout(
    const std::map<int, const Skin::ResourceIndexEntry*>& by_number,
    const SkinTextDecoders& decoders);

}  // namespace Tesselink::Linux
