#pragma once

// A reference reader for the differential tests of JsonValues' parser. It takes the
// long way round: every string literal is rewritten to its hex form, every number to
// the strict grammar's form, and nlohmann's own parser reads the resulting ASCII
// text. Slow, but each rule stands alone in one pass, so the fast reader must agree
// with it on every input: the same refusals and the same trees, number kinds included.

#include <cmath>
#include <exception>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Asr::JsonValues::Reference {

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr std::string_view kNestingError = "ASR JSON nesting";

inline bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

inline void append_hex(std::string& out, char16_t unit) {
    out.push_back(kHexDigits[(unit >> 12) & 0xF]);
    out.push_back(kHexDigits[(unit >> 8) & 0xF]);
    out.push_back(kHexDigits[(unit >> 4) & 0xF]);
    out.push_back(kHexDigits[unit & 0xF]);
}

inline int hex_unit_value(char16_t unit) {
    return unit < 0x80 ? hex_digit_value(static_cast<char>(unit)) : -1;
}

// Pass 1: copies the text into ASCII, replacing every string literal by the hex
// form of its units, so that the library never sees an escape or a non-ASCII byte.
inline std::optional<std::string> rewrite_strings(std::u16string_view text, bool strip_bom) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::u16string literal;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char16_t unit = text[i];
        if (unit == 0 || unit > 0x7F) return std::nullopt;
        if (unit != u'"') {
            out.push_back(static_cast<char>(unit));
            ++i;
            continue;
        }
        ++i;
        literal.clear();
        bool escaped = false;
        bool closed = false;
        while (i < n) {
            const char16_t c = text[i];
            if (c == u'"') {
                closed = true;
                ++i;
                break;
            }
            if (c == u'\\') {
                escaped = true;
                if (i + 1 >= n) return std::nullopt;
                const char16_t e = text[i + 1];
                if (e > 0x7F) return std::nullopt;
                switch (e) {
                    case u'b':
                        literal.push_back(8);
                        break;
                    case u'f':
                        literal.push_back(12);
                        break;
                    case u'n':
                        literal.push_back(10);
                        break;
                    case u'r':
                        literal.push_back(13);
                        break;
                    case u't':
                        literal.push_back(9);
                        break;
                    case u'u': {
                        if (n - (i + 2) < 4) return std::nullopt;
                        char16_t value = 0;
                        for (std::size_t k = 0; k < 4; ++k) {
                            const int digit = hex_unit_value(text[i + 2 + k]);
                            if (digit < 0) return std::nullopt;
                            value = static_cast<char16_t>((value << 4) | digit);
                        }
                        literal.push_back(value);
                        i += 4;
                        break;
                    }
                    default:
                        literal.push_back(e);
                        break;
                }
                i += 2;
                continue;
            }
            if (is_high_surrogate(c)) {
                if (i + 1 < n && is_low_surrogate(text[i + 1])) {
                    literal.push_back(c);
                    literal.push_back(text[i + 1]);
                    i += 2;
                } else {
                    ++i;  // dropped; the next unit is read normally
                }
                continue;
            }
            if (!is_low_surrogate(c)) literal.push_back(c);
            ++i;
        }
        if (!closed) return std::nullopt;
        std::u16string_view units(literal);
        if (strip_bom && !escaped && !units.empty() && units.front() == 0xFEFF) {
            units.remove_prefix(1);
        }
        out.push_back('"');
        for (const char16_t u : units) append_hex(out, u);
        out.push_back('"');
    }
    return out;
}

inline bool is_number_start(char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9');
}
inline bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

enum class TokenVerdict {
    Keep,    // left as written; the grammar decides
    Accept,  // a number the grammar may need rewritten (".5" -> "0.5")
    Refuse,  // fails the parse
};

// A plain integer of up to 18 digits always reads back exactly, so it needs no stream.
inline bool is_short_integer(std::string_view token) {
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 18) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Reads the token as the classic-locale stream does, so that the numbers accepted
// here are exactly those the documents' writers produce and read back.
inline TokenVerdict judge_number(std::string_view token, std::istringstream& stream) {
    if (is_short_integer(token)) return TokenVerdict::Accept;
    stream.clear();
    stream.str(std::string(token));
    double value = 0;
    stream >> value;
    const bool failed = stream.fail();
    stream.clear();
    if (stream.peek() != std::char_traits<char>::eof()) return TokenVerdict::Keep;
    if (failed) {
        if (value == 0) return TokenVerdict::Refuse;
        if (std::fpclassify(value) == FP_SUBNORMAL) return TokenVerdict::Accept;
        return TokenVerdict::Refuse;
    }
    if (!std::isfinite(value)) return TokenVerdict::Refuse;
    if (value == 0) {
        for (const char c : token) {
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') return TokenVerdict::Refuse;
        }
    }
    return TokenVerdict::Accept;
}

inline void append_strict_number(std::string& out, std::string_view token) {
    for (std::size_t k = 0; k < token.size(); ++k) {
        const char c = token[k];
        if (c == '.' && (k == 0 || (k == 1 && token[0] == '-'))) out.push_back('0');
        out.push_back(c);
        if (c == '.' && (k + 1 == token.size() || token[k + 1] == 'e' || token[k + 1] == 'E')) {
            out.push_back('0');
        }
    }
}

// Pass 2: refuses numbers out of a double's range and gives the lenient forms the
// leading or trailing zero the strict grammar wants.
inline std::optional<std::string> rewrite_numbers(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::istringstream stream;
    stream.imbue(std::locale::classic());
    stream.unsetf(std::ios_base::skipws);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = text.find('"', i + 1);  // hex form: no escapes inside
            if (end == std::string::npos) return std::nullopt;
            out.append(text, i, end + 1 - i);
            i = end + 1;
            continue;
        }
        if (!is_number_start(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && is_number_char(text[end])) ++end;
        const std::string_view token(text.data() + i, end - i);
        switch (judge_number(token, stream)) {
            case TokenVerdict::Keep:
                out.append(token);
                break;
            case TokenVerdict::Accept:
                append_strict_number(out, token);
                break;
            case TokenVerdict::Refuse:
                return std::nullopt;
        }
        i = end;
    }
    return out;
}

// Strict UTF-8 through the project's one codec: valid input, and only valid input,
// survives decoding and re-encoding unchanged.
inline std::optional<std::u16string> strict_utf16_of(std::string_view bytes) {
    std::u16string units = Storage::decode_utf8_lossy(bytes, false);
    if (Storage::encode_utf8(units) != bytes) return std::nullopt;
    if (!units.empty() && units.front() == 0xFEFF) units.erase(0, 1);
    return units;
}

inline std::optional<nlohmann::json> parse_document(std::u16string_view text, bool strip_bom,
                                                    RootKind root) {
    try {
        const std::optional<std::string> strings = rewrite_strings(text, strip_bom);
        if (!strings) return std::nullopt;
        const std::optional<std::string> working = rewrite_numbers(*strings);
        if (!working) return std::nullopt;
        const nlohmann::json::parser_callback_t limit_nesting =
            [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                if ((event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start) &&
                    depth >= kMaxNesting) {
                    throw std::runtime_error(std::string(kNestingError));
                }
                return true;
            };
        nlohmann::json value = nlohmann::json::parse(*working, limit_nesting, true, false);
        if (root == RootKind::Object ? !value.is_object() : !value.is_array()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

inline std::optional<nlohmann::json> parse_utf8(std::string_view bytes, bool strip_bom,
                                                RootKind root) {
    try {
        const std::optional<std::u16string> text = strict_utf16_of(bytes);
        if (!text) return std::nullopt;
        return Reference::parse_document(*text, strip_bom, root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace Tesselink::Asr::JsonValues::Reference
