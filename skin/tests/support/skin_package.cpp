/*
 * Keeps a skin's numbered resources in one vector and writes that same list out either as a
 * container or as the light and dark halves of a theme. The editing calls return the package so
 * that they chain, and the list's order is the order handed to the container writer. The two
 * ready-made packages build on these calls: the larger one starts from the minimal one, adds image
 * items, then redraws every image in place.
 */
#include "skin/tests/support/skin_package.h"

#include <algorithm>

#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/status_bar_writer.h"

namespace Tesselink::Skin::Fixtures {

namespace {

// Numbers are zero-padded to three digits, so data resource 6 becomes "light/resource_006.data"
// and image 100 becomes "light/resource_100.png". This must match the paths a new ThemeBuilder
// starts with.
std::string theme_path(const char* appearance, const ContainerResource& resource) {
    std::string digits = std::to_string(resource.id);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(appearance) + "/resource_" + digits +
           (resource.kind == 0 ? ".data" : ".png");
}

}  // namespace

SkinPackage& SkinPackage::data(std::uint16_t id, std::string bytes) {
    // Removing first leaves one entry for the number, whatever its earlier kind. The replacement
    // goes to the end of the list, not to the old position.
    remove(id);
    resources_.emplace_back(id, 0, std::move(bytes));
    return *this;
}

SkinPackage& SkinPackage::image(std::uint16_t id, std::string png) {
    remove(id);
    resources_.emplace_back(id, 1, std::move(png));
    return *this;
}

SkinPackage& SkinPackage::remove(std::uint16_t id) {
    // Takes out every entry with this number, duplicates from append() included; a number that is
    // not there changes nothing.
    std::erase_if(resources_, [id](const ContainerResource& r) { return r.id == id; });
    return *this;
}

SkinPackage& SkinPackage::append(ContainerResource resource) {
    resources_.push_back(std::move(resource));
    return *this;
}

std::string SkinPackage::container() const {
    ContainerSpec spec;
    spec.resources = resources_;
    spec.level = 1;
    return write_container(spec);
}

ThemeBuilder SkinPackage::theme() const {
    ThemeBuilder theme;
    for (const char* appearance : {"light", "dark"}) {
        // A new theme already holds these three with placeholder data. They are dropped so that a
        // package without, say, resource 6 gives a theme without it too.
        for (const char* path :
             {"/resource_000.data", "/resource_001.data", "/resource_006.data"}) {
            theme.remove(std::string(appearance) + path);
        }
        for (const ContainerResource& resource : resources_) {
            // Files are keyed by path, so among entries sharing a number and kind the last one
            // wins here, while container() passes them all on.
            theme.add(theme_path(appearance, resource), resource.data);
        }
    }
    return theme;
}

std::string candidate_layout(std::uint32_t background,
                             const std::vector<DirectoryElement>& elements,
                             std::optional<std::uint32_t> count) {
    Linux::CandidateRecordHeader header;
    header.background_id = background;
    return layout_resource(header, elements, count);
}

SkinPackage minimal_skin_package(bool split_images) {
    SkinPackage package;
    package.data(0, candidate_layout(9)).data(1, candidate_layout(10));
    package.data(6, default_status_bar_record());
    package.image(9, solid_png(60, 40, 0xFFFFFFFF)).image(10, solid_png(40, 60, 0xFFFFFFFF));
    package.image(61, solid_png(302, 32, 0xFFF0F0F0));
    // Eleven icons, the images 62 + i that default_status_bar_record() puts on its buttons.
    for (std::uint16_t icon = 62; icon <= 72; ++icon) {
        package.image(icon, solid_png(20, 20, kPackageIconColour));
    }
    if (split_images) {
        for (std::uint16_t id = 11; id <= 14; ++id)
            package.image(id, solid_png(50, 30, 0xFFFAFAFA));
    }
    return package;
}

const SkinPackage& forty_image_skin_package() {
    // Built on the first call and shared from then on; a caller that wants to change it needs its
    // own copy.
    static const SkinPackage value = [] {
        SkinPackage p = minimal_skin_package(true);
        std::vector<DirectoryElement> items;
        for (std::uint16_t i = 0; i < 22; ++i) {
            const std::int32_t image = 100 + i;
            items.emplace_back(i, 14, item_element({0, 4, 4, 24, 24}, image));
            // The images 100 to 121 are added empty, only to take their place in the list; the
            // loop below draws them.
            p.image(static_cast<std::uint16_t>(image), {});
        }
        p.data(0, candidate_layout(9, items));
        const int sizes[][2] = {{24, 24},  {32, 32},  {48, 48}, {64, 22},
                                {120, 36}, {356, 94}, {90, 30}, {16, 16}};
        int seed = 0;
        for (auto& resource : p.resources()) {
            if (resource.kind == 0) continue;
            // The seed counts images only, so data records do not shift the sizes. Image 100 is
            // the nineteenth image: seed 18, and 18 % 8 = 2 gives 48 × 48.
            const auto& size = sizes[seed % 8];
            // The toolbar background and its icons keep their sizes, because resource 6 describes
            // a 302 × 32 window with 20 × 20 buttons.
            if (resource.id == 61) {
                resource.data = skin_art_png(302, 32, seed);
            } else if (resource.id >= 62 && resource.id <= 72) {
                resource.data = skin_art_png(20, 20, seed);
            } else {
                resource.data = skin_art_png(size[0], size[1], seed);
            }
            ++seed;
        }
        return p;
    }();
    return value;
}

}  // namespace Tesselink::Skin::Fixtures
