#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skin/candidate_layout_metrics.h"
#include "skin/candidate_records.h"
#include "skin/resource_admission.h"

// Input: one flags byte, then pieces of a 16-bit little-endian length and that
// many bytes: resources 0, 1, 2, 3, 4, 86, 5, 93 and 95 in that order, then
// control records. Flags: bit 0 gives every image the 1 x 1 extent of the
// snapshot stage; bit 1 keeps element bytes as charged copies instead of
// sharing the package. Run with -rss_limit_mb=512: kept bytes must stay within
// the package and the budget, however the directories point.
namespace {

constexpr int kResources[] = {0, 1, 2, 3, 4, 86, 5, 93, 95};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    auto payload =
        std::make_shared<const std::string>(reinterpret_cast<const char*>(data) + 1, size - 1);
    Linux::ResourceView view;
    std::size_t position = 0;
    std::size_t piece = 0;
    while (position + 2 <= payload->size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(payload->data() + position);
        std::size_t length = static_cast<std::size_t>(b[0] | (b[1] << 8));
        position += 2;
        if (length > payload->size() - position) length = payload->size() - position;
        const Linux::Blob blob{length, payload->data() + position};
        if (piece < std::size(kResources)) {
            if (length > 0) view.data_resources[kResources[piece]] = blob;
        } else {
            view.control_records.push_back(blob);
        }
        position += length;
        ++piece;
    }
    const bool snapshot = (flags & 1) != 0;
    for (const int id : {0, 1, 9, 10, 11, 12, 13, 14, 15, 40, 41, 87, 1000}) {
        const std::int32_t logical = snapshot ? 1 : 8 + id % 50;
        const std::int32_t pixels = snapshot ? 1 : 2 * logical;
        view.image_extents[id] = {logical, logical / 2 + 1, pixels, pixels / 2 + 1};
    }
    view.keep_raw = true;
    view.admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    if ((flags & 2) == 0) view.payload = payload;

    const Linux::SkinTextDecoders decoders = Linux::make_text_decoders();
    Skin::CandidateRecords records;
    Linux::parse_candidate_schemas(view, &records, decoders);
    std::array<Skin::CandidateSplitRecords, 4> splits;
    for (int i = 0; i < 4; ++i) {
        Linux::read_candidate_split_records(view, i % 2 == 0, &splits[i], i >= 2, decoders);
    }
    const auto horizontal = Linux::make_layout_metrics(records, false);
    const auto vertical = Linux::make_layout_metrics(records, true);
    for (const auto& split : splits) {
        const auto metrics = Linux::make_split_layout_metrics(records, split);
        if (!metrics.split_composition) __builtin_trap();
    }
    if (horizontal.preset_value != 24 || vertical.preset_value != 24) __builtin_trap();
    if (view.admission->used() > view.admission->limit()) __builtin_trap();
    return 0;
}
