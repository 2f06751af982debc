/*
 * Runs the skin capture against a throwaway directory tree and checks the look it reports. A test
 * writes the preferences and any theme packages first, then captures, because the capture reads
 * what is on disk at that moment. Three outcomes are told apart: the built-in glass look, a look
 * described by a package, and the default look with an empty description and no images. The
 * default look may carry an error string, which separates a package that simply offers no capsule
 * from one whose capsule data is unusable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/theme_builder.h"
#include "speech/capsule/capsule_skin.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Skin::Fixtures::kThemeGuid;
using Skin::Fixtures::ThemeBuilder;

// The hash is taken from the caller's bytes, so the caller must pass the same PNG that
// capsule_package stores as resource 20. Both sides build it with identical solid_png arguments;
// change one and the other has to follow.
json capsule_document(const std::string& background_png) {
    const json state = {
        {"fill", "#204060"}, {"border", "#FFFFFF"}, {"foreground", "#FFFFFF"}, {"wave", "#FFFFFF"}};
    return {{"schema", "tesselink.speech-capsule"},
            {"version", 1},
            {"palette", {{"normal", state}, {"finishing", state}, {"error", state}}},
            {"images",
             {{"background",
               {{"resourceId", 20}, {"sha256", sha256_hex(background_png)}, {"density", 1}}}}}};
}

// A theme package whose resource 13 is `document`, with a background PNG as 20.
std::string capsule_package(const std::optional<json>& document, const json& reference = 13) {
    const std::string png = Skin::Fixtures::solid_png(88, 36, 0xFF204060u);
    ThemeBuilder theme;
    theme.add("shared/resource_020.png", png);
    // Document and reference vary independently. Without a document the manifest still points at
    // 13 by default, a dangling reference; a null reference leaves the manifest key out
    // altogether.
    if (document) theme.add("shared/resource_013.data", document->dump());
    if (!reference.is_null()) theme.manifest()["speechCapsuleResource"] = reference;
    return theme.zip();
}

// One user's home and one program directory under a temporary root. Each case builds its own
// instance, so settings and packages from one case can't reach the next.
class CapsuleSkinFiles {
public:
    CapsuleSkinFiles() {
        fs::create_directories(config_dir());
        fs::create_directories(program_dir());
    }
    fs::path config_dir() const { return temp_.path() / "home" / "config"; }
    fs::path config_path() const { return config_dir() / "settings.ini"; }
    fs::path program_dir() const { return temp_.path() / "program"; }
    fs::path user_skins() const { return temp_.path() / "home" / "skin"; }

    void write(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a capture opens it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void choose(const std::string& id) const {
        // The blanks around the id are deliberate input: the capture has to trim them, or none of
        // the ids chosen here would match.
        write(config_path(), "[Skin]\nSkinGUID= " + id + " \n");
    }
    void theme_mode(int mode) const {
        // The mode goes into a file of its own beside settings.ini, so a test can leave it out
        // while still choosing a skin.
        write(config_dir() / "settings_theme.ini",
              "[Appearance]\nThemeMode=" + std::to_string(mode) + "\n");
    }
    void package(const fs::path& folder, const std::string& bytes) const {
        // The file name is built from kThemeGuid, so a package is found only when the test also
        // chooses that id.
        write(folder / (std::string(kThemeGuid) + ".velskin"), bytes);
    }

    CapsuleSkin capture(bool desktop_dark) const {
        return capture_capsule_skin(config_path(), program_dir(), desktop_dark);
    }

private:
    Testing::TempDir temp_{"capsule-skin"};
};

TEST(CapsuleSkin, GlassFollowsThemeModeThenTheDesktop) {
    struct Case {
        const char* id;
        std::optional<int> mode;
        bool desktop_dark;
        bool glass;
        bool dark;
    };
    // Mode 2 forces dark and 1 forces light, whatever the desktop says; 0, 7 and an absent file
    // follow the desktop. The id is matched without regard to case but as a whole, so a trailing 2
    // is enough to miss the glass look, and then dark stays false even in mode 2.
    const Case cases[] = {
        {"builtin.glass.portable", std::nullopt, true, true, true},
        {"builtin.glass.portable", std::nullopt, false, true, false},
        {"BuiltIn.Glass.PORTABLE", 2, false, true, true},
        {"builtin.glass.portable", 1, true, true, false},
        {"builtin.glass.portable", 0, true, true, true},
        {"builtin.glass.portable", 7, false, true, false},
        {"builtin.glass.windows", 2, true, false, false},
        {"builtin.glass.portable2", 2, true, false, false},
        {"", 2, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " mode " + (c.mode ? std::to_string(*c.mode) : "absent") +
                     (c.desktop_dark ? " dark desktop" : " light desktop"));
        const CapsuleSkinFiles files;
        files.choose(c.id);
        if (c.mode) files.theme_mode(*c.mode);
        const CapsuleSkin skin = files.capture(c.desktop_dark);
        EXPECT_EQ(skin.builtin_glass, c.glass);
        EXPECT_EQ(skin.dark, c.dark);
        EXPECT_EQ(skin.description, json::object());
        EXPECT_TRUE(skin.images.empty());
        EXPECT_EQ(skin.error, "");
    }
}

TEST(CapsuleSkin, APackageGivesItsLookOrTheDefault) {
    const std::string png = Skin::Fixtures::solid_png(88, 36, 0xFF204060u);
    // Dropping one of the three palette states is enough to make the document invalid, which the
    // cases below recognise by the invalid_palette error.
    json broken = capsule_document(png);
    broken["palette"].erase("error");
    enum class Where { user, tesselink, program, data };
    struct Case {
        const char* name;
        std::function<void(const CapsuleSkinFiles&)> arrange;
        bool skin_look;
        const char* error;
    };
    // Maps a case's symbolic place to a folder of this instance. The return after the switch
    // serves only a value outside the enumeration.
    const auto in = [](const CapsuleSkinFiles& f, Where where) {
        switch (where) {
            case Where::user:
                return f.user_skins();
            case Where::tesselink:
                return f.program_dir() / "Tesselink" / "skin";
            case Where::program:
                return f.program_dir() / "skin";
            case Where::data:
                return f.program_dir() / "data" / "skin";
        }
        return fs::path();
    };
    // In the case where the first folder wins, a broken package in Tesselink/skin hides a good one
    // in skin. The expected invalid_palette shows that the search stops at the first package found
    // and doesn't fall back to a later one.
    const Case cases[] = {
        {"in the user's skin folder",
         [&](const CapsuleSkinFiles& f) {
             f.package(in(f, Where::user), capsule_package(capsule_document(png)));
         },
         true, ""},
        {"only in data/skin of the program",
         [&](const CapsuleSkinFiles& f) {
             f.package(in(f, Where::data), capsule_package(capsule_document(png)));
         },
         true, ""},
        {"the first folder wins",
         [&](const CapsuleSkinFiles& f) {
             f.package(in(f, Where::tesselink), capsule_package(broken));
             f.package(in(f, Where::program), capsule_package(capsule_document(png)));
         },
         false, "invalid_palette"},
        {"no package anywhere", [](const CapsuleSkinFiles&) {}, false, ""},
        {"not a skin",
         [&](const CapsuleSkinFiles& f) { f.package(in(f, Where::user), "PK\3\4 torn"); }, false,
         ""},
        {"no capsule resource",
         [&](const CapsuleSkinFiles& f) {
             f.package(in(f, Where::user), capsule_package(std::nullopt, json()));
         },
         false, ""},
        {"an unusable capsule reference",
         [&](const CapsuleSkinFiles& f) {
             // The reference is the string "13" instead of the number, so it is refused although
             // resource 13 exists and is valid.
             f.package(in(f, Where::user), capsule_package(capsule_document(png), "13"));
         },
         false, "invalid_reference"},
        {"an invalid capsule resource",
         [&](const CapsuleSkinFiles& f) { f.package(in(f, Where::user), capsule_package(broken)); },
         false, "invalid_palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CapsuleSkinFiles files;
        files.choose(kThemeGuid);
        files.theme_mode(2);  // never makes a package look dark
        c.arrange(files);
        // Both the desktop and the theme mode ask for dark here, so the false expected below can't
        // come from a light setting.
        const CapsuleSkin skin = files.capture(true);
        EXPECT_FALSE(skin.builtin_glass);
        EXPECT_FALSE(skin.dark);
        EXPECT_EQ(skin.error, c.error);
        if (c.skin_look) {
            EXPECT_EQ(skin.description["valid"], true);
            ASSERT_EQ(skin.images.count("background"), 1u);
            EXPECT_EQ(skin.images.at("background").resource_id, 20);
            // The PNG is filled with 0xFF204060, so a first byte of 0x20 pins the channel order to
            // red first; blue first would give 0x60 and alpha first 0xFF.
            EXPECT_EQ(skin.images.at("background").pixels[0], 0x20);
        } else {
            EXPECT_EQ(skin.description, json::object());
            EXPECT_TRUE(skin.images.empty());
        }
    }
}

TEST(CapsuleSkin, NoPreferencesFileIsTheDefaultLook) {
    const CapsuleSkinFiles files;
    // The package lies in a searched folder, but no settings.ini names it, so it must have no
    // effect.
    files.package(files.user_skins(), capsule_package(std::nullopt));
    const CapsuleSkin skin = files.capture(true);
    EXPECT_FALSE(skin.builtin_glass);
    EXPECT_FALSE(skin.dark);
    EXPECT_EQ(skin.error, "");
    EXPECT_EQ(skin.description, json::object());
}

TEST(CapsuleSkin, APackageThatCannotBeTrustedFailsTheCapture) {
    const CapsuleSkinFiles files;
    files.choose(kThemeGuid);
    const fs::path package = files.user_skins() / (std::string(kThemeGuid) + ".velskin");
    files.package(files.user_skins(), capsule_package(std::nullopt));
    // Writable by every local user: its bytes may be anyone's.
    fs::permissions(package, fs::perms(0666));
    // A torn package leaves the error empty; this one has to report a failed capture, though the
    // look falls back to the same default.
    const CapsuleSkin skin = files.capture(false);
    EXPECT_FALSE(skin.builtin_glass);
    EXPECT_FALSE(skin.dark);
    EXPECT_EQ(skin.description, json::object());
    EXPECT_TRUE(skin.images.empty());
    EXPECT_EQ(skin.error, "skin_capture_failed");
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
