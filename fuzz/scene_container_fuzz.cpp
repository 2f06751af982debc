#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_compiler.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace {

namespace F = Tesselink::Scene::Fixtures;

// A media container of three images that every fuzzed scene may use.
const std::string& media() {
    static const std::string bytes = F::media_container(
        {F::png_media(100, 50), F::png_media(100, 50, {100, 200}), F::png_media(20, 10)});
    return bytes;
}

}  // namespace

// A scene container whose reference carries its real digest, so that inputs get
// past the digest check to the LZ4 block, the parser and the validation. The first
// byte chooses whether the input is the whole container (0) or what follows the
// 128-byte header, which the harness then writes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string container =
        data[0] == 0 ? std::string(rest)
                     : F::container_header(Tesselink::Scene::kSceneMagic) + std::string(rest);
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media());
    std::string error;
    const auto scene = Tesselink::Scene::compile_from_archive(
        F::scene_reference(container, media()), "fuzz", archive.reader(), F::sha256_port(), &error);
    if (scene) {
        if (!error.empty() || !scene->media) std::abort();
        if (scene->peak_pixel_bytes < 0 || scene->peak_pixel_bytes > 134'217'728) std::abort();
    } else if (error != Tesselink::Scene::kSceneCompileError) {
        std::abort();
    }
    return 0;
}
