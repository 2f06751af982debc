/*
 * Feeds DejaVu fonts from the system to load_skin_fonts as if a skin carried them, and checks what
 * is accepted, what is charged and when it is given back. Helpers build the archive in memory:
 * resource 902 holds a JSON manifest naming each font's resource id, family and SHA-256, and the
 * fonts lie in resources of their own. The tests then look from outside, at the memory files under
 * /proc/self/fd, at the bytes a ResourceAdmission counts, and at the family and ink that pango and
 * cairo produce.
 */
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/sha256.h"
#include "skin/archive.h"
#include "skin/native_skin_fonts.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// The fonts every process of this binary sees (none of the DejaVu Sans files,
// which the tests load as skin fonts).
const bool kFontconfigPinned = !Skin::Fixtures::pin_test_fonts().empty();

// A file that cannot be opened gives an empty string, not an error; the manifest test asserts that
// sans() has content before it relies on it.
std::string read_font(const char* name) {
    std::ifstream in(kDejaVu / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

const std::string& sans() {
    static const std::string bytes = read_font("DejaVuSans.ttf");
    return bytes;
}
const std::string& mono() {
    static const std::string bytes = read_font("DejaVuSansMono.ttf");
    return bytes;
}

// A collection of `faces` entries that all point at one copy of `font`.
std::string collection(const std::string& font, std::uint32_t faces) {
    // Twelve bytes for tag, version and face count, then a four-byte offset for each face: 2 faces
    // make 20 bytes, 33 make 144. The font starts right after, so every face offset equals this
    // number.
    const std::uint32_t header = 12 + 4 * faces;
    std::string ttc = "ttcf";
    Skin::Fixtures::put_be32(ttc, 0x00010000);
    Skin::Fixtures::put_be32(ttc, faces);
    for (std::uint32_t i = 0; i < faces; ++i) Skin::Fixtures::put_be32(ttc, header);
    std::string face = font;
    // Table offsets count from the start of the file, which is now the header.
    const auto tables = (std::uint8_t(face[4]) << 8) | std::uint8_t(face[5]);
    // The table count is the big-endian 16-bit number at byte 4 of the font. Table records are 16
    // bytes long from byte 12 on, with the offset 8 bytes into each, so table 1 has its offset at
    // 12 + 16 + 8 = 36. Each is read, raised by the header size and written back in the same four
    // bytes.
    for (int t = 0; t < tables; ++t) {
        const std::size_t at = 12 + 16 * std::size_t(t) + 8;
        std::uint32_t offset = 0;
        for (int b = 0; b < 4; ++b) offset = offset << 8 | std::uint8_t(face[at + b]);
        std::string moved;
        Skin::Fixtures::put_be32(moved, offset + header);
        face.replace(at, 4, moved);
    }
    return ttc + face;
}

struct Resource {
    std::uint16_t id;
    std::string bytes;
    // When set, it replaces the real size as the length declared in the index, so a case can make
    // the two disagree.
    std::optional<std::uint32_t> length{};
};

Skin::Archive archive_of(const std::vector<Resource>& resources) {
    Skin::Archive archive;
    auto payload = std::make_shared<std::string>();
    // The payload is filled completely before the first view into it is taken, since a later
    // append could move the string's buffer and leave earlier views dangling.
    for (const auto& r : resources) payload->append(r.bytes);
    std::size_t at = 0;
    for (const auto& r : resources) {
        Skin::ResourceIndexEntry entry;
        entry.id = r.id;
        entry.length = r.length.value_or(std::uint32_t(r.bytes.size()));
        entry.data = std::string_view(*payload).substr(at, r.bytes.size());
        at += r.bytes.size();
        archive.resources.push_back(entry);
    }
    // Only the shared pointer moves. The string stays where it is, so the views in the entries
    // hold as long as something keeps the payload.
    archive.payload = std::move(payload);
    return archive;
}

nlohmann::json font_entry(std::int64_t id, const std::string& family, const std::string& bytes) {
    // Braced pairs that all start with a string become a JSON object. The digest is taken from the
    // bytes passed in, so an altered font needs an entry built from the altered bytes.
    return {{"resourceId", id}, {"family", family}, {"sha256", sha256_hex(bytes)}};
}

std::string manifest(nlohmann::json fonts) {
    return nlohmann::json{{"schema", "tesselink.skin-fonts"}, {"version", 1}, {"fonts", fonts}}
        .dump();
}

std::string sans_manifest() {
    return manifest({font_entry(10, "DejaVu Sans", sans())});
}

// The skin's memory files open in this process, by descriptor.
std::vector<int> skin_font_descriptors() {
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, an entry whose link cannot be read is skipped instead of throwing.
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        // Linux shows such a link as /memfd:name (deleted), so the name is searched for inside the
        // target and not compared whole.
        if (!error && target.string().find("memfd:tesselink-skin-font") != std::string::npos) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

struct ManifestCase {
    const char* name;
    std::vector<Resource> resources;
    std::string error;  // empty: loads (when `loads`) or no fonts without a message
    bool loads;
};

TEST(SkinFonts, ChecksTheManifestAndEveryFont) {
    ASSERT_TRUE(kFontconfigPinned);
    ASSERT_FALSE(sans().empty());
    const std::string sha = sha256_hex(sans());
    // The same digest in capitals, to show that digests, unlike family names, must match in letter
    // case.
    std::string upper_sha = sha;
    for (char& c : upper_sha) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string padded = sans_manifest();
    // JSON allows blanks after its value, so padding brings the manifest to exactly 16384 bytes
    // without changing its meaning. One more space crosses the limit.
    padded.resize(16384, ' ');
    std::string too_long = padded + " ";
    std::vector<Resource> many;
    // Ids 0 to 1024 make 1025 entries without a repeat. Resource 902 is among them and holds no
    // valid manifest, yet the expected message is the one about the count, so the count is checked
    // first.
    for (int id = 0; id < 1025; ++id) many.push_back({std::uint16_t(id), "x"});
    std::string big_font = sans();
    // NUL bytes at the end leave the table offsets valid, so the font still loads at exactly 2
    // MiB; one byte more is refused for its size.
    big_font.resize(2097152, '\0');
    std::string bigger_font = big_font + '\0';
    auto with = [](std::string manifest_text, std::vector<Resource> more = {}) {
        std::vector<Resource> resources{{902, std::move(manifest_text)}};
        for (auto& r : more) resources.push_back(std::move(r));
        return resources;
    };
    auto single = [&](nlohmann::json entry) { return manifest(nlohmann::json::array({entry})); };
    // Starts from a valid entry and replaces one field, so that field alone decides the outcome.
    auto entry_with = [&](const char* key, nlohmann::json value) {
        auto entry = font_entry(10, "DejaVu Sans", sans());
        entry[key] = std::move(value);
        return single(entry);
    };
    const std::vector<Resource> font{{10, sans()}};
    // Index faults are reported even without a manifest, whereas a sound index without one gives
    // neither fonts nor a message. Number types are judged differently: version 1.0 passes as 1,
    // but resourceId 12.0 is refused. Ids 0, 902 and 1000 are refused and 999 is accepted, 902
    // being the manifest's own. For collections, 2 faces pass and 33 do not.
    const ManifestCase cases[] = {
        {"no manifest", {{10, sans()}}, "", false},
        {"no resources", {}, "", false},
        {"1025 index entries", many, "字体资源索引数量超限", false},
        {"repeated id without a manifest", {{3, "a"}, {3, "b"}}, "字体资源索引重复", false},
        {"valid", with(sans_manifest(), font), "", true},
        {"manifest of 16384 bytes", with(padded, font), "", true},
        {"manifest of 16385 bytes", with(too_long, font), "字体清单大小或长度无效", false},
        {"manifest length differs",
         {{902, sans_manifest(), 3}, {10, sans()}},
         "字体清单大小或长度无效",
         false},
        {"trailing text", with(sans_manifest() + "x", font), "字体清单格式无效", false},
        {"comment", with("/* c */" + sans_manifest(), font), "字体清单格式无效", false},
        {"five fonts",
         with(manifest(nlohmann::json::array(
                  {font_entry(10, "DejaVu Sans", sans()), font_entry(10, "DejaVu Sans", sans()),
                   font_entry(10, "DejaVu Sans", sans()), font_entry(10, "DejaVu Sans", sans()),
                   font_entry(10, "DejaVu Sans", sans())})),
              font),
         "字体清单格式无效", false},
        {"no fonts", with(manifest(nlohmann::json::array()), font), "字体清单格式无效", false},
        {"other schema", with(R"({"schema":"x","version":1,"fonts":[1]})", font),
         "字体清单格式无效", false},
        {"version 1.0",
         with(
             R"({"schema":"tesselink.skin-fonts","version":1.0,"fonts":[{"resourceId":10,"family":"DejaVu Sans","sha256":")" +
                 sha + "\"}]}",
             font),
         "", true},
        {"version \"1\"",
         with(R"({"schema":"tesselink.skin-fonts","version":"1","fonts":[]})", font),
         "字体清单格式无效", false},
        {"resourceId 999", with(single(font_entry(999, "DejaVu Sans", sans())), {{999, sans()}}),
         "", true},
        {"resourceId 0", with(entry_with("resourceId", 0), font), "字体身份无效", false},
        {"resourceId 902", with(entry_with("resourceId", 902), font), "字体身份无效", false},
        {"resourceId 1000", with(entry_with("resourceId", 1000), font), "字体身份无效", false},
        {"resourceId 12.0", with(entry_with("resourceId", 12.0), font), "字体身份无效", false},
        {"resourceId -1", with(entry_with("resourceId", -1), font), "字体身份无效", false},
        {"entry not an object", with(manifest(nlohmann::json::array({10})), font), "字体身份无效",
         false},
        {"family of 128 code units passes the identity check",
         with(entry_with("family", std::string(128, 'a')), font), "字体清单与实际字体族不符",
         false},
        {"family of 129 code units", with(entry_with("family", std::string(129, 'a')), font),
         "字体身份无效", false},
        {"family in other letter case", with(entry_with("family", "dejavu SANS"), font), "", true},
        {"family of another font", with(entry_with("family", "WenQuanYi Micro Hei"), font),
         "字体清单与实际字体族不符", false},
        {"upper-case digest", with(entry_with("sha256", upper_sha), font), "字体资源摘要不符",
         false},
        {"missing font", with(sans_manifest()), "字体资源缺失", false},
        {"font of 2 MiB", with(single(font_entry(10, "DejaVu Sans", big_font)), {{10, big_font}}),
         "", true},
        {"font of 2 MiB and a byte",
         with(single(font_entry(10, "DejaVu Sans", bigger_font)), {{10, bigger_font}}),
         "字体资源大小或长度无效", false},
        {"font length differs", with(sans_manifest(), {{10, sans(), 5}}), "字体资源大小或长度无效",
         false},
        {"collection of 33 faces",
         with(single(font_entry(10, "DejaVu Sans", collection(sans(), 33))),
              {{10, collection(sans(), 33)}}),
         "字体格式或字面数量不受支持", false},
        {"collection of 2 faces",
         with(single(font_entry(10, "DejaVu Sans", collection(sans(), 2))),
              {{10, collection(sans(), 2)}}),
         "", true},
        {"not a font",
         with(single(font_entry(10, "DejaVu Sans", "not a font")), {{10, "not a font"}}),
         "字体格式或字面数量不受支持", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Skin::Archive archive = archive_of(c.resources);
        // Both outputs start with values no case expects, so they pass only if load_skin_fonts
        // sets them on every path, including success and an archive without fonts.
        std::string error = "stale";
        bool exhausted = true;
        auto fonts = load_skin_fonts(archive, &error, nullptr, &exhausted);
        EXPECT_EQ(fonts != nullptr, c.loads);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(exhausted);
        // Loaded fonts hold their memory file open, so they are let go before looking. In the
        // refused cases the same check shows that nothing was left open on the way out.
        fonts.reset();
        EXPECT_TRUE(skin_font_descriptors().empty());
    }
}

TEST(SkinFonts, ReturnsEverythingWhenTheBudgetRefusesTheSecondFont) {
    const Skin::Archive archive =
        archive_of({{902, manifest({font_entry(10, "DejaVu Sans", sans()),
                                    font_entry(11, "DejaVu Sans Mono", mono())})},
                    {10, sans()},
                    {11, mono()}});
    // A budget of exactly the sum is enough, and the charge is the font bytes alone, without the
    // manifest.
    auto roomy =
        std::make_shared<Skin::ResourceAdmission>(std::uint32_t(sans().size() + mono().size()));
    auto both = load_skin_fonts(archive, nullptr, roomy, nullptr);
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->byte_size(), sans().size() + mono().size());
    EXPECT_EQ(roomy->used(), sans().size() + mono().size());
    EXPECT_EQ(skin_font_descriptors().size(), 2u);
    both.reset();
    EXPECT_EQ(roomy->used(), 0u);

    // One byte short of the sum, though either font would fit alone. The refusal therefore has to
    // undo what was taken for the other font: no memory file and no charge may remain.
    auto admission =
        std::make_shared<Skin::ResourceAdmission>(std::uint32_t(sans().size() + mono().size() - 1));
    std::string error;
    bool exhausted = false;
    EXPECT_EQ(load_skin_fonts(archive, &error, admission, &exhausted), nullptr);
    EXPECT_TRUE(exhausted);
    EXPECT_EQ(error, "字体构造资源超出预算");
    EXPECT_TRUE(skin_font_descriptors().empty());
    EXPECT_EQ(admission->used(), 0u);
}

// Width in pango units of `text` in `family` at 20 points, and the family of
// the face pango chose for it.
std::pair<int, std::string> measure(PangoLayout* layout, const char* family, const char* text) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family);
    pango_font_description_set_size(description, 20 * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(description);
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    pango_layout_get_size(layout, &width, nullptr);
    std::string chosen;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    // A line without glyphs has no runs; the family then stays empty.
    if (line != nullptr && line->runs != nullptr) {
        // Only the first run is asked. In a text such as "Tesselink 字体" the Latin letters come
        // first, and characters drawn from a fallback font would form a later run.
        auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
        PangoFontDescription* used = pango_font_describe(run->item->analysis.font);
        // The name belongs to the description, so it is copied into the string before the
        // description is freed.
        chosen = pango_font_description_get_family(used);
        pango_font_description_free(used);
    }
    return {width, chosen};
}

struct Canvas {
    Canvas()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 60)),
          cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Declared before cr because members are initialised in this order and cr is made from the
    // surface.
    cairo_surface_t* surface;
    cairo_t* cr;
};

// A process id that no process has: a child that has exited and been reaped.
pid_t dead_process_id() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers the child inherited, which are the parent's
    // to run and flush.
    if (child == 0) ::_exit(0);
    // Until it is waited for, an exited child remains as a zombie and its id still counts as a
    // process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The link directory removed under a running host is made again, and the
// directories of dead processes go with it; those of live ones stay.
TEST(SkinFonts, TheLinkDirectoryIsMadeAgainAndDeadOnesAreSwept) {
    const fs::path first = Testing::font_link_directory();
    ASSERT_FALSE(first.empty());
    const fs::path base = first.parent_path();
    EXPECT_TRUE(first.filename().string().starts_with("tesselink-skin-fonts-" +
                                                      std::to_string(::getpid()) + "-"));
    const auto load = [] {
        return load_skin_fonts(archive_of({{902, sans_manifest()}, {10, sans()}}), nullptr, nullptr,
                               nullptr);
    };
    // Stays loaded while its link directory is removed below, so the second load happens with an
    // earlier skin still in use.
    auto before = load();
    ASSERT_TRUE(before);

    struct Case {
        const char* name;
        std::string directory;
        bool swept;
    };
    // The parent process serves as the live one, since it is there while the test runs. The last
    // name carries no process id after the prefix, so nothing can be said about its owner and it
    // must be left alone.
    const Case cases[] = {
        {"a dead process's directory",
         "tesselink-skin-fonts-" + std::to_string(dead_process_id()) + "-aB3dE5", true},
        {"a live process's directory",
         "tesselink-skin-fonts-" + std::to_string(::getppid()) + "-fG7hI9", false},
        {"a directory without a process id", "tesselink-skin-fonts-Zz09aa", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(base / c.directory);
        // The link makes the directory non-empty, so sweeping has to remove contents as well. Its
        // target need not exist.
        fs::create_symlink("/proc/self/fd/99", base / c.directory / "font-1.ttf");
    }
    // Comes after the planted directories are in place, because the next load is what makes a new
    // directory and sweeps the old ones.
    fs::remove_all(first);

    auto after = load();
    ASSERT_TRUE(after) << "a skin font after the directory was removed";
    const fs::path again = Testing::font_link_directory();
    // The new directory gets a new name and does not take over the removed one.
    EXPECT_NE(again, first);
    EXPECT_TRUE(fs::is_directory(again));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(base / c.directory), !c.swept);
        // Removes the directories that were rightly kept; for the swept one there is nothing left
        // to remove, which is no error.
        fs::remove_all(base / c.directory);
    }
}

TEST(SkinFonts, LayoutsKeepTheFontsAliveAndPrivate) {
    // 4 MiB, more than the font needs, so the budget serves only to watch the charge.
    auto admission = std::make_shared<Skin::ResourceAdmission>(4u << 20);
    auto fonts = load_skin_fonts(archive_of({{902, sans_manifest()}, {10, sans()}}), nullptr,
                                 admission, nullptr);
    ASSERT_NE(fonts, nullptr);
    Canvas canvas;
    PangoContext* context = fonts->attach(canvas.cr);
    ASSERT_NE(context, nullptr);
    PangoLayout* layout = pango_layout_new(context);
    // The layout has its own reference to the context. After this and the reset below, the layout
    // is what keeps the font in memory, so its bytes must still be charged.
    g_object_unref(context);
    fonts.reset();
    EXPECT_EQ(admission->used(), sans().size());

    const auto [width, family] = measure(layout, "DejaVu Sans", "Tesselink 字体");
    EXPECT_EQ(family, "DejaVu Sans");
    EXPECT_GT(width, 0);
    cairo_move_to(canvas.cr, 4, 4);
    pango_cairo_show_layout(canvas.cr, layout);
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
    const fs::path pictures = fs::path(TESSELINK_SKIN_TEST_OUTPUT) / "pictures";
    fs::create_directories(pictures);
    cairo_surface_write_to_png(canvas.surface, (pictures / "skin-font-layout.png").c_str());
    // Measuring and drawing have run by now, and the font is still held through one memory file.
    EXPECT_EQ(skin_font_descriptors().size(), 1u);

    // The default map belongs to pango and is not released here. It must not list the skin's font,
    // or other text in the process could pick it up.
    PangoFontMap* plain_map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(plain_map, &families, &count);
    for (int i = 0; i < count; ++i)
        EXPECT_STRNE(pango_font_family_get_name(families[i]), "DejaVu Sans");
    // Only the array is the caller's to free; the families in it belong to the map.
    g_free(families);
    PangoContext* plain_context = pango_font_map_create_context(plain_map);
    PangoLayout* plain = pango_layout_new(plain_context);
    g_object_unref(plain_context);
    // Pango falls back to another family when the one asked for is unknown, so the test looks at
    // the family chosen and does not expect a failure.
    EXPECT_NE(measure(plain, "DejaVu Sans", "Tesselink").second, "DejaVu Sans");
    g_object_unref(plain);

    // Drops the last holder of the font: the memory file must close and the charge return to zero.
    g_object_unref(layout);
    EXPECT_TRUE(skin_font_descriptors().empty());
    EXPECT_EQ(admission->used(), 0u);
}

// Ink of `text` at 20 points in a layout of `context`: it comes from the glyphs
// cairo draws, so it tells fonts apart even where the shaper's widths agree.
PangoRectangle ink_of(PangoContext* context, const char* family, const char* text) {
    PangoLayout* layout = pango_layout_new(context);
    // Called for the font and text it sets on the layout; the width it returns is not used.
    measure(layout, family, text);
    PangoRectangle ink{};
    pango_layout_get_extents(layout, &ink, nullptr);
    g_object_unref(layout);
    return ink;
}

TEST(SkinFonts, ANewSkinOnAReusedDescriptorDrawsWithItsOwnFont) {
    Canvas canvas;
    // The reference: DejaVu Sans Mono under its own file name, in a map of the test's own.
    FcConfig* config = FcInitLoadConfigAndFonts();
    ASSERT_TRUE(FcConfigAppFontAddFile(
        config, reinterpret_cast<const FcChar8*>((kDejaVu / "DejaVuSansMono.ttf").c_str())));
    // The FreeType kind is asked for because only a fontconfig-based map accepts the configuration
    // set next.
    PangoFontMap* reference_map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(reference_map), config);
    // The map holds its own reference to the configuration, so the test can give up its own.
    FcConfigDestroy(config);
    PangoContext* reference_context = pango_font_map_create_context(reference_map);
    // Takes resolution and font options from the same canvas the skin fonts are attached to, so
    // that a difference in ink comes from the font and not from the settings.
    pango_cairo_update_context(canvas.cr, reference_context);
    const PangoRectangle want = ink_of(reference_context, "DejaVu Sans Mono", "MWg");
    g_object_unref(reference_context);
    g_object_unref(reference_map);

    auto load = [&](const std::string& bytes, const char* family, int& descriptor) {
        auto fonts = load_skin_fonts(
            archive_of({{902, manifest({font_entry(10, family, bytes)})}, {10, bytes}}), nullptr,
            nullptr, nullptr);
        const auto open = skin_font_descriptors();
        // The number is known only when a single memory file is open. Anything left over from the
        // earlier skin gives -1 here.
        descriptor = open.size() == 1 ? open[0] : -1;
        return fonts;
    };
    int first = -1, second = -2;
    auto a = load(sans(), "DejaVu Sans", first);
    ASSERT_NE(a, nullptr);
    PangoContext* context_a = a->attach(canvas.cr);
    const PangoRectangle sans_ink = ink_of(context_a, "DejaVu Sans", "MWg");
    g_object_unref(context_a);
    // The first skin must be gone before the second loads: the kernel hands out the lowest free
    // descriptor, so the number just closed can come back.
    a.reset();
    ASSERT_NE(sans_ink.width, want.width);  // the two fonts differ where it is measured

    auto b = load(mono(), "DejaVu Sans Mono", second);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(first, second);  // the case that matters: the same descriptor number
    PangoContext* context_b = b->attach(canvas.cr);
    const PangoRectangle got = ink_of(context_b, "DejaVu Sans Mono", "MWg");
    g_object_unref(context_b);
    // If a face remembered under the old descriptor's path were used again, the ink would be that
    // of DejaVu Sans, whose width was shown above to differ. Position and size must all equal the
    // reference.
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
}

}  // namespace
}  // namespace Tesselink::Linux
