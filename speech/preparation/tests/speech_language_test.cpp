/*
 * Checks the table of accepted speech languages and the small conversions around it: stored
 * settings to a language id, an id to its position in the table, a stored punctuation number to a
 * mode, and a text to yes or no. Unusable input ends at a default and not at an error.
 */
#include "speech/preparation/speech_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Asr {
namespace {

TEST(SpeechUnicode, ListsTheAcceptedLanguageIds) {
    const std::vector<std::u16string> want = {
        u"zh-Hans",
        u"en",
        u"zh-Hant-yue",
        u"zh-Hans-Sichuan",
        u"zh-Hans-Hubei",
        u"zh-Hans-Shandong",
        u"zh-Hans-Henan",
        u"ja",
        u"ko",
    };
    EXPECT_EQ(accepted_language_ids(), want);
    // Equal addresses mean that both calls refer to one list and not to copies.
    EXPECT_EQ(&accepted_language_ids(), &accepted_language_ids());
}

TEST(SpeechUnicode, ResolvesTheSpeechLanguage) {
    struct Case {
        const char* name;
        std::int32_t format;
        std::int32_t stored_index;
        std::optional<std::u16string> stored_id;
        std::u16string requested;
        std::size_t index;
    };
    // Format 4 takes the stored id as written, while the other formats tested take the index. That
    // index isn't a table position: 3 means ja, which sits at position 7. Index 5 gives
    // zh-Hans-Northeast, which the table lacks, so the requested id is kept but its position falls
    // back to 0, zh-Hans.
    const Case cases[] = {
        {"format 1, index 5", 1, 5, std::nullopt, u"zh-Hans-Northeast", 0},
        {"format 1, index 3", 1, 3, std::nullopt, u"ja", 7},
        {"format 1, index 4", 1, 4, std::nullopt, u"zh-Hans-Sichuan", 3},
        {"format 1, index 7", 1, 7, std::nullopt, u"zh-Hans-Shandong", 5},
        {"format 1, index 8", 1, 8, std::nullopt, u"zh-Hans-Xian", 0},
        {"format 1, index 9", 1, 9, std::nullopt, u"zh-Hans", 0},
        {"format 1, index -1", 1, -1, std::nullopt, u"zh-Hans", 0},
        {"format 3 ignores the stored id", 3, 1, u"ko", u"en", 1},
        {"negative format reads the index", -2, 2, u"ko", u"zh-Hant-yue", 2},
        {"format 4, ko", 4, 0, u"ko", u"ko", 8},
        {"format 4, capital KO", 4, 0, u"KO", u"KO", 0},
        {"format 4, Hubei", 4, 0, u"zh-Hans-Hubei", u"zh-Hans-Hubei", 4},
        {"format 4, id missing", 4, 3, std::nullopt, u"zh-Hans", 0},
        {"format 4, empty id kept", 4, 3, u"", u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string requested = speech_language_id(c.format, c.stored_index, c.stored_id);
        EXPECT_EQ(requested, c.requested);
        EXPECT_EQ(accepted_language_index(requested), c.index);
        EXPECT_EQ(accepted_language_ids()[accepted_language_index(requested)],
                  accepted_language_ids()[c.index]);
    }
}

TEST(SpeechUnicode, MapsPunctuationModesAndTrueTexts) {
    struct Mode {
        std::int32_t stored;
        std::int32_t want;
    };
    // 1, 3 and 4 survive; the other values, 2 included, become 0.
    const Mode modes[] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}, {INT32_MAX, 0}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.stored);
        EXPECT_EQ(punctuation_mode(m.stored), m.want);
    }
    struct Text {
        std::u16string text;
        bool want;
    };
    // The match is exact: a capital letter, a space or the full-width digit makes it false.
    const Text texts[] = {{u"1", true},   {u"true", true},   {u"True", false}, {u"TRUE", false},
                          {u" 1", false}, {u"true ", false}, {u"yes", false},  {u"0", false},
                          {u"", false},   {u"１", false}};
    for (const Text& t : texts) {
        // Cutting UTF-16 units down to char is enough for a trace label; the check below uses the
        // uncut text.
        SCOPED_TRACE(std::string(t.text.begin(), t.text.end()));
        EXPECT_EQ(is_true_text(t.text), t.want);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
