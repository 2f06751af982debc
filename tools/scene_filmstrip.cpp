// scene-filmstrip: a native scene evaluated at a row of times, each frame painted
// as the host paints it, side by side in one PNG, for people to look at.

#include <cairo.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/stderr_line.h"
#include "motion/native_scene_media.h"
#include "motion/prepared_motion_resources.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/scene_json.h"
#include "motion/scene_frame_painter.h"

namespace {

using namespace Tesselink;

// The defaults and ranges in this text are repeated by hand from Options and parse_options, so a
// change to either has to be made here too.
constexpr char kUsage[] =
    "usage: scene-filmstrip [--state NAME] [--from MS] [--step MS] [--count N] [--scale S]\n"
    "                       DIRECTORY REFERENCE OUTPUT.png\n"
    "  DIRECTORY  holds the scene's resource_NNN.data files\n"
    "  REFERENCE  a file with the clip's scene reference (resourceId, sha256,\n"
    "             mediaResourceId, mediaSha256, sceneState)\n"
    "  --state    the scene state to show (default: the reference's sceneState)\n"
    "  --from     the first time in milliseconds (default 0)\n"
    "  --step     milliseconds between frames (default 100)\n"
    "  --count    frames in the row, 1 to 64 (default 8)\n"
    "  --scale    device pixels per scene unit, 0.25 to 8 (default 1)\n";

// In device pixels: --scale does not change it.
constexpr int kGap = 4;

// paths holds DIRECTORY, REFERENCE and OUTPUT.png in that order. run indexes it without a check,
// relying on parse_options to accept exactly three. An empty state means the reference's own.
struct Options {
    std::string state;
    std::int64_t from = 0;
    std::int64_t step = 100;
    int count = 8;
    double scale = 1;
    std::vector<std::string> paths;
};

template <typename T>
bool read_number(std::string_view text, T& out) {
    // The whole text has to be consumed, so "12x", an empty value, a leading space and "+5" are
    // refused, as is a number too large for T.
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), out);
    return status == std::errc() && end == text.data() + text.size();
}

// Options, or an error line; "help" asks for the usage.
std::string parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help returns at once, so mistakes later on the command line go unreported.
        if (arg == "--help" || arg == "-h") return "help";
        const bool takes_value = arg == "--state" || arg == "--from" || arg == "--step" ||
                                 arg == "--count" || arg == "--scale";
        if (!takes_value) {
            // Only a double dash marks an unknown option; an argument such as "-x" is taken as a
            // path.
            if (arg.starts_with("--"))
                return "scene-filmstrip: unknown option: " + std::string(arg);
            options.paths.emplace_back(arg);
            continue;
        }
        if (i + 1 >= argc) return "scene-filmstrip: missing value: " + std::string(arg);
        // Advancing i consumes the value whatever it looks like, so "-5" reaches the range test
        // instead of being read as an option.
        const std::string_view value = argv[++i];
        bool ok = true;
        if (arg == "--state") {
            options.state = value;
        } else if (arg == "--from") {
            ok = read_number(value, options.from) && options.from >= 0;
        } else if (arg == "--step") {
            ok = read_number(value, options.step) && options.step >= 0;
        } else if (arg == "--count") {
            ok = read_number(value, options.count) && options.count >= 1 && options.count <= 64;
        } else {
            // This branch can only be --scale, because takes_value lets no other name through; a
            // new option needs both a place there and a branch here. A NaN fails both comparisons
            // and is refused.
            ok = read_number(value, options.scale) && options.scale >= 0.25 && options.scale <= 8;
        }
        if (!ok)
            return "scene-filmstrip: bad value: " + std::string(arg) + " " + std::string(value);
    }
    if (options.paths.size() != 3)
        return "scene-filmstrip: expected DIRECTORY REFERENCE OUTPUT.png";
    return {};
}

std::string read_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    // ok tells whether the file could be opened; if not, the returned text is empty.
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const Options& options) {
    bool read = false;
    const std::string reference_text = read_file(options.paths[1], read);
    if (!read) {
        write_stderr_line("scene-filmstrip: cannot read: " + options.paths[1]);
        return 1;
    }
    const nlohmann::json reference = Scene::parse(reference_text);
    std::string error;
    const Scene::Sha256Port sha256 = [](std::string_view bytes) {
        return Linux::motion_sha256(bytes);
    };
    const auto scene = Scene::compile_from_directory(reference, options.paths[0], sha256, &error);
    if (!scene) {
        write_stderr_line("scene-filmstrip: cannot compile the scene: " + options.paths[0] + " (" +
                          error + ")");
        return 1;
    }
    const auto media =
        Linux::decode_scene_media(Scene::capture_media({scene}, &error), nullptr, &error);
    // Capturing and decoding share one error string, so a message from either stops the run, even
    // when a media object was returned.
    if (!media || !error.empty()) {
        write_stderr_line("scene-filmstrip: cannot decode the scene media (" + error + ")");
        return 1;
    }
    std::string state = options.state;
    // The option wins over the reference. is_object comes first because the reference may be any
    // JSON value, and a sceneState that is not a string is ignored.
    if (state.empty() && reference.is_object() && reference.contains("sceneState") &&
        reference["sceneState"].is_string()) {
        state = reference["sceneState"].get<std::string>();
    }
    const Scene::Frame first = Scene::evaluate(scene, state, options.from, -1);
    // The frame at the first time sets the cell size for the whole row. The negated comparisons
    // also refuse a NaN size.
    if (!first.active || !(first.width > 0) || !(first.height > 0)) {
        write_stderr_line("scene-filmstrip: the scene has no frame in state: " + state);
        return 1;
    }
    // Adding 0.5 before the cast rounds to the nearest pixel: 33 units at scale 1.25 are 41.25,
    // which becomes 41.
    const int cell_width = static_cast<int>(first.width * options.scale + 0.5);
    const int cell_height = static_cast<int>(first.height * options.scale + 0.5);
    // Gaps lie only between cells: 8 cells of 100 pixels take 800 + 7 * 4 = 828.
    const int width = options.count * cell_width + (options.count - 1) * kGap;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, cell_height);
    cairo_t* cr = cairo_create(surface);
    int stopped = 0;
    for (int i = 0; i < options.count; ++i) {
        // With from 0 and step 100, frame 3 shows time 300. A step of 0 repeats the same time.
        const std::int64_t at = options.from + options.step * i;
        const Scene::Frame frame = Scene::evaluate(scene, state, at, -1);
        const float left = static_cast<float>(i * (cell_width + kGap));
        // A light cell shows where each frame's rectangle lies.
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
        cairo_rectangle(cr, left, 0, cell_width, cell_height);
        cairo_fill(cr);
        if (!Linux::paint_scene_frame(
                *media, cr, frame, nullptr, {left, 0.0f},
                {left + static_cast<float>(cell_width), static_cast<float>(cell_height)})) {
            // A frame that fails is counted and the row goes on, so the others can still be looked
            // at.
            ++stopped;
        }
    }
    // Cairo keeps an error in the surface, so this status also reports a surface that could not be
    // created, for example because the row is too wide. It is stored first so that both objects
    // are released on either path.
    const cairo_status_t written = cairo_surface_write_to_png(surface, options.paths[2].c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (written != CAIRO_STATUS_SUCCESS) {
        write_stderr_line("scene-filmstrip: cannot write: " + options.paths[2] + " (" +
                          cairo_status_to_string(written) + ")");
        return 1;
    }
    // The PNG has been written by now, so this is a warning and the exit status stays 0.
    if (stopped > 0) {
        write_stderr_line("scene-filmstrip: " + std::to_string(stopped) +
                          " frames stopped painting at a node they cannot draw");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string problem = parse_options(argc, argv, options);
    if (problem == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!problem.empty()) {
        write_stderr_line(problem);
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Exceptions from reading, compiling or painting the scene end as one line on stderr and
    // status 1.
    try {
        return run(options);
    } catch (const std::exception& e) {
        write_stderr_line(std::string("scene-filmstrip: failed (") + e.what() + ")");
        return 1;
    }
}
