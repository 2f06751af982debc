#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "skin/native_host_presentation.h"

namespace Tesselink::Skin::Fixtures {

// The skins frame composition is shown with in tests and benchmarks.
enum class PresentedSkin : std::uint8_t {
    builtin_light,
    builtin_dark,
    glass,    // the portable glass skin
    package,  // the minimal package skin, its images drawn from resources
};

[[nodiscard]] const char* presented_skin_name(PresentedSkin skin);

// `skin` prepared as the host prepares it, with a budget of its own; empty
// (and *error set when not null) when preparation fails.
[[nodiscard]] std::shared_ptr<const Linux::PreparedNativeSkin> prepare_presented_skin(
    PresentedSkin skin, std::string* error = nullptr);

// A skin package container (or theme archive) prepared as the host prepares it;
// empty (and *error set when not null) when preparation fails.
[[nodiscard]] std::shared_ptr<const Linux::PreparedNativeSkin> prepare_package_skin(
    std::string package, std::string* error = nullptr);

// A presentation of `skin` at serial 1: the default configuration with the
// default candidate preferences and every toolbar item but "account" shown, and no surface
// descriptions unless `surface_scale` is given (then both surfaces use it).
[[nodiscard]] Linux::NativeHostPresentation presentation_of(
    std::shared_ptr<const Linux::PreparedNativeSkin> skin, double surface_scale = 0);

}  // namespace Tesselink::Skin::Fixtures
