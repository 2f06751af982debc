/*
 * Splits the input into a manifest and a payload, packs them into a container in memory and opens
 * that as a bank named "fuzz". The hash and sizes passed along are computed from the same
 * container, so they agree with it whatever the input holds. Images are then looked up by bank
 * name and index, not through the bank pointer.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_cache.h"
#include "motion/scene/scene_values.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace F = Tesselink::Scene::Fixtures;

// A media container of a fuzzed manifest and payload: a 32-bit manifest length,
// the manifest, then the image payload. A bank that opens resolves its images.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Scene;
    FuzzReader reader(data, size);
    // The remainder keeps the length within 0 to size, and the added one avoids dividing by zero
    // on empty input: with size 10, a value of 25 gives 25 % 11 = 3.
    const std::string manifest = reader.bytes(reader.u32() % (size + 1));
    const std::string payload = reader.bytes(size);
    auto container = std::make_shared<const std::string>(F::media_container_of(manifest, payload));
    std::shared_ptr<const Bank> bank;
    {
        // The lock covers only the opening; it is released at the end of this block, before
        // media_image_bytes is called.
        std::lock_guard lock(scene_caches().mutex);
        bank = open_media_bank({}, "fuzz", hex_bytes(F::sha256(*container)),
                               static_cast<std::uint32_t>(manifest.size()), manifest,
                               container->size(), F::sha256_port(),
                               ContainerSource{container, *container});
    }
    if (!bank) return 0;
    if (!bank->images.is_array() || bank->images.empty()) std::abort();
    for (std::size_t i = 0; i < bank->images.size() && i < 16; ++i) {
        const auto bytes = media_image_bytes("fuzz/" + std::to_string(i) + "/0");
        if (bytes && bytes->size() > payload.size()) std::abort();
    }
    return 0;
}
