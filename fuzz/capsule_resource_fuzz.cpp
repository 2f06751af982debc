#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "skin/tests/support/image_writer.h"
#include "speech/capsule/capsule_resource.h"

// A capsule document (the fuzzed bytes) validated with three fixed images: 88 × 36
// PNGs as resources 10 (opaque), 11 (clear) and 12 (opaque only in its top row).
// "%10", "%11" and "%12" in the document become the images' digests so that the
// image checks are reached. A refusal carries nothing; an accepted look carries
// every image at its stated size with a clear content rectangle in "decorFront".
namespace {

using namespace Tesselink::Linux::Asr;

struct Images {
    std::vector<std::string> pngs;
    std::vector<std::string> digests;
    Images() {
        const int w = 88, h = 36;
        std::vector<std::uint32_t> opaque(w * h, 0xFF336699u), clear(w * h, 0u), top(w * h, 0u);
        for (int x = 0; x < w; ++x) top[std::size_t(x)] = 0xFF000000u;
        for (const auto* pixels : {&opaque, &clear, &top}) {
            pngs.push_back(Tesselink::Skin::Fixtures::png_from_argb(w, h, *pixels));
            digests.push_back(Tesselink::Linux::sha256_hex(pngs.back()));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Images images;
    static const CapsuleImageReader reader = native_capsule_image_reader();
    std::string document(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string token = "%1" + std::to_string(i);
        for (std::size_t at = document.find(token); at != std::string::npos;
             at = document.find(token, at + 64)) {
            document.replace(at, token.size(), images.digests[i]);
        }
    }
    const std::vector<CapsuleResourceRef> table = {{5, 0, document},
                                                   {10, 1, images.pngs[0]},
                                                   {11, 1, images.pngs[1]},
                                                   {12, 1, images.pngs[2]},
                                                   {20, 2, "GIF89a"}};
    const CapsuleResource resource = validate_capsule_resource(table, 5, "", reader);
    if (!resource.error.empty()) {
        if (!resource.description.empty() || !resource.images.empty()) std::abort();
        return 0;
    }
    if (resource.description.value("valid", false) != true) std::abort();
    const auto& insets = resource.description["insets"];
    for (const auto& [name, image] : resource.images) {
        if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
            std::abort();
        }
        if (name != "decorFront") continue;
        const int d = image.density;
        const int x0 = (insets["left"].get<int>() + 6) * d, y0 = (insets["top"].get<int>() + 4) * d;
        for (int y = y0; y < y0 + 28 * d; ++y) {
            for (int x = x0; x < x0 + 76 * d; ++x) {
                if (image.pixels[std::size_t((y * image.width + x) * 4 + 3)] != 0) std::abort();
            }
        }
    }
    return 0;
}
