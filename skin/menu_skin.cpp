/*
 * Builds a prepared skin in two steps: the package becomes a snapshot for the asked appearance,
 * then the snapshot and the admission go into the skin.
 */
#include "skin/menu_skin.h"

#include <utility>

#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux {

std::shared_ptr<const PreparedNativeSkin> prepare_skin_for_menu(
    std::shared_ptr<const PreparedNativeSkin>& result, Skin::Archive&& package,
    const SkinTextDecoders& decoders, std::string* error, bool dark,
    std::shared_ptr<Skin::ResourceAdmission>&& admission) {
    // Both inputs are emptied before the work starts, whatever the later steps do.
    std::shared_ptr<Skin::ResourceAdmission> budget = std::move(admission);
    admission.reset();
    Skin::Archive local = std::move(package);
    package = Skin::Archive{};
    auto snapshot = assemble_skin_snapshot(std::move(local), dark, decoders);
    result = make_prepared_skin(std::move(snapshot), decoders, error, std::move(budget));
    return result;
}

}  // namespace Tesselink::Linux
