/*
 * Runs the filmstrip tool as a separate process and checks its exit status and the PNG it writes.
 * The fixture lays out a scene directory and a reference clip for each test, run_tool passes the
 * arguments through the shell, and the fixture removes the directory afterwards.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "motion/tests/support/motion_skin.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// The shell splits the arguments, so redirections in them work and paths must contain no spaces. A
// tool that did not exit normally gives -1, which differs from the statuses expected below.
int run_tool(const std::string& arguments) {
    const std::string command = std::string(TESSELINK_SCENE_FILMSTRIP) + " " + arguments;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SceneFilmstrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel out of each other's
        // directories.
        dir_ = fs::temp_directory_path() /
               ("scene-filmstrip-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "scene");
        const Testing::MotionSkin skin;
        for (const int id : {Testing::kSceneResource, Testing::kSceneMediaResource}) {
            char name[32];
            std::snprintf(name, sizeof name, "resource_%03d.data", id);
            std::ofstream(dir_ / "scene" / name, std::ios::binary) << skin.resources.at(id).bytes;
        }
        std::ofstream(dir_ / "reference.json") << skin.scene_clip("stage", "idle").dump();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(SceneFilmstrip, PaintsARowOfFramesIntoOnePng) {
    const fs::path out = dir_ / "strip.png";
    ASSERT_EQ(run_tool("--count 3 --scale 0.5 " + (dir_ / "scene").string() + " " +
                       (dir_ / "reference.json").string() + " " + out.string()),
              0);
    cairo_surface_t* strip = cairo_image_surface_create_from_png(out.c_str());
    // Cairo returns a surface in an error state rather than null when the PNG cannot be read, so
    // the status is checked before the size.
    ASSERT_EQ(cairo_surface_status(strip), CAIRO_STATUS_SUCCESS);
    // The fixture scenes are 200 × 100: three cells of 100 × 50 and two gaps of 4.
    EXPECT_EQ(cairo_image_surface_get_width(strip), 3 * 100 + 2 * 4);
    EXPECT_EQ(cairo_image_surface_get_height(strip), 50);
    cairo_surface_destroy(strip);
}

TEST_F(SceneFilmstrip, AnswersHelpAndRefusesBadArguments) {
    struct Case {
        const char* name;
        std::string arguments;
        int status;
    };
    // Status 2 stands for a command line the tool rejects, 1 for a well-formed one whose input is
    // missing. The redirections only keep the test output quiet.
    const Case cases[] = {
        {"help", "--help > /dev/null", 0},
        {"no paths", "2> /dev/null", 2},
        {"a count of 0", "--count 0 a b c 2> /dev/null", 2},
        {"an unknown option", "--speed 2 a b c 2> /dev/null", 2},
        {"a missing scene",
         (dir_ / "none").string() + " " + (dir_ / "reference.json").string() + " " +
             (dir_ / "x.png").string() + " 2> /dev/null",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_tool(c.arguments), c.status);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
