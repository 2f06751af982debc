/*
 * Checks how skin preferences are read from an INI file and how skin ids are tidied. The fixture
 * writes INI text into a scratch directory and opens it as a snapshot, which the tests hand to the
 * readers; the last two tests need no file and pass strings straight in. The tables also fix what
 * absence means: for the skin id a missing file differs from a missing key, and for a general
 * entry a missing key differs from a value that cannot be read.
 */
#include "skin/skin_preferences.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

// Preferences written as the settings application writes them, read back the
// way the host reads its preferences file.
class PreferenceFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. dir_ is
        // set only after success, which keeps TearDown away from the bare pattern.
        char pattern[] = "/tmp/skin-preferences-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::shared_ptr<Storage::PreferenceSnapshot> read(const std::string& text) {
        const std::string path = dir_ + "/Tesselink.ini";
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file before the snapshot opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return std::make_shared<Storage::Unix::IniSnapshot>(path, true,
                                                            Storage::IniUtf8Mode::replace);
    }
    std::shared_ptr<Storage::PreferenceSnapshot> missing() {
        return std::make_shared<Storage::Unix::IniSnapshot>(dir_ + "/absent.ini", true,
                                                            Storage::IniUtf8Mode::replace);
    }

    std::string dir_;
};

TEST_F(PreferenceFile, PreferredSkinGuid) {
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::u16string> want;
    };
    // A missing key and a list both give an empty id, not nullopt. In the typed string the length
    // 4 counts bytes: 0061 and 0062 are two UTF-16 units, hence "ab".
    const Case cases[] = {
        {"missing key", "[Skin]\nCandMaxNum=5\n", u""},
        {"ideographic space before, space and tab after",
         "[Skin]\nSkinGUID=\"\xE3\x80\x80"
         "0a1B2c3d4e5f60718293a4b5c6d7e8f9 \\t\"\n",
         u"0a1B2c3d4e5f60718293a4b5c6d7e8f9"},
        {"typed string", "[Skin]\nSkinGUID=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x4\\0\\x61\\0\\x62)\n",
         u"ab"},
        {"a list of two texts", "[Skin]\nSkinGUID=abc, def\n", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferred_skin_guid(*read(c.file)), c.want);
    }
    EXPECT_EQ(preferred_skin_guid(*missing()), std::nullopt);
}

TEST_F(PreferenceFile, PresentButUnreadableEntriesReadAsZero) {
    // The colour's last four bytes form 0xFF508BFF, which as a signed 32-bit number is 4283468799
    // - 4294967296 = -11498497.
    const auto snapshot = read(
        "[Skin]\nCandMaxNum=\" 7 \"\nList=1, 2\nTyped=@Invalid()\n"
        "Colour=@Variant(\\0\\0\\0\\x2\\xff\\x50\\x8b\\xff)\nText=\\x5fae\\x8f6f\n");
    struct Case {
        const char* key;
        std::optional<PreferenceEntry> want;
    };
    const Case cases[] = {
        {"Skin/CandMaxNum", PreferenceEntry{7, u" 7 "}},
        {"Skin/List", PreferenceEntry{}},
        {"Skin/Typed", PreferenceEntry{}},
        {"Skin/Colour", PreferenceEntry{static_cast<std::int32_t>(0xFF508BFFu), u"-11498497"}},
        {"Skin/Text", PreferenceEntry{0, u"微软"}},
        {"Skin/Absent", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read_preference_entry(*snapshot, c.key), c.want);
    }
}

TEST(NormaliseSkinGuid, Table) {
    struct Case {
        std::u16string in;
        std::u16string want;
    };
    // The empty id becomes "Default" in mixed case, while the text "Default" is upper-cased like
    // any other, so normalising twice differs from normalising once. Upper-casing can also
    // lengthen the text, as ß shows.
    const Case cases[] = {
        {u"", u"Default"},
        {u"Default", u"DEFAULT"},
        {u"abc0", u"ABC0"},
        {u"ß", u"SS"},
        {u"0a1b2c3d4e5f60718293a4b5c6d7e8f9", u"0A1B2C3D4E5F60718293A4B5C6D7E8F9"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_skin_guid(c.in), c.want);
}

TEST(TrimUnicodeSpace, DropsWhiteSpaceAtBothEndsOnly) {
    // The line separator between a and b stays because trimming stops at the first other character
    // from each end.
    EXPECT_EQ(trim_unicode_space(u"\u3000\u00A0 a \u2028b\t\u205F\r\n"), u"a \u2028b");
    EXPECT_EQ(trim_unicode_space(u"\u2000\u200A\u1680\u0085"), u"");
    // Zero-width space is not White_Space and stays.
    EXPECT_EQ(trim_unicode_space(u"\u200Bx"), u"\u200Bx");
}

}  // namespace
}  // namespace Tesselink::Linux
