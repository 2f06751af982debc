/*
 * Writes a fontconfig configuration into the test output directory and names it in the environment
 * of this process. All the work sits in the initialiser of a static, so it runs once, even with
 * several threads calling, and later calls only return the path.
 */
#include "skin/tests/support/pinned_fonts.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace Tesselink::Skin::Fixtures {

const std::filesystem::path& pin_test_fonts() {
    static const std::filesystem::path file = [] {
        const std::filesystem::path dir =
            std::filesystem::path(TESSELINK_SKIN_TEST_OUTPUT) / "fonts";
        std::filesystem::create_directories(dir);
        std::filesystem::path conf = dir / "fonts.conf";
        // Test processes run side by side and every one writes the same file: each
        // writes its own copy and renames it over, so that no reader ever sees a
        // truncated configuration.
        const std::filesystem::path own = dir / ("fonts.conf." + std::to_string(getpid()));
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the rename. With the DejaVuSans files rejected, "Arial" falls
        // through to DejaVu Serif among the system fonts.
        std::ofstream(own) << "<?xml version=\"1.0\"?>\n"
                              "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                              "<fontconfig>\n"
                              "  <dir>"
                           << kDejaVuFonts.string()
                           << "</dir>\n"
                              "  <dir>/usr/share/fonts/truetype/wqy</dir>\n"
                              "  <cachedir>"
                           << (dir / "cache").string()
                           << "</cachedir>\n"
                              "  <selectfont><rejectfont><glob>"
                           << kDejaVuFonts.string()
                           << "/DejaVuSans*</glob></rejectfont></selectfont>\n"
                              "  <alias binding=\"same\"><family>微软雅黑</family>"
                              "<prefer><family>WenQuanYi Micro Hei</family></prefer></alias>\n"
                              "  <alias binding=\"same\"><family>Arial</family>"
                              "<prefer><family>DejaVu Sans</family><family>DejaVu Serif</family>"
                              "</prefer></alias>\n"
                              "  <alias binding=\"same\"><family>Sans</family>"
                              "<prefer><family>WenQuanYi Micro Hei</family></prefer></alias>\n"
                              "</fontconfig>\n";
        std::error_code ignored;
        // This overload reports failure through the error code instead of throwing.
        std::filesystem::rename(own, conf, ignored);
        // The last argument makes this replace a FONTCONFIG_FILE inherited from the caller's
        // environment.
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        return conf;
    }();
    return file;
}

}  // namespace Tesselink::Skin::Fixtures
