// Writes the seeds of the scene fuzzers from the scene fixture writers:
// scene_fuzz_seeds OUTPUT_DIR.

#include <filesystem>
#include <fstream>
#include <string>

#include "motion/scene/tests/support/scene_writer.h"

namespace {

namespace F = Tesselink::Scene::Fixtures;
using nlohmann::json;

// Each seed goes in a directory named for its target. The temporary stream closes at the end of
// its statement, binary mode keeps the bytes unchanged, and an existing file of that name is
// replaced.
void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Most significant byte first: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path out = argv[1];
    json text_node = F::node("text", json::array({F::keyframe(0), F::keyframe(500)}));
    text_node["font"] = {{"size", 12}, {"family", "Sans"}};
    text_node["text"] = "你好";
    json image_node = F::node("image", json::array({F::keyframe(0, 0), F::keyframe(900, 1)}));
    image_node["mediaRepeatMs"] = 300;
    image_node["mediaClock"] = "theme";
    json document = F::scene_document(
        json::array({F::node("rect", json::array({F::keyframe(0)})), image_node, text_node}));
    document["states"]["run"] = json::array();
    document["holdTracks"] = true;
    const std::string text = document.dump();

    write(out / "lz4_unpack", "document", F::lz4_block(text));
    // A long run of one byte, ended by a different one, gives the unpacker repeated matches to
    // expand.
    write(out / "lz4_unpack", "repeats", F::lz4_block(std::string(5000, 'a') + "b"));

    const std::string container = F::scene_container(text);
    // The leading zero selects the whole-container form; it is built by count because a "\0"
    // literal would convert to an empty string.
    write(out / "scene_container", "whole", std::string(1, '\0') + container);
    // A nonzero first byte makes the harness write the 128-byte header itself, so the seed leaves
    // it out.
    write(out / "scene_container", "after_header", "\x01" + container.substr(128));

    const std::vector<F::MediaImage> images = {F::png_media(4, 4), F::png_media(2, 3, {10, 20})};
    const std::string manifest = F::media_manifest(images).dump();
    // Layout: manifest length in four bytes, the manifest, then the image bytes in the order in
    // which the manifest was given them.
    write(out / "media_manifest", "two_png",
          be32(static_cast<std::uint32_t>(manifest.size())) + manifest + images[0].bytes +
              images[1].bytes);

    // Puts width and height before the image bytes, two bytes each with the high one first, so 40
    // becomes 00 28. The calls below pass the same dimensions to the header writers.
    const auto probe = [&](const std::string& name, int width, int height, std::string bytes) {
        std::string seed;
        seed.push_back(static_cast<char>(width >> 8)), seed.push_back(static_cast<char>(width));
        seed.push_back(static_cast<char>(height >> 8)), seed.push_back(static_cast<char>(height));
        write(out / "media_probe", name, seed + bytes);
    };
    probe("png", 7, 5, F::png_header(7, 5));
    probe("webp", 5, 6, F::webp_vp8x_header(5, 6));
    probe("jpeg", 40, 30, F::jpeg_header(40, 30, true, false));
    return 0;
}
