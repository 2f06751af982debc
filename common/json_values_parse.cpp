// Hex form and parsing of JSON values held as UTF-16.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <locale>
#include <sstream>
#include <vector>

#include "common/json_hex_digits.h"
#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Asr::JsonValues {
namespace {

using Json = nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";

// The two hex digits of every byte, so that a unit is written as two lookups.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < 256; ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
    return pairs;
}();

using Hex::kDigitValues;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_hex(std::string& out, char16_t unit) {
    const auto& high = kHexPairs[unit >> 8];
    const auto& low = kHexPairs[unit & 0xFF];
    const char digits[4] = {high[0], high[1], low[0], low[1]};
    out.append(digits, 4);
}

bool is_number_start(unsigned c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9');
}
bool is_number_char(unsigned c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

enum class TokenVerdict {
    Keep,    // left as written; the grammar decides
    Accept,  // a number the grammar may need rewritten (".5" -> "0.5")
    Refuse,  // fails the parse
};

// A plain integer of up to 18 digits always reads back exactly, so it needs no stream.
bool is_short_integer(std::string_view token) {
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
TokenVerdict judge_number(std::string_view token, std::istringstream& stream) {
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

std::string strict_number(std::string_view token) {
    std::string out;
    out.reserve(token.size() + 2);
    for (std::size_t k = 0; k < token.size(); ++k) {
        const char c = token[k];
        if (c == '.' && (k == 0 || (k == 1 && token[0] == '-'))) out.push_back('0');
        out.push_back(c);
        if (c == '.' && (k + 1 == token.size() || token[k + 1] == 'e' || token[k + 1] == 'E')) {
            out.push_back('0');
        }
    }
    return out;
}

// An open container and where its members start on the reader's value stack.
struct Level {
    bool object = false;
    std::size_t first_value = 0;
    std::size_t first_name = 0;
};

// One pass over the text that builds the hex-form tree directly. Units are char for
// UTF-8 that is already known to be well formed, char16_t for UTF-16 as given.
//
// Outside strings only the standard grammar is accepted (the four white-space
// characters, no comments, nothing after the root). A container is built when it
// closes, from the members gathered on one value stack, so each array is allocated
// once at its final size and a deep document costs no native stack.
template <typename Unit>
class Reader {
public:
    Reader(const Unit* begin, const Unit* end, bool strip_bom)
        : p_(begin), end_(end), strip_bom_(strip_bom) {}

    std::optional<Json> document(RootKind root) {
        if (!read_tree() || values_.size() != 1) return std::nullopt;
        Json& result = values_.front();
        if (root == RootKind::Object ? !result.is_object() : !result.is_array()) {
            return std::nullopt;
        }
        return std::move(result);
    }

private:
    static unsigned code(Unit u) {
        if constexpr (sizeof(Unit) == 1) {
            return static_cast<unsigned char>(u);
        } else {
            return static_cast<unsigned>(u);
        }
    }

    void skip_white_space() {
        while (p_ != end_) {
            const unsigned c = code(*p_);
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++p_;
        }
    }

    // At the next unit, after white space; 0 at the end (NUL is never valid there).
    unsigned peek() {
        skip_white_space();
        return p_ == end_ ? 0 : code(*p_);
    }

    // A member name, then its colon.
    bool read_name() {
        if (peek() != '"' || !read_string()) return false;
        if (peek() != ':') return false;
        ++p_;
        names_.emplace_back(hex_view());
        return true;
    }

    // The innermost container, from its members; a later member of a name replaces
    // an earlier one.
    void close() {
        const Level level = levels_.back();
        levels_.pop_back();
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(level.first_value);
        Json container(level.object ? Json::value_t::object : Json::value_t::array);
        if (level.object) {
            auto& object = container.get_ref<Json::object_t&>();
            auto name = names_.begin() + static_cast<std::ptrdiff_t>(level.first_name);
            for (auto value = first; value != values_.end(); ++value, ++name) {
                object.insert_or_assign(std::move(*name), std::move(*value));
            }
            names_.resize(level.first_name);
        } else {
            auto& array = container.get_ref<Json::array_t&>();
            array.reserve(static_cast<std::size_t>(values_.end() - first));
            array.insert(array.end(), std::make_move_iterator(first),
                         std::make_move_iterator(values_.end()));
        }
        values_.resize(level.first_value);
        values_.push_back(std::move(container));
    }

    bool read_tree() {
        for (;;) {
            // A value starts here.
            const unsigned c = peek();
            if (c == '{' || c == '[') {
                if (levels_.size() >= static_cast<std::size_t>(kMaxNesting)) return false;
                ++p_;
                levels_.push_back({c == '{', values_.size(), names_.size()});
                if (peek() == (c == '{' ? '}' : ']')) {
                    ++p_;
                    close();
                } else if (c == '{') {
                    if (!read_name()) return false;
                    continue;
                } else {
                    continue;
                }
            } else if (c == '"') {
                if (!read_string()) return false;
                values_.emplace_back(hex_view());
            } else if (is_number_start(c)) {
                std::optional<Json> number = read_number();
                if (!number) return false;
                values_.push_back(std::move(*number));
            } else if (c == 't' && read_literal("true")) {
                values_.emplace_back(true);
            } else if (c == 'f' && read_literal("false")) {
                values_.emplace_back(false);
            } else if (c == 'n' && read_literal("null")) {
                values_.emplace_back(nullptr);
            } else {
                return false;
            }
            // A value ended: close what it ends, then expect the next one.
            for (;;) {
                if (levels_.empty()) return peek() == 0 && p_ == end_;
                const bool object = levels_.back().object;
                const unsigned next = peek();
                if (next == ',') {
                    ++p_;
                    if (object && !read_name()) return false;
                    break;
                }
                if (next != (object ? '}' : ']')) return false;
                ++p_;
                close();
            }
        }
    }

    bool read_literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (code(p_[k]) != static_cast<unsigned char>(word[k])) return false;
        }
        p_ += word.size();
        return true;
    }

    // A number token runs over every character that can belong to a number; the
    // strict grammar then reads its strict form.
    std::optional<Json> read_number() {
        const Unit* start = p_;
        while (p_ != end_ && is_number_char(code(*p_))) ++p_;
        std::string token(static_cast<std::size_t>(p_ - start), '\0');
        for (std::size_t k = 0; k < token.size(); ++k) token[k] = static_cast<char>(start[k]);
        if (is_short_integer(token)) {
            const bool negative = token.front() == '-';
            const std::string_view digits = std::string_view(token).substr(negative ? 1 : 0);
            if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
            std::uint64_t value = 0;
            for (const char d : digits) value = value * 10 + static_cast<std::uint64_t>(d - '0');
            if (negative) return Json(-static_cast<std::int64_t>(value));
            return Json(value);
        }
        if (!stream_) {
            stream_.emplace();
            stream_->imbue(std::locale::classic());
            stream_->unsetf(std::ios_base::skipws);
        }
        switch (judge_number(token, *stream_)) {
            case TokenVerdict::Keep:
                break;
            case TokenVerdict::Accept:
                token = strict_number(token);
                break;
            case TokenVerdict::Refuse:
                return std::nullopt;
        }
        // Only a single number can be written with these characters, so the library's
        // reader of a whole document gives exactly its value and kind.
        Json value = Json::parse(token, nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    }

    std::string_view hex_view() const { return {hex_.data(), hex_size_}; }

    // Room for two more units; the buffer only grows.
    void reserve_units() {
        if (hex_size_ + 8 > hex_.size()) hex_.resize(hex_.size() * 2 + 64);
    }

    void put(char16_t unit) {
        const auto& high = kHexPairs[unit >> 8];
        const auto& low = kHexPairs[unit & 0xFF];
        char* out = hex_.data() + hex_size_;
        out[0] = high[0];
        out[1] = high[1];
        out[2] = low[0];
        out[3] = low[1];
        hex_size_ += 4;
    }

    // The literal at p_ (its opening quote) into the hex buffer.
    bool read_string() {
        ++p_;
        hex_size_ = 0;
        bool escaped = false;
        for (;;) {
            put_plain_run();
            if (p_ == end_) return false;
            reserve_units();
            const unsigned c = code(*p_);
            if (c == '"') {
                ++p_;
                break;
            }
            if (c == '\\') {
                escaped = true;
                if (end_ - p_ < 2) return false;
                const unsigned e = code(p_[1]);
                if (e > 0x7F) return false;
                char16_t unit = static_cast<char16_t>(e);
                switch (e) {
                    case 'b':
                        unit = 8;
                        break;
                    case 'f':
                        unit = 12;
                        break;
                    case 'n':
                        unit = 10;
                        break;
                    case 'r':
                        unit = 13;
                        break;
                    case 't':
                        unit = 9;
                        break;
                    case 'u': {
                        if (end_ - (p_ + 2) < 4) return false;
                        unsigned value = 0;
                        for (int k = 2; k < 6; ++k) {
                            const unsigned d = code(p_[k]);
                            const int digit = d < 0x80 ? kDigitValues[d] : -1;
                            if (digit < 0) return false;
                            value = (value << 4) | static_cast<unsigned>(digit);
                        }
                        unit = static_cast<char16_t>(value);
                        p_ += 4;
                        break;
                    }
                    default:
                        break;
                }
                put(unit);
                p_ += 2;
                continue;
            }
            if (c < 0x80) {
                put(static_cast<char16_t>(c));
                ++p_;
                continue;
            }
            if constexpr (sizeof(Unit) == 1) {
                append_utf8_sequence(c);
            } else {
                const char16_t unit = static_cast<char16_t>(c);
                if (is_high_surrogate(unit)) {
                    if (end_ - p_ >= 2 && is_low_surrogate(static_cast<char16_t>(p_[1]))) {
                        put(unit);
                        put(static_cast<char16_t>(p_[1]));
                        p_ += 2;
                    } else {
                        ++p_;  // dropped; the next unit is read normally
                    }
                    continue;
                }
                if (!is_low_surrogate(unit)) put(unit);
                ++p_;
            }
        }
        if (strip_bom_ && !escaped && hex_view().starts_with("feff")) {
            hex_.erase(0, 4);
            hex_size_ -= 4;
        }
        return true;
    }

    // Units that stand for themselves, taken as one run: no quote, no backslash, no
    // surrogate, and for UTF-8 only ASCII.
    static bool is_plain(unsigned c) {
        if (c == '"' || c == '\\') return false;
        if constexpr (sizeof(Unit) == 1) {
            return c < 0x80;
        } else {
            return c < 0xD800 || c > 0xDFFF;
        }
    }
    void put_plain_run() {
        const Unit* run_end = p_;
        while (run_end != end_ && is_plain(code(*run_end))) ++run_end;
        const auto count = static_cast<std::size_t>(run_end - p_);
        if (count == 0) return;
        if (hex_size_ + 4 * count + 8 > hex_.size()) {
            hex_.resize(std::max(hex_.size() * 2, hex_size_ + 4 * count + 8) + 64);
        }
        for (; p_ != run_end; ++p_) put(static_cast<char16_t>(code(*p_)));
    }

    // A multi-byte sequence of well-formed UTF-8 at p_, lead byte `lead`.
    void append_utf8_sequence(unsigned lead) {
        const auto byte = [this](int k) { return static_cast<unsigned char>(p_[k]) & 0x3Fu; };
        char32_t cp = 0;
        if (lead < 0xE0) {
            cp = ((lead & 0x1Fu) << 6) | byte(1);
            p_ += 2;
        } else if (lead < 0xF0) {
            cp = ((lead & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
            p_ += 3;
        } else {
            cp = ((lead & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
            p_ += 4;
        }
        if (cp < 0x10000) {
            put(static_cast<char16_t>(cp));
        } else {
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }

    const Unit* p_;
    const Unit* end_;
    bool strip_bom_;
    std::string hex_;  // the hex form of the last literal read, in its first hex_size_ bytes
    std::size_t hex_size_ = 0;
    std::vector<Json> values_;                  // finished values not yet in a container
    std::vector<std::string> names_;            // the names of the open objects' members
    std::vector<Level> levels_;                 // the open containers, outermost first
    std::optional<std::istringstream> stream_;  // made for the first number that needs it
};

std::optional<Json> parse_utf8(std::string_view bytes, bool strip_bom, RootKind root) {
    try {
        if (!Storage::is_well_formed_utf8(bytes)) return std::nullopt;
        // One byte-order mark of the bytes is skipped; the grammar refuses a second.
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return Reader<char>(bytes.data(), bytes.data() + bytes.size(), strip_bom).document(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string hex_of(std::u16string_view units) {
    std::string out;
    out.reserve(units.size() * 4);
    for (const char16_t unit : units) append_hex(out, unit);
    return out;
}

int hex_digit_value(char c) {
    return kDigitValues[static_cast<unsigned char>(c)];
}

std::optional<std::u16string> units_of_hex(std::string_view hex) {
    const auto* p = reinterpret_cast<const unsigned char*>(hex.data());
    if (hex.size() % 4 != 0 || !Hex::all_digits(p, hex.size())) return std::nullopt;
    std::u16string units(hex.size() / 4, u'\0');
    std::size_t i = 0;
    // Two units from each eight checked digits: every byte becomes its value, then
    // neighbouring values are packed into bytes and bytes into units.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    for (; units.size() - i >= 2; i += 2, p += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t values = (word & (0x0F * kOnes)) + 9 * ((word >> 6) & kOnes);
        const std::uint64_t bytes = ((values << 4) | (values >> 8)) & 0x00FF00FF00FF00FFull;
        const std::uint64_t pair = ((bytes << 8) | (bytes >> 16)) & 0x0000FFFF0000FFFFull;
        units[i] = static_cast<char16_t>(pair & 0xFFFF);
        units[i + 1] = static_cast<char16_t>(pair >> 32);
    }
    for (; i < units.size(); ++i, p += 4) {
        units[i] = static_cast<char16_t>((Hex::digit_of(p[0]) << 12) | (Hex::digit_of(p[1]) << 8) |
                                         (Hex::digit_of(p[2]) << 4) | Hex::digit_of(p[3]));
    }
    return units;
}

std::optional<std::string> utf8_of_hex(std::string_view hex) {
    const std::optional<std::u16string> units = units_of_hex(hex);
    if (!units) return std::nullopt;
    const std::u16string& u = *units;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (is_high_surrogate(u[i])) {
            if (i + 1 >= u.size() || !is_low_surrogate(u[i + 1])) return std::nullopt;
            ++i;
        } else if (is_low_surrogate(u[i])) {
            return std::nullopt;
        }
    }
    return Storage::encode_utf8(u);
}

std::string key(std::string_view ascii_name) {
    std::string out;
    out.reserve(ascii_name.size() * 4);
    for (const char c : ascii_name) append_hex(out, static_cast<unsigned char>(c));
    return out;
}

std::optional<Json> parse_document(std::u16string_view text, bool strip_bom, RootKind root) {
    try {
        return Reader<char16_t>(text.data(), text.data() + text.size(), strip_bom).document(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parse_object(std::u16string_view text, bool strip_bom) {
    return parse_document(text, strip_bom, RootKind::Object);
}

std::optional<Json> parse_object_utf8(std::string_view bytes, bool strip_bom) {
    return parse_utf8(bytes, strip_bom, RootKind::Object);
}

std::optional<Json> parse_array_utf8(std::string_view bytes, bool strip_bom) {
    return parse_utf8(bytes, strip_bom, RootKind::Array);
}

}  // namespace Tesselink::Asr::JsonValues
