#include "skin/legacy_candidate_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/ini_document.h"

namespace Tesselink::Linux {
namespace {

// Preferences files in the settings application's dialect, read through the
// host's own file snapshot.
class LegacyKeysFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/legacy-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::optional<NativeSkinPreferences> read(const std::string& text) {
        const std::string path = dir_ + "/Tesselink.ini";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const auto snapshot =
            std::make_shared<Storage::Unix::IniSnapshot>(path, true, Storage::IniUtf8Mode::replace);
        return native_skin_preferences(*snapshot);
    }

    std::string dir_;
};

TEST_F(LegacyKeysFile, EmptyFileGivesTheInitialRecord) {
    const auto preferences = read("");
    ASSERT_TRUE(preferences);
    EXPECT_EQ(*preferences, NativeSkinPreferences{});
    EXPECT_EQ(preferences->candidate_count, 5);
    EXPECT_EQ(preferences->window_kind, 0);
    EXPECT_EQ(preferences->window_width, 356);
    EXPECT_EQ(preferences->window_height, 94);
    EXPECT_EQ(preferences->composition_height, 28);
    EXPECT_EQ(preferences->font_cn, u"微软雅黑");
    EXPECT_EQ(preferences->font_en, u"Arial");
}

TEST_F(LegacyKeysFile, UnreadableFileGivesNothing) {
    const auto snapshot = std::make_shared<Storage::Unix::IniSnapshot>(
        dir_ + "/absent.ini", true, Storage::IniUtf8Mode::replace);
    EXPECT_EQ(native_skin_preferences(*snapshot), std::nullopt);
}

TEST_F(LegacyKeysFile, KeyTableRangesAndRules) {
    struct Case {
        const char* name;
        std::string skin_keys;
        std::function<void(NativeSkinPreferences&)> expect;  // edits the initial record
    };
    const Case cases[] = {
        {"count 0 clamps to 3", "CandMaxNum=0", [](auto& p) { p.candidate_count = 3; }},
        {"count 12 clamps to 9", "CandMaxNum=12", [](auto& p) { p.candidate_count = 9; }},
        {"unreadable count reads as 0, so 3", "CandMaxNum=@Invalid()",
         [](auto& p) { p.candidate_count = 3; }},
        {"typed count", "CandMaxNum=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\a)",
         [](auto& p) { p.candidate_count = 7; }},
        {"window type 6 gives 0", "CandWindowType=6", [](auto&) {}},
        {"window type -1 gives 0", "CandWindowType=-1", [](auto&) {}},
        {"split flag clamps and splits", "EnableCompCandSplit=7",
         [](auto& p) {
             p.split_enabled = 1;
             p.window_kind = 2;
         }},
        {"split style clamps", "CompCandSplitStyle=-3", [](auto& p) { p.split_style = 0; }},
        {"split style 5", "CompCandSplitStyle=5", [](auto& p) { p.split_style = 2; }},
        {"unsigned status colour", "StateItemColor=4283468799",
         [](auto& p) { p.state_item_colour = static_cast<std::int32_t>(0xFF508BFFu); }},
        {"signed status colour", "StateItemColor=-11498497",
         [](auto& p) { p.state_item_colour = static_cast<std::int32_t>(0xFF508BFFu); }},
        {"unreadable feature entry is false", "ShowFeatureEntryWhenToolbarHidden=x",
         [](auto& p) { p.show_feature_entry = false; }},
        {"font size 60 clamps to 48", "CandFontSize=60",
         [](auto& p) {
             p.font_size = 48;
             p.window_height = 105;
         }},
        {"font size 38 grows the window", "CandFontSize=38",
         [](auto& p) {
             p.font_size = 38;
             p.window_height = 95;
         }},
        {"font size 37 does not", "CandFontSize=37", [](auto& p) { p.font_size = 37; }},
        {"glass motion only for 1", "SystemGlassMotionEnabled=2", [](auto&) {}},
        {"glass motion on", "SystemGlassMotionEnabled=1", [](auto& p) { p.glass_motion = true; }},
        {"blank Chinese font gives the default", "CandFontCHName=\"   \"", [](auto&) {}},
        {"escaped Chinese font", "CandFontCHName=\\x5b8b\\x4f53",
         [](auto& p) { p.font_cn = u"宋体"; }},
        {"empty Latin font is kept", "CandFontENName=", [](auto& p) { p.font_en = u""; }},
        {"vertical five rows", "CandWindowType=1",
         [](auto& p) {
             p.window_kind = 1;
             p.vertical = 1;
             p.window_height = 203;
             p.composition_height = 38;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = read("[Base]\nOther=1\n[Skin]\n" + c.skin_keys + "\n");
        ASSERT_TRUE(got);
        NativeSkinPreferences want;
        c.expect(want);
        EXPECT_EQ(*got, want);
    }
}

TEST_F(LegacyKeysFile, SplitKindsNeedSplittingOrSchemeTypeOne) {
    struct Case {
        std::string file;
        std::int32_t kind;
        std::int32_t vertical;
    };
    const Case cases[] = {
        {"[Skin]\nCandWindowType=3\nEnableCompCandSplit=0\n[Base]\nSchemeType=0\n", 1, 1},
        {"[Skin]\nCandWindowType=3\nEnableCompCandSplit=0\n[Base]\nSchemeType=1\n", 3, 1},
        {"[Skin]\nCandWindowType=2\nEnableCompCandSplit=1\n", 2, 0},
        {"[Skin]\nCandWindowType=2\n", 0, 0},
        {"[Skin]\nCandWindowType=0\nEnableCompCandSplit=1\n", 2, 0},
        {"[Skin]\nCandWindowType=1\n[Base]\nSchemeType=1\n", 3, 1},
        {"[Skin]\nCandWindowType=4\nEnableCompCandSplit=1\n", 4, 0},
        {"[Skin]\nCandWindowType=5\nEnableCompCandSplit=1\n", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto got = read(c.file);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->window_kind, c.kind);
        EXPECT_EQ(got->vertical, c.vertical);
        EXPECT_EQ(
            CandidateWindowGeometry(got->window_width, got->window_height, got->composition_height),
            candidate_window_geometry(c.kind, 5, 0));
    }
}

TEST(CandidateWindowGeometry, Rows) {
    struct Case {
        std::int32_t kind, count, size;
        CandidateWindowGeometry want;
    };
    const Case cases[] = {
        {1, 9, 0, {356, 307, 38}}, {3, 5, 0, {356, 203, 38}},  {5, 3, 0, {356, 113, 0}},
        {4, 5, 30, {356, 59, 0}},  {4, 5, 7, {356, 49, 0}},    {4, 5, 49, {356, 77, 0}},
        {4, 5, 10, {356, 49, 0}},  {0, 5, 48, {356, 105, 28}}, {0, 5, 49, {356, 105, 28}},
        {0, 5, 7, {356, 94, 28}},  {2, 5, 37, {356, 94, 28}},  {2, 5, 38, {356, 95, 28}},
        {9, 5, 40, {356, 97, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.count << " " << c.size);
        EXPECT_EQ(candidate_window_geometry(c.kind, c.count, c.size), c.want);
    }
}

// A lookup over a fixed table that also records the keys it was asked.
struct TableLookup {
    std::map<std::string, PreferenceEntry> entries;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    SkinKeyLookup lookup() const {
        return [entries = entries,
                asked = asked](std::string_view key) -> std::optional<PreferenceEntry> {
            asked->emplace_back(key);
            const auto it = entries.find(std::string(key));
            if (it == entries.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(SkinReplaceLookups, Chain) {
    const TableLookup requested{{{"CursorColor", {1, u""}}}};
    const TableLookup preferred{{{"CursorColor", {2, u""}}, {"DividerLineColor", {2, u""}}}};
    const TableLookup plain{
        {{"CursorColor", {3, u""}}, {"DividerLineColor", {3, u""}}, {"BorderRadius", {3, u""}}}};
    struct Case {
        const char* name;
        bool with_requested, has_replace, given, differs;
        std::optional<std::int32_t> cursor, divider, radius;
    };
    const Case cases[] = {
        {"requested first", true, false, true, false, 1, 2, 3},
        {"no requested lookup", false, false, true, false, 2, 2, 3},
        {"not given skips preferred", true, false, false, false, 1, 3, 3},
        {"a different skin sees only its own keys", true, false, true, true, 1, {}, {}},
        {"replace keys switch plain keys off", true, true, true, false, 1, 2, {}},
        {"replace keys and nothing given", false, true, false, false, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinReplaceLookups lookups{c.with_requested ? requested.lookup() : SkinKeyLookup{},
                                   preferred.lookup(),
                                   plain.lookup(),
                                   c.has_replace,
                                   c.given,
                                   c.differs};
        auto number = [&](std::string_view key) -> std::optional<std::int32_t> {
            const auto entry = lookups.find(key);
            if (!entry) return std::nullopt;
            return entry->number;
        };
        EXPECT_EQ(number("CursorColor"), c.cursor);
        EXPECT_EQ(number("DividerLineColor"), c.divider);
        EXPECT_EQ(number("BorderRadius"), c.radius);
    }
}

TEST(ResolveLegacyCandidateKeys, StyleThenKeys) {
    NativeSkinPreferences user;
    user.state_item_colour = 7;
    user.font_size = 20;
    LegacyCandidateStyle style;
    style.font_cn = u"方正";
    style.font_size = 30;
    style.preedit_colour = 0x11;
    style.selected_background_colour = 0x22;
    style.border_radius = 4;
    style.show_selected_background = true;

    const TableLookup plain{{{"PreeditColor", {0x33, u""}},
                             {"BorderRadius", {9, u""}},
                             {"ShowDividerLine", {0, u""}},
                             {"CandFontENName", {0, u"Noto Sans"}}}};
    const auto got = resolve_legacy_candidate_keys(user, style, {{}, {}, plain.lookup()}, u"F");
    EXPECT_EQ(got.state_item_colour, 7);
    EXPECT_EQ(got.font_size, 20);  // the user's size wins over the skin's
    EXPECT_EQ(got.font_cn, u"方正");
    EXPECT_EQ(got.font_en, u"Noto Sans");
    EXPECT_EQ(got.preedit_colour, 0x33);
    EXPECT_EQ(got.selected_background_colour, 0x22);
    EXPECT_TRUE(got.skin_selected_background);
    EXPECT_EQ(got.border_radius, 9);
    EXPECT_FALSE(got.skin_border_radius);
    EXPECT_EQ(got.show_selected_background, 1);
    EXPECT_EQ(got.show_divider_line, 0);

    user.font_size = 0;
    const auto sized = resolve_legacy_candidate_keys(user, style, {}, u"F");
    EXPECT_EQ(sized.font_size, 30);
    EXPECT_EQ(sized.window_height, 94);
    EXPECT_EQ(sized.show_divider_line, 1);
}

TEST(ResolveLegacyCandidateKeys, BlankFontEndsTheChainAndFallbackApplies) {
    NativeSkinPreferences user;
    user.font_cn = u"User CN";
    user.font_en = u"User EN";
    user.state_item_colour = 5;
    const TableLookup requested{{{"CandFontCHName", {0, u" \u3000"}}}};
    const TableLookup preferred{{{"CandFontCHName", {0, u"Preferred"}}}};
    SkinReplaceLookups lookups{requested.lookup(), preferred.lookup(), {}, true, true, false};

    const auto got = resolve_legacy_candidate_keys(user, LegacyCandidateStyle{}, lookups, u"Def");
    EXPECT_EQ(got.font_cn, u"Def");
    EXPECT_EQ(got.font_en, u"Arial");
    EXPECT_EQ(got.state_item_colour, 5);
    // The preferred lookup was never asked for the Chinese font.
    for (const auto& key : *preferred.asked) EXPECT_NE(key, "CandFontCHName");

    // Without replacement keys and with the preferred skin, the user's fonts stay.
    const auto plain_user =
        resolve_legacy_candidate_keys(user, LegacyCandidateStyle{}, {requested.lookup()}, u"Def");
    EXPECT_EQ(plain_user.font_cn, u"User CN");
    EXPECT_EQ(plain_user.font_en, u"User EN");

    // A different skin loses the status colour and takes the fallback fonts
    // unless its style names them.
    LegacyCandidateStyle style;
    style.font_en = u"Skin EN";
    const auto other = resolve_legacy_candidate_keys(
        user, style, {{}, preferred.lookup(), {}, false, true, true}, u"Def");
    EXPECT_EQ(other.state_item_colour, 0);
    EXPECT_EQ(other.font_cn, u"Def");
    EXPECT_EQ(other.font_en, u"Skin EN");
}

TEST(PickLayoutOverride, KindChoosesThePair) {
    const LayoutPair base{3, 4};
    const LayoutPair variant{7, 8};
    EXPECT_EQ(pick_layout_override(1, base, variant), base);
    EXPECT_EQ(pick_layout_override(0, base, variant), base);
    EXPECT_EQ(pick_layout_override(3, base, std::nullopt), LayoutPair(0, 0));
    EXPECT_EQ(pick_layout_override(5, base, variant), variant);
    EXPECT_EQ(pick_layout_override(6, std::nullopt, variant), LayoutPair(0, 0));
}

TEST(GlassStatePalette, NineColoursAndNothingElse) {
    struct Case {
        std::uint32_t status;
        std::optional<GlassPalette> want;
    };
    const Case cases[] = {
        {0xFF508BFF, GlassPalette{0xFF4CA0FF, 0xFFFF0000}},
        {0xFFFA5A4C, GlassPalette{0xFFD40404, 0xFF575757}},
        {0xFFFF5877, GlassPalette{0xFFFF5591, 0xFF8080FF}},
        {0xFFF6A431, GlassPalette{0xFFFF7800, 0xFF8080FF}},
        {0xFF1ACAC2, GlassPalette{0xFF219D00, 0xFFFF7800}},
        {0xFF17CD9C, GlassPalette{0xFFA0A300, 0xFF575757}},
        {0xFF8F70FF, GlassPalette{0xFFA77CFF, 0xFF7835FF}},
        {0xFF0000A0, GlassPalette{0xFF002B4D, 0xFFFF0000}},
        {0xFF88766C, GlassPalette{0xFF676767, 0xFF0080C0}},
        {0, std::nullopt},
        {0x00508BFF, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(glass_state_palette(c.status), c.want);
    }
}

TEST(FirstNonSpace, FindsTheFirstOtherUnit) {
    const std::u16string text = u"\u3000 \tx y";
    EXPECT_EQ(first_non_space(text.data(), text.data() + text.size()), text.data() + 3);
    const std::u16string blank = u"\u2029\u00A0";
    EXPECT_EQ(first_non_space(blank.data(), blank.data() + blank.size()),
              blank.data() + blank.size());
    EXPECT_TRUE(is_blank(u""));
    EXPECT_FALSE(is_blank(u" a"));
}

}  // namespace
}  // namespace Tesselink::Linux
