/*
 * Checks the helpers that the dictionary store builds on: bounded reads, atomic writes, file
 * hashing, path containment, hex digests and UTC time text. The file tests work on real files,
 * links and pipes in a TempRoot, because the rules depend on what the file system reports. The
 * helpers signal refusal through their return value, an empty string, false or nullopt, and that
 * is what the case tables compare.
 */
#include "dictionary/dictionary_file_primitives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "dictionary/tests/dictionary_test_files.h"
#include "dictionary/utc_text.h"

namespace {

using namespace Tesselink::Linux;
using namespace Tesselink::Linux::DictionaryStorage;
using namespace DictionaryTest;

// The limit is inclusive: ten bytes pass with limit 10, while limit 9 gives an empty string and
// not the first nine bytes. A symbolic link is refused even though its target is a regular file
// within the limit.
TEST(BoundedRead, TakesOnlyRegularFilesWithinTheLimit) {
    const TempRoot root;
    const fs::path& r = root.path();
    write_file(r / "ten", "0123456789");
    fs::create_symlink(r / "ten", r / "link");
    fs::create_directory(r / "directory");
    // A blocking open of a FIFO for reading waits until a writer appears. None ever does here, so
    // a reader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((r / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* file;
        std::int64_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"at the limit", "ten", 10, "0123456789"},  {"one byte over", "ten", 9, ""},
        {"symbolic link", "link", 100, ""},         {"directory", "directory", 100, ""},
        {"FIFO without a writer", "fifo", 100, ""}, {"missing", "missing", 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_bounded_file(r / c.file, c.limit), c.expected);
    }
}

TEST(AtomicWrite, ReplacesTheFileAndRefusesASymbolicLink) {
    const TempRoot root;
    const fs::path& r = root.path();
    // The directories deep and down don't exist yet, so the write has to create them.
    ASSERT_TRUE(write_file_atomically(r / "deep/down/file", "first"));
    ASSERT_TRUE(write_file_atomically(r / "deep/down/file", "second"));
    EXPECT_EQ(read_file(r / "deep/down/file"), "second");
    // The finished file may be read and written by its owner only; the comparison covers all
    // permission bits.
    EXPECT_EQ(fs::status(r / "deep/down/file").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    write_file(r / "target", "kept");
    fs::create_symlink(r / "target", r / "link");
    // The write must neither follow the link and change the target nor replace the link with a
    // file, so both are checked below.
    EXPECT_FALSE(write_file_atomically(r / "link", "new"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(r / "link")));
    EXPECT_EQ(read_file(r / "target"), "kept");

    // Temporary files carry .native- in their name. None may remain, neither after the two writes
    // that succeeded nor after the refused one.
    std::size_t leftovers = 0;
    for (const auto& entry : fs::recursive_directory_iterator(r))
        leftovers += entry.path().string().find(".native-") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

// An empty result means refused, stopped or missing. The size and magic checks are separate
// switches, but an empty file and one above the size limit are refused even with both off.
TEST(FileMd5, RefusesFilesOutsideTheRulesAndFilesThatChange) {
    const TempRoot root;
    const fs::path& r = root.path();
    const std::string good = dictionary_bytes("content");
    write_file(r / "good", good);
    write_file(r / "empty", "");
    write_file(r / "other_magic", "ABCDEFGH");
    {
        // Sparse, so the test writes almost nothing.
        std::ofstream(r / "too_big");
        fs::resize_file(r / "too_big", kMaxDictionaryFileBytes + 1);
    }
    // The flags are passed by address so that hashing can be stopped from outside; the stopped one
    // is already set before the first chunk is read.
    const std::atomic<bool> running{false};
    const std::atomic<bool> stopped{true};
    const auto size = static_cast<std::int64_t>(good.size());
    struct Case {
        const char* name;
        const char* file;
        const std::atomic<bool>* stop;
        std::int64_t expected_size;
        bool check_size;
        bool check_magic;
        std::string expected;
    };
    // With check_size false the expected size is ignored, which is why the second case passes 0
    // for a file that isn't empty and still gets its hash.
    const Case cases[] = {
        {"good, both checks", "good", &running, size, true, true, md5_of(good)},
        {"good, no checks", "good", &running, 0, false, false, md5_of(good)},
        {"size differs", "good", &running, size + 1, true, false, ""},
        {"empty file", "empty", &running, 0, false, false, ""},
        {"64 MiB + 1", "too_big", &running, 0, false, false, ""},
        {"other magic", "other_magic", &running, 0, false, true, ""},
        {"other magic unchecked", "other_magic", &running, 0, false, false, md5_of("ABCDEFGH")},
        {"stopped before the first chunk", "good", &stopped, size, true, false, ""},
        {"missing", "missing", &running, 0, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(md5_of_file(r / c.file, c.stop, c.expected_size, c.check_size, c.check_magic),
                  c.expected);
    }
}

TEST(FileMd5, RefusesAFileAppendedWhileItIsHashed) {
    const TempRoot root;
    const fs::path path = root.path() / "growing";
    // 32 chunks take many reads, which gives the appending thread time to change the file in the
    // middle of a hash.
    write_file(path, std::string(32 * kHashChunkBytes, 'x'));
    const std::atomic<bool> running{false};
    // Without a writer the file must hash normally; otherwise a refusal in the loop below would
    // prove nothing.
    ASSERT_FALSE(md5_of_file(path, &running, 0, false, false).empty());
    // A writer appends without pause; a hash it overlaps sees the size or the
    // modification time move and gives up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    // Sets started only after its first write, so the hashing loop begins once the thread is
    // really running.
    std::thread appender([&] {
        while (!done.load()) {
            (void)!::write(fd, "y", 1);
            started = true;
        }
    });
    while (!started.load()) std::this_thread::yield();
    // Under load the writer may miss a whole hash, so only a hash that never
    // gives up in many tries is a fault.
    bool refused = false;
    for (int attempt = 0; attempt < 200 && !refused; ++attempt)
        refused = md5_of_file(path, &running, 0, false, false).empty();
    // Must come before join, because the thread only leaves its loop when it sees done.
    done = true;
    appender.join();
    ::close(fd);
    EXPECT_TRUE(refused);
}

// The candidate need not exist: inner/file is never created and still counts as inside. Dots are
// resolved before judging, so leaving a directory and coming back is fine as long as the path ends
// below the root.
TEST(PathIsWithin, RequiresAPlainPathInsideTheRoot) {
    const TempRoot root;
    const fs::path& r = root.path();
    fs::create_directories(r / "inner/deeper");
    fs::create_directory_symlink(r / "inner", r / "back_in");
    struct Case {
        const char* name;
        fs::path root;
        fs::path candidate;
        bool within;
    };
    // The link back_in is refused although it leads back inside the root. The last case shows that
    // comparing text is not enough: the sibling's path begins with the root's characters but lies
    // beside it.
    const Case cases[] = {
        {"the root itself", r, r, true},
        {"a file below", r, r / "inner/file", true},
        {"into a directory and back out", r, r / "inner/../inner/deeper/x", true},
        {"climbing out", r, r / "../elsewhere", false},
        {"through a link back into the root", r, r / "back_in/deeper", false},
        {"relative candidate, absolute root", r, fs::path("inner/file"), false},
        {"a sibling with the root as prefix", r, fs::path(r.string() + "x/file"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_is_within(c.root, c.candidate), c.within);
    }
}

TEST(HexDigest, GivesLowerCaseMd5AndSha256) {
    EXPECT_EQ(hex_digest("", DigestAlgorithm::md5), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex_digest("abc", DigestAlgorithm::sha256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length is given because the text starts with a zero byte, which would otherwise end the
    // string at once.
    EXPECT_EQ(hex_lower(std::string("\x00\xff\x1a", 3)), "00ff1a");
}

TEST(UtcText, FormatsAndParsesTheRecordTimes) {
    // One millisecond before the epoch belongs to the previous day, so the division must round
    // down; rounding towards zero would give a wrong second and a negative fraction.
    EXPECT_EQ(format_utc(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(format_utc(std::nullopt), "");
    // The first millisecond that needs a five-digit year, which the fixed form can't hold, so the
    // text is empty.
    EXPECT_EQ(format_utc(253402300800000LL), "");  // year 10000
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // The fraction has one to three digits and is read as a decimal, so .5 is 500 ms and .05 is 50
    // ms. An offset is subtracted: 08:00 at +08:00 is midnight UTC, thus 0. The 29th of February
    // is accepted in 2024, a leap year, and refused in 2023.
    const Case cases[] = {
        {"1969-12-31T23:59:59.999Z", -1},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00.05Z", 50},
        {"1970-01-01T08:00:00+08:00", 0},
        {"1970-01-01T00:00:00-00:00", 0},
        {"2024-02-29T12:00:00Z", 1709208000000LL},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00.1234Z", std::nullopt},
        {"1970-01-01T00:00:00.Z", std::nullopt},
        {"1970-01-01T00:00:00", std::nullopt},
        {"1970-01-01T00:00:00z", std::nullopt},
        {"1970-01-01T24:00:00Z", std::nullopt},
        {"1970-01-01T00:00:60Z", std::nullopt},
        {"1970-01-01T00:00:00+24:00", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"1970-01-01 00:00:00Z", std::nullopt},
        {"1970-01-01T00:00:00ZZ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_utc(c.text), c.ms);
    }
    const std::int64_t now = now_utc_ms();
    // The text keeps three digits of the second, so a millisecond time survives the round trip
    // exactly.
    EXPECT_EQ(parse_utc(format_utc(now)), now);
}

}  // namespace
