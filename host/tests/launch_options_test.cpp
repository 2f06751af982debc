#include "host/launch_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/hex128.h"

namespace Tesselink::Linux {
namespace {

const std::filesystem::path kDefaultConfig =
    "/home/u/.local/share/Tesselink/config/Tesselink-config.ini";
const std::filesystem::path kCwd = "/work/dir";

LaunchOptions defaults() {
    return LaunchOptions{kDefaultConfig, "/home/u/.local/share/Tesselink/dict/Engine", {}, false};
}

TEST(ReadLaunchOptions, AcceptsTheGrammarAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<LaunchOptions> want;
    };
    const auto with = [](auto change) {
        LaunchOptions options = defaults();
        change(options);
        return std::optional<LaunchOptions>(options);
    };
    const Case cases[] = {
        {"no arguments", {}, defaults()},
        {"graphical session", {"--graphical-session"}, with([](LaunchOptions& o) {
             o.graphical_session = true;
         })},
        {"embedded toolbar changes nothing", {"--toolbar-mode=embedded"}, defaults()},
        {"another toolbar mode", {"--toolbar-mode=floating"}, std::nullopt},
        {"health check among others",
         {"--health-check-ready", "--graphical-session"},
         std::nullopt},
        {"health check alone is the caller's case", {"--health-check-ready"}, std::nullopt},
        {"config last", {"--config"}, std::nullopt},
        {"dictionary dir last", {"--graphical-session", "--dictionary-dir"}, std::nullopt},
        {"skin file last", {"--skin-file"}, std::nullopt},
        {"unknown", {"--verbose"}, std::nullopt},
        {"prefix of an option", {"--graphical"}, std::nullopt},
        {"second config wins, relative made absolute",
         {"--config", "/a/b/c.ini", "--config", "x/y.ini"},
         with([](LaunchOptions& o) { o.config_file = "/work/dir/x/y.ini"; })},
        {"value that reads like an option",
         {"--config", "--graphical-session"},
         with([](LaunchOptions& o) { o.config_file = "/work/dir/--graphical-session"; })},
        {"links and dots are kept",
         {"--dictionary-dir", "../d", "--skin-file", "/s/./k.skin"},
         with([](LaunchOptions& o) {
             o.dictionary_directory = "/work/dir/../d";
             o.skin_file = "/s/./k.skin";
         })},
        {"config does not move the dictionary directory",
         {"--config", "/other/x/config/c.ini"},
         with([](LaunchOptions& o) { o.config_file = "/other/x/config/c.ini"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_launch_options(c.arguments, kDefaultConfig, kCwd), c.want);
    }
}

class HostPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() / ("host-paths-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "exe" / "dict");
        std::filesystem::create_directories(root_ / "engine");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    static void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }
    std::filesystem::path root_;
};

TEST_F(HostPathsTest, ConfigMovesTheDataRootButNotTheCrashDirectory) {
    LaunchOptions options = defaults();
    options.config_file = "/other/root/config/c.ini";
    options.dictionary_directory = root_ / "engine";
    const HostPaths paths = derive_host_paths(options, root_ / "exe", kDefaultConfig);
    EXPECT_EQ(paths.data_root, "/other/root");
    EXPECT_EQ(paths.crash_directory, "/home/u/.local/share/Tesselink/log/crash/linux_native");
    EXPECT_EQ(paths.wubi_user_dictionary, "/other/root/dict/wubi/wbuser.lexon");
    EXPECT_EQ(paths.statistics_directory, "/other/root/statistics");
    EXPECT_EQ(paths.personal_phrase_directory, "/other/root/dict");
    EXPECT_EQ(paths.skin_directories,
              (std::vector<std::filesystem::path>{"/other/root/skin", root_ / "exe/Tesselink/skin",
                                                  root_ / "exe/skin", root_ / "exe/data/skin"}));
    EXPECT_EQ(paths.system_dictionary_directory, root_ / "exe/dict");
    EXPECT_EQ(paths.settings_application, root_ / "exe/TesselinkConfig");
}

TEST_F(HostPathsTest, WubiBaseComesFromTheDictionaryDirectoryFirstThenBesideTheExecutable) {
    LaunchOptions options = defaults();
    options.dictionary_directory = root_ / "engine";
    const std::vector<std::filesystem::path> candidates{root_ / "engine/wbbase.lexon",
                                                        root_ / "exe/dict/wbbase.lexon"};
    touch(candidates[1]);
    HostPaths paths = derive_host_paths(options, root_ / "exe", kDefaultConfig);
    EXPECT_EQ(paths.wubi_base_candidates, candidates);
    EXPECT_EQ(paths.wubi_base_dictionary, candidates[1]);
    touch(candidates[0]);
    paths = derive_host_paths(options, root_ / "exe", kDefaultConfig);
    EXPECT_EQ(paths.wubi_base_dictionary, candidates[0]);
}

TEST(ExecutableDirectory, IsTheDirectoryOfThisTestBinary) {
    const auto directory = executable_directory();
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(*directory, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(Identifiers, AreVersionFourHexAndDistinct) {
    const std::u16string first = random_identifier_hex();
    const std::u16string second = random_identifier_hex();
    ASSERT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    for (const char16_t unit : first) {
        EXPECT_TRUE((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'));
    }
    EXPECT_EQ(first[12], u'4');
    EXPECT_NE(std::u16string_view(u"89ab").find(first[16]), std::u16string_view::npos);

    const Id128 generation = make_host_generation();
    EXPECT_FALSE(generation.is_zero());
    EXPECT_EQ(generation.high >> 12 & 0xF, 4u);
    EXPECT_NE(make_host_generation(), generation);
}

TEST(Identifiers, GenerationTextIsTheTwoDecimalHalves) {
    EXPECT_EQ(generation_text(Id128{}), "0-0");
    EXPECT_EQ(generation_text(Id128{18446744073709551615ull, 42}), "18446744073709551615-42");
}

}  // namespace
}  // namespace Tesselink::Linux
