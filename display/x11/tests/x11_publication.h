#pragma once

// A skin publication for the display a backend announced, as the controller would
// store it. Free of the test framework, so that the benchmarks build it the same way.

#include <cstdint>
#include <memory>

#include "skin/native_host_presentation.h"
#include "skin/prepared_native_skin.h"
#include "skin/tests/support/presentation_skins.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_skin_backend_event.h"

namespace Tesselink::X11::PresentTesting {

// `skin` presented for `shown`'s surfaces, at stage `generation`, showing `frame`.
inline std::shared_ptr<Linux::HostSkinPublication> publication_of(
    std::shared_ptr<const Linux::PreparedNativeSkin> skin,
    const Linux::NativeSkinBackendEvent& shown, std::uint64_t generation, std::uint64_t token,
    const Linux::NativeInputFrame& frame) {
    auto presentation = std::make_shared<Linux::NativeHostPresentation>(
        Skin::Fixtures::presentation_of(std::move(skin), shown.candidate_target.scale));
    presentation->serial = generation;
    auto made = std::make_shared<Linux::HostSkinPublication>();
    made->generation = generation;
    made->token = token;
    made->surfaces.candidate = shown.candidate_target;
    made->surfaces.toolbar = shown.toolbar_target;
    // Read by nobody here; any object stands in for it.
    made->prepared = std::shared_ptr<const Linux::PreparedNativeSkinGeneration>(
        presentation,
        reinterpret_cast<const Linux::PreparedNativeSkinGeneration*>(presentation.get()));
    made->presentation = presentation;
    made->frame = frame;
    made->activated = true;
    made->revision = frame.revision.value();
    return made;
}

}  // namespace Tesselink::X11::PresentTesting
