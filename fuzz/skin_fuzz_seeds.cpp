// Writes the seed corpora of the skin fuzz targets with the skin fixture writers,
// so that no binary seed lives in the tree. Usage: skin_fuzz_seeds CORPUS_DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/sha256.h"
#include "skin/builtin_skin_archive.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/container_writer.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/theme_builder.h"

namespace {

using namespace Tesselink::Skin::Fixtures;

// Creates the directory on each call, so callers need no setup. A seed of the same name is
// overwritten, and the temporary stream closes the file at the end of the statement.
void write(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Each text field has its own encoding: the name is UTF-16LE without a mark, the author is
// UTF-16LE behind the FF FE mark, and the description holds the same bytes as the "gbk" text seed
// below.
ContainerSpec sample_container() {
    ContainerSpec spec;
    spec.name = utf16le(u"示例皮肤");
    spec.author = "\xFF\xFE" + utf16le(u"作者");
    spec.description = "\xD6\xD0\xCE\xC4";
    spec.resources = {ContainerResource(0, 0, "layout"), ContainerResource(6, 1, "toolbar")};
    spec.declared_size = 64;
    return spec;
}

// Resource 12 is named once as a number and once as a string, so both JSON forms are in the
// corpus. Its file, resource_012.data, is added so that the references lead somewhere.
ThemeBuilder sample_theme() {
    ThemeBuilder theme;
    theme.add("shared/resource_012.data", "motion").add("dark/resource_040.png", "png");
    theme.manifest()["motionResource"] = 12;
    theme.manifest()["speechCapsuleResource"] = "12";
    return theme;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: skin_fuzz_seeds CORPUS_DIR\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const ContainerSpec container = sample_container();
    const ThemeBuilder theme = sample_theme();

    const auto skin_file = root / "skin_file";
    // The skin_file target reads the first byte twice: modulo 4 it picks the form, and divided by
    // 4, modulo 2, it gives the flag passed to admit_skin_file. So 0 is a whole file with the flag
    // off, while 4 is also a whole file (4 % 4 = 0) with the flag on (4 / 4 % 2 = 1).
    write(skin_file, "theme", std::string(1, '\0') + theme.zip());
    write(skin_file, "theme_dark", std::string(1, '\4') + theme.zip());
    write(skin_file, "container", std::string(1, '\0') + write_container(container));
    write(skin_file, "manifest", std::string(1, '\1') + theme.manifest().dump());
    // Only the compressed bytes are stored, because the target writes the container header itself
    // for form 2.
    write(skin_file, "compressed",
          std::string(1, '\2') + zlib_compress(container_payload(container)));
    // For form 3 the target takes the resource count from the first two payload bytes, low byte
    // first, so the payload must be stored from its very start.
    write(skin_file, "payload", std::string(1, '\3') + container_payload(container));
    // The embedded default theme: every record kind a real theme carries.
    const std::string builtin(Tesselink::Linux::builtin_skin_archive());
    write(skin_file, "builtin_theme", std::string(1, '\0') + builtin);
    write(skin_file, "builtin_theme_dark", std::string(1, '\4') + builtin);

    const auto theme_zip = root / "theme_zip";
    write(theme_zip, "theme", theme.zip());
    write(theme_zip, "minimal", ThemeBuilder().zip());
    write(theme_zip, "builtin", builtin);

    const auto skin_text = root / "skin_text";
    std::string arial = "Arial";
    // Zero bytes fill the text up to 64: the 5 letters here are followed by 59 zeros, and the 8
    // bytes of the wide name below by 56.
    arial.resize(64, '\0');
    std::string wide = utf16le(u"微软雅黑");
    wide.resize(64, '\0');
    write(skin_text, "ascii", arial);
    write(skin_text, "utf16le", wide);
    write(skin_text, "utf16be", "\xFE\xFF" + utf16be(u"Arial"));
    write(skin_text, "gbk", std::string("\xD6\xD0\xCE\xC4") + std::string(60, '\0'));
    write(skin_text, "utf8", "  \xE7\x9A\xAE\xE8\x82\xA4  ");

    const auto candidate_records = root / "candidate_records";
    const CandidateResources variant = sample_candidate_resources();
    write(candidate_records, "variant", candidate_fuzz_input(variant, 0));
    write(candidate_records, "variant_snapshot", candidate_fuzz_input(variant, 1));
    write(candidate_records, "variant_copies", candidate_fuzz_input(variant, 2));
    const auto skin_bitmap = root / "skin_bitmap";
    // The prefix needs its explicit length, because a string built from the bare literal would
    // stop at the first zero byte and lose the rest.
    write(skin_bitmap, "png", std::string("\0\4", 2) + solid_png(8, 2, 0xFF336699));
    write(skin_bitmap, "gif", std::string("\0\0", 2) + gif_image(3, 2, 0x102030, 1, true));
    write(skin_bitmap, "bmp", std::string("\0\0", 2) + bmp_image(2, 2, {1, 2, 3, 4}));
    write(skin_bitmap, "phys",
          std::string("\0\0", 2) +
              insert_png_chunk(solid_png(4, 4, 0xFF000000), "pHYs", phys_body(7560, 7560, 1)));
    // Two prefix bytes and eight more come before the image. The 16 numbers are four pixels of
    // four bytes each, for a 2 by 2 picture.
    write(skin_bitmap, "atlas",
          std::string("\1\0", 2) + std::string("\0\1\0\1\0\2\0\3", 8) +
              rgba_png(2, 2, {10, 20, 30, 40, 1, 2, 3, 4, 5, 5, 5, 5, 0, 0, 0, 0}));
    const std::string color = solid_png(2, 2, 0xFF402010);
    // Colour padded to whole 64-byte blocks, whose count byte 1 gives, then the mask.
    std::string colour = color;
    // Rounds up to a multiple of 64: 70 bytes would give 133 / 64 = 2 blocks, or 128 bytes, while
    // exactly 64 would stay 64. The count must fit the single byte written below.
    colour.resize((color.size() + 63) / 64 * 64, '\0');
    write(skin_bitmap, "masked",
          std::string("\2", 1) + char(colour.size() / 64) + colour + solid_png(2, 2, 0xFF000080));

    const auto skin_font_manifest = root / "skin_font_manifest";
    // This must be the file that the font manifest target serves as resource 10, because the
    // manifest below carries the digest of these bytes.
    std::ifstream font_in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(font_in)),
                           std::istreambuf_iterator<char>());
    write(
        skin_font_manifest, "valid",
        R"({"schema":"tesselink.skin-fonts","version":1,"fonts":[{"resourceId":10,"family":"DejaVu Sans Mono","sha256":")" +
            Tesselink::Linux::sha256_hex(font) + "\"}]}");
    // Here the version is a floating-point number, and the second entry has nothing but an id, 11,
    // for which the target supplies no resource.
    write(
        skin_font_manifest, "two",
        R"({"schema":"tesselink.skin-fonts","version":1.0,"fonts":[{"resourceId":10,"family":"x","sha256":""},{"resourceId":11}]})");
    return 0;
}
