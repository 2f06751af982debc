/*
 * Checks how a skin, a preference document and an optional GUID resolve into a
 * NativeSkinConfiguration, and how that result becomes digest text and a digest. Most tests write
 * a short INI text, have the helpers parse and resolve it against the example skin, and compare
 * single fields. Together they fix which source wins: replacement keys of the requested skin, the
 * plain keys of the preferred one, the skin's own values, or the defaults. The last tests fix what
 * the digest takes in and what it leaves out.
 */
#include "skin/native_skin_configuration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/ini_document.h"
#include "skin/prepared_native_skin.h"

namespace Tesselink::Linux {
namespace {

constexpr char kDefaultShortcuts[] =
    "1;0;16;1;4;32;1;2;190;0;24;0;1;6;75;1;6;69;0;6;90;0;24;0;1;6;70;0;24;0;1;24;0;";

// The skin of the worked example: kind 0 gives only the two show flags, layout
// pair (0, 0), no default status mask.
PreparedNativeSkin example_skin() {
    PreparedNativeSkin skin;
    skin.candidate_settings[0] = LegacyCandidateStyle{};
    skin.candidate_settings[0].show_selected_background = false;
    skin.candidate_settings[0].show_divider_line = true;
    return skin;
}

std::optional<NativeSkinConfiguration> resolve(const std::string& ini,
                                               std::optional<std::string_view> guid = std::nullopt,
                                               const PreparedNativeSkin& skin = example_skin()) {
    const Storage::IniDocument preferences(ini, Storage::IniUtf8Mode::replace);
    return resolve_native_skin_configuration(skin, preferences, guid);
}

// A function that returns a value cannot use ASSERT, so a failed resolve is recorded here and the
// caller goes on with a default configuration. That one has no preferences, which is why tests
// assert on preferences before they dereference them.
NativeSkinConfiguration resolved(const std::string& ini,
                                 std::optional<std::string_view> guid = std::nullopt,
                                 const PreparedNativeSkin& skin = example_skin()) {
    auto configuration = resolve(ini, guid, skin);
    EXPECT_TRUE(configuration.has_value());
    return configuration.value_or(NativeSkinConfiguration{});
}

TEST(NativeSkinConfiguration, TheWorkedExampleGivesItsTextAndDigest) {
    const NativeSkinConfiguration configuration = resolved("");
    // The text ends with the two default fonts, each as a count of UTF-16 units, a colon and the
    // units in decimal: Arial is 5 units, from 65 for A to 108 for l. The 1543 further up is the
    // default status mask, 0x607.
    const std::string expected =
        std::string("5;0;0;0;0;0;356;94;28;0;0;0;0;0;0;0;0;1;-1;0;0;5;1;0;1543;1;0;0;1;1;0;0;0;") +
        kDefaultShortcuts + "4:24494,36719,38597,40657,;5:65,114,105,97,108,;";
    EXPECT_EQ(configuration_digest_text(configuration, 0), expected);
    EXPECT_EQ(configuration_digest(configuration, 0),
              "c3dce12648abac7afb3d808a6969170fe6afe4a792ff1efd4cf5b0fb8ff1c1b3");
    EXPECT_EQ(configuration.requested_guid, "");
    EXPECT_TRUE(configuration.preferences.has_value());
    EXPECT_FALSE(configuration.status_colour.has_value());
}

TEST(NativeSkinConfiguration, InvalidPreferencesGiveNothing) {
    // Differs from an empty document, which is valid and resolves to defaults as in the test
    // above. A snapshot that reports itself invalid must yield no configuration at all.
    struct Invalid final : Storage::PreferenceSnapshot {
        bool valid() const override { return false; }
        const Storage::IniValue* find(std::string_view) const override { return nullptr; }
        std::vector<std::string> keys() const override { return {}; }
    } invalid;
    EXPECT_FALSE(resolve_native_skin_configuration(example_skin(), invalid, std::nullopt));
}

TEST(NativeSkinConfiguration, TheGuidChoosesWhichReplacementKeysApply) {
    // Each source has its own CursorColor, so the number that comes out names the source: 1 plain,
    // 2 ABC, 3 OTHER, 4 Default.
    const std::string ini =
        "[Skin]\nSkinGUID=ABC\nCursorColor=1\nStateItemColor=-11498497\n"
        "[SkinReplace]\nABC\\CursorColor=2\nOTHER\\CursorColor=3\nDefault\\CursorColor=4\n";
    struct Case {
        const char* name;
        std::string ini;
        std::optional<std::string_view> guid;
        std::int32_t cursor;
        bool status_colour;
        std::string requested;
    };
    // GUIDs match without regard to case, and surrounding blanks are cut, yet requested_guid keeps
    // the caller's letters. NOPE gets 0, neither the plain 1 nor Default's 4: Default is asked
    // when the preferred GUID is empty. The status colour is a plain key, so it is seen only when
    // the requested skin is the preferred one.
    const Case cases[] = {
        {"no guid: the preferred skin's keys", ini, std::nullopt, 2, true, "ABC"},
        {"same guid in another case", ini, "abc", 2, true, "abc"},
        {"trimmed before use", ini, "  abc\t", 2, true, "abc"},
        {"another skin sees its own keys only", ini, "other", 3, false, "other"},
        {"a skin without keys of its own", ini, "NOPE", 0, false, "NOPE"},
        {"empty preferred guid asks Default",
         "[Skin]\nCursorColor=1\n[SkinReplace]\nDefault\\CursorColor=4\n", std::nullopt, 4, false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeSkinConfiguration configuration = resolved(c.ini, c.guid);
        ASSERT_TRUE(configuration.preferences);
        EXPECT_EQ(configuration.preferences->cursor_colour, c.cursor);
        EXPECT_EQ(configuration.status_colour.has_value(), c.status_colour);
        EXPECT_EQ(configuration.requested_guid, c.requested);
    }
}

TEST(NativeSkinConfiguration, TheSameSkinInAnotherCaseResolvesAsWithoutTheArgument) {
    const std::string ini = "[Skin]\nSkinGUID=ABC\nCandFontCHName=Kai\nStateItemColor=-11498497\n";
    NativeSkinConfiguration plain = resolved(ini);
    NativeSkinConfiguration named = resolved(ini, "abc");
    EXPECT_EQ(named.requested_guid, "abc");
    // The spelling of the GUID is the one permitted difference, so it is levelled before the whole
    // structs are compared.
    named.requested_guid = plain.requested_guid;
    EXPECT_EQ(named, plain);
}

TEST(NativeSkinConfiguration, AnotherSkinFallsBackToTheDefaultFonts) {
    // The font names belong to the preferred skin ABC. A request for DEF must not inherit them and
    // ends at the built-in pair.
    const std::string ini = "[Skin]\nSkinGUID=ABC\nCandFontCHName=Kai\nCandFontENName=Mono\n";
    const auto own = resolved(ini);
    ASSERT_TRUE(own.preferences);
    EXPECT_EQ(own.preferences->font_cn, u"Kai");
    const auto other = resolved(ini, "DEF");
    ASSERT_TRUE(other.preferences);
    EXPECT_EQ(other.preferences->font_cn, u"微软雅黑");
    EXPECT_EQ(other.preferences->font_en, u"Arial");
}

TEST(NativeSkinConfiguration, OneReplacementKeyAnywhereSwitchesThePlainKeysOff) {
    const std::string plain = "[Skin]\nSkinGUID=ABC\nCursorColor=7\nCandMaxNum=7\n";
    EXPECT_EQ(resolved(plain).preferences->cursor_colour, 7);
    // ZZZ is not the requested skin and the key means nothing to it, but its presence alone takes
    // CursorColor from 7 to 0.
    const auto switched = resolved(plain + "[SkinReplace]\nZZZ\\Unrelated=1\n");
    ASSERT_TRUE(switched.preferences);
    EXPECT_EQ(switched.preferences->cursor_colour, 0);
    // The keys of the user's own layer still apply.
    EXPECT_EQ(switched.candidate_count, 7);
}

TEST(NativeSkinConfiguration, StatusAndBaseKeys) {
    struct Case {
        const char* name;
        std::string ini;
        // The default 0x607 gives way only to a single number that is not negative: -3, abc and a
        // list leave it alone, while 0 counts as a real value and clears the mask.
        std::int32_t items;
        bool horizontal;
        // On when the key is absent; EnableFixTop=2 turns it off, so the key is not read as a
        // plain zero or non-zero switch.
        bool fix_top;
        bool status_type;
        // Holds the low 24 bits: 4283468799 is 0xFF508BFF, and dropping the top byte leaves
        // 0x508BFF. The -11498497 in the tests above is the same 32 bits read as a signed number.
        std::optional<std::int32_t> colour;
    };
    const Case cases[] = {
        {"nothing set", "", 0x607, true, true, true, std::nullopt},
        {"items -3 keep the default", "[Skin]\nStateItemInfo=-3\n", 0x607, true, true, true,
         std::nullopt},
        {"items abc keep the default", "[Skin]\nStateItemInfo=abc\n", 0x607, true, true, true,
         std::nullopt},
        {"items 0", "[Skin]\nStateItemInfo=0\n", 0, true, true, true, std::nullopt},
        {"items as a list keep the default", "[Skin]\nStateItemInfo=1, 2\n", 0x607, true, true,
         true, std::nullopt},
        {"items 5", "[Skin]\nStateItemInfo=5\n", 5, true, true, true, std::nullopt},
        {"vertical status window", "[Skin]\nStatWndLayout=1\n", 0x607, false, true, true,
         std::nullopt},
        {"fix top 2", "[Base]\nEnableFixTop=2\n", 0x607, true, false, true, std::nullopt},
        {"status type 0", "[Base]\nStatusType=0\n", 0x607, true, true, false, std::nullopt},
        {"colour 0xFF508BFF", "[Skin]\nStateItemColor=4283468799\n", 0x607, true, true, true,
         0x508BFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto configuration = resolved(c.ini);
        EXPECT_EQ(configuration.status_items, c.items);
        EXPECT_EQ(configuration.status_horizontal, c.horizontal);
        EXPECT_EQ(configuration.fix_top, c.fix_top);
        EXPECT_EQ(configuration.status_type, c.status_type);
        EXPECT_EQ(configuration.status_colour, c.colour);
    }
}

TEST(NativeSkinConfiguration, TheSkinsMaskAndLayoutPairAreUsed) {
    PreparedNativeSkin skin = example_skin();
    skin.toolbar_customization.default_items = 0x3;
    // CandWindowType=1 picks entry 1 of record_words, so {7, -2} must come out as the layout pair.
    // The mask of 3 set above likewise takes the place of 0x607, as no StateItemInfo is given.
    skin.record_words[1] = {7, -2};
    const auto configuration = resolved("[Skin]\nCandWindowType=1\n", std::nullopt, skin);
    EXPECT_EQ(configuration.window_kind, 1);
    EXPECT_EQ(configuration.status_items, 3);
    EXPECT_EQ(configuration.layout_override, (LayoutPair{7, -2}));
}

TEST(NativeSkinConfiguration, TheDigestIgnoresTheGuidAndSeesOneFontCharacter) {
    const std::string ini = "[Skin]\nSkinGUID=ABC\nCandFontCHName=Kai\n";
    const auto a = resolved(ini);
    const auto b = resolved(ini, "abc");
    EXPECT_NE(a.requested_guid, b.requested_guid);
    // The GUIDs differ in case only and do not enter the digest. Kaj against Kai, one character,
    // must change it, and so must the second argument, 9 against 10.
    EXPECT_EQ(configuration_digest(a, 9), configuration_digest(b, 9));
    const auto c = resolved("[Skin]\nSkinGUID=ABC\nCandFontCHName=Kaj\n");
    EXPECT_NE(configuration_digest(a, 9), configuration_digest(c, 9));
    EXPECT_NE(configuration_digest(a, 9), configuration_digest(a, 10));
}

TEST(NativeSkinConfiguration, AConfigurationWithoutPreferencesDigestsTheInitialOnes) {
    // Its preferences are absent, while the other holds default-made ones. Both must write the
    // same text, so the digest cannot tell the two states apart.
    NativeSkinConfiguration bare;
    NativeSkinConfiguration initial;
    initial.preferences = NativeSkinPreferences{};
    EXPECT_EQ(configuration_digest_text(bare, 3), configuration_digest_text(initial, 3));
    // 64 hexadecimal digits, that is 32 bytes.
    EXPECT_EQ(configuration_digest(bare, 3).size(), 64u);
}

}  // namespace
}  // namespace Tesselink::Linux
