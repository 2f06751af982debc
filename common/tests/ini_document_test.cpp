#include "common/ini_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/ini_preferences.h"
#include "common/tests/ini_test_values.h"

namespace Tesselink::Storage {
namespace {

using namespace std::string_literals;

class IniSnapshotFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ini-snapshot-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string dir_;
};

TEST_F(IniSnapshotFile, ReadsARegularFile) {
    const auto snapshot = std::make_shared<Unix::IniSnapshot>(write("a.ini", "[s]\nk=v\n"), false,
                                                              IniDocument::Utf8Mode::strict);
    EXPECT_TRUE(snapshot->valid());
    EXPECT_EQ(snapshot->keys(), std::vector<std::string>{"s/k"});
    EXPECT_EQ(snapshot->string_value("s/k", {}), "v");
}

TEST_F(IniSnapshotFile, RefusesPathsThatAreNotAbsoluteOrHoldNul) {
    write("rel.ini", "k=v\n");
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    const std::string paths[] = {"", "rel.ini", "./rel.ini", dir_ + "/rel.ini\0x"s};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Unix::read_ini_file(path, true), std::nullopt);
        const Unix::IniSnapshot snapshot(path, true, IniDocument::Utf8Mode::strict);
        EXPECT_FALSE(snapshot.valid());
        EXPECT_EQ(snapshot.find("k"), nullptr);
        EXPECT_TRUE(snapshot.keys().empty());
    }
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(IniSnapshotFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string paths[] = {dir_, fifo, "/dev/null", dir_ + "/missing"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Unix::read_ini_file(path, true), std::nullopt);
        EXPECT_FALSE(Unix::IniSnapshot(path, true, IniDocument::Utf8Mode::replace).valid());
    }
}

TEST_F(IniSnapshotFile, FollowsSymbolicLinksOnlyWhenAsked) {
    const std::string target = write("target.ini", "k=v\n");
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(Unix::read_ini_file(link, true), "k=v\n");
    EXPECT_EQ(Unix::read_ini_file(link, false), std::nullopt);
    EXPECT_TRUE(Unix::IniSnapshot(link, true, IniDocument::Utf8Mode::strict).valid());
    EXPECT_FALSE(Unix::IniSnapshot(link, false, IniDocument::Utf8Mode::strict).valid());
}

TEST_F(IniSnapshotFile, ReadsUpToTheSizeLimitExactly) {
    const std::string at_limit = "k=" + std::string(kIniMaxBytes - 2, 'x');
    const auto read = Unix::read_ini_file(write("limit.ini", at_limit), false);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, at_limit);
    const Unix::IniSnapshot snapshot(write("limit.ini", at_limit), false,
                                     IniDocument::Utf8Mode::strict);
    EXPECT_TRUE(snapshot.valid());
    EXPECT_EQ(snapshot.string_value("k", {}).size(), kIniMaxBytes - 2);

    const std::string over = write("over.ini", at_limit + "x");
    EXPECT_EQ(Unix::read_ini_file(over, false), std::nullopt);
    EXPECT_FALSE(Unix::IniSnapshot(over, false, IniDocument::Utf8Mode::strict).valid());
}

TEST_F(IniSnapshotFile, AnEmptyFileIsAValidSnapshotWithoutKeys) {
    const Unix::IniSnapshot snapshot(write("empty.ini", ""), false, IniDocument::Utf8Mode::strict);
    EXPECT_TRUE(snapshot.valid());
    EXPECT_TRUE(snapshot.keys().empty());
}

TEST_F(IniSnapshotFile, MalformedUtf8IsInvalidWhenStrictAndReplacedOtherwise) {
    const std::string path = write("bad.ini", "a=1\nk=x\xe4y\n");
    EXPECT_FALSE(Unix::IniSnapshot(path, false, IniDocument::Utf8Mode::strict).valid());
    const Unix::IniSnapshot replaced(path, false, IniDocument::Utf8Mode::replace);
    ASSERT_TRUE(replaced.valid());
    EXPECT_EQ(replaced.string_value("k", {}), "x\xef\xbf\xbdy");
    EXPECT_EQ(replaced.string_value("a", {}), "1");
}

TEST_F(IniSnapshotFile, LenientLinesDoNotInvalidateASnapshot) {
    const Unix::IniSnapshot snapshot(write("lenient.ini", "junk\n[open\nk=1\n"), false,
                                     IniDocument::Utf8Mode::strict);
    EXPECT_TRUE(snapshot.valid());
    EXPECT_EQ(snapshot.keys(), std::vector<std::string>{"open/k"});
}

TEST(IniDocument, ViewsATextInMemory) {
    const std::string text = "\xef\xbb\xbf[S]\r\nlist=1, 2\r\nb=@ByteArray(z)\r\n";
    const IniDocument doc(text, IniDocument::Utf8Mode::strict);
    ASSERT_TRUE(doc.valid());
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"S/b", "S/list"}));
    ASSERT_NE(doc.find("S/list"), nullptr);
    EXPECT_EQ(*doc.find("S/list"),
              testing::value_of({testing::text_part("1"), testing::text_part("2")}, true));
    EXPECT_EQ(doc.string_value("S/b", {}), "z");
    EXPECT_EQ(doc.find("s/b"), nullptr);  // keys are case-sensitive

    const IniDocument bad("k=\xc3\n", IniDocument::Utf8Mode::strict);
    EXPECT_FALSE(bad.valid());
    EXPECT_EQ(bad.find("k"), nullptr);
    EXPECT_TRUE(bad.keys().empty());
}

TEST(IniDocument, KeysSortAsUnsignedBytes) {
    const IniDocument doc("b=1\n\xc3\xa9=2\na=3\nab=4\nB=5\n", IniDocument::Utf8Mode::strict);
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
}

}  // namespace
}  // namespace Tesselink::Storage
