#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/skin_prepare_fuzz_input.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"

// Fuzz bytes become resources of a theme archive whose candidate layouts and
// toolbar are valid (see skin_prepare_fuzz_input.h); the archive goes through
// make_skin_snapshot and make_prepared_skin on one budget. A refusal carries a
// message, a skin is whole, and every byte charged is back once both are gone.
namespace {

void check(const Tesselink::Linux::PreparedNativeSkin& skin) {
    if (!skin.images || !skin.builtin_icons || !skin.horizontal.images || !skin.vertical.images) {
        std::abort();
    }
    if (skin.toolbar_items.size() != skin.status_bar_widgets.size()) std::abort();
    if (!skin.split_layouts[2] || !skin.split_layouts[3]) std::abort();
    if (skin.builtin_icon_ids.size() != 39) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    static const Linux::SkinTextDecoders decoders = Linux::make_text_decoders();
    const auto pieces = Fuzz::decode_snapshot_pieces(data, size);
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    {
        Linux::SkinSnapshotSource source = Fuzz::prepare_theme_zip(pieces);
        std::string error;
        auto budget = admission;
        auto snapshot =
            Linux::make_skin_snapshot(source, false, &error, decoders, std::move(budget));
        if (!snapshot) {
            if (error.empty()) std::abort();
        } else {
            const auto skin = Linux::make_prepared_skin(snapshot, decoders, &error, admission);
            if (skin) {
                check(*skin);
            } else if (error.empty()) {
                std::abort();
            }
        }
    }
    if (admission->used() != 0) std::abort();
    return 0;
}
