/*
 * Turns fuzz bytes into a theme ZIP, builds a skin snapshot from it and aborts when the result
 * contradicts itself. The decoded pieces pass through snapshot_theme_zip into make_skin_snapshot,
 * and check then walks the archive entries, views, index and status bar. A refusal must come with
 * an error text.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/skin_snapshot_fuzz_input.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"

// Fuzz bytes become the resources of a theme archive (see
// skin_snapshot_fuzz_input.h), which goes through make_skin_snapshot with its
// own budget. Every view of the snapshot must lie in its payload, and every
// byte charged must be back once the snapshot is gone.
namespace {

// Compares addresses as integers, since ordering pointers into unrelated buffers is unspecified.
// Subtracting instead of adding the size avoids overflow: with a payload of 100 bytes, offset 90
// and size 20, 100 - 90 = 10 is too little and the view fails. An empty view passes whatever its
// pointer.
bool inside(const std::string& payload, const char* data, std::uint64_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(payload.data());
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    return size == 0 || (first >= begin && first - begin <= payload.size() &&
                         payload.size() - (first - begin) >= size);
}

void check(const Tesselink::Skin::SkinSnapshot& snapshot) {
    const auto& payload = snapshot.archive.payload;
    if (!payload || snapshot.builtin || snapshot.view.keep_raw) std::abort();
    for (const auto& entry : snapshot.archive.resources) {
        if (!inside(*payload, entry.data.data(), entry.data.size())) std::abort();
    }
    for (const auto& [number, blob] : snapshot.view.data_resources) {
        if (blob.size == 0 || blob.size > 0x400000 || !inside(*payload, blob.data, blob.size)) {
            std::abort();
        }
    }
    // Control records and data resources must match in number; each record is 1 to 48 bytes long.
    if (snapshot.view.control_records.size() != snapshot.view.data_resources.size()) std::abort();
    for (const auto& record : snapshot.view.control_records) {
        if (record.size == 0 || record.size > 48 || !inside(*payload, record.data, record.size)) {
            std::abort();
        }
    }
    for (const auto& [number, position] : snapshot.resource_index) {
        // The bound is tested first, so that the entry is read only at a position that exists.
        if (position >= snapshot.archive.resources.size() ||
            snapshot.archive.resources[position].id != number) {
            std::abort();
        }
    }
    // A snapshot may lack a status bar, but one that is there has 1 to 200 widgets.
    if (snapshot.status_bar &&
        (snapshot.status_bar->widgets.empty() || snapshot.status_bar->widgets.size() > 200)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    static const Linux::SkinTextDecoders decoders = Linux::make_text_decoders();
    const auto pieces = Fuzz::decode_snapshot_pieces(data, size);
    auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    {
        Linux::SkinSnapshotSource source = Fuzz::snapshot_theme_zip(pieces);
        std::string error;
        // A second owner is moved into the call, so admission can still be queried afterwards.
        auto budget = admission;
        const auto snapshot =
            Linux::make_skin_snapshot(source, false, &error, decoders, std::move(budget));
        if (snapshot) {
            check(*snapshot);
        } else if (error.empty()) {
            std::abort();
        }
        // The call must have taken the archive string out of source, on success and refusal alike,
        // leaving a null pointer.
        if (std::get<std::shared_ptr<const std::string>>(source)) std::abort();
    }
    // Correct only after the scope above has closed, because a living snapshot may still hold its
    // charge.
    if (admission->used() != 0) std::abort();
    return 0;
}
