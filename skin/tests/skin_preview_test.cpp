/*
 * Runs the preview tool as a child process and checks its exit status, its printed list of sizes
 * and the PNG files it writes. run_preview() starts the tool, listed() turns its output into sizes
 * by file name, and Picture decodes a file so that pixels and dimensions can be compared with that
 * list. The first test covers the built-in skins and two packages at two scales and pastes the
 * results into one sheet. The second covers a package's own toolbar size, the exit codes and the
 * messages. Fonts are pinned while globals are initialised, before any test starts the tool.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "skin/builtin_skin_archive.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/skin_package.h"

// The skin preview tool, run as people run it, on the built-in skins and on a
// package; its pictures are gathered into one contact sheet in the build tree.
namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// Runs during static initialisation, so the environment is in place before the first child process
// inherits it. An empty result means the fonts could not be pinned, and the tests then stop at
// their first line, since picture sizes depend on the fonts.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();
const fs::path kOutput = fs::path(TESSELINK_SKIN_TEST_OUTPUT) / "pictures";

struct ToolRun {
    // Stays -1 when the pipe could not be opened or the command did not exit normally, which
    // matches no status the tests expect.
    int status = -1;
    std::string out;
};

// Runs the tool with the pinned fonts (inherited through FONTCONFIG_FILE).
// With `errors`, `out` holds what it wrote on standard error instead.
ToolRun run_preview(const std::vector<std::string>& args, bool errors = false) {
    // The tool is looked up beside the test output, in a tools directory under the same parent.
    std::string command =
        (fs::path(TESSELINK_SKIN_TEST_OUTPUT).parent_path() / "tools" / "skin-preview").string();
    // Single quotes keep spaces and shell characters in a path literal. The arguments themselves
    // must therefore contain no single quote.
    for (const auto& arg : args) command += " '" + arg + "'";
    // The order of the redirections matters. With errors, 2>&1 first points standard error at the
    // pipe and only then is standard output discarded; the other way round both would go to
    // /dev/null.
    command += errors ? " 2>&1 >/dev/null" : " 2>/dev/null";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
    const int status = pclose(pipe);
    // popen goes through the shell, which passes on the tool's exit status. A tool that is missing
    // therefore shows up as the shell's 127, not as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Owns one decoded PNG. Cairo returns an error surface instead of null when the file is missing or
// damaged, so construction does not report failure and ok() has to be asked before the pixels are
// read.
struct Picture {
    cairo_surface_t* surface = nullptr;
    explicit Picture(const fs::path& path)
        : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    // A copy would hold the same pointer, and both destructors would release the surface.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    [[nodiscard]] bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    [[nodiscard]] int width() const { return cairo_image_surface_get_width(surface); }
    [[nodiscard]] int height() const { return cairo_image_surface_get_height(surface); }
    // Reads one 32-bit pixel with alpha in the top byte, which is why callers shift by 24. Rows
    // are a stride apart, which may exceed 4 * width. Nothing checks the range: x and y must lie
    // inside a picture that loaded.
    [[nodiscard]] std::uint32_t at(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p,
                    cairo_image_surface_get_data(surface) +
                        y * cairo_image_surface_get_stride(surface) + 4 * x,
                    4);
        return p;
    }
};

// The candidate window kinds 0 to 5 by the names of their pictures.
const std::vector<std::string> kWindows = {
    "candidate-horizontal.png",
    "candidate-vertical.png",
    "candidate-split-horizontal.png",
    "candidate-split-vertical.png",
    "candidate-single-line-horizontal.png",
    "candidate-single-line-vertical.png",
};
// Built from kWindows, which must stay above it: globals in one source file are initialised from
// top to bottom.
const std::vector<std::string> kPictures = {
    kWindows[0],
    kWindows[1],
    kWindows[2],
    kWindows[3],
    kWindows[4],
    kWindows[5],
    "toolbar-normal.png",
    "toolbar-hovered.png",
    "toolbar-pressed.png",
    "toolbar-english.png",
    "toolbar-vertical.png",
};

// "<file> <w>x<h>" lines, by file.
std::map<std::string, std::pair<int, int>> listed(const std::string& out) {
    std::map<std::string, std::pair<int, int>> sizes;
    std::istringstream lines(out);
    std::string file;
    std::string size;
    // Reads two words at a time, so file names may not contain spaces. "toolbar-normal.png 302x32"
    // becomes {302, 32}.
    while (lines >> file >> size) {
        const auto x = size.find('x');
        // A second word without an x is skipped as not being a size. With an x, both sides must
        // start with a number or std::stoi throws.
        if (x == std::string::npos) continue;
        sizes[file] = {std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1))};
    }
    return sizes;
}

// Pastes the pictures of each row side by side on a neutral chequer.
void write_contact_sheet(const std::vector<std::pair<std::string, fs::path>>& rows,
                         const fs::path& file) {
    // Three of the toolbar pictures, pressed, English and vertical, are left off the sheet to keep
    // the rows short.
    const std::vector<std::string> columns = {
        kWindows[0], kWindows[1], kWindows[2],          kWindows[3],
        kWindows[4], kWindows[5], "toolbar-normal.png", "toolbar-hovered.png"};
    // The space around and between pictures. The function works in two passes: the first measures
    // every row to size the sheet, the second paints using the same gaps.
    constexpr int kGap = 12;
    int width = kGap;
    std::vector<int> heights;
    for (const auto& [name, dir] : rows) {
        int row_width = kGap;
        int row_height = 0;
        for (const auto& column : columns) {
            Picture p(dir / column);
            // Pictures that do not load are passed over here and in the painting pass alike, so
            // the measured width and the painted positions agree.
            if (!p.ok()) continue;
            row_width += p.width() + kGap;
            row_height = std::max(row_height, p.height());
        }
        width = std::max(width, row_width);
        // The 14 is the band for the row's name. For a tallest picture of 100 the row takes 100 +
        // 24 + 14 = 138; the picture starts 26 below the row's top and ends at 126, which leaves a
        // gap of 12 before the next row.
        heights.push_back(row_height + 2 * kGap + 14);
    }
    int height = kGap;
    for (const int h : heights) height += h;
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(sheet);
    for (int y = 0; y < height; y += 8) {
        for (int x = 0; x < width; x += 8) {
            // x and y are multiples of 8, so the sum counts cells: (0, 0) gives 0 and is light,
            // (8, 0) gives 1 and is darker, (8, 8) gives 2 and is light again.
            const double grey = ((x + y) / 8) % 2 == 0 ? 0.78 : 0.7;
            cairo_set_source_rgb(cr, grey, grey, grey);
            cairo_rectangle(cr, x, y, 8, 8);
            cairo_fill(cr);
        }
    }
    int y = kGap;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        // Cairo places text by its baseline, so the name is moved down by its font size to sit
        // below the row's top edge.
        cairo_move_to(cr, kGap, y + 12);
        cairo_show_text(cr, rows[r].first.c_str());
        int x = kGap;
        for (const auto& column : columns) {
            Picture p(rows[r].second / column);
            if (!p.ok()) continue;
            // Painting blends over the chequer, so transparent parts of a skin stay visible as
            // such. The context keeps its own reference to the surface, so p may be destroyed
            // before the next source is set.
            cairo_set_source_surface(cr, p.surface, x, y + 14 + kGap);
            cairo_paint(cr);
            x += p.width() + kGap;
        }
        y += heights[r];
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(sheet, file.c_str());
    cairo_surface_destroy(sheet);
}

TEST(SkinPreview, BuiltinSkinsInBothAppearancesAtScalesOneAndTwo) {
    ASSERT_TRUE(kFontsPinned);
    std::vector<std::pair<std::string, fs::path>> rows;
    std::map<std::string, std::map<std::string, std::pair<int, int>>> sizes;
    for (const char* skin : {"default", "glass"}) {
        for (const char* appearance : {"light", "dark"}) {
            for (const char* scale : {"1", "2"}) {
                const std::string name = std::string(skin) + "-" + appearance + "-" + scale;
                SCOPED_TRACE(name);
                const fs::path dir = kOutput / "skin-preview" / name;
                // Pictures from an earlier run would otherwise satisfy the checks even if the tool
                // wrote nothing this time.
                fs::remove_all(dir);
                const ToolRun run = run_preview({skin, appearance, scale, dir.string()});
                ASSERT_EQ(run.status, 0) << run.out;
                const auto listed_sizes = listed(run.out);
                // An equal count here, together with the lookup of every name below, proves that
                // the tool listed exactly these pictures and no others.
                ASSERT_EQ(listed_sizes.size(), kPictures.size()) << run.out;
                for (const auto& file : kPictures) {
                    SCOPED_TRACE(file);
                    Picture p(dir / file);
                    ASSERT_TRUE(p.ok());
                    // Compares what the tool says with what it wrote: the printed size must equal
                    // the size of the decoded PNG.
                    EXPECT_EQ(listed_sizes.at(file), std::make_pair(p.width(), p.height()));
                }
                sizes[name] = listed_sizes;
                rows.emplace_back(name, dir);

                // Works because the scales in this loop are single digits: '2' - '0' is 2.
                const int s = scale[0] - '0';
                // The built-in bar: 299 × 32 logical, the bar's colour between buttons.
                EXPECT_EQ(listed_sizes.at("toolbar-normal.png"),
                          std::make_pair(s == 1 ? 299 : 597, 32 * s));
                // The upright bar is the same bar turned, so its sides are swapped. Its length at
                // scale 2 is 597, not 2 * 299 = 598, so the two lengths are spelled out instead of
                // multiplied.
                EXPECT_EQ(listed_sizes.at("toolbar-vertical.png"),
                          std::make_pair(32 * s, s == 1 ? 299 : 597));
                Picture bar(dir / "toolbar-normal.png");
                // Samples the middle column one logical pixel below the top edge, which is row 1
                // at scale 1 and row 2 at scale 2. An alpha above 0 means something was drawn
                // there.
                EXPECT_GT(bar.at(bar.width() / 2, s) >> 24, 0u);
                // Each candidate window has a visible surface at its middle, and
                // the single-line kinds are lower than the windows with a composition.
                for (const std::string& kind : kWindows) {
                    Picture window(dir / kind);
                    EXPECT_GT(window.at(window.width() / 2, window.height() / 2) >> 24, 0u) << kind;
                }
                EXPECT_LT(listed_sizes.at(kWindows[4]).second, listed_sizes.at(kWindows[0]).second);
                // A vertical list stacks its candidates, so it must come out taller than the
                // horizontal one.
                EXPECT_GT(listed_sizes.at(kWindows[1]).second, listed_sizes.at(kWindows[0]).second);
            }
        }
    }
    // Package skins on the same sheet: our own theme archive and a fixture.
    const fs::path packages = kOutput / "skin-preview" / "packages";
    fs::create_directories(packages);
    const fs::path theme = packages / "builtin_theme.zip";
    const fs::path fixture = packages / "minimal.velskin";
    {
        // Both streams are temporaries that close at the end of their statements, so the tool
        // below finds complete files.
        std::ofstream(theme, std::ios::binary) << builtin_skin_archive();
        std::ofstream(fixture, std::ios::binary)
            << Skin::Fixtures::minimal_skin_package(true).container();
    }
    // Both pairs deduce to const char* and a path. The braced list needs one common type, which
    // the literals provide by decaying to pointers in spite of their different lengths.
    for (const auto& [skin, file] :
         {std::pair{"builtin-theme", theme}, std::pair{"fixture", fixture}}) {
        for (const char* appearance : {"light", "dark"}) {
            for (const char* scale : {"1", "2"}) {
                const std::string name = std::string(skin) + "-" + appearance + "-" + scale;
                SCOPED_TRACE(name);
                const fs::path dir = kOutput / "skin-preview" / name;
                fs::remove_all(dir);
                const ToolRun run = run_preview({file.string(), appearance, scale, dir.string()});
                ASSERT_EQ(run.status, 0) << run.out;
                const auto listed_sizes = listed(run.out);
                ASSERT_EQ(listed_sizes.size(), kPictures.size()) << run.out;
                for (const std::string& kind : kWindows) {
                    Picture window(dir / kind);
                    ASSERT_TRUE(window.ok());
                    EXPECT_GT(window.at(window.width() / 2, window.height() / 2) >> 24, 0u) << kind;
                }
                sizes[name] = listed_sizes;
                rows.emplace_back(name, dir);
            }
        }
    }
    // Twice the scale, about twice the size.
    for (const auto& [name, files] : sizes) {
        // Starts from each name that ends in 2 and finds its partner by swapping the last
        // character, so "glass-dark-2" is compared with "glass-dark-1". Both scales were stored by
        // the loops above.
        if (name.back() != '2') continue;
        const std::string one = name.substr(0, name.size() - 1) + "1";
        for (const auto& [file, size] : files) {
            SCOPED_TRACE(name + " " + file);
            // Rounding happens separately at each scale, so a few pixels are allowed: the built-in
            // bar is 597 wide against 2 * 299 = 598.
            EXPECT_NEAR(size.first, 2 * sizes[one][file].first, 4);
            EXPECT_NEAR(size.second, 2 * sizes[one][file].second, 4);
        }
    }
    // The function creates no directory. kOutput exists by now because the packages directory was
    // created beneath it.
    write_contact_sheet(rows, kOutput / "skin-preview-contact-sheet.png");
    EXPECT_TRUE(fs::exists(kOutput / "skin-preview-contact-sheet.png"));
}

TEST(SkinPreview, PackageSkinsAndRefusals) {
    ASSERT_TRUE(kFontsPinned);
    const fs::path dir = kOutput / "skin-preview" / "package-light-1";
    // The package is written into the same directory that receives the pictures, so clearing has
    // to come first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path package = dir / "minimal.velskin";
    {
        // The inner block closes the stream, and so flushes the package to disk, before the tool
        // is started on it.
        std::ofstream out(package, std::ios::binary);
        out << Skin::Fixtures::minimal_skin_package(true).container();
    }
    const ToolRun run = run_preview({package.string(), "light", "1", dir.string()});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto sizes = listed(run.out);
    EXPECT_EQ(sizes.size(), kPictures.size()) << run.out;
    // The package's own toolbar record: 302 × 32.
    EXPECT_EQ(sizes.at("toolbar-normal.png"), std::make_pair(302, 32));

    // The same resources as a theme ZIP, in its dark variant.
    const fs::path theme_dir = kOutput / "skin-preview" / "theme-dark-2";
    fs::remove_all(theme_dir);
    fs::create_directories(theme_dir);
    const fs::path theme = theme_dir / "minimal.zip";
    {
        std::ofstream out(theme, std::ios::binary);
        out << Skin::Fixtures::minimal_skin_package(true).theme().zip();
    }
    const ToolRun themed = run_preview({theme.string(), "dark", "2", theme_dir.string()});
    ASSERT_EQ(themed.status, 0) << themed.out;
    // Exactly twice the 302 × 32 of the package at scale 1, so here the scaling leaves no
    // remainder to round.
    EXPECT_EQ(listed(themed.out).at("toolbar-normal.png"), std::make_pair(604, 64));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    // Status 1 means the arguments were understood but the skin could not be used; 2 means the
    // arguments themselves were refused. The "not a skin" case relies on the toolbar picture
    // written by the first run above, a real file that is no package.
    const Case cases[] = {
        {"missing file", {(dir / "none.velskin").string(), "light", "1", dir.string()}, 1},
        {"not a skin", {(dir / "toolbar-normal.png").string(), "dark", "1", dir.string()}, 1},
        {"scale 5", {"default", "light", "5", dir.string()}, 2},
        {"scale 0", {"default", "light", "0", dir.string()}, 2},
        {"scale below one half", {"default", "light", "0.4", dir.string()}, 2},
        {"bad appearance", {"default", "grey", "1", dir.string()}, 2},
        {"bad scale", {"default", "light", "one", dir.string()}, 2},
        {"too few arguments", {"default", "light"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_preview(c.args).status, c.status);
    }

    // A text file named as the skin: which file, and that it is no skin package.
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "not a skin\n";
    // The last argument asks for standard error, because the message is expected there. Its text
    // is fixed up to the opening bracket after the path; the detail inside the brackets is left
    // free.
    const ToolRun refused = run_preview({text.string(), "light", "1", dir.string()}, true);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.starts_with(
        "skin-preview: not a skin package (a .velskin container or a theme ZIP): " + text.string() +
        " ("))
        << refused.out;
    // Help was asked for, so it goes to standard output with status 0, unlike the argument errors
    // above.
    const ToolRun help = run_preview({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: skin-preview ")) << help.out;
}

}  // namespace
}  // namespace Tesselink::Linux
