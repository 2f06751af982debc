#include "speech/offline/result_text.h"

#include <algorithm>

namespace Tesselink::Linux::Asr {
namespace {

using Tesselink::Asr::SpeechUnicodePort;

// Counted as punctuation whatever the Unicode tables say.
constexpr std::u16string_view kPunctuationUnits = u",.!?;:，。！？；：、…—‘’“”《》〈〉「」【】";
// Passed over, with white space, when looking for the word a full stop follows.
constexpr std::u16string_view kClosingUnits =
    u"\"'\u2019\u201D\u3009\u300B\u300D\u300F\u3011\u3015";

bool is_punctuation_unit(const SpeechUnicodePort& unicode, char16_t unit) {
    return unicode.classify(unit).punctuation ||
           kPunctuationUnits.find(unit) != std::u16string_view::npos;
}

bool is_ascii_alphanumeric(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'0' && unit <= u'9');
}

// '.' after a digit, an apostrophe after a letter, '-' after an ASCII letter or digit.
bool joins_with(const SpeechUnicodePort& unicode, char16_t unit, char16_t before) {
    switch (unit) {
        case u'.':
            return unicode.classify(before).decimal_digit;
        case u'\'':
            return unicode.classify(before).letter;
        case u'-':
            return is_ascii_alphanumeric(before);
        default:
            return false;
    }
}

bool joins_between(const SpeechUnicodePort& unicode, char16_t before, char16_t unit,
                   char16_t after) {
    return joins_with(unicode, unit, before) && joins_with(unicode, unit, after);
}

ShapedText add_full_stop(const SpeechUnicodePort& unicode, std::u16string_view text,
                         std::uint64_t confirmed, bool final_text) {
    std::size_t end = text.size();
    while (end > 0 && (kClosingUnits.find(text[end - 1]) != std::u16string_view::npos ||
                       unicode.classify(text[end - 1]).white_space)) {
        --end;
    }
    if (end == 0 || !unicode.classify(text[end - 1]).letter_or_number) {
        return {std::u16string(text), confirmed};
    }
    if (!final_text) return {std::u16string(text), std::min<std::uint64_t>(confirmed, end)};
    const bool han = std::any_of(text.begin(), text.end(),
                                 [&unicode](char16_t unit) { return unicode.classify(unit).han; });
    std::u16string out(text);
    out.insert(end, 1, han ? u'。' : u'.');
    return {std::move(out), confirmed >= end ? confirmed + 1 : confirmed};
}

ShapedText drop_trailing(const SpeechUnicodePort& unicode, std::u16string_view text,
                         std::uint64_t confirmed, bool full_stops_only) {
    std::size_t end = text.size();
    while (end > 0 && unicode.classify(text[end - 1]).white_space) --end;
    while (end > 0) {
        const char16_t unit = text[end - 1];
        const bool drop =
            full_stops_only ? (unit == u'.' || unit == u'。') : is_punctuation_unit(unicode, unit);
        if (!drop) break;
        --end;
    }
    return {std::u16string(text.substr(0, end)), std::min<std::uint64_t>(confirmed, end)};
}

}  // namespace

ShapedText normalize_punctuation(const SpeechUnicodePort& unicode, std::u16string_view text,
                                 std::uint64_t confirmed) {
    ShapedText out;
    out.text.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        const bool inner = at > 0 && at + 1 < text.size();
        if (!is_punctuation_unit(unicode, unit) ||
            (inner && joins_between(unicode, text[at - 1], unit, text[at + 1]))) {
            out.text.push_back(unit);
        } else {
            out.text.push_back(u' ');
        }
        if (at < confirmed) out.confirmed = out.text.size();
    }
    return out;
}

ShapedText format_result_text(const SpeechUnicodePort& unicode, std::u16string_view text,
                              std::uint64_t confirmed, std::int32_t mode, bool final_text) {
    confirmed = std::min<std::uint64_t>(confirmed, text.size());
    switch (mode) {
        case 0:
            return add_full_stop(unicode, text, confirmed, final_text);
        case 1:
            return drop_trailing(unicode, text, confirmed, false);
        case 3:
            // A trailing '.', apostrophe or '-' may still become "2.5", "don't" or "x-ray".
            if (!final_text && text.size() >= 2 &&
                joins_with(unicode, text.back(), text[text.size() - 2])) {
                text.remove_suffix(1);
            }
            return normalize_punctuation(unicode, text, confirmed);
        case 4:
            return drop_trailing(unicode, text, confirmed, true);
        default:
            return {std::u16string(text), confirmed};
    }
}

}  // namespace Tesselink::Linux::Asr
