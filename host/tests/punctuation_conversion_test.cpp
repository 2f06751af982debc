/*
 * Tests how a punctuation key becomes text, from the bottom layer up: the plain table lookup, then
 * the conversion that remembers open quotes and a pending slash, then the decision about a whole
 * key press. The functions under test get their state and the time as arguments, so each case is
 * set up in full by its row. The conversion changes the pairing it is given in place, while the
 * key decision returns a new one in its action, which the caller has to carry to the next press.
 */
#include "host/punctuation_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

// Times passed to the key decision are in nanoseconds; this is one millisecond.
constexpr std::int64_t kMs = 1'000'000;
using Kind = DirectCharacterAction::Kind;

// Column 0 is the key itself and column 2 its full-width form, found by adding 0xFEE0: a comma,
// 0x2C, becomes 0xFF0C.
TEST(PunctuationText, EnglishColumnsAreTheKeyAndItsFullWidthForm) {
    int keys = 0;
    for (std::int32_t key = 0x20; key <= 0x7e; ++key) {
        if (!is_punctuation_key(key)) continue;
        ++keys;
        SCOPED_TRACE(key);
        EXPECT_EQ(punctuation_text(key, 0, false), std::u16string(1, static_cast<char16_t>(key)));
        EXPECT_EQ(punctuation_text(key, 2, true),
                  std::u16string(1, static_cast<char16_t>(key + 0xFEE0)));
    }
    // The 95 codes from space to tilde, less the space, 10 digits and 52 letters, leave 32. The
    // count also keeps the loop from passing without having checked a key.
    EXPECT_EQ(keys, 32);
    // A letter, a space and a column past 3 have no entry, and the lookup answers with empty text.
    EXPECT_EQ(punctuation_text('a', 1, false), u"");
    EXPECT_EQ(punctuation_text(' ', 3, false), u"");
    EXPECT_EQ(punctuation_text(',', 4, false), u"");
}

// Columns 1 and 3 are the Chinese ones at half and full width. They agree on some keys and differ
// on others: the asterisk stays ASCII in column 1 and becomes a multiplication sign in column 3.
// The closing flag picks the other half of a quote pair; the underscore and full stop rows set it
// to show that it leaves other keys alone. One key can give two characters, as the caret does.
TEST(PunctuationText, ChineseColumnsAndClosingQuotes) {
    const struct {
        std::int32_t key;
        int column;
        bool closing;
        std::u16string want;
    } rows[] = {
        {'"', 1, false, u"\u201C"},      {'"', 1, true, u"\u201D"},
        {'\'', 3, true, u"\u2019"},      {'*', 1, false, u"*"},
        {'*', 3, false, u"\u00D7"},      {'\\', 1, false, u"\u3001"},
        {'\\', 3, false, u"\uFF3C"},     {'^', 1, false, u"\u2026\u2026"},
        {'_', 3, true, u"\u2014\u2014"}, {'$', 1, false, u"\uFFE5"},
        {'~', 3, false, u"\uFF5E"},      {'@', 1, false, u"@"},
        {'.', 3, true, u"\u3002"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(1, static_cast<char>(row.key)) + " column " +
                     std::to_string(row.column));
        EXPECT_EQ(punctuation_text(row.key, row.column, row.closing), row.want);
    }
}

// The pairing is shared by columns 1 and 3, so a quote opened in one is closed in the other.
// Double and single quotes are counted apart.
TEST(ConvertPunctuation, QuotesAlternateInChineseColumnsOnly) {
    QuotePairing state{};
    EXPECT_EQ(convert_punctuation(state, 1, '"', u"", false, false).text, u"\u201C");
    EXPECT_EQ(convert_punctuation(state, 1, '"', u"", false, false).text, u"\u201D");
    EXPECT_EQ(convert_punctuation(state, 3, '"', u"", false, false).text, u"\u201C");
    EXPECT_EQ(convert_punctuation(state, 1, '\'', u"", false, false).text, u"\u2018");
    // Three double quotes leave one open and a single quote opens the other, so both flags are 1.
    // The first element, the pending slash key, stays 0.
    EXPECT_EQ(state, (QuotePairing{0, 1, 1}));
    // Column 2 gives the full-width quote and column 0 gives no text; neither may touch the flags,
    // or the next Chinese quote would come out the wrong way round.
    EXPECT_EQ(convert_punctuation(state, 2, '"', u"", false, false).text, u"\uFF02");
    EXPECT_EQ(convert_punctuation(state, 0, '"', u"", false, false).text, u"");
    EXPECT_EQ(state, (QuotePairing{0, 1, 1}));
}

// In each expected result the number is how many characters before the caret the text replaces. A
// second slash gives "//" with 1, taking back the enumeration comma of the first, and clears the
// pending key so that a third starts afresh. A different slash key becomes the pending one instead
// of doubling. A key outside the table drops the pending slash but keeps an open quote.
TEST(ConvertPunctuation, DecimalPointAndEnumerationComma) {
    const struct {
        const char* name;
        QuotePairing state;
        int column;
        std::int32_t key;
        std::u16string previous;
        bool decimal;
        bool enumeration;
        PunctuationConversion want;
        QuotePairing state_after;
    } rows[] = {
        {"after a digit", {}, 1, '.', u"3", true, false, {u".", 0}, {}},
        {"after a full-width digit", {}, 3, '.', u"\uFF13", true, false, {u".", 0}, {}},
        {"after a letter", {}, 1, '.', u"a", true, false, {u"\u3002", 0}, {}},
        {"without the option", {}, 1, '.', u"3", false, false, {u"\u3002", 0}, {}},
        {"English column", {}, 0, '.', u"3", true, false, {u"", 0}, {}},
        {"first slash", {}, 1, '/', u"", false, true, {u"\u3001", 0}, {'/', 0, 0}},
        {"second slash doubles", {'/', 0, 0}, 1, '/', u"\u3001", false, true, {u"//", 1}, {}},
        {"backslash after a slash",
         {'/', 0, 0},
         1,
         '\\',
         u"\u3001",
         false,
         true,
         {u"\u3001", 0},
         {'\\', 0, 0}},
        {"full-width backslash never doubles",
         {'\\', 0, 0},
         3,
         '\\',
         u"\u3001",
         false,
         true,
         {u"\uFF3C", 0},
         {}},
        {"not a table key", {'/', 1, 0}, 1, 'a', u"", false, false, {u"", 0}, {0, 1, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The conversion writes to its state, so it works on a copy and the row stays const.
        QuotePairing state = row.state;
        EXPECT_EQ(convert_punctuation(state, row.column, row.key, row.previous, row.decimal,
                                      row.enumeration),
                  row.want);
        EXPECT_EQ(state, row.state_after);
    }
}

// Builds a key press with a collapsed selection at the caret. With a negative caret, the default,
// the text is dropped and the key carries no surrounding text, as from an application that reports
// none. In the state, 0x1 is Shift and 0x2 Caps Lock.
KeyTransaction press(std::int32_t key, std::u16string text = {}, std::int32_t caret = -1,
                     std::int32_t state = 0) {
    KeyTransaction t;
    t.sequence = 1;
    t.keysym = key;
    t.state = state;
    t.pressed = true;
    if (caret >= 0) {
        t.has_surrounding_text = true;
        t.surrounding_text = std::move(text);
        t.selection = {caret, caret};
    }
    return t;
}

// After a digit the stop stays ASCII. At half width a front-end key gets Kind::none, which leaves
// the application to insert it; at full width, or when the key is not from the front end, the stop
// is committed as text. The digit is seen either in the surrounding text or in a record of the
// last one typed.
TEST(DirectCharacters, SmartFullStopAfterADigit) {
    DirectCharacterModes chinese;
    chinese.smart_full_stop = true;
    DirectCharacterModes full = chinese;
    full.full_width = true;
    // The record holds the text and caret it was made with, and counts only while both still
    // match. Its time is 10 ms, so a press at 510 ms is exactly 500 ms later and still accepted,
    // while one at 610 ms is too late.
    const DigitRecord digit{u"ab", 2, u'1', 10 * kMs};
    const struct {
        const char* name;
        KeyTransaction key;
        bool from_front_end;
        std::int64_t now;
        DirectCharacterModes modes;
        std::optional<DigitRecord> digit;
        Kind kind;
        std::u16string text;
    } rows[] = {
        {"the application shows the digit",
         press('.', u"x3", 2),
         true,
         0,
         chinese,
         {},
         Kind::none,
         u""},
        {"full width commits the ASCII stop",
         press('.', u"x3", 2),
         true,
         0,
         full,
         {},
         Kind::commit,
         u"."},
        {"after a letter", press('.', u"x3a", 3), true, 0, chinese, {}, Kind::commit, u"\u3002"},
        {"recorded digit 400 ms ago", press('.', u"ab", 2), true, 410 * kMs, chinese, digit,
         Kind::none, u""},
        {"recorded digit exactly 500 ms ago", press('.', u"ab", 2), true, 510 * kMs, chinese, digit,
         Kind::none, u""},
        {"recorded digit 600 ms ago", press('.', u"ab", 2), true, 610 * kMs, chinese, digit,
         Kind::commit, u"\u3002"},
        {"recorded digit, caret moved", press('.', u"ab", 1), true, 410 * kMs, chinese, digit,
         Kind::commit, u"\u3002"},
        {"a panel's stop after a digit",
         press('.', u"x3", 2),
         false,
         0,
         chinese,
         {},
         Kind::commit,
         u"."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto action = direct_character_action(row.key, row.from_front_end, row.now, row.modes,
                                                    {}, row.digit, std::nullopt);
        EXPECT_EQ(action.kind, row.kind);
        EXPECT_EQ(action.text, row.text);
    }
    // With the option off, a digit before the caret makes no difference.
    DirectCharacterModes off;
    EXPECT_EQ(direct_character_action(press('.', u"x3", 2), true, 0, off, {}, {}, {}).text,
              u"\u3002");
}

TEST(DirectCharacters, SmartEnumerationCommaDoublesAtTheSameCaret) {
    DirectCharacterModes modes;
    modes.smart_enumeration_comma = true;
    QuotePairing pairing{};
    std::optional<EnumerationCommaRecord> record;
    std::u16string text = u"a";
    std::vector<std::u16string> committed;
    for (int i = 0; i < 3; ++i) {
        const KeyTransaction key = press('/', text, static_cast<std::int32_t>(text.size()));
        const auto action = direct_character_action(key, true, 0, modes, pairing, {}, record);
        ASSERT_EQ(action.kind, Kind::commit);
        committed.push_back(action.text);
        pairing = action.pairing;
        // The record is valid for one following press only, so it is dropped each time and made
        // again only while a slash is pending. After the doubling nothing is pending and the third
        // press starts over.
        record.reset();
        if (pairing[0] != 0) record = enumeration_comma_after(key, action.text);
        text.resize(text.size() - static_cast<std::size_t>(action.replace_before));
        text += action.text;
    }
    EXPECT_EQ(committed, (std::vector<std::u16string>{u"\u3001", u"//", u"\u3001"}));
    EXPECT_EQ(text, u"a//\u3001");

    // Shift held, a repeat or another caret: no doubling.
    const EnumerationCommaRecord after{u"a\u3001", 2};
    // All three calls below get this pending slash and the same record, so only the key decides.
    // The first holds Shift; the second keeps caret 2 but has different text around it, which is
    // enough to refuse.
    const QuotePairing slash{'/', 0, 0};
    EXPECT_EQ(
        direct_character_action(press('/', u"a\u3001", 2, 1), true, 0, modes, slash, {}, after)
            .text,
        u"\u3001");
    EXPECT_EQ(
        direct_character_action(press('/', u"a\u3001x", 2), true, 0, modes, slash, {}, after).text,
        u"\u3001");
    // The matching press does double, which shows that the two refusals above come from the key
    // and not from the setup.
    EXPECT_EQ(
        direct_character_action(press('/', u"a\u3001", 2), true, 0, modes, slash, {}, after).text,
        u"//");
}

// Full-width characters come back as Kind::commit_character with the plain ASCII character, not
// yet its wide form. Letters qualify in English mode or with Caps Lock alone; Caps Lock with Shift
// is left to others. While composing, punctuation is appended to the composition, except the
// quote, and the semicolon when it serves as a letter.
TEST(DirectCharacters, FullWidthCharactersAndKeysLeftToTheApplication) {
    DirectCharacterModes full;
    full.full_width = true;
    DirectCharacterModes full_english = full;
    full_english.english = true;
    // Built from default modes, not from the full-width ones, so the composing rows run at half
    // width.
    DirectCharacterModes composing;
    composing.composing = true;
    DirectCharacterModes semicolon = composing;
    semicolon.semicolon_is_letter = true;
    const struct {
        const char* name;
        KeyTransaction key;
        DirectCharacterModes modes;
        Kind kind;
        std::u16string text;
    } rows[] = {
        {"space", press(' '), full, Kind::commit_character, u" "},
        {"digit", press('5'), full, Kind::commit_character, u"5"},
        {"letter in Chinese mode", press('a'), full, Kind::none, u""},
        {"letter with Caps Lock", press('a', {}, -1, 0x2), full, Kind::commit_character, u"a"},
        {"letter with Caps Lock and Shift", press('A', {}, -1, 0x3), full, Kind::none, u""},
        {"letter in English mode", press('a'), full_english, Kind::commit_character, u"a"},
        {"digit at half width", press('5'), {}, Kind::none, u""},
        {"comma while composing", press(','), composing, Kind::append, u"\uFF0C"},
        {"quote while composing", press('\''), composing, Kind::none, u""},
        {"semicolon of double pinyin", press(';'), semicolon, Kind::none, u""},
        {"semicolon of full pinyin", press(';'), composing, Kind::append, u"\uFF1B"},
        {"English column", press(','), DirectCharacterModes{false, false, false, true}, Kind::none,
         u""},
        {"not printable", press(0xff09), full, Kind::none, u""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // No row has a pairing, digit or comma record, so the result rests on the key and the
        // modes alone.
        const auto action = direct_character_action(row.key, true, 0, row.modes, {}, {}, {});
        EXPECT_EQ(action.kind, row.kind);
        EXPECT_EQ(action.text, row.text);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
