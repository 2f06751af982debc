#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "motion/native_scene_media.h"
#include "motion/scene/scene_json.h"
#include "skin/resource_admission.h"

// Scene media decoded from fuzzed manifests and files: input is a budget byte,
// then per entry a 16-bit manifest length, the manifest text, a 16-bit file
// length and the file. A refusal gives every byte back to the admission; a media
// set holds exactly its frames' charges, and gives them back when released.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    FuzzReader input(data, size);
    const std::uint32_t limit = (std::uint32_t{input.byte()} + 1) << 16;
    std::vector<Scene::CapturedMedia> entries;
    for (int i = 0; i < 3 && !input.empty(); ++i) {
        Scene::CapturedMedia entry;
        entry.url = "image://tesselinkskinmedia/fuzz/" + std::to_string(i % 2) + "/0";
        const std::size_t manifest_size = (std::size_t{input.byte()} << 8) | input.byte();
        entry.image = Scene::parse(input.bytes(manifest_size));
        const std::size_t file_size = (std::size_t{input.byte()} << 8) | input.byte();
        entry.bytes = std::make_shared<const std::string>(input.bytes(file_size));
        entries.push_back(std::move(entry));
    }
    auto admission = std::make_shared<Skin::ResourceAdmission>(limit);
    std::string error;
    auto media = Linux::decode_scene_media(entries, admission, &error);
    if (!media) {
        if (error != Linux::kSceneMediaDecodeError || admission->used() != 0) std::abort();
        return 0;
    }
    std::uint64_t charges = 0;
    for (const auto& [block, bytes] : media->buffer_charges()) charges += bytes;
    if (charges != admission->used()) std::abort();
    for (const auto& [key, frames] : media->media) {
        if (frames.empty()) std::abort();
        for (const auto& frame : frames) {
            if (!frame.pixels ||
                frame.pixels->size() != static_cast<std::size_t>(frame.stride) * frame.height) {
                std::abort();
            }
        }
    }
    media.reset();
    if (admission->used() != 0) std::abort();
    return 0;
}
