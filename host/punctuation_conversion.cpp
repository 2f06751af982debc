#include "host/punctuation_conversion.h"

#include <algorithm>
#include <iterator>

namespace Tesselink::Linux {
namespace {

constexpr char16_t kIdeographicComma = 0x3001;
constexpr std::int32_t kShift = 0x1;
constexpr std::int32_t kLock = 0x2;
constexpr std::int64_t kDigitWindowNs = 500'000'000;

// The Chinese columns; the English ones follow from the key itself. Texts are at most
// two units, unused units 0.
struct Row {
    char key;
    char16_t half[2];
    char16_t full[2];
    char16_t closing = 0;  // the closing quote of both Chinese columns
};

constexpr Row kRows[] = {
    {'!', {0xFF01}, {0xFF01}},
    {'"', {0x201C}, {0x201C}, 0x201D},
    {'#', {0x0023}, {0xFF03}},
    {'$', {0xFFE5}, {0xFFE5}},
    {'%', {0x0025}, {0xFF05}},
    {'&', {0x0026}, {0xFF06}},
    {'\'', {0x2018}, {0x2018}, 0x2019},
    {'(', {0xFF08}, {0xFF08}},
    {')', {0xFF09}, {0xFF09}},
    {'*', {0x002A}, {0x00D7}},
    {'+', {0x002B}, {0xFF0B}},
    {',', {0xFF0C}, {0xFF0C}},
    {'-', {0x002D}, {0xFF0D}},
    {'.', {0x3002}, {0x3002}},
    {'/', {0x3001}, {0x3001}},
    {':', {0xFF1A}, {0xFF1A}},
    {';', {0xFF1B}, {0xFF1B}},
    {'<', {0x300A}, {0x300A}},
    {'=', {0x003D}, {0xFF1D}},
    {'>', {0x300B}, {0x300B}},
    {'?', {0xFF1F}, {0xFF1F}},
    {'@', {0x0040}, {0xFF20}},
    {'[', {0x3010}, {0x3010}},
    {'\\', {0x3001}, {0xFF3C}},
    {']', {0x3011}, {0x3011}},
    {'^', {0x2026, 0x2026}, {0x2026, 0x2026}},
    {'_', {0x2014, 0x2014}, {0x2014, 0x2014}},
    {'`', {0x00B7}, {0x00B7}},
    {'{', {0xFF5B}, {0xFF5B}},
    {'|', {0x007C}, {0xFF5C}},
    {'}', {0xFF5D}, {0xFF5D}},
    {'~', {0x007E}, {0xFF5E}},
};
static_assert(std::size(kRows) == 32);

const Row* row_of(std::int32_t key) {
    const auto* it = std::find_if(std::begin(kRows), std::end(kRows),
                                  [key](const Row& row) { return row.key == key; });
    return it == std::end(kRows) ? nullptr : it;
}

std::u16string text_of(const char16_t (&units)[2]) {
    std::u16string text(1, units[0]);
    if (units[1] != 0) text += units[1];
    return text;
}

bool is_digit_unit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= 0xFF10 && unit <= 0xFF19);
}

bool is_letter(std::int32_t key) {
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

bool collapsed_caret(const KeyTransaction& t) {
    return t.has_surrounding_text && t.selection.start >= 0 && t.selection.start == t.selection.end;
}

// The unit just before a collapsed caret, empty at the start of the text.
std::u16string unit_before_caret(const KeyTransaction& t) {
    if (!collapsed_caret(t)) return {};
    const auto caret = static_cast<std::size_t>(t.selection.start);
    if (caret == 0 || caret > t.surrounding_text.size()) return {};
    return std::u16string(1, t.surrounding_text[caret - 1]);
}

}  // namespace

bool is_punctuation_key(std::int32_t key) {
    return row_of(key) != nullptr;
}

std::u16string punctuation_text(std::int32_t key, int column, bool closing) {
    const Row* row = row_of(key);
    if (row == nullptr) return {};
    switch (column) {
        case kEnglishHalfColumn:
            return std::u16string(1, static_cast<char16_t>(key));
        case kEnglishFullColumn:
            return std::u16string(1, static_cast<char16_t>(key + 0xFEE0));
        case kChineseHalfColumn:
        case kChineseFullColumn:
            if (closing && row->closing != 0) return std::u16string(1, row->closing);
            return text_of(column == kChineseHalfColumn ? row->half : row->full);
        default:
            return {};
    }
}

PunctuationConversion convert_punctuation(QuotePairing& state, int column, std::int32_t key,
                                          std::u16string_view previous, bool decimal,
                                          bool enumeration) {
    const std::uint8_t previous_enumeration_key = state[0];
    state[0] = 0;
    const bool closing = key == '"' ? state[1] != 0 : key == '\'' ? state[2] != 0 : false;
    std::u16string text = punctuation_text(key, column, closing);
    const bool chinese = column == kChineseHalfColumn || column == kChineseFullColumn;

    if (decimal && chinese && key == '.' && !previous.empty() && is_digit_unit(previous.back())) {
        return {u".", 0};
    }
    if (!is_punctuation_key(key)) return {};
    if (enumeration && chinese && text == std::u16string(1, kIdeographicComma) &&
        (key == '/' || key == '\\')) {
        if (previous_enumeration_key == key && !previous.empty() &&
            previous.back() == kIdeographicComma) {
            return {std::u16string(2, static_cast<char16_t>(key)), 1};
        }
        state[0] = static_cast<std::uint8_t>(key);
    }
    if (column == kEnglishHalfColumn) return {};
    if (column == kEnglishFullColumn) return {std::move(text), 0};
    if (key == '"') state[1] ^= 1;
    if (key == '\'') state[2] ^= 1;
    return {std::move(text), 0};
}

DirectCharacterAction direct_character_action(const KeyTransaction& t, bool from_front_end,
                                              std::int64_t now_ns,
                                              const DirectCharacterModes& modes,
                                              const QuotePairing& pairing,
                                              const std::optional<DigitRecord>& digit,
                                              const std::optional<EnumerationCommaRecord>& comma) {
    using Kind = DirectCharacterAction::Kind;
    DirectCharacterAction action;
    action.pairing = pairing;
    const std::int32_t key = t.keysym;
    if (key < 0x20 || key > 0x7E) return action;

    if (!is_punctuation_key(key)) {
        if (modes.composing || !modes.full_width) return action;
        if (is_letter(key) && !modes.english && (t.state & (kShift | kLock)) != kLock) {
            return action;
        }
        action.kind = Kind::commit_character;
        action.text = std::u16string(1, static_cast<char16_t>(key));
        return action;
    }
    if (modes.composing && (key == '\'' || (key == ';' && modes.semicolon_is_letter))) {
        return action;
    }

    int column = 0;
    if (modes.english_punctuation || modes.english) {
        column = modes.full_width ? kEnglishFullColumn : kEnglishHalfColumn;
    } else {
        column = modes.full_width ? kChineseFullColumn : kChineseHalfColumn;
    }

    QuotePairing copy = pairing;
    bool keep_enumeration_key = false;
    std::u16string previous;
    bool decimal = false;
    bool enumeration = false;
    bool pass_through = false;

    if (modes.smart_full_stop && key == '.' && !modes.composing) {
        decimal = true;
        bool recorded = false;
        if (from_front_end) {
            pass_through = true;
            recorded = digit && now_ns - digit->time_ns <= kDigitWindowNs && collapsed_caret(t) &&
                       digit->selection_start == t.selection.start &&
                       digit->text == t.surrounding_text;
        }
        previous = recorded ? std::u16string(1, digit->digit) : unit_before_caret(t);
    }
    if (modes.smart_enumeration_comma && !modes.composing && collapsed_caret(t) &&
        (key == '/' || key == '\\') && !t.repeat && (t.state & kShift) == 0) {
        enumeration = true;
        if (comma && comma->caret == t.selection.start && comma->text == t.surrounding_text) {
            keep_enumeration_key = true;
            previous = unit_before_caret(t);
        }
    }
    if (!keep_enumeration_key) copy[0] = 0;

    PunctuationConversion converted =
        convert_punctuation(copy, column, key, previous, decimal, enumeration);
    if (converted.text.empty()) {
        converted.text = punctuation_text(key, column, false);
        converted.replace_before = 0;
    }

    if (column == kChineseHalfColumn && pass_through && converted.text == u".") return action;
    action.text = std::move(converted.text);
    action.replace_before = converted.replace_before;
    action.pairing = copy;
    if (modes.composing) {
        action.kind = Kind::append;
    } else if (column == kEnglishHalfColumn) {
        action.kind = Kind::none;
        action.text.clear();
        action.replace_before = 0;
        action.pairing = pairing;
    } else {
        action.kind = Kind::commit;
    }
    return action;
}

EnumerationCommaRecord enumeration_comma_after(const KeyTransaction& t,
                                               std::u16string_view committed) {
    EnumerationCommaRecord record;
    record.text = t.surrounding_text;
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(std::max(t.selection.start, 0)),
                                          record.text.size());
    record.text.insert(at, committed);
    record.caret = t.selection.start + 1;
    return record;
}

}  // namespace Tesselink::Linux
