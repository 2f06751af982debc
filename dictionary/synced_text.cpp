/*
 * Converts dictionary entries to and from tab-separated lines. The parser decodes the whole text
 * once, walks it line by line with views, and stops at the first bad line with a message naming
 * it. Each line's fields are trimmed, stroke codes are brought to one spelling, and the result
 * goes into the map, where a repeated key keeps its highest frequency. The writer turns separators
 * inside fields into spaces, so that what it writes keeps the column count the parser demands.
 */
#include "dictionary/synced_text.h"

#include <array>

#include "common/utf8.h"
#include "dictionary/stroke_dictionary_reader.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

// U+200B and U+FEFF are not in this set, so trimming leaves them in a word.
bool is_white_space(char16_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// trim_space_view gives the count first, the reverse of the order a view is built from.
std::u16string_view trimmed(std::u16string_view text) {
    auto [count, data] = trim_space_view(text.size(), text.data());
    return {data, count};
}

enum class StrokeResult { ok, too_long, invalid };

// Accepts digits 1 to 5 or the stroke characters, mixed, and ignores apostrophes wherever they
// stand; stroke_code_text then sets its own. Both 123 and 1'23 become 一丨'丿, so they share one key.
// `code` is written only on success.
StrokeResult normalise_stroke_code(std::u16string_view field, std::u16string& code) {
    std::array<std::uint8_t, 4> strokes{};
    std::size_t count = 0;
    for (char16_t c : field) {
        if (c == u'\'') {
            continue;
        }
        int stroke = -1;
        if (c >= u'1' && c <= u'5') {
            stroke = c - u'1';
        } else if (auto at = kStrokeAlphabet.find(c); at != std::u16string_view::npos) {
            stroke = static_cast<int>(at);
        }
        // Reached by an unknown character or a fifth stroke. The whole field is counted to choose
        // the message: 12x is invalid, while 12x45 has five characters and is too long.
        if (stroke < 0 || count == strokes.size()) {
            std::size_t strokes_seen = 0;
            for (char16_t u : field) {
                strokes_seen += u != u'\'' ? 1 : 0;
            }
            return strokes_seen >= 5 ? StrokeResult::too_long : StrokeResult::invalid;
        }
        strokes[count++] = static_cast<std::uint8_t>(stroke);
    }
    // A field of apostrophes alone passes the loop without a stroke.
    if (count == 0) {
        return StrokeResult::invalid;
    }
    code = stroke_code_text(strokes.data(), count);
    return StrokeResult::ok;
}

// Writes TAB, CR and LF inside a field as spaces, so the line stays one line
// of three fields whatever the engine handed us.
void append_field(std::string& out, std::u16string_view text) {
    std::u16string clean(text);
    for (char16_t& c : clean) {
        if (c == u'\t' || c == u'\r' || c == u'\n') {
            c = u' ';
        }
    }
    out += Storage::encode_utf8(clean);
}

}  // namespace

std::pair<std::size_t, const char16_t*> trim_space_view(std::size_t count, const char16_t* text) {
    std::size_t begin = 0;
    while (begin < count && is_white_space(text[begin])) {
        ++begin;
    }
    std::size_t end = count;
    // Stopping at `begin` keeps an all-space text from being counted twice; it yields length 0.
    while (end > begin && is_white_space(text[end - 1])) {
        --end;
    }
    return {end - begin, text + begin};
}

bool parse_decimal_u32(std::size_t count, const char16_t* text, std::uint32_t& value,
                       bool allow_negative) {
    const std::u16string_view field = trimmed({text, count});
    if (field.empty()) {
        return false;
    }
    std::size_t at = 0;
    bool negative = false;
    if (field[0] == u'+' || field[0] == u'-') {
        negative = field[0] == u'-';
        if (field.size() == 1 || (negative && !allow_negative)) {
            return false;
        }
        at = 1;
    }
    const std::uint64_t limit = negative ? 2'147'483'648ULL : 4'294'967'295ULL;
    std::uint64_t total = 0;
    for (; at < field.size(); ++at) {
        if (field[at] < u'0' || field[at] > u'9') {
            return false;
        }
        total = total * 10 + static_cast<std::uint64_t>(field[at] - u'0');
        // Testing the limit after each digit keeps `total` far below 64-bit overflow, however many
        // digits follow.
        if (total > limit) {
            return false;
        }
    }
    const auto magnitude = static_cast<std::uint32_t>(total);
    // Unsigned subtraction gives the two's complement: -1 is stored as 4,294,967,295.
    value = negative ? 0U - magnitude : magnitude;
    return true;
}

std::u16string decode_engine_text(std::uint64_t size, const char* bytes) {
    // A null pointer is read as empty text, whatever `size` says.
    std::u16string text =
        Storage::decode_utf8_lossy(std::string_view(bytes, bytes == nullptr ? 0 : size), true);
    for (char16_t& c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            c = u' ';
        }
    }
    return text;
}

bool parse_synced_text(std::uint64_t size, const char* bytes, std::int64_t type, EntryMap& entries,
                       std::string& error, std::uint32_t* lines) {
    entries.clear();
    if (lines != nullptr) {
        *lines = 0;
    }
    const UserDictionaryTypeInfo* info = find_user_dictionary_type(type);
    if (info == nullptr) {
        error = "不支持的用户词库类型";
        return false;
    }
    const std::u16string decoded =
        Storage::decode_utf8_lossy(std::string_view(bytes, bytes == nullptr ? 0 : size), true);
    std::u16string_view text = decoded;
    if (!text.empty() && text.front() == 0xFEFF) {
        text.remove_prefix(1);
    }
    const bool word_only = info->plain_entries != 0;
    const std::size_t expected = word_only ? 2 : 3;
    std::uint32_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(u"\r\n");
        const std::u16string_view line = text.substr(0, end);
        // Each CR or LF ends a line, so CR LF leaves an empty line between them, which is skipped
        // and not numbered. The n in an error therefore counts non-empty lines.
        text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        ++number;
        const std::string prefix = "第 " + std::to_string(number) + " 行";
        std::size_t fields = 1;
        for (char16_t c : line) {
            fields += c == u'\t' ? 1 : 0;
        }
        // An exact count guarantees that the tab searches below succeed. A line of spaces alone
        // has one field and fails here.
        if (fields != expected) {
            error = prefix + "字段数错误：期望 " + std::to_string(expected) + " 列，实际 " +
                    std::to_string(fields) + " 列";
            return false;
        }
        const std::size_t first_tab = line.find(u'\t');
        const std::u16string_view word = trimmed(line.substr(0, first_tab));
        if (word.empty()) {
            error = prefix + "词条为空";
            return false;
        }
        if (word_only) {
            // The second field of a word-only line is not examined; the entry gets an empty code
            // and frequency 0.
            insert_keeping_max(entries, EntryKey{std::u16string(word), {}}, 0);
            continue;
        }
        const std::size_t second_tab = line.find(u'\t', first_tab + 1);
        const std::u16string_view code_field =
            trimmed(line.substr(first_tab + 1, second_tab - first_tab - 1));
        if (code_field.empty()) {
            error = prefix + "编码为空";
            return false;
        }
        // Other types keep the code as trimmed; stroke codes are replaced in place by their normal
        // form.
        std::u16string code(code_field);
        if (type == kStrokeType) {
            switch (normalise_stroke_code(code_field, code)) {
                case StrokeResult::ok:
                    break;
                case StrokeResult::too_long:
                    error = prefix + "笔画编码长度超过 4 位";
                    return false;
                case StrokeResult::invalid:
                    error = prefix + "笔画编码不是引擎支持的 1-5 笔画";
                    return false;
            }
        }
        // Left untrimmed, since parse_decimal_u32 trims its input.
        const std::u16string_view frequency_field = line.substr(second_tab + 1);
        std::uint32_t frequency = 0;
        if (!parse_decimal_u32(frequency_field.size(), frequency_field.data(), frequency, false)) {
            error = prefix + "词频无效";
            return false;
        }
        // The stroke file has no zero frequency: the engine keeps such an
        // entry as 1, and so do we, so that what is applied reads back.
        if (type == kStrokeType && frequency == 0) {
            frequency = 1;
        }
        insert_keeping_max(entries, EntryKey{std::u16string(word), std::move(code)}, frequency);
    }
    // Text without a single entry is refused, so an empty file cannot pass as an empty dictionary.
    if (entries.empty()) {
        error = "同步词库文本为空";
        return false;
    }
    if (lines != nullptr) {
        *lines = number;
    }
    return true;
}

std::string format_synced_text(const EntryMap& entries, bool word_only) {
    std::string out;
    out.reserve(24 * entries.size());
    // The reader drops a leading byte-order mark; a space in front keeps a
    // first word that begins with U+FEFF whole (the reader trims the space).
    if (!entries.empty() && !entries.begin()->first.word.empty() &&
        entries.begin()->first.word.front() == 0xFEFF) {
        out.push_back(' ');
    }
    for (const auto& [key, frequency] : entries) {
        append_field(out, key.word);
        out.push_back('\t');
        if (word_only) {
            // The stored frequency is not consulted: this column is a constant that fills the
            // second field the parser expects.
            out.push_back('0');
        } else {
            append_field(out, key.code);
            out.push_back('\t');
            out += std::to_string(frequency);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace Tesselink::Linux::UserDictionary
