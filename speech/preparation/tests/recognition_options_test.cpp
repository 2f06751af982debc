/*
 * Checks how the options of a recognition request are put together: language name, application,
 * skills and above all the hotwords. select_hotwords is tested with a table of exact results, then
 * with random groups against its limits and order, and at last with groups from stored settings
 * and a cloud reply, weighted by a learning ledger. The tests share one Unicode service, because
 * words are compared and weights are keyed by folded text; a weight stored under an unfolded key
 * would not be found.
 */
#include "speech/preparation/recognition_options.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/sha256.h"
#include "common/utf8.h"
#include "speech/preparation/cloud_hotwords.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/text_utilities.h"

namespace Tesselink::Asr {
namespace {

using Words = std::vector<std::u16string>;

// Built at the first call and kept until the program ends, so the tests can hold the reference
// freely.
const Linux::Asr::PreparationUnicode& unicode() {
    static const Linux::Asr::PreparationUnicode service;
    return service;
}

// The flags change places here: "provided" comes first and "enabled" last with a default, while
// HotwordGroup takes "enabled" first. So group(false, u"global", ...) is an enabled group of the
// user's own.
HotwordGroup group(bool provided, std::u16string scope, Words words, Words apps = {},
                   bool enabled = true) {
    return HotwordGroup{enabled, provided, std::move(scope), std::move(apps), std::move(words)};
}

Words numbered(const std::string& prefix, int count) {
    Words words;
    for (int i = 0; i < count; ++i) {
        const std::string w = prefix + std::to_string(i);
        // Widens byte by byte, which is right for ASCII prefixes only.
        words.emplace_back(w.begin(), w.end());
    }
    return words;
}

// Words are taken in four passes: the user's groups for the application, the user's global groups,
// then provided groups for the application and provided global ones. A weight orders words inside
// its pass and never lifts them into an earlier one, so "p" with weight 100 still comes last in
// the second case.
TEST(RecognitionOptions, SelectionFollowsPassesWeightsAndLimits) {
    const std::u16string word64(64, u'x');
    const std::u16string word65(65, u'y');
    Words big;  // 63 words of 64 bytes: 4032 bytes
    // The two last letters number the words, "Aa" for 0 and "Bb" for 27, so they stay distinct
    // after case folding and none is dropped as a duplicate.
    for (int i = 0; i < 63; ++i)
        big.push_back(std::u16string(62, u'a') + char16_t(u'A' + i / 26) + char16_t(u'a' + i % 26));
    Words first_200 = numbered("w", 200);
    // Folding evens out case but not width: the weight under "b" reaches "B" and not the full
    // width letter, and "abc" is dropped as a repeat of "ABC", whose spelling came first. Length
    // is counted in UTF-16 units after white space is collapsed, so 64 pass and 65 do not, and a
    // blank word is skipped. Scope names and applications must match exactly, and with no
    // application an "apps" group is left out even when it lists an empty name.
    const struct {
        const char* name;
        std::vector<HotwordGroup> groups;
        std::u16string app;
        HotwordWeights weights;
        Words want;
    } cases[] = {
        {"apps before global",
         {group(false, u"global", {u"g"}), group(false, u"apps", {u"a"}, {u"code"})},
         u"code",
         {{u"g", 9}},
         {u"a", u"g"}},
        {"user before provided",
         {group(true, u"global", {u"p"}), group(true, u"apps", {u"pa"}, {u"code"}),
          group(false, u"global", {u"u"})},
         u"code",
         {{u"p", 100}},
         {u"u", u"pa", u"p"}},
        {"weights within a pass, stable otherwise",
         {group(false, u"global", {u"one", u"two", u"three", u"four"})},
         u"",
         {{u"three", 5}, {u"four", 2}},
         {u"three", u"four", u"one", u"two"}},
        {"folded weight key",
         {group(false, u"global", {u"a", u"Ｂ", u"B"})},
         u"",
         {{u"b", 3}},
         {u"B", u"a", u"Ｂ"}},
        {"full width and ASCII differ, case does not",
         {group(false, u"global", {u"Ａｂｃ", u"ABC"}), group(false, u"global", {u"abc"})},
         u"",
         {},
         {u"Ａｂｃ", u"ABC"}},
        {"white space collapsed",
         {group(false, u"global", {u"  foo   bar  "})},
         u"",
         {},
         {u"foo bar"}},
        {"65 units skipped, 64 taken",
         {group(false, u"global", {word65, word64, u" ", u""})},
         u"",
         {},
         {word64}},
        {"byte limit skips a word that would cross it",
         {group(false, u"global", big),
          group(false, u"global", {std::u16string(22, u'长'), u"end"})},
         u"",
         {},
         [&] {
             // The 63 words use 4032 of 4096 bytes. The next word has 22 characters of three
             // bytes, 66 in all, and would reach 4098, so it is skipped; "end" still fits and
             // makes 4035. A word that is too big therefore does not end the selection.
             Words w = big;
             w.push_back(u"end");
             return w;
         }()},
        {"200 words and no later pass",
         {group(false, u"global", numbered("w", 250)), group(true, u"global", {u"late"})},
         u"",
         {},
         first_200},
        {"disabled and mis-cased scopes",
         {group(false, u"global", {u"off"}, {}, false), group(false, u"Apps", {u"x"}, {u"code"}),
          group(false, u"", {u"y"}), group(false, u"global", {u"on"})},
         u"code",
         {},
         {u"on"}},
        {"apps group with no application",
         {group(false, u"apps", {u"a"}, {u""}), group(true, u"global", {u"cloud"}, {u""})},
         u"",
         {},
         {u"cloud"}},
        {"apps compared exactly",
         {group(false, u"apps", {u"a"}, {u"Code"}), group(false, u"apps", {u"b"}, {u" code"})},
         u"code",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_hotwords(c.groups, c.app, c.weights, unicode()), c.want);
    }
}

TEST(RecognitionOptions, RandomGroupsKeepTheLimits) {
    // The fixed seed makes a failing round come back when the same build runs again.
    std::mt19937 random(20261228);
    // Letters are drawn by UTF-16 unit and the last character takes two, so words may hold half a
    // surrogate pair. The combining accent and the ideographic space bring in normalising and
    // collapsing too.
    const std::u16string alphabet = u"aAbB cC中文ＡｅÉ\u0301\u3000\U0001F600";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::vector<HotwordGroup> groups;
        HotwordWeights weights;
        const int group_count = static_cast<int>(random() % 8);
        for (int g = 0; g < group_count; ++g) {
            Words words;
            const int word_count = static_cast<int>(random() % 120);
            for (int w = 0; w < word_count; ++w) {
                std::u16string word;
                const int length = static_cast<int>(random() % 70);
                for (int u = 0; u < length; ++u)
                    word.push_back(alphabet[random() % alphabet.size()]);
                // About one word in four gets a weight from 1 to 5, under the folded form of its
                // cleaned text. Words that fold alike share the weight set last.
                if (random() % 4 == 0)
                    weights[unicode().fold_case(hotword_text(word, unicode()))] = random() % 5 + 1;
                words.push_back(std::move(word));
            }
            // "other" belongs to no pass, so a word found in such groups alone must not be
            // selected.
            const char16_t* scopes[] = {u"global", u"apps", u"other"};
            groups.push_back(group(random() % 2, scopes[random() % 3], std::move(words),
                                   {random() % 2 ? u"code" : u"mail"}, random() % 5 != 0));
        }
        const Words selected = select_hotwords(groups, u"code", weights, unicode());
        EXPECT_LE(selected.size(), 200u);
        std::size_t bytes = 0;
        std::unordered_set<std::u16string> keys;
        for (const std::u16string& word : selected) {
            bytes += Storage::encode_utf8(word).size();
            EXPECT_GE(word.size(), 1u);
            EXPECT_LE(word.size(), 64u);
            // insert reports false for a key already held, so two selected words that differ in
            // case alone fail here.
            EXPECT_TRUE(keys.insert(unicode().fold_case(word)).second);
        }
        EXPECT_LE(bytes, 4096u);
        // Pass order: a word's first pass never precedes that of the word before it.
        std::unordered_map<std::u16string, int> first_pass;
        // Works out the expected passes independently of select_hotwords: 0 and 1 are the user's
        // groups, 2 and 3 the provided ones, and the even passes are those for the application.
        for (int pass = 0; pass < 4; ++pass) {
            for (const HotwordGroup& g : groups) {
                const bool apps = g.scope == u"apps" &&
                                  std::find(g.apps.begin(), g.apps.end(), u"code") != g.apps.end();
                const bool part = g.enabled && g.provided == (pass >= 2) &&
                                  (pass % 2 == 0 ? apps : g.scope == u"global");
                if (!part) continue;
                // try_emplace keeps the first entry and the passes rise, so a word present in
                // passes 1 and 3 stays at 1.
                for (const std::u16string& w : g.words)
                    first_pass.try_emplace(unicode().fold_case(hotword_text(w, unicode())), pass);
            }
        }
        const auto pass_of = [&](const std::u16string& word) {
            const auto it = first_pass.find(unicode().fold_case(word));
            // 4 marks a word that no usable group holds, which the check below refuses.
            return it == first_pass.end() ? 4 : it->second;
        };
        int previous = 0;
        for (const std::u16string& word : selected) {
            const int pass = pass_of(word);
            EXPECT_LT(pass, 4);
            EXPECT_GE(pass, previous);
            previous = pass;
        }
    }
}

TEST(RecognitionOptions, ResolvesEveryValue) {
    // An index outside the table, such as 9 or -1, falls back to the same name as 0.
    const struct {
        std::int32_t index;
        std::u16string src;
    } languages[] = {
        {0, u"putonghua"}, {1, u"en"},          {2, u"yue"},        {3, u"sichuanhua"},
        {4, u"hubeihua"},  {5, u"shandonghua"}, {6, u"henanhua"},   {7, u"ja"},
        {8, u"ko"},        {9, u"putonghua"},   {-1, u"putonghua"},
    };
    const std::vector<HotwordGroup> groups = {group(false, u"global", {u"Kube"})};
    const auto catalog = parse_speech_skill_catalog(builtin_speech_skill_catalog());
    ASSERT_TRUE(catalog);
    const SkillSettings settings = make_skill_settings(true, {}, {}, {}, *catalog);
    for (const auto& language : languages) {
        SCOPED_TRACE(language.index);
        // The application name comes with a space before and an ideographic space after it, and
        // both must be gone from host_app. The hotword group is global, so its word is chosen
        // whatever the application.
        const RecognitionOptions options = resolve_recognition_options(
            language.index, settings, *catalog, groups, {}, u" code\u3000", u"Code", unicode());
        EXPECT_EQ(options.src, language.src);
        EXPECT_EQ(options.host_app, u"code");
        EXPECT_EQ(options.asr_model, u"tarvo");
        EXPECT_EQ(options.asr_hotword, Words{u"Kube"});
        // The skills are compared with a direct call on the same arguments and not with fixed
        // names, so a change to the built-in catalog does not break this test.
        const SkillSelection skills =
            resolve_skill_selection(settings, *catalog, u" code\u3000", u"Code", unicode());
        EXPECT_EQ(options.skill_names, skills.skill_ids);
        EXPECT_EQ(options.scene_app_name, skills.scene_application_name);
    }
}

TEST(RecognitionOptions, WeightsAreFoundUnderTheFoldedText) {
    const HotwordWeights weights = {{u"foo bar", 7}};
    // The lookup trims, collapses and folds the text to "foo bar" before searching. Spaces are
    // reduced but not removed, so "foobar" is another word, and a word without an entry weighs 0.
    EXPECT_EQ(hotword_weight(u"  FOO \t BAR ", weights, unicode()), 7);
    EXPECT_EQ(hotword_weight(u"foobar", weights, unicode()), 0);
    EXPECT_EQ(hotword_text(u" e\u0301  x ", unicode()), u"\u00e9 x");
}

// The road of a session: stored groups, a cloud reply and a ledger written as the
// editor side writes it, through to the hotwords of the request.
TEST(RecognitionOptions, LearnedWordsLeadTheirPass) {
    // The same function goes to loading the ledger and to scoring, so both build their keys alike.
    const LearningKeyFunction key = [](std::u16string_view app, std::u16string_view word) {
        return learning_key(app, word, unicode(),
                            [](std::string_view bytes) { return Linux::sha256_hex(bytes); });
    };
    const ControlOrFormatPredicate predicate = [](char16_t unit) {
        return Linux::Asr::has_unicode_class(unit);
    };
    // The built-in group stores just its switch and no words; resolving it has to supply them.
    const std::vector<StoredHotwordGroup> stored = {
        read_hotword_group(u"builtin-development", R"({"enabled": true})"),
        read_hotword_group(u"team", R"({"id": "team", "name": "Team", "enabled": true,
                                        "scope": "global", "words": ["Alice", "Bob"]})"),
    };
    std::vector<HotwordGroup> groups;
    for (const ResolvedHotwordGroup& entry : resolve_hotword_groups(stored, unicode(), predicate))
        groups.push_back(entry.group);
    const std::string cloud =
        R"({"err_code": 0, "data": [{"appName": "Code", "type": "app", "hotwords": ["Cargo"]}]})";
    const CloudHotwordReply reply =
        parse_cloud_hotword_reply(cloud.size(), cloud.data(), 200, false);
    ASSERT_EQ(reply.status, CloudHotwordStatus::ok);
    for (HotwordGroup& group : application_hotword_groups(reply.entries, u"code", u"", unicode()))
        groups.push_back(std::move(group));

    // A fixed time keeps the score the same in every run; the ledger entry is dated 100 seconds
    // before it.
    const std::int64_t now = 1700000000;
    // The key hashes application, NUL and folded word. The length is given because the NUL would
    // otherwise end the string after "code": 4 + 1 + 5 = 10 bytes.
    const std::string ledger_text =
        R"({"version": 1, "history": {")" + Linux::sha256_hex(std::string("code\0redis", 10)) +
        R"(": {"word": "Redis", "app": "code", "previous": "radish", "last": )" +
        std::to_string(now - 100) +
        R"(, "policy": 2, "phonetic": 1, "events": 4, "selected_errors": 0, "confirmed": 1}}})";
    const LearningLedger ledger = load_learning_ledger(ledger_text, key);
    HotwordWeights weights;
    for (const HotwordGroup& group : groups) {
        for (const std::u16string& word : group.words) {
            const std::int64_t score = learning_score(ledger, word, u"code", now, key);
            // Words without a positive score get no entry. The key is normalised, collapsed and
            // folded, the form in which select_hotwords looks weights up.
            if (score > 0)
                weights[unicode().fold_case(
                    collapse_unicode_space(unicode().normalize_nfc(word)))] = score;
        }
    }
    // The ledger knows one word, so among all the groups' words "Redis" alone carries a weight.
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_EQ(weights.at(u"redis"), 1030004);

    const Words hotwords = select_hotwords(groups, u"code", weights, unicode());
    // Two team words, one cloud word and 38 built-in ones. Large as its weight is, "Redis" stays
    // behind the first three, because they belong to earlier passes.
    ASSERT_EQ(hotwords.size(), 2u + 1u + 38u);
    EXPECT_EQ(hotwords[0], u"Alice");
    EXPECT_EQ(hotwords[1], u"Bob");
    EXPECT_EQ(hotwords[2], u"Cargo");  // the cloud group for this application, pass 2
    EXPECT_EQ(hotwords[3], u"Redis");  // learned, first of the built-in words
    EXPECT_EQ(hotwords[4], u"GitHub");
}

}  // namespace
}  // namespace Tesselink::Asr
