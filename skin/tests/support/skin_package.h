#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/theme_builder.h"

// Whole skin packages for the preparation tests, fuzz seeds and benchmarks: the
// records a package needs to be prepared, and its images as PNGs.
namespace Tesselink::Skin::Fixtures {

inline constexpr std::uint32_t kPackageIconColour = 0xFF3366CC;

// The resources of one package by number, in the order they were added.
class SkinPackage {
public:
    SkinPackage& data(std::uint16_t id, std::string bytes);  // replaces an earlier one
    SkinPackage& image(std::uint16_t id, std::string png);
    SkinPackage& remove(std::uint16_t id);
    // Adds one more entry even when the number is taken.
    SkinPackage& append(ContainerResource resource);
    [[nodiscard]] std::vector<ContainerResource>& resources() { return resources_; }
    [[nodiscard]] const std::vector<ContainerResource>& resources() const { return resources_; }
    [[nodiscard]] std::string container() const;
    // The same resources as the light and dark appearance of a theme archive.
    [[nodiscard]] ThemeBuilder theme() const;

private:
    std::vector<ContainerResource> resources_;
};

// A candidate layout record naming `background`, with `elements`.
[[nodiscard]] std::string candidate_layout(std::uint32_t background,
                                           const std::vector<DirectoryElement>& elements = {},
                                           std::optional<std::uint32_t> count = std::nullopt);

// Layouts 0 and 1 on backgrounds 9 and 10, the built-in toolbar record as
// resource 6 (302 × 32 on background 61, eleven buttons showing 62 to 72) and
// those images, the icons flat in kPackageIconColour. With `split_images`, the
// default split images 11 to 14 give the package all four split windows.
[[nodiscard]] SkinPackage minimal_skin_package(bool split_images);

// The minimal package with its split windows (18 images) and 22 more image items in
// the horizontal layout, every image drawn as skin art: 40 images, for benchmarks.
[[nodiscard]] const SkinPackage& forty_image_skin_package();

}  // namespace Tesselink::Skin::Fixtures
