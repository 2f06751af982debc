// skin-preview: draws one skin the way the input method shows it, for people
// judging skins. Writes candidate-<kind>.png (the six candidate window kinds
// on a sample frame: horizontal, vertical, split-horizontal, split-vertical,
// single-line-horizontal, single-line-vertical) and toolbar-<state>.png into
// the output folder, and one line per picture ("<file> <width>x<height>") on
// stdout.
//
//     skin-preview <skin> <light|dark> <scale> <output folder>
//
// <skin> is a ".velskin" container or theme ZIP, or "default" / "glass" for the
// built-in skins; <scale> is 0.5 to 4, as the input method draws. Exit status 0
// when every picture was written, 1 when the skin cannot be prepared or a
// picture cannot be drawn, 2 for a bad command line; --help prints the usage.
#include <cairo.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "skin/candidate_window_drawing.h"
#include "skin/prepared_native_skin.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/toolbar_drawing.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::Linux;

// Goes to stdout with status 0 when asked for by --help or -h, and to stderr with status 2 when
// the command line is wrong.
constexpr char kUsage[] =
    "usage: skin-preview <skin|default|glass> <light|dark> <scale 0.5 to 4> <folder>";
// The candidate window kinds 0 to 5, as the pictures are named.
constexpr const char* kWindowKinds[] = {"horizontal",
                                        "vertical",
                                        "split-horizontal",
                                        "split-vertical",
                                        "single-line-horizontal",
                                        "single-line-vertical"};
// Both bounds are themselves accepted: parse_scale refuses what lies below 0.5 or above 4, so
// "0.5" and "4" pass.
constexpr double kSmallestScale = 0.5;
constexpr double kLargestScale = 4.0;
constexpr std::uint32_t kBudget = 0xF0000000u;  // the host's own limit
// Bits 0 to 10 with bit 3 cleared: 0x7FF - 0x008 = 0x7F7.
constexpr std::uint32_t kShownItems = 0x7F7;    // every item but "account"

void fail(const std::string& line) {
    std::cerr << "skin-preview: " << line << '\n';
}

// The whole text must be the number: from_chars stops at the "x" of "1.5x", so `end` falls short
// and the text is refused. It also takes "nan", which compares false with both bounds and would
// slip through the range test; hence the isfinite check.
std::optional<double> parse_scale(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < kSmallestScale || value > kLargestScale) {
        return std::nullopt;
    }
    return value;
}

// The size is checked before the buffer is allocated, so an oversized file costs no memory. A file
// that shrinks in between makes the read come up short and gives nullopt; an empty file gives an
// empty string, not nullopt.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > Skin::kSkinFileLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), std::streamsize(bytes.size()))) return std::nullopt;
    return bytes;
}

// Returns null on failure, with the reason in `error`. The snapshot and the prepared skin are made
// with the same admission object, so one kBudget covers both steps.
std::shared_ptr<const PreparedNativeSkin> prepare(const std::string& name, bool dark,
                                                  std::string& error) {
    const SkinTextDecoders decoders = make_text_decoders();
    auto admission = std::make_shared<Skin::ResourceAdmission>(kBudget);
    SkinSnapshotSource source;
    if (name == "default") {
        source = kBuiltinDefaultSkin;
    } else if (name == "glass") {
        source = kBuiltinGlassPortable;
    } else {
        // Any name but the two built-in ones is a path; a file that is really called "glass" has
        // to be given as "./glass".
        auto bytes = read_file(name);
        if (!bytes) {
            error = "cannot read the skin file: " + name;
            return nullptr;
        }
        source = std::move(*bytes);
    }
    // The admission is handed over as a copy of the shared pointer, because make_prepared_skin
    // below still needs it.
    auto snapshot = make_skin_snapshot(source, dark, &error, decoders, std::shared_ptr(admission));
    if (!snapshot) return nullptr;
    return make_prepared_skin(std::move(snapshot), decoders, &error, admission);
}

// The cairo surface borrows `pixels` without copying, so the vector has to outlive it; the surface
// is destroyed before the return. Bad dimensions or a bad stride give a surface in an error state,
// which the PNG writer reports as a status other than success. The stdout line follows a
// successful write, so a listed picture exists.
bool write_png(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
               std::int32_t stride, std::vector<unsigned char>& pixels) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (written) std::cout << path.filename().string() << ' ' << width << 'x' << height << '\n';
    return written;
}

// The caret 6 stands behind the last of the six characters of the preedit. cloud_flags runs
// parallel to the candidates, one flag for each of the five, and marks the third; change both
// lists together.
UI::CandidateFrame sample_frame() {
    UI::CandidateFrame frame;
    frame.preedit = u"ni'hao";
    frame.caret = 6;
    frame.candidates = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    frame.has_next_page = true;
    frame.cloud_flags = {false, false, true, false, false};
    return frame;
}

// `hovered` and `pressed` hold widget codes such as 38 and 39, not positions in the toolbar; -1
// stays where a picture shows neither state.
struct ToolbarPicture {
    const char* name;
    ToolbarState state;
    std::int32_t hovered = -1;
    std::int32_t pressed = -1;
};

// The other two states are copies of `chinese`, so the visible items must be set before the copies
// are made. The pressed picture names 39 as hovered too.
std::vector<ToolbarPicture> toolbar_pictures() {
    ToolbarState chinese;
    chinese.visible_items = kShownItems;
    ToolbarState english = chinese;
    english.english_mode = true;
    english.half_width = true;
    english.english_punctuation = true;
    english.simplified = true;
    english.double_pinyin = true;
    ToolbarState vertical = chinese;
    vertical.horizontal = false;
    return {
        {"normal", chinese},  {"hovered", chinese, 38}, {"pressed", chinese, 39, 39},
        {"english", english}, {"vertical", vertical},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised as the sole argument; next to others it counts as an ordinary argument.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kUsage << '\n';
        return 0;
    }
    if (argc != 5) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    const std::string skin_name = argv[1];
    const std::string_view appearance = argv[2];
    const auto scale = parse_scale(argv[3]);
    const std::filesystem::path folder = argv[4];
    // Appearance and scale are both checked before the folder is created, so a bad command line
    // leaves nothing on disk.
    if ((appearance != "light" && appearance != "dark") || !scale) {
        std::cerr << kUsage << '\n';
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        fail("cannot create the output folder: " + folder.string() + " (" + made.message() + ")");
        return 1;
    }

    std::string error;
    const auto skin = prepare(skin_name, appearance == "dark", error);
    if (!skin) {
        // The "not a skin package" wording suits a file that was read but refused. Built-in skins
        // and unreadable files get the plain message, the latter recognised by the "cannot read"
        // prefix that prepare() writes; keep the two texts in step.
        const bool builtin = skin_name == "default" || skin_name == "glass";
        fail(builtin || error.starts_with("cannot read")
                 ? "cannot prepare the skin: " + skin_name + " (" + error + ")"
                 : "not a skin package (a .velskin container or a theme ZIP): " + skin_name + " (" +
                       error + ")");
        return 1;
    }

    // A failed picture clears this flag and the loops go on, so one run reports every failure and
    // still writes the pictures that work.
    bool complete = true;
    // `kind` is both the window kind passed to the drawing code and the index of its file name, so
    // the order of kWindowKinds matters.
    for (std::int32_t kind = 0; kind < std::ssize(kWindowKinds); ++kind) {
        CandidateWindowSettings settings;
        settings.window_kind = kind;
        settings.legacy = NativeSkinPreferences{};
        settings.legacy->glass_motion = true;
        settings.icon_kinds = {0, 0, 4};  // a cloud candidate where the skin has the mark
        const auto image = draw_candidate_window(*skin, sample_frame(), settings, nullptr, nullptr,
                                                 *scale, CandidateAnchor{});
        const std::string file = std::string("candidate-") + kWindowKinds[kind] + ".png";
        // `image` is tested first, since write_png dereferences it. A failed PNG write gives the
        // same message as a failed drawing.
        if (!image ||
            !write_png(folder / file, image->width, image->height, image->stride, *image->pixels)) {
            fail("cannot draw " + file);
            complete = false;
        }
    }

    ToolbarDrawContext context;
    context.panels_available = true;
    context.hotkeys = fill_hotkey_table(HostKeySettings{});
    for (const auto& picture : toolbar_pictures()) {
        const auto image = draw_toolbar(*skin, picture.state, picture.hovered, picture.pressed,
                                        context, *scale, FrameAnchor{});
        const std::string file = std::string("toolbar-") + picture.name + ".png";
        if (!image ||
            !write_png(folder / file, image->width, image->height, image->stride, *image->pixels)) {
            fail("cannot draw " + file);
            complete = false;
        }
    }
    return complete ? 0 : 1;
}
