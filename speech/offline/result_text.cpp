#include "speech/offline/result_text.h"

#include <algorithm>
#include <array>

namespace Tesselink::Linux::Asr {
namespace {

using Tesselink::Asr::CharacterTraits;
using Tesselink::Asr::SpeechUnicodePort;

// Counted as punctuation whatever the Unicode tables say.
constexpr std::u16string_view kPunctuationUnits = u",.!?;:，。！？；：、…—‘’“”《》〈〉「」【】";
// Passed over, with white space, when looking for the word a full stop follows.
constexpr std::u16string_view kClosingUnits =
    u"\"'\u2019\u201D\u3009\u300B\u300D\u300F\u3011\u3015";

bool is_ascii_alphanumeric(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'0' && unit <= u'9');
}

// The port's answers for the units of one text. Recognised text repeats a small set of
// units, so a small direct-mapped table saves nearly every lookup.
class Classes {
public:
    explicit Classes(const SpeechUnicodePort& unicode) : unicode_(unicode) {}

    const CharacterTraits& of(char16_t unit) { return entry(unit).traits; }
    bool punctuation(char16_t unit) {
        const Entry& found = entry(unit);
        return found.traits.punctuation || found.listed;
    }
    // '.' after a digit, an apostrophe after a letter, '-' after an ASCII letter or digit.
    bool joins_with(char16_t unit, char16_t before) {
        switch (unit) {
            case u'.':
                return of(before).decimal_digit;
            case u'\'':
                return of(before).letter;
            case u'-':
                return is_ascii_alphanumeric(before);
            default:
                return false;
        }
    }
    bool joins_between(char16_t before, char16_t unit, char16_t after) {
        return joins_with(unit, before) && joins_with(unit, after);
    }

private:
    struct Entry {
        char16_t unit = 0;
        bool filled = false;
        bool listed = false;  // in kPunctuationUnits
        CharacterTraits traits;
    };
    static constexpr std::size_t kEntries = 256;

    const Entry& entry(char16_t unit) {
        Entry& slot = entries_[unit % kEntries];
        if (!slot.filled || slot.unit != unit) {
            slot.unit = unit;
            slot.filled = true;
            slot.listed = kPunctuationUnits.find(unit) != std::u16string_view::npos;
            slot.traits = unicode_.classify(unit);
        }
        return slot;
    }

    const SpeechUnicodePort& unicode_;
    std::array<Entry, kEntries> entries_{};
};

ShapedText add_full_stop(Classes& classes, std::u16string_view text, std::uint64_t confirmed,
                         bool final_text) {
    std::size_t end = text.size();
    while (end > 0 && (kClosingUnits.find(text[end - 1]) != std::u16string_view::npos ||
                       classes.of(text[end - 1]).white_space)) {
        --end;
    }
    if (end == 0 || !classes.of(text[end - 1]).letter_or_number) {
        return {std::u16string(text), confirmed};
    }
    if (!final_text) return {std::u16string(text), std::min<std::uint64_t>(confirmed, end)};
    const bool han = std::any_of(text.begin(), text.end(),
                                 [&classes](char16_t unit) { return classes.of(unit).han; });
    std::u16string out(text);
    out.insert(end, 1, han ? u'。' : u'.');
    return {std::move(out), confirmed >= end ? confirmed + 1 : confirmed};
}

ShapedText drop_trailing(Classes& classes, std::u16string_view text, std::uint64_t confirmed,
                         bool full_stops_only) {
    std::size_t end = text.size();
    while (end > 0 && classes.of(text[end - 1]).white_space) --end;
    while (end > 0) {
        const char16_t unit = text[end - 1];
        const bool drop =
            full_stops_only ? (unit == u'.' || unit == u'。') : classes.punctuation(unit);
        if (!drop) break;
        --end;
    }
    return {std::u16string(text.substr(0, end)), std::min<std::uint64_t>(confirmed, end)};
}

}  // namespace

ShapedText normalize(Classes& classes, std::u16string_view text, std::uint64_t confirmed) {
    ShapedText out;
    out.text.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        const bool inner = at > 0 && at + 1 < text.size();
        if (!classes.punctuation(unit) ||
            (inner && classes.joins_between(text[at - 1], unit, text[at + 1]))) {
            out.text.push_back(unit);
        } else {
            out.text.push_back(u' ');
        }
        if (at < confirmed) out.confirmed = out.text.size();
    }
    return out;
}

ShapedText normalize_punctuation(const SpeechUnicodePort& unicode, std::u16string_view text,
                                 std::uint64_t confirmed) {
    Classes classes(unicode);
    return normalize(classes, text, confirmed);
}

ShapedText format_result_text(const SpeechUnicodePort& unicode, std::u16string_view text,
                              std::uint64_t confirmed, std::int32_t mode, bool final_text) {
    confirmed = std::min<std::uint64_t>(confirmed, text.size());
    Classes classes(unicode);
    switch (mode) {
        case 0:
            return add_full_stop(classes, text, confirmed, final_text);
        case 1:
            return drop_trailing(classes, text, confirmed, false);
        case 3:
            // A trailing '.', apostrophe or '-' may still become "2.5", "don't" or "x-ray".
            if (!final_text && text.size() >= 2 &&
                classes.joins_with(text.back(), text[text.size() - 2])) {
                text.remove_suffix(1);
            }
            return normalize(classes, text, confirmed);
        case 4:
            return drop_trailing(classes, text, confirmed, true);
        default:
            return {std::u16string(text), confirmed};
    }
}

}  // namespace Tesselink::Linux::Asr
