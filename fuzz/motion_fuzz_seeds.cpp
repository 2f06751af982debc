// Writes the seeds of the scene media and painting fuzzers from the motion
// fixture writers: motion_fuzz_seeds OUTPUT_DIR.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "motion/tests/support/apng_writer.h"
#include "skin/tests/support/image_writer.h"

namespace {

namespace T = Tesselink::Linux::Testing;
using nlohmann::json;

// An existing directory is no error, so several seeds can share one. The temporary stream is
// flushed and closed at the end of the statement, and binary mode keeps the bytes unchanged.
void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// High byte first: 300 is 0x012C and gives 01 2C. The value must be at most 65535, as higher bits
// are dropped.
std::string be16(std::size_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Both parts carry their length in front, so the file may hold any byte without a separator.
std::string media_input(const json& manifest, const std::string& file) {
    const std::string text = manifest.dump();
    return std::string(1, '\x40') + be16(text.size()) + text + be16(file.size()) + file;
}

// The four floats fill the first 16 bytes in the host's byte order; the JSON takes the rest and
// needs no length.
std::string paint_input(float left, float top, float right, float bottom, const json& frame) {
    std::string bytes(16, '\0');
    const float target[4] = {left, top, right, bottom};
    std::memcpy(bytes.data(), target, 16);
    return bytes + frame.dump();
}

json node(const char* kind, json properties, const char* source = nullptr) {
    json made = {
        {"kind", kind}, {"actor", "a"}, {"values", {20, 10, 1, 0, 0, 1, 4, 4, 1, 0, 0, 48, 32}}};
    // Merged after the defaults, so a property with the same key replaces the default.
    made.update(properties);
    if (source != nullptr) made["source"] = source;
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path out = argv[1];
    const std::string still = Tesselink::Skin::Fixtures::solid_png(3, 2, 0xFF00FF00);
    const std::string animation = T::solid_apng(4, 4,
                                                {{0, 0, 4, 4, 0, 0, 0xFFFF0000},
                                                 {0, 0, 2, 2, 2, 1, 0x80000080},
                                                 {2, 2, 2, 2, 1, 0, 0xFF00FF00}});
    write(out / "apng", "three_frames.png", animation);
    // The image data comes before the first frame control, so by the APNG rules it is not part of
    // the animation, and the frame count of 1 covers only the later frame. The explicit length 3
    // keeps the NUL inside the text chunk.
    write(out / "apng", "default_image.png",
          T::ApngBuilder(2, 2)
              .actl(1)
              .idat(T::solid_data(2, 2, 0xFFFF0000))
              .chunk("tEXt", std::string("k\0v", 3))
              .fctl(0, 0, 2, 2, 0, 0)
              .fdat(T::solid_data(2, 2, 0xFF0000FF))
              .iend()
              .bytes());
    write(out / "scene_media", "still",
          media_input({{"width", 3}, {"height", 2}, {"durationsMs", {100}}}, still));
    // One duration for each of the animation's three frames, with the size it was drawn at.
    write(out / "scene_media", "animation",
          media_input({{"width", 4}, {"height", 4}, {"durationsMs", {100, 100, 100}}}, animation));
    const json frame = {
        {"active", true},
        {"width", 48},
        {"height", 32},
        {"nodes",
         {node("rect", {{"fill", "#80ff0000"},
                        {"radius", 4},
                        {"borderWidth", 2},
                        {"borderColor", "white"},
                        {"z", "2.5"}}),
          node("image", {{"background", {{"x", 1}, {"width", 8}}}},
               "image://tesselinkskinmedia/s/i/1"),
          node("text", {{"text", "你好 Tesselink"},
                        {"font", {{"size", 9}, {"weight", 700}, {"align", "center"}}}})}}};
    write(out / "scene_paint", "three_kinds", paint_input(0, 0, 48, 32, frame));
    // The same frame in a 32 by 16 target, so 48 by 32 shrinks by 2/3 across and 1/2 down; the
    // seed before it is painted at full size.
    write(out / "scene_paint", "scaled", paint_input(8, 4, 40, 20, frame));
    return 0;
}
