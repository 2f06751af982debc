/*
 * Tests how a custom shuangpin scheme file is turned into text and then into entries. The first
 * tests feed raw bytes to the decoder: UTF-16 in both byte orders, UTF-8 with and without a mark,
 * and GBK. The fixture tests put a file beside the configuration, call load_native_resources and
 * check the entries, the success flag and what was written to stderr. Together they separate three
 * results: a usable file, a missing file that silently gives the template, and an unusable file
 * that is reported and leaves the earlier entries alone.
 */
#include "engine/native_resources.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/shuangpin_scheme_text.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using input_engine::ZyConfiguration;
using input_engine::ZyNativeResources;

const std::string kUnavailableLine = std::string(kCustomShuangpinUnavailable) + "\n";

std::string to_utf8(std::u16string_view text) {
    return Storage::encode_utf8(text);
}

// The decoder takes the conversion from UTF-16 to UTF-8 as a function. Tests pass the project's
// own encoder and compare the UTF-8 result.
std::optional<std::string> decode(std::string_view bytes) {
    return decode_scheme_file_text(bytes, to_utf8);
}

// An independent GBK encoder: glibc's own tables, not the one under test.
std::string to_gbk(const std::string& utf8) {
    iconv_t cd = ::iconv_open("GBK", "UTF-8");
    // EXPECT and not ASSERT, since the fatal form returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // A character takes at least one byte in UTF-8 and at most two in GBK, so twice the input
    // length is always room enough.
    std::string out(utf8.size() * 2 + 16, '\0');
    // iconv wants a pointer to non-const input although it does not write to it.
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    EXPECT_NE(::iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1));
    ::iconv_close(cd);
    // iconv counts the free space down, so the size minus what is left is the number of bytes
    // written.
    out.resize(out.size() - to_left);
    return out;
}

// Writes the byte order mark first and then each unit in the chosen order. For example 声, U+58F0,
// becomes F0 58 in little endian and 58 F0 in big endian.
std::string to_utf16(const std::string& utf8, bool little_endian) {
    std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : Storage::decode_utf8_lossy(utf8, false)) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += little_endian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

TEST(SchemeFileText, DecodesEveryEncodingToTheSameText) {
    const std::string text = "[声母]\nzh=v\n;方案名=小鹤\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16LE", to_utf16(text, true)},
        {"UTF-16BE", to_utf16(text, false)},
        {"UTF-16LE, a second mark dropped", "\xFF\xFE\xFF\xFE" + to_utf16(text, true).substr(2)},
        {"UTF-16LE, a final odd byte ignored", to_utf16(text, true) + "x"},
        {"UTF-8", text},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + text},
        {"UTF-8 with the last character cut", text + "\xE5\xB0"},
        {"GBK", to_gbk(text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), text);
    }
}

// Covers the edges of GBK. A nullopt means that the whole text is refused, in contrast to the
// damaged UTF-16 unit, which is replaced, and to empty input, which is valid empty text.
TEST(SchemeFileText, MapsGbkSpecialsAndRefusesWhatIsNoText) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> want;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: FF
    // followed directly by cd would be read as one number. The surrogate case gives its length, 6,
    // because it contains zero bytes. Its units are D800, a high surrogate without a partner, and
    // 0061, hence "?a".
    const Case cases[] = {
        {"0x80 is the euro sign", "a\x80z",
         "a\xE2\x82\xAC"
         "z"},
        {"a two-byte code below 0x80 trail", "\x81\x40", "\xE4\xB8\x82"},  // U+4E02
        {"byte FF",
         "ab\xFF"
         "cd",
         std::nullopt},
        {"a lead byte at the end", "ab\x81", std::nullopt},
        {"a bad trail byte", "\x81\x7F", std::nullopt},
        {"a four-byte GB 18030 code is not GBK", "\x81\x30\x81\x30", std::nullopt},
        {"UTF-16 unpaired surrogate becomes ?",
         std::string("\xFF\xFE\x00\xD8"
                     "a\x00",
                     6),
         "?a"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.want);
    }
}

class CustomSchemeFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tl-scheme-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "config");
        // Type 10 makes the loader read the custom file. The last test sets this field to 8 and
        // the file is then ignored, although the scheme id stays 10.
        configuration_.shuangpin_type = 10;
        configuration_.shuangpin_scheme_id = 10;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path config_file() const { return root_ / "config" / "Tesselink-config.ini"; }
    fs::path scheme_file() const {
        return root_ / "config" / std::string(kCustomShuangpinFileName);
    }
    void write_scheme(const std::string& bytes) const {
        std::ofstream(scheme_file(), std::ios::binary) << bytes;
    }

    // Loads, and returns what went to stderr.
    std::string load(ZyNativeResources& resources) const {
        ::testing::internal::CaptureStderr();
        load_native_resources(resources, configuration_, config_file(), root_);
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path root_;
    ZyConfiguration configuration_;
};

TEST_F(CustomSchemeFile, ReadsTheSchemeInEachEncoding) {
    const std::string xiaohe = input_engine::builtin_shuangpin_text(8);
    const auto want = input_engine::parse_shuangpin_scheme(xiaohe).entries;
    // Makes sure the reference is a full table. If the parser returned nothing, comparing two
    // empty lists would pass without proving anything.
    ASSERT_EQ(want.size(), 70u);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-16LE", to_utf16(xiaohe, true)},
        {"UTF-16BE", to_utf16(xiaohe, false)},
        {"UTF-8", xiaohe},
        {"GBK", to_gbk(xiaohe)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_scheme(c.bytes);
        ZyNativeResources resources;
        // Success must also be silent, so stderr is expected to be empty and not merely free of
        // the known message.
        EXPECT_EQ(load(resources), "");
        EXPECT_TRUE(resources.custom_scheme_ok);
        EXPECT_EQ(resources.custom_scheme_entries, want);
    }
}

// A missing file is a normal state and not an error: the flag stays true, nothing is printed, and
// the 47 entries of the built-in template are used.
TEST_F(CustomSchemeFile, MissingFileGivesTheTemplateSilently) {
    ZyNativeResources resources;
    EXPECT_EQ(load(resources), "");
    EXPECT_TRUE(resources.custom_scheme_ok);
    EXPECT_EQ(
        resources.custom_scheme_entries,
        input_engine::parse_shuangpin_scheme(input_engine::shuangpin_template_text()).entries);
    EXPECT_EQ(resources.custom_scheme_entries.size(), 47u);
}

TEST_F(CustomSchemeFile, UnusableFileKeepsTheDefaultAndSaysSo) {
    // Put into the resources before each load. Finding exactly this entry afterwards shows that a
    // failed load neither cleared nor replaced what was there.
    const input_engine::ShuangpinEntry kept{"zh", "v", input_engine::kShuangpinInitial};
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"does not parse", [&] { write_scheme("[声母]\nzh=;\n"); }},
        {"undecodable", [&] { write_scheme("[声母]\nzh=v\xFF\n"); }},
        {"a symbolic link",
         [&] {
             // The target holds a valid scheme, so the failure comes from the link itself and not
             // from the content.
             std::ofstream(root_ / "real.ini") << input_engine::builtin_shuangpin_text(8);
             fs::create_symlink(root_ / "real.ini", scheme_file());
         }},
        {"a directory", [&] { fs::create_directory(scheme_file()); }},
        {"larger than 1 MiB",
         [&] { write_scheme(std::string(kCustomShuangpinMaxBytes + 1, ';')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears the directory that one of the cases creates, and does nothing
        // when the path is absent.
        fs::remove_all(scheme_file());
        c.make();
        ZyNativeResources resources;
        resources.custom_scheme_entries = {kept};
        EXPECT_EQ(load(resources), kUnavailableLine);
        EXPECT_FALSE(resources.custom_scheme_ok);
        EXPECT_EQ(resources.custom_scheme_entries, std::vector{kept});
    }
}

TEST_F(CustomSchemeFile, OtherSchemesDoNotReadTheFile) {
    // Not a usable scheme, so an attempt to load it would show up on stderr or in the flag.
    write_scheme("broken");
    configuration_.shuangpin_type = 8;
    ZyNativeResources resources;
    EXPECT_EQ(load(resources), "");
    EXPECT_TRUE(resources.custom_scheme_ok);
    EXPECT_TRUE(resources.custom_scheme_entries.empty());
}

}  // namespace
}  // namespace Tesselink::Linux
