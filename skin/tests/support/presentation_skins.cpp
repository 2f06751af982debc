/*
 * Prepares skins for tests and benchmarks and wraps them in presentations. Named skins and package
 * strings both become a snapshot source and go through one helper, which makes a snapshot and then
 * the prepared skin from it. A failure in either step comes back as an empty pointer with a
 * reason.
 */
#include "skin/tests/support/presentation_skins.h"

#include <utility>

#include "skin/prepared_native_skin.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/tests/support/skin_package.h"

namespace Tesselink::Skin::Fixtures {

const char* presented_skin_name(PresentedSkin skin) {
    switch (skin) {
        case PresentedSkin::builtin_light:
            return "default-light";
        case PresentedSkin::builtin_dark:
            return "default-dark";
        case PresentedSkin::glass:
            return "glass";
        case PresentedSkin::package:
            return "package";
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return "unknown";
}

namespace {

std::shared_ptr<const Linux::PreparedNativeSkin> prepare_source(Linux::SkinSnapshotSource source,
                                                                bool dark, std::string* error) {
    std::string reason;
    const Linux::SkinTextDecoders decoders = Linux::make_text_decoders();
    // A new budget of 256 << 20 = 268,435,456 for each call, so skins prepared one after another
    // do not use up each other's share.
    auto admission = std::make_shared<ResourceAdmission>(256u << 20);
    // Passes a copy of the shared pointer, because the second step below charges the same budget.
    auto snapshot =
        Linux::make_skin_snapshot(source, dark, &reason, decoders, std::shared_ptr(admission));
    std::shared_ptr<const Linux::PreparedNativeSkin> prepared;
    if (snapshot) {
        prepared = Linux::make_prepared_skin(std::move(snapshot), decoders, &reason, admission);
    }
    // Written only on failure; after a success *error keeps whatever the caller had in it.
    if (!prepared && error != nullptr) *error = reason;
    return prepared;
}

}  // namespace

std::shared_ptr<const Linux::PreparedNativeSkin> prepare_presented_skin(PresentedSkin skin,
                                                                        std::string* error) {
    Linux::SkinSnapshotSource source;
    switch (skin) {
        case PresentedSkin::builtin_light:
        case PresentedSkin::builtin_dark:
            // Both default skins come from one source; only the dark flag passed below tells them
            // apart.
            source = Linux::kBuiltinDefaultSkin;
            break;
        case PresentedSkin::glass:
            source = Linux::kBuiltinGlassPortable;
            break;
        case PresentedSkin::package:
            source = minimal_skin_package(true).container();
            break;
    }
    return prepare_source(std::move(source), skin == PresentedSkin::builtin_dark, error);
}

std::shared_ptr<const Linux::PreparedNativeSkin> prepare_package_skin(std::string package,
                                                                      std::string* error) {
    // A package is prepared with the dark flag off.
    return prepare_source(std::move(package), false, error);
}

Linux::NativeHostPresentation presentation_of(std::shared_ptr<const Linux::PreparedNativeSkin> skin,
                                              double surface_scale) {
    Linux::NativeHostPresentation presentation;
    presentation.skin = std::move(skin);
    presentation.serial = 1;
    presentation.configuration.status_items = 0x7F7;
    presentation.configuration.preferences.emplace();  // as the resolver always sets them
    // The default of 0 leaves `surfaces` empty, and so does a negative scale. With 1.5, the
    // candidate and toolbar displays both get 1.5.
    if (surface_scale > 0) {
        presentation.surfaces.emplace(Linux::SurfaceDisplay{"candidate", surface_scale},
                                      Linux::SurfaceDisplay{"toolbar", surface_scale});
    }
    return presentation;
}

}  // namespace Tesselink::Skin::Fixtures
