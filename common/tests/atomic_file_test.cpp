#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ini_document.h"
#include "common/ini_preferences.h"

namespace Tesselink::Storage {
namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/atomic-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
    const std::string path = dir_ + "/Tesselink-config.ini";
    ASSERT_TRUE(write_file_atomically(path, "a=1\n", 0640));
    EXPECT_EQ(read(path), "a=1\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(write_file_atomically(path, std::string(100000, 'x')));
    EXPECT_EQ(read(path), std::string(100000, 'x'));
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);  // an existing file keeps its mode
    EXPECT_EQ(names(), std::vector<std::string>{"Tesselink-config.ini"});
}

TEST_F(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    EXPECT_FALSE(write_file_atomically(dir_ + "/missing/x.ini", "a"));
    const std::string directory = dir_ + "/target";
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    std::ofstream(directory + "/inside") << "kept";
    EXPECT_FALSE(write_file_atomically(directory, "a"));  // rename over a directory fails
    EXPECT_EQ(read(directory + "/inside"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"target"});
    EXPECT_FALSE(write_file_atomically("", "a"));
    EXPECT_FALSE(write_file_atomically(dir_ + "/", "a"));
}

TEST_F(AtomicFile, AnEditedPreferencesFileDiffersOnlyInTheEditedLine) {
    const std::string original =
        "\xef\xbb\xbf; written by the settings application\r\n[Base]\r\nShuangpinType=3 ; "
        "scheme\r\n"
        "\r\n[Key]\r\nNumSelItem=1\r\nQuickClipboardValue=86\r\n[Speech]\r\nHoldKey=65\r\n";
    const std::string path = dir_ + "/Tesselink-config.ini";
    ASSERT_TRUE(write_file_atomically(path, original));

    auto text = Unix::read_ini_file(path, false);
    ASSERT_TRUE(text.has_value());
    IniPreferences doc(std::move(*text), standard_ini_codec(IniUtf8Mode::strict), 0);
    ASSERT_TRUE(doc.set_int64("Key/NumSelItem", 0));
    ASSERT_TRUE(write_file_atomically(path, doc.content()));

    const std::string edited = read(path);
    std::string want = original;
    want.replace(want.find("NumSelItem=1"), 12, "NumSelItem=0");
    EXPECT_EQ(edited, want);
    const Unix::IniSnapshot snapshot(path, false, IniDocument::Utf8Mode::strict);
    EXPECT_EQ(snapshot.int32_value("Key/NumSelItem", 9), 0);
    EXPECT_EQ(snapshot.int32_value("Base/ShuangpinType", 9), 3);
}

}  // namespace
}  // namespace Tesselink::Storage
