/*
 * Feeds hand-built stored zip archives to read_theme_zip and checks what comes back: views into
 * the caller's buffer on success, an empty list and an error code on refusal. The archives start
 * from the same three small files, and single tests then overwrite header fields with values that
 * do not fit. Two table tests check the UTF-8 and entry path helpers on their own, without an
 * archive.
 */
#include "skin/theme_zip.h"

#include <gtest/gtest.h>

#include "skin/tests/support/theme_builder.h"
#include "skin/tests/support/zip_writer.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::ZipFileSpec;
using Fixtures::ZipLayout;

constexpr std::uint64_t kLimit = 0x8000000;

std::vector<ZipFileSpec> three_files() {
    return {ZipFileSpec("a", "first"), ZipFileSpec("dir/b", ""), ZipFileSpec("c", "third")};
}

// Returns 0 for an archive that is read, so a case that should have been refused shows up as a
// mismatch with its wanted code. On refusal it also checks that no entries were left behind.
std::uint32_t code_of(const std::string& zip) {
    std::vector<ZipEntry> entries;
    ZipError error;
    if (read_theme_zip(zip.size(), zip.data(), &entries, &error, kLimit)) return 0;
    EXPECT_TRUE(entries.empty());
    return error.code;
}

TEST(ThemeZip, ReadsEntriesAsViewsInDirectoryOrder) {
    auto files = three_files();
    files[0].name =
        "\xEF\xBB\xBF"
        "a";
    // Bit 11 of the ZIP flags marks the name as UTF-8. The byte order mark in front is dropped
    // from `name` but kept in raw_name.
    files[0].flags = 0x0800;
    files[2].local_extra = "UT\x05\x00\x01\x00\x00\x00\x00";  // local extra longer than central
    const std::string zip = Fixtures::write_stored_zip(files);
    // One stale entry is in the list beforehand, so a size of 3 afterwards shows that reading
    // replaces the contents instead of appending.
    std::vector<ZipEntry> entries{ZipEntry{}};
    ASSERT_TRUE(read_theme_zip(zip.size(), zip.data(), &entries, nullptr, kLimit));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[0].raw_name,
              "\xEF\xBB\xBF"
              "a");
    EXPECT_EQ(entries[0].data, "first");
    EXPECT_EQ(entries[1].name, "dir/b");
    EXPECT_TRUE(entries[1].data.empty());
    EXPECT_EQ(entries[2].data, "third");
    for (const auto& entry : entries) {
        // The views must point into `zip` itself, so they hold only while that string lives
        // unchanged.
        EXPECT_GE(entry.raw_name.data(), zip.data());
        EXPECT_LE(entry.data.data() + entry.data.size(), zip.data() + zip.size());
    }
}

TEST(ThemeZip, RefusesANullOutputAndTolerantlyANullError) {
    const std::string zip = Fixtures::write_stored_zip(three_files());
    ZipError error;
    EXPECT_FALSE(read_theme_zip(zip.size(), zip.data(), nullptr, &error, kLimit));
    EXPECT_EQ(error.code, 1u);
    std::vector<ZipEntry> entries;
    // Ten bytes cannot hold even the 22-byte end record, so this fails with nowhere to put the
    // code.
    EXPECT_FALSE(read_theme_zip(10, zip.data(), &entries, nullptr, kLimit));
}

TEST(ThemeZip, ChecksTheSizeAgainstTheCallersLimit) {
    const std::string zip = Fixtures::write_stored_zip(three_files());
    std::vector<ZipEntry> entries;
    ZipError error;
    EXPECT_FALSE(read_theme_zip(zip.size(), zip.data(), &entries, &error, zip.size() - 1));
    EXPECT_EQ(error.code, 2u);
    // The limit is inclusive: a file of exactly that size is read, one byte more is refused.
    EXPECT_TRUE(read_theme_zip(zip.size(), zip.data(), &entries, &error, zip.size()));
}

// Offsets and sizes in these files are chosen so that a 32-bit sum wraps back
// into the file; each would have been read out of bounds.
TEST(ThemeZip, SumsOfFileFieldsDoNotWrap) {
    struct Case {
        const char* name;
        std::string zip;
        std::uint32_t want;
    };
    std::vector<Case> cases;
    {
        // O + C wraps to S - 22.
        const std::string plain = Fixtures::write_stored_zip(three_files());
        // The end record without a comment is 22 bytes, so this is where it starts. 0xFFFFFF00 +
        // (end + 0x100) is 2^32 + end, which in 32 bits looks like a directory that stops exactly
        // there.
        const std::uint32_t end = static_cast<std::uint32_t>(plain.size() - 22);
        ZipLayout layout;
        layout.directory_offset = 0xFFFFFF00u;
        layout.directory_size = end + 0x100u;
        cases.push_back(
            {"directory offset plus size", Fixtures::write_stored_zip(three_files(), layout), 4});
    }
    {
        // L + 30 wraps below O.
        auto files = three_files();
        // A local header has 30 fixed bytes, and 0xFFFFFFF0 + 30 is 14 after a 32-bit wrap.
        files[1].local_offset = 0xFFFFFFF0u;
        cases.push_back({"local header offset", Fixtures::write_stored_zip(files), 8});
    }
    {
        // The data end wraps below O.
        auto files = three_files();
        files[2].size = 0xFFFFFFF0u;
        cases.push_back({"data length", Fixtures::write_stored_zip(files), 9});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_of(c.zip), c.want);
    }
}

TEST(ThemeZip, ChecksWellFormedUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        bool want;
    };
    // Several pairs sit on both sides of a border: F4 8F BF BF is U+10FFFF while F4 90 80 80 would
    // be U+110000, and ED 9F BF is U+D7FF while ED A0 80 would be U+D800. C0 AF would decode to
    // the slash, U+002F, which has a one-byte form.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "light/resource_000.data", true},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"bom", "\xEF\xBB\xBF", true},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"stray continuation", "a\x80", false},
        {"truncated", "\xE4\xB8", false},
        {"ascii where a continuation belongs", "\xE4\x41\x80", false},
        {"lead FF", "\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_well_formed_utf8(c.bytes.size(), c.bytes.data()), c.want);
    }
}

TEST(ThemeZip, ChecksEntryPaths) {
    struct Case {
        std::string path;
        bool want;
    };
    // Two dots are refused only as a whole segment, so "a..b" passes; empty and "." segments pass
    // too. The last path needs its length of 8, or the string would end at the NUL and become the
    // accepted "light/".
    const Case cases[] = {
        {"theme.json", true},
        {"light/resource_000.data", true},
        {"light//resource_000.data", true},
        {"light/", true},
        {"./light/./x", true},
        {"a..b/..c", true},
        {"", false},
        {"/light/resource_000.data", false},
        {"../theme.json", false},
        {"light/../../x", false},
        {"light/..", false},
        {"..", false},
        {"light\\resource_000.data", false},
        {std::string("light/\0x", 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_safe_entry_path(c.path.size(), c.path.data()), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Skin
