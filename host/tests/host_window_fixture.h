#pragma once

// The built host on a private Xvfb with its real X11 backend and the front-end double:
// the fixture that starts both, and probes of what the screen shows.

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "display/x11/tests/x11_screen_probe.h"
#include "host/tests/host_process_fixture.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_highlight_glide.h"
#include "skin/tests/support/image_writer.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::Linux {
namespace {

namespace Present = X11::PresentTesting;

// The caret's rectangle the front end reports, root pixels.
constexpr std::int32_t kCaretLeft = 300;
constexpr std::int32_t kCaretBottom = 420;

// The opaque colours of the image inside `rect`, with their pixel counts.
[[maybe_unused]] std::map<std::uint32_t, int> colours_in(const NativeCandidateImage& image,
                                                         const UI::PixelRect& rect) {
    std::map<std::uint32_t, int> counts;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, image.pixels->data() + std::size_t(y) * image.stride + 4 * x, 4);
            if ((pixel >> 24) == 0xff) ++counts[pixel & 0xffffff];
        }
    }
    return counts;
}

// The highlight `presentation` paints the first candidate of a page with: the
// commonest colour of the first candidate that the second one never shows.
[[maybe_unused]] std::uint32_t highlight_in(const NativeHostPresentation& presentation,
                                            UI::PixelRect* first) {
    if (!presentation.skin) return 0;
    NativeHighlightGlide glide;
    const auto image = compose_candidate_frame(presentation, Present::nihao_frame(1), 0, 0, &glide);
    if (!image || image->layout.candidate_rects.size() < 2) return 0;
    *first = image->layout.candidate_rects[0];
    const auto second = colours_in(*image, image->layout.candidate_rects[1]);
    std::uint32_t colour = 0;
    int most = 0;
    for (const auto& [rgb, count] : colours_in(*image, *first)) {
        if (!second.contains(rgb) && count > most) std::tie(colour, most) = std::pair{rgb, count};
    }
    return colour;
}

// The highlight of the default skin.
[[maybe_unused]] std::uint32_t default_highlight(UI::PixelRect* first) {
    const auto skin = Present::presented_skin(Skin::Fixtures::PresentedSkin::builtin_light);
    return highlight_in(Skin::Fixtures::presentation_of(skin, 1.0), first);
}

// How many pixels of `colour` the screen shows inside the rectangle.
[[maybe_unused]] int pixels_of(const Peers::XwdImage& screen, std::int32_t left, std::int32_t top,
                               std::int32_t right, std::int32_t bottom, std::uint32_t colour) {
    int count = 0;
    for (std::int32_t y = top; y < bottom; ++y) {
        for (std::int32_t x = left; x < right; ++x) {
            if (screen.rgb(x, y) == colour) ++count;
        }
    }
    return count;
}

// ARGB pixels, row by row, as a PNG in the build tree, for people to look at.
[[maybe_unused]] void save_png(std::int32_t width, std::int32_t height,
                               const std::vector<std::uint32_t>& pixels, const std::string& name) {
    const std::filesystem::path directory =
        std::filesystem::path(TESSELINK_HOST_TEST_OUTPUT) / "test-output";
    std::filesystem::create_directories(directory);
    std::ofstream(directory / name, std::ios::binary)
        << Skin::Fixtures::png_from_argb(width, height, pixels);
}

// The screen's rectangle as a PNG in the build tree, for people to look at.
[[maybe_unused]] void save_region(const Peers::XwdImage& screen, const Present::ShownWindow& window,
                                  const std::string& name) {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(window.width) * std::size_t(window.height));
    for (std::int32_t y = 0; y < window.height; ++y) {
        for (std::int32_t x = 0; x < window.width; ++x)
            pixels.push_back(0xff000000u | screen.rgb(window.x + x, window.y + y).value_or(0));
    }
    save_png(window.width, window.height, pixels, name);
}

class HostWindowProcess : public HostProcess {
protected:
    void SetUp() override {
        HostProcess::SetUp();
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                 "DBUS_SESSION_BUS_ADDRESS"}) {
            ::unsetenv(name);
        }
        Peers::XvfbServer::Options options;
        options.cookie_hex = "2f0c9e81d4b7a6530e1f2a3b4c5d6e7f";
        ASSERT_TRUE(xvfb_.start(options));
        xvfb_.export_environment();
        ::setenv("XDG_SESSION_TYPE", "x11", 1);
        ASSERT_TRUE(screen_.open());
    }
    void TearDown() override {
        screen_.close();
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
        ::unsetenv("XDG_SESSION_TYPE");
        HostProcess::TearDown();
    }

    std::optional<Present::ShownWindow> shown(const char* title) { return screen_.shown(title); }

    // xdotool on the fixture's display; its exit status.
    static int xdotool(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        std::string program = "xdotool";
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // What `window` shows now, read from the root with XCB GetImage (a 24-bit
    // screen), at the window's own origin; none when the server refused.
    std::optional<Peers::XwdImage> window_pixels(const Present::ShownWindow& window) {
        xcb_connection_t* c = screen_.connection();
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root,
                          static_cast<std::int16_t>(window.x), static_cast<std::int16_t>(window.y),
                          static_cast<std::uint16_t>(window.width),
                          static_cast<std::uint16_t>(window.height), ~0u),
            nullptr);
        std::optional<Peers::XwdImage> pixels;
        if (reply != nullptr && reply->depth == 24) {
            pixels.emplace();
            pixels->width = window.width;
            pixels->height = window.height;
            pixels->bits_per_pixel = 32;
            pixels->bytes_per_line = static_cast<std::uint32_t>(window.width) * 4;
            pixels->red_mask = 0xff0000;
            pixels->green_mask = 0xff00;
            pixels->blue_mask = 0xff;
            const std::uint8_t* data = xcb_get_image_data(reply);
            pixels->data.assign(data, data + xcb_get_image_data_length(reply));
            if (pixels->data.size() < std::size_t{pixels->bytes_per_line} * pixels->height)
                pixels.reset();
        }
        std::free(reply);
        return pixels;
    }

    // The host's data root, its preferences file, and package skins installed
    // there as a user installs them, for tests that run the host with a skin.
    [[nodiscard]] std::filesystem::path data_root() const {
        return std::filesystem::path(data_) / "Tesselink";
    }
    [[nodiscard]] std::filesystem::path preferences_path() const {
        return data_root() / "config" / "Tesselink-config.ini";
    }
    // Puts the preferences in place in one step, as the settings application saves them.
    void write_preferences(const std::string& text) const {
        const std::filesystem::path path = preferences_path();
        std::filesystem::create_directories(path.parent_path());
        const std::filesystem::path next = path.string() + ".next";
        std::ofstream(next, std::ios::binary) << text;
        std::filesystem::rename(next, path);
    }
    // The package `bytes` installed for the user as "<id>.velskin".
    void install_skin(const std::string& id, const std::string& bytes) const {
        const std::filesystem::path directory = data_root() / "skin";
        std::filesystem::create_directories(directory);
        std::ofstream(directory / (id + ".velskin"), std::ios::binary) << bytes;
    }
    // The package installed and chosen in the preferences before the host starts.
    void install_and_choose_skin(const std::string& id, const std::string& bytes) const {
        install_skin(id, bytes);
        write_preferences("[Skin]\nSkinGUID=" + id + "\n");
    }

    Peers::XvfbServer xvfb_;
    Present::X11Screen screen_;
};

}  // namespace
}  // namespace Tesselink::Linux
