#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ini_document.h"
#include "common/ini_preferences.h"
#include "tests/support/sync_counter.h"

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

// Each way a publication can stop leaves the target as it was, no temporary,
// and a result that says which step failed and why.
TEST_F(AtomicFile, AStoppedPublicationNamesItsStepAndCause) {
    const std::string path = dir_ + "/pyuser.lexon";
    std::ofstream(path) << "old";
    struct Case {
        const char* name;
        PublishWriter writer;
        PublishOptions options;
        PublishStep step;
        std::string cause;
    };
    PublishOptions preserve;
    preserve.preserve = true;
    PublishOptions refused;
    refused.may_place = [] { return false; };
    const PublishWriter writes_new = [](int fd) { return write_all_bytes(fd, "new"); };
    const Case cases[] = {
        {"disk full while writing",
         [](int) {
             errno = ENOSPC;
             return false;
         },
         {},
         PublishStep::write,
         "No space left on device"},
        {"preserve finds the file", writes_new, preserve, PublishStep::exists, "File exists"},
        {"the file changed meanwhile", writes_new, refused, PublishStep::check,
         "changed meanwhile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PublishResult result = publish_file(path, c.writer, c.options);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.failed, c.step);
        EXPECT_EQ(result.cause(), c.cause);
        EXPECT_EQ(read(path), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"pyuser.lexon"});
    }
    const PublishResult no_directory = publish_bytes(dir_ + "/missing/pyuser.lexon", "new");
    EXPECT_EQ(no_directory.failed, PublishStep::temporary);
    EXPECT_EQ(no_directory.error, ENOENT);
}

TEST_F(AtomicFile, PreserveAddsAMissingFileAndCountsEveryChange) {
    const std::string path = dir_ + "/marker.json";
    int changes = 0;
    PublishOptions options;
    options.preserve = true;
    options.mode = 0640;
    options.before_change = [&] { ++changes; };
    const PublishResult result = publish_bytes(path, "{}", options);
    EXPECT_TRUE(result.ok()) << result.cause();
    EXPECT_EQ(read(path), "{}");
    // The temporary, its link to the target, its removal.
    EXPECT_EQ(changes, 3);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(names(), std::vector<std::string>{"marker.json"});
}

// A builder that writes its file by name, replacing the temporary as a
// writer of its own would, still has its file synced and placed.
TEST_F(AtomicFile, ABuiltFileIsPlacedEvenWhenTheBuilderReplacedTheTemporary) {
    const std::string path = dir_ + "/wbuser.lexon";
    const PublishResult result = publish_built_file(path, [](const std::string& temporary) {
        return write_file_atomically(temporary, std::string(5000, 'w'));
    });
    EXPECT_TRUE(result.ok()) << result.cause();
    EXPECT_EQ(read(path), std::string(5000, 'w'));
    EXPECT_EQ(names(), std::vector<std::string>{"wbuser.lexon"});

    EXPECT_EQ(publish_built_file(path, [](const std::string&) { return false; }).failed,
              PublishStep::write);
    EXPECT_EQ(read(path), std::string(5000, 'w'));
    EXPECT_EQ(names(), std::vector<std::string>{"wbuser.lexon"});
}

// Each durability places the whole file the same way and syncs only what it
// promises; the directory a run of content-only files went to is synced once.
TEST_F(AtomicFile, EachDurabilitySyncsWhatItPromisesAndNothingMore) {
    struct Case {
        const char* name;
        Durability durability;
        int file_syncs;
        int directory_syncs;
    };
    const Case cases[] = {
        {"full", Durability::full, 1, 1},
        {"content", Durability::content, 1, 0},
        {"none", Durability::none, 0, 0},
    };
    ::Tesselink::Testing::SyncCounter syncs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        syncs.reset();
        PublishOptions options;
        options.durability = c.durability;
        const std::string path = dir_ + "/" + c.name + ".lexon";
        const PublishResult result = publish_bytes(path, c.name, options);
        EXPECT_TRUE(result.ok()) << result.cause();
        EXPECT_EQ(read(path), c.name);
        EXPECT_EQ(syncs.files(), c.file_syncs);
        EXPECT_EQ(syncs.directories(), c.directory_syncs);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"content.lexon", "full.lexon", "none.lexon"}));
    syncs.reset();
    EXPECT_TRUE(sync_directory(dir_));
    EXPECT_EQ(syncs.directories(), 1);
    EXPECT_FALSE(sync_directory(dir_ + "/missing"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(syncs.directories(), 1);
}

TEST(AtomicTemporary, IsRecognisedByItsOnePattern) {
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {"pyuser.lexon.native-a1B2c3", true},
        {"Tesselink-config.ini.native-zzzzzz", true},
        {"x.native-abc123.native-def456", true},
        {".native-abcdef", false},
        {"pyuser.lexon.native-abc12", false},
        {"pyuser.lexon.native-abc1234", false},
        {"pyuser.lexon.native-abc_12", false},
        {"pyuser.lexon.XXXXXX", false},
        {"pyuser.lexon", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_atomic_temporary(c.name), c.temporary);
    }
}

}  // namespace
}  // namespace Tesselink::Storage
