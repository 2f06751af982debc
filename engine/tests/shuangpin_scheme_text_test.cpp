/*
 * Checks the text format of shuangpin schemes in both directions: parsing into a list of entries
 * with a name and a guide mode, and writing such a scheme back. A vowel guide, set by a line in
 * the text or applied by a call, generates the zero-initial syllables from the finals. The builtin
 * texts serve as known good input, and many tests cut them apart and add lines to change one thing
 * at a time. Entry order is compared throughout, so reordering a builtin text or the writer's
 * output shows up here.
 */
#include "engine/shuangpin_scheme_text.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/builtin_shuangpin_schemes.h"

namespace Tesselink::input_engine {

// GoogleTest finds this printer by argument-dependent lookup, which does not search the unnamed
// namespace below; moved there, failures would no longer print entries in this form.
void PrintTo(const ShuangpinEntry& entry, std::ostream* out) {
    *out << entry.text << "=" << entry.code << " (" << entry.kind << ")";
}

namespace {

using Entries = std::vector<ShuangpinEntry>;

int count_kind(const Entries& entries, int kind) {
    int count = 0;
    for (const auto& entry : entries) count += entry.kind == kind ? 1 : 0;
    return count;
}

// Both bounds are inclusive and the original order is kept. Kind 0 is an initial, 1 a final, 2 a
// zero-initial syllable and 3 a whole syllable.
Entries kind_range(const Entries& entries, int first, int last) {
    Entries out;
    for (const auto& entry : entries) {
        if (entry.kind >= first && entry.kind <= last) out.push_back(entry);
    }
    return out;
}

// The order the writer produces: initials, finals, syllables, and inside each
// section the codes of one text gathered at the text's first place.
Entries gathered(const Entries& entries) {
    Entries out;
    // Kinds 2 and 3 share one pass because the writer puts both into the one syllable section,
    // where they keep their relative order.
    for (auto [first, last] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 3}}) {
        const Entries section = kind_range(entries, first, last);
        std::vector<bool> used(section.size(), false);
        for (std::size_t i = 0; i < section.size(); ++i) {
            if (used[i]) continue;
            // Pulls later codes of the same text forward: zh=v, ch=i, zh=a comes out as zh=v,
            // zh=a, ch=i. The used flags stop the outer loop from emitting the pulled entry again.
            for (std::size_t j = i; j < section.size(); ++j) {
                if (!used[j] && section[j].text == section[i].text) {
                    out.push_back(section[j]);
                    used[j] = true;
                }
            }
        }
    }
    return out;
}

// ABC's initials and finals, without a syllable section.
std::string abc_without_syllables() {
    const std::string text = builtin_shuangpin_text(3);
    return text.substr(0, text.find("[音节]"));
}

TEST(ShuangpinSchemeText, BuiltinSchemesParseWithTheirEntryCounts) {
    struct Case {
        int id;
        const char* name;
        int initials, finals, syllables;
    };
    // The numbers count entries, not distinct texts, so the two keys for sh in 201 count twice.
    // The last number adds up both syllable kinds. Id 10 defines only the initials zh, ch and sh.
    const Case cases[] = {
        {3, "ABC", 23, 34, 12},        {4, "MICROSOFT", 23, 34, 12},  {5, "JIAJIA", 23, 33, 12},
        {6, "ZIGUANG", 23, 33, 12},    {7, "ZIRANMA", 23, 35, 12},    {8, "XIAOHE", 23, 35, 12},
        {9, "SOGOU", 23, 35, 12},      {201, "大牛双拼", 25, 38, 17}, {202, "蓝天双拼", 23, 32, 12},
        {203, "飞键雅歌", 26, 45, 16}, {10, "", 3, 32, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto scheme = parse_shuangpin_scheme(builtin_shuangpin_text(c.id));
        ASSERT_TRUE(scheme.ok) << scheme.message;
        EXPECT_EQ(scheme.message, "");
        EXPECT_EQ(scheme.name, c.name);
        // -1 means that the text sets no guide mode; 0 is a real mode.
        EXPECT_EQ(scheme.guide_mode, -1);
        EXPECT_EQ(count_kind(scheme.entries, kShuangpinInitial), c.initials);
        EXPECT_EQ(count_kind(scheme.entries, kShuangpinFinal), c.finals);
        EXPECT_EQ(count_kind(scheme.entries, kShuangpinZeroInitialSyllable) +
                      count_kind(scheme.entries, kShuangpinWholeSyllable),
                  c.syllables);
    }
}

TEST(ShuangpinSchemeText, BuiltinTotalsAreThoseOfTheEngineTables) {
    // Each total is the sum of the three counts in the test above, for example 23 + 34 + 12 = 69
    // for id 3, so no entry has a kind outside those counted there.
    const std::map<int, std::size_t> totals = {{3, 69},   {4, 69},   {5, 68}, {6, 68},
                                               {7, 70},   {8, 70},   {9, 70}, {201, 80},
                                               {202, 67}, {203, 87}, {10, 47}};
    for (const auto& [id, total] : totals) {
        SCOPED_TRACE(id);
        EXPECT_EQ(parse_shuangpin_scheme(builtin_shuangpin_text(id)).entries.size(), total);
    }
}

TEST(ShuangpinSchemeText, BuiltinSchemesSurviveWritingAndParsingAgain) {
    for (int id : {3, 4, 5, 6, 7, 8, 9, 10, 201, 202, 203}) {
        SCOPED_TRACE(id);
        const auto first = parse_shuangpin_scheme(builtin_shuangpin_text(id));
        ASSERT_TRUE(first.ok);
        const auto again = parse_shuangpin_scheme(format_shuangpin_scheme(first));
        ASSERT_TRUE(again.ok) << again.message;
        EXPECT_EQ(again.name, first.name);
        EXPECT_EQ(again.guide_mode, first.guide_mode);
        // Compared with the gathered list because the writer joins the codes of one text on a
        // single line, which moves a code that stood further down.
        EXPECT_EQ(again.entries, gathered(first.entries));
        // Only SOGOU spreads the codes of one text (v=y ... v=v).
        EXPECT_EQ(again.entries == first.entries, id != 9);
    }
}

TEST(ShuangpinSchemeText, BuiltinEntriesReadAsWritten) {
    const auto xiaohe = parse_shuangpin_scheme(builtin_shuangpin_text(8));
    ASSERT_TRUE(xiaohe.ok);
    EXPECT_EQ(xiaohe.entries.front(), (ShuangpinEntry{"q", "q", kShuangpinInitial}));
    // Twenty letter-to-itself initials fill places 0 to 19, so sh at 20 opens the two-letter ones
    // and the first final stands at 23, right after the 23 initials.
    EXPECT_EQ(xiaohe.entries[20], (ShuangpinEntry{"sh", "u", kShuangpinInitial}));
    EXPECT_EQ(xiaohe.entries[23], (ShuangpinEntry{"iu", "q", kShuangpinFinal}));
    EXPECT_EQ(xiaohe.entries.back(), (ShuangpinEntry{"ou", "ou", kShuangpinZeroInitialSyllable}));

    const auto daniu = parse_shuangpin_scheme(builtin_shuangpin_text(201));
    ASSERT_TRUE(daniu.ok);
    EXPECT_EQ(daniu.entries[5], (ShuangpinEntry{"sh", "u", kShuangpinInitial}));
    // Two codes for one text are two separate entries, in the order in which the text lists them.
    EXPECT_EQ(daniu.entries[6], (ShuangpinEntry{"sh", "v", kShuangpinInitial}));
    EXPECT_EQ(daniu.entries.back(), (ShuangpinEntry{"yue", "yh", kShuangpinWholeSyllable}));

    const auto custom = parse_shuangpin_scheme(shuangpin_template_text());
    ASSERT_TRUE(custom.ok);
    EXPECT_EQ(custom.entries.front(), (ShuangpinEntry{"zh", "v", kShuangpinInitial}));
    EXPECT_EQ(custom.entries.back(), (ShuangpinEntry{"ou", "ou", kShuangpinZeroInitialSyllable}));
    EXPECT_EQ(std::string(shuangpin_template_text()), builtin_shuangpin_text(10));
}

TEST(ShuangpinSchemeText, OnlyMicrosoftZiguangAndSogouUseTheSemicolonKey) {
    for (int id : {3, 4, 5, 6, 7, 8, 9, 10, 201, 202, 203}) {
        SCOPED_TRACE(id);
        const auto scheme = parse_shuangpin_scheme(builtin_shuangpin_text(id));
        Entries semicolon;
        for (const auto& entry : scheme.entries) {
            // A semicolon also opens setting lines such as the guide mode, so this shows that it
            // still gets through as a key code after the equals sign.
            if (entry.code.find(';') != std::string::npos) semicolon.push_back(entry);
        }
        const Entries want =
            (id == 4 || id == 6 || id == 9) ? Entries{{"ing", ";", kShuangpinFinal}} : Entries{};
        EXPECT_EQ(semicolon, want);
    }
}

TEST(ShuangpinSchemeText, OnlyKnownIdsHaveText) {
    // The ids sit right outside the known ranges 3 to 10 and 201 to 203, plus zero and a negative
    // one. An unknown id gives an empty text, not an error.
    for (int id : {0, 2, 11, 200, 204, -3}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(builtin_shuangpin_text(id), "");
    }
}

TEST(ShuangpinSchemeText, BuiltinSyllablesAreWhatTheirVowelGuideGenerates) {
    // Pairs each scheme with the mode that reproduces its written syllables. Mode 0 puts the key
    // of the final o before the final's own key: ABC has ou=b, so ou is typed ob.
    const std::map<int, unsigned> modes = {{3, 0}, {4, 0}, {5, 3}, {6, 0}, {7, 4}, {8, 4}, {9, 0}};
    for (const auto& [id, mode] : modes) {
        SCOPED_TRACE(id);
        const auto scheme = parse_shuangpin_scheme(builtin_shuangpin_text(id));
        const auto guided = apply_vowel_guide(scheme, mode);
        ASSERT_TRUE(guided.ok) << guided.message;
        EXPECT_EQ(guided.guide_mode, static_cast<int>(mode));
        EXPECT_EQ(guided.name, scheme.name);
        // Even the order must match, so the generated syllables have to come out in the order in
        // which the builtin texts list them.
        EXPECT_EQ(guided.entries, scheme.entries);
    }
}

TEST(ShuangpinSchemeText, BrokenTextsGiveTheirMessage) {
    // Holds valid initials and finals, so a case built on it fails only at the guide check or at
    // the missing syllables, unless the case itself removes something.
    const std::string abc = abc_without_syllables();
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Line numbers start at 1 and count headers and blank lines. An unknown section is reported at
    // its first mapping, not at its header, and a missing equals sign is reported before the
    // section is judged. Missing definitions come last, in the order initials, finals, syllables,
    // and only the first is named. Initials and finals take one key and syllables at most two; the
    // semicolon is accepted for finals only. An invalid guide mode is skipped, so the text then
    // fails for lack of the syllable a.
    const Case cases[] = {
        {"line without equals sign", "[声母]\nzh=v\nch\n", "第3行缺少=号"},
        {"missing equals before any section", "zh\n", "第1行缺少=号"},
        {"mapping before any section", "zh=v\n", "第1行位于未知段落"},
        {"unknown section", "\n[拼音]\nzh=v\n", "第3行位于未知段落"},
        {"empty section name", "[ ]\nzh=v\n", "第2行位于未知段落"},
        {"unknown initial", "[声母]\nzz=v\n", "第2行声母映射无效"},
        {"initial without code", "[声母]\nzh=\n", "第2行声母映射无效"},
        {"unknown final", "[韵母]\niang=l\nxyz=a\n", "第3行韵母映射无效"},
        {"final without code", "[韵母]\nang= \n", "第2行韵母映射无效"},
        {"syllable outside the table", "[音节]\nqo=qo\n", "第2行零声母拼音映射无效"},
        {"whole syllable under zero-initial section", "[零声母拼音]\npo=pe\n",
         "第2行零声母拼音映射无效"},
        {"semicolon for an initial", "[声母]\nzh=;\n", "第2行双拼键位无效"},
        {"two keys for an initial", "[声母]\nzh=vv\n", "第2行双拼键位无效"},
        {"empty code between bars", "[声母]\nzh=v||a\n", "第2行双拼键位无效"},
        {"three keys for a syllable", "[音节]\nang=aha\n", "第2行双拼键位无效"},
        {"digit as key", "[韵母]\ning=1\n", "第2行双拼键位无效"},
        {"semicolon inside a syllable code", "[音节]\nang=a;\n", "第2行双拼键位无效"},
        {"non-ASCII key", "[声母]\nzh=é\n", "第2行双拼键位无效"},
        {"zh missing, finals missing too", "[声母]\nch=i\nsh=u\n", "缺少声母定义：zh"},
        {"ch missing", "[声母]\nzh=v\nsh=u\n", "缺少声母定义：ch"},
        {"final missing", "[声母]\nzh=v\nch=i\nsh=u\n", "缺少韵母定义：a"},
        {"last final missing", abc.substr(0, abc.find("v=v\n")) + "ou=b\nun=n\nue=m\nui=m\n",
         "缺少韵母定义：v"},
        {"syllables missing", abc, "缺少零声母拼音定义：a"},
        {"guide key a is ABC's zh", ";引导模式=1\n" + abc,
         "元音引导键不能同时用作声母，请调整键位或更换引导方式"},
        {"guide key e is ABC's ch", abc + ";引导模式=2\n",
         "元音引导键不能同时用作声母，请调整键位或更换引导方式"},
        {"guide keys a e o under mode 3", ";引导模式=3\n" + abc,
         "元音引导键不能同时用作声母，请调整键位或更换引导方式"},
        {"guide keys a e o under mode 4", ";引导模式=4\n" + abc,
         "元音引导键不能同时用作声母，请调整键位或更换引导方式"},
        {"guide mode out of range is ignored", ";引导模式=7\n" + abc, "缺少零声母拼音定义：a"},
        {"two-digit guide mode is ignored", ";引导模式=12\n" + abc, "缺少零声母拼音定义：a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scheme = parse_shuangpin_scheme(c.text);
        EXPECT_FALSE(scheme.ok);
        EXPECT_EQ(scheme.message, c.message);
    }
}

TEST(ShuangpinSchemeText, VowelGuideRefusesBadModesAndMissingFinals) {
    const auto abc = parse_shuangpin_scheme(builtin_shuangpin_text(3));
    // 5 is the first value past the valid modes 0 to 4, and -1 turns into the largest unsigned
    // value.
    for (unsigned mode : {5u, static_cast<unsigned>(-1)}) {
        SCOPED_TRACE(mode);
        const auto guided = apply_vowel_guide(abc, mode);
        EXPECT_FALSE(guided.ok);
        EXPECT_EQ(guided.message, "无效的元音引导方式");
        // A refused guide hands back the entries and the guide mode as they were, with only ok and
        // the message changed.
        EXPECT_EQ(guided.entries, abc.entries);
        EXPECT_EQ(guided.guide_mode, -1);
    }

    ShuangpinScheme bare;
    // The final o supplies the guide key for mode 0, so the check gets past that point and stops
    // at a, the first final it needs to build a syllable.
    bare.entries = {{"o", "o", kShuangpinFinal}};
    const auto no_final = apply_vowel_guide(bare, 0);
    EXPECT_FALSE(no_final.ok);
    EXPECT_EQ(no_final.message, "元音引导缺少韵母定义：a");

    ShuangpinScheme clash;
    // Mode 0 takes its guide key from the final o, here v, which is already the key of the initial
    // zh; the two could not be told apart.
    clash.entries = {{"zh", "v", kShuangpinInitial}, {"o", "v", kShuangpinFinal}};
    EXPECT_EQ(apply_vowel_guide(clash, 0).message,
              "元音引导键不能同时用作声母，请调整键位或更换引导方式");
    ShuangpinScheme no_guide_key;
    // Without the final o there is no guide key at all. This gives the same message as a clash and
    // is found before any missing final is looked for.
    no_guide_key.entries = {{"a", "a", kShuangpinFinal}};
    EXPECT_EQ(apply_vowel_guide(no_guide_key, 0).message,
              "元音引导键不能同时用作声母，请调整键位或更换引导方式");
}

TEST(ShuangpinSchemeText, GuideModeZeroGeneratesAbcSyllables) {
    const auto guided = parse_shuangpin_scheme(";引导模式=0\n" + abc_without_syllables());
    ASSERT_TRUE(guided.ok) << guided.message;
    EXPECT_EQ(guided.guide_mode, 0);
    const auto abc = parse_shuangpin_scheme(builtin_shuangpin_text(3));
    // The guide line alone makes up for the missing section: the result equals ABC's written
    // syllables, entry for entry.
    EXPECT_EQ(guided.entries, abc.entries);
}

TEST(ShuangpinSchemeText, GuideReplacesWrittenZeroInitialSyllablesOnly) {
    // a=zz is a zero-initial syllable and gives way to the generated code, while po=pe is a whole
    // syllable, which no guide generates, and stays.
    std::string text = ";引导模式=0\n" + abc_without_syllables() + "\n[音节]\na=zz\npo=pe\n";
    const auto guided = parse_shuangpin_scheme(text);
    ASSERT_TRUE(guided.ok) << guided.message;
    const Entries syllables = kind_range(guided.entries, 2, 3);
    // One kept whole syllable and twelve generated ones. The kept entry comes first because the
    // generated ones are appended at the end.
    ASSERT_EQ(syllables.size(), 13u);
    EXPECT_EQ(syllables[0], (ShuangpinEntry{"po", "pe", kShuangpinWholeSyllable}));
    EXPECT_EQ(syllables[1], (ShuangpinEntry{"a", "oa", kShuangpinZeroInitialSyllable}));
    EXPECT_EQ(syllables[12], (ShuangpinEntry{"ou", "ob", kShuangpinZeroInitialSyllable}));
}

TEST(ShuangpinSchemeText, GuideModeFourSpellsOutWithoutIdentityInitials) {
    // XIAOHE without the twenty letter-to-itself initials: an, en and er fall
    // back to the bare second letter, the rest use the final's own code.
    std::string text = builtin_shuangpin_text(8);
    // Cuts away everything before the two-letter initials; the next line puts a new section header
    // in front and drops the written syllables, so only the guide can supply them.
    text = text.substr(text.find("sh=u"));
    text = ";引导模式=4\n[声母]\n" + text.substr(0, text.find("[音节]"));
    const auto guided = parse_shuangpin_scheme(text);
    ASSERT_TRUE(guided.ok) << guided.message;
    const Entries syllables = kind_range(guided.entries, 2, 2);
    // Single vowels double their letter, and the three-letter finals use their first letter and
    // their own key, as in ang typed ah.
    const Entries want = {
        {"a", "aa", 2},   {"ai", "ai", 2}, {"an", "an", 2}, {"ang", "ah", 2},
        {"ao", "ao", 2},  {"e", "ee", 2},  {"ei", "ei", 2}, {"en", "en", 2},
        {"eng", "eg", 2}, {"er", "er", 2}, {"o", "oo", 2},  {"ou", "ou", 2},
    };
    EXPECT_EQ(syllables, want);
}

TEST(ShuangpinSchemeText, LinesAreReadAsTheFormatSays) {
    // Finals and syllables from ABC complete each text below, so only the lines placed before them
    // are under test.
    const std::string finals_and_syllables = [] {
        const std::string abc = builtin_shuangpin_text(3);
        return abc.substr(abc.find("[韵母]"));
    }();

    // Blanks around the text, the equals sign and the bars are dropped, and keys are folded to
    // lower case. The second zh line therefore repeats both codes, and the repeats leave no
    // entries.
    const auto two_codes =
        parse_shuangpin_scheme("[声母]\n zh = V | A \nzh=v|a\nch=i\nsh=u\n" + finals_and_syllables);
    ASSERT_TRUE(two_codes.ok) << two_codes.message;
    const Entries initials = kind_range(two_codes.entries, 0, 0);
    const Entries want = {{"zh", "v", 0}, {"zh", "a", 0}, {"ch", "i", 0}, {"sh", "u", 0}};
    EXPECT_EQ(initials, want);

    // Skips the first line of the shared text, its finals header, so that ing=; and ABC's finals
    // form one section. The new mapping lands at place 3, behind the three initials.
    const auto semicolon =
        parse_shuangpin_scheme("[声母]\nzh=v\nch=i\nsh=u\n[韵母]\ning=;\n" +
                               finals_and_syllables.substr(finals_and_syllables.find('\n') + 1));
    ASSERT_TRUE(semicolon.ok) << semicolon.message;
    EXPECT_EQ(semicolon.entries[3], (ShuangpinEntry{"ing", ";", kShuangpinFinal}));

    // Combines a byte order mark, CRLF line ends, a leading tab, a section name in Latin letters,
    // an initial in capitals and a # comment line.
    const auto crlf_bom = parse_shuangpin_scheme(
        "\xEF\xBB\xBF[ShengMu]\r\n\tzh=v\r\nCH=I\r\nsh=u\r\n# comment\r\n" + finals_and_syllables);
    ASSERT_TRUE(crlf_bom.ok) << crlf_bom.message;
    EXPECT_EQ(crlf_bom.entries[1], (ShuangpinEntry{"ch", "i", kShuangpinInitial}));

    // The shared text ends inside the general syllable section, so the added line is read there.
    // That section accepts the whole syllable po, which the zero-initial section refuses in the
    // broken texts above.
    const auto whole =
        parse_shuangpin_scheme("[声母]\nzh=v\nch=i\nsh=u\n" + finals_and_syllables + "po=pe\n");
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.entries.back(), (ShuangpinEntry{"po", "pe", kShuangpinWholeSyllable}));
}

TEST(ShuangpinSchemeText, EmptySyllableCodeCountsAsDefined) {
    std::string text = builtin_shuangpin_text(3);
    // Removes the six bytes of the line ai=ol with its line end, leaving ABC complete except for
    // this one syllable.
    text.replace(text.find("ai=ol\n"), 6, "");
    const auto without_ai = parse_shuangpin_scheme(text);
    EXPECT_EQ(without_ai.message, "缺少零声母拼音定义：ai");

    // An empty code satisfies the check for missing syllables but adds no entry: 69 entries less
    // the removed one leave 68.
    const auto empty_ai = parse_shuangpin_scheme(text + "[零声母拼音]\nai=\n");
    ASSERT_TRUE(empty_ai.ok) << empty_ai.message;
    EXPECT_EQ(empty_ai.entries.size(), 68u);
    for (const auto& entry : kind_range(empty_ai.entries, 2, 3)) EXPECT_NE(entry.text, "ai");
}

TEST(ShuangpinSchemeText, LaterNameWins) {
    // Strips the Info header so that each case can place its own header and name line before or
    // after the builtin name.
    const std::string body = builtin_shuangpin_text(202).substr(std::string("[Info]\n").size());
    // The setting line and the Info section write to the same name, so the order in the text
    // decides, not the form. The first two cases put the two forms in opposite orders.
    EXPECT_EQ(parse_shuangpin_scheme(";方案名= 前者 \n[Info]\n" + body).name, "蓝天双拼");
    EXPECT_EQ(parse_shuangpin_scheme("[Info]\n" + body + ";方案名= Later One \n").name,
              "Later One");
    // Starts the rest at the first line end, which drops the builtin name line; otherwise that
    // later name would win. Section and field names ignore case, while the value keeps its
    // capitals and loses its outer blanks.
    EXPECT_EQ(
        parse_shuangpin_scheme("[INFO]\nName = Mixed Case \n" + body.substr(body.find('\n'))).name,
        "Mixed Case");
}

TEST(ShuangpinSchemeText, WriterGathersCodesOfOneText) {
    ShuangpinScheme scheme;
    scheme.name = "测试";
    scheme.guide_mode = 3;
    // The codes of zh and po are split by other entries, and kinds 2 and 3 are mixed. The output
    // follows the first place of each text, so po, a whole syllable, precedes a.
    scheme.entries = {{"zh", "v", 0},  {"ch", "i", 0}, {"zh", "a", 0}, {"ing", ";", 1},
                      {"po", "pe", 3}, {"a", "aa", 2}, {"po", "px", 3}};
    EXPECT_EQ(format_shuangpin_scheme(scheme),
              ";方案名=测试\n"
              ";引导模式=3\n"
              "\n[声母]\nzh=v|a\nch=i\n"
              "\n[韵母]\ning=;\n"
              "\n[音节]\npo=pe|px\na=aa\n");

    ShuangpinScheme empty;
    // An unset guide mode leaves out its line, but the name line and all three headers are written
    // even when there is nothing to put in them.
    EXPECT_EQ(format_shuangpin_scheme(empty), ";方案名=\n\n[声母]\n\n[韵母]\n\n[音节]\n");
}

TEST(ShuangpinSchemeText, WrittenGuideModeSurvivesParsingAgain) {
    const auto guided = parse_shuangpin_scheme(";引导模式=0\n" + abc_without_syllables() +
                                               "[音节]\npo=pe\n;方案名=Guided\n");
    ASSERT_TRUE(guided.ok) << guided.message;
    const auto again = parse_shuangpin_scheme(format_shuangpin_scheme(guided));
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.name, "Guided");
    EXPECT_EQ(again.guide_mode, 0);
    // The written text holds both the guide line and the generated syllables. Parsing replaces
    // those with the same twelve, again behind po, so neither duplicates nor a new order appear.
    EXPECT_EQ(again.entries, guided.entries);
}

TEST(ShuangpinSchemeText, RewrittenSchemeGathersSectionsAndTexts) {
    const std::string abc = builtin_shuangpin_text(3);
    const std::string finals =
        abc.substr(abc.find("[韵母]"), abc.find("[音节]") - abc.find("[韵母]"));
    // The offset 9 skips the syllable header: two brackets, two characters of three UTF-8 bytes
    // each and the line end. The text gives syllables, finals, initials and syllables again, which
    // works because missing definitions are judged only after the last line.
    const std::string text = "[音节]\npo=pe\n" + abc.substr(abc.find("[音节]") + 9) + finals +
                             "[声母]\nzh=a\nch=e\nzh=w\nsh=v\n[音节]\nao=kk\npo=px\n";
    const auto first = parse_shuangpin_scheme(text);
    ASSERT_TRUE(first.ok) << first.message;
    const auto again = parse_shuangpin_scheme(format_shuangpin_scheme(first));
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.entries, gathered(first.entries));
    const Entries initials = {{"zh", "a", 0}, {"zh", "w", 0}, {"ch", "e", 0}, {"sh", "v", 0}};
    EXPECT_EQ(kind_range(again.entries, 0, 0), initials);
    const Entries syllables = kind_range(again.entries, 2, 3);
    // The px code from the last section moves up to the first po. That shifts the syllables behind
    // it by one, so ao stands at 6, followed by its late second code kk at 7.
    EXPECT_EQ(syllables[0], (ShuangpinEntry{"po", "pe", 3}));
    EXPECT_EQ(syllables[1], (ShuangpinEntry{"po", "px", 3}));
    EXPECT_EQ(syllables[6], (ShuangpinEntry{"ao", "ok", 2}));
    EXPECT_EQ(syllables[7], (ShuangpinEntry{"ao", "kk", 2}));
}

TEST(ShuangpinSchemeText, TrimDropsBlanksTabsAndCarriageReturns) {
    EXPECT_EQ(trim_scheme_text(" \t\r a b \r\t "), "a b");
    // Line feeds are not trimmed, and they also shield the blanks inside them.
    EXPECT_EQ(trim_scheme_text("\n x \n"), "\n x \n");
    EXPECT_EQ(trim_scheme_text(" \t "), "");
}

}  // namespace
}  // namespace Tesselink::input_engine
