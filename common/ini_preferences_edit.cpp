// Editing an IniPreferences in place: only the edited line changes, every other
// byte of the text stays, and each edit is checked by parsing the result.

#include <string>

#include "common/ini_preferences.h"
#include "common/ini_preferences_impl.h"

namespace Tesselink::Storage {
namespace {

// The file forms the reader gives meaning to.
constexpr std::string_view kGeneralSection = "General";
constexpr std::u16string_view kStringToken = u"@String(";
constexpr std::string_view kByteArrayToken = "@ByteArray(";
constexpr std::string_view kEmptyListToken = "@Invalid()";

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Faithful text survives decoding and re-encoding by the codec unchanged.
std::optional<std::u16string> faithful_units(std::string_view text, const IniCodec& codec) {
    try {
        std::u16string units = codec.decode_bytes ? codec.decode_bytes(text) : codec.decode(text);
        if (codec.encode(units) != text) return std::nullopt;
        return units;
    } catch (...) {
        return std::nullopt;
    }
}

bool is_ascii_hex(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
           (unit >= u'A' && unit <= u'F');
}

void append_unit_escape(std::u16string& out, char16_t unit) {
    out += u"\\x";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexLower[(unit >> shift) & 0xF]);
}

bool is_ascii_hex_byte(unsigned char byte) {
    return is_ascii_hex(byte);
}

}  // namespace

// Restores the text and maps when an edit is not accepted.
class IniPreferences::Impl::Rollback {
    using Entries = std::map<std::string, IniValue, std::less<>>;

    static bool same_except(const Entries& a, const Entries& b, std::string_view key) {
        auto x = a.begin();
        auto y = b.begin();
        for (;;) {
            if (x != a.end() && x->first == key) ++x;
            if (y != b.end() && y->first == key) ++y;
            if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
            if (x->first != y->first || !(x->second == y->second)) return false;
            ++x;
            ++y;
        }
    }

public:
    explicit Rollback(IniPreferences::Impl& doc) : doc_(doc), saved_(doc.content) {}
    ~Rollback() {
        if (committed_) return;
        doc_.content = std::move(saved_);
        doc_.parse();
    }
    Rollback(const Rollback&) = delete;
    Rollback& operator=(const Rollback&) = delete;

    // Parses the new text and keeps it only when it is valid, within bounds,
    // and every entry other than key reads exactly as before: a value that
    // leaves a quote open or ends in a backslash, or a line inserted after
    // one, would otherwise pull the following lines into a single entry.
    bool commit(std::string_view key, bool key_present) {
        if (doc_.content.size() > doc_.max_bytes) return false;
        const auto before = std::move(doc_.entries);
        doc_.parse();
        if (!doc_.parse_ok) return false;
        if ((doc_.entries.find(key) != doc_.entries.end()) != key_present) return false;
        if (!same_except(before, doc_.entries, key)) return false;
        committed_ = true;
        return true;
    }

private:
    IniPreferences::Impl& doc_;
    std::string saved_;
    bool committed_ = false;
};

std::string escape_ini_key(std::string_view name, const IniCodec& codec, bool slash_to_backslash) {
    const auto units = faithful_units(name, codec);
    if (!units) return {};
    std::string out;
    for (const char16_t unit : *units) {
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
            (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'.' || unit == u'_') {
            out.push_back(static_cast<char>(unit));
        } else if (unit == u'/' && slash_to_backslash) {
            out.push_back('\\');
        } else if (unit < 0x100) {
            out.push_back('%');
            out.push_back(kHexUpper[unit >> 4]);
            out.push_back(kHexUpper[unit & 0xF]);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHexUpper[(unit >> shift) & 0xF]);
        }
    }
    return out;
}

std::string escape_ini_section(std::string_view section, const IniCodec& codec) {
    if (section.empty()) return std::string(kGeneralSection);
    // A section literally called General (any case) would read back as the
    // unnamed one without the percent sign.
    if (ini_fold_case(section) == "general") {
        std::string out = "%";
        out += section;
        return out;
    }
    return escape_ini_key(section, codec, false);
}

std::optional<std::string> escape_ini_value(std::string_view text, const IniCodec& codec) {
    try {
        auto units = faithful_units(text, codec);
        if (!units) return std::nullopt;
        std::u16string body;
        if (units->find(u'\0') != std::u16string::npos) {
            body.assign(kStringToken).append(*units).push_back(u')');
        } else if (!units->empty() && units->front() == u'@') {
            body.assign(1, u'@').append(*units);
        } else {
            body = std::move(*units);
        }
        std::u16string out = u"\"";
        bool after_hex_escape = false;
        for (const char16_t unit : body) {
            bool hex_escape = false;
            if (unit == u'"' || unit == u'\\') {
                out.push_back(u'\\');
                out.push_back(unit);
            } else if (unit == u'\t') {
                out += u"\\t";
            } else if (unit == u'\n') {
                out += u"\\n";
            } else if (unit == u'\r') {
                out += u"\\r";
            } else if (unit < 0x20 || (after_hex_escape && is_ascii_hex(unit))) {
                // A hex digit right after "\xNNNN" would extend that escape.
                append_unit_escape(out, unit);
                hex_escape = true;
            } else {
                out.push_back(unit);
            }
            after_hex_escape = hex_escape;
        }
        out.push_back(u'"');
        return codec.encode(out);
    } catch (...) {
        return std::nullopt;
    }
}

bool IniPreferences::set_raw_value(std::string_view key, std::string_view encoded_value) {
    Impl& doc = *impl_;
    if (!doc.parse_ok || !doc.editable()) return false;
    if (key.empty() || key.front() == '/' || key.back() == '/' ||
        key.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos ||
        encoded_value.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    try {
        const std::size_t slash = key.find('/');
        const std::string_view section =
            slash == std::string_view::npos ? "" : key.substr(0, slash);
        const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
        const std::string escaped_name = escape_ini_key(name, doc.codec, true);
        if (escaped_name.empty()) return false;

        const Line* existing = nullptr;
        for (const Line& line : doc.lines) {
            if (line.key == key) existing = &line;
        }
        if (existing != nullptr) {
            const std::size_t begin = existing->value_begin;
            const std::size_t end = existing->value_end;
            Impl::Rollback rollback(doc);
            doc.content.replace(begin, end - begin, encoded_value);
            return rollback.commit(key, true);
        }

        const auto section_end = doc.section_ends.find(section);
        const bool new_section = section_end == doc.section_ends.end();
        std::size_t offset = new_section ? doc.content.size() : section_end->second;
        std::string repeated_section;
        // A text ending inside an open quote would swallow anything appended
        // after it, so the new line goes before that last line.
        if (!doc.lines.empty() && doc.lines.back().open_quote) {
            const Line& last = doc.lines.back();
            if (last.section == section) {
                offset = last.line_begin;
            } else if (new_section) {
                offset = last.line_begin;
                repeated_section = escape_ini_section(last.section, doc.codec);
                if (repeated_section.empty()) return false;
            }
        }
        std::string escaped_section;
        if (new_section) {
            escaped_section = escape_ini_section(section, doc.codec);
            if (escaped_section.empty()) return false;
        }
        const std::string eol = doc.content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        std::string inserted;
        if (offset != 0 && doc.content[offset - 1] != '\n') inserted += eol;
        if (new_section) inserted.append("[").append(escaped_section).append("]").append(eol);
        inserted += escaped_name;
        inserted += '=';
        inserted += encoded_value;
        inserted += eol;
        if (!repeated_section.empty()) {
            inserted.append("[").append(repeated_section).append("]").append(eol);
        }
        if (doc.content.size() + inserted.size() > doc.max_bytes) return false;
        Impl::Rollback rollback(doc);
        doc.content.insert(offset, inserted);
        return rollback.commit(key, true);
    } catch (...) {
        return false;
    }
}

bool IniPreferences::set_string(std::string_view key, std::string_view value) {
    const auto escaped = escape_ini_value(value, impl_->codec);
    return escaped && set_raw_value(key, *escaped);
}

bool IniPreferences::set_bytes(std::string_view key, std::string_view bytes) {
    const std::size_t limit = impl_->max_bytes;
    if (bytes.size() > limit) return false;
    try {
        std::string out = "\"";
        out += kByteArrayToken;
        bool after_numeric_escape = false;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            bool numeric = false;
            switch (byte) {
                case 0x00:
                    out += "\\0", numeric = true;
                    break;
                case 0x07:
                    out += "\\a";
                    break;
                case 0x08:
                    out += "\\b";
                    break;
                case 0x09:
                    out += "\\t";
                    break;
                case 0x0A:
                    out += "\\n";
                    break;
                case 0x0B:
                    out += "\\v";
                    break;
                case 0x0C:
                    out += "\\f";
                    break;
                case 0x0D:
                    out += "\\r";
                    break;
                case '"':
                case '\\':
                    out.push_back('\\');
                    out.push_back(c);
                    break;
                default:
                    if (byte < 0x20 || byte > 0x7E ||
                        (after_numeric_escape && is_ascii_hex_byte(byte))) {
                        // Digits after "\0" or "\xN" would extend that escape.
                        out += "\\x";
                        if (byte > 0x0F) out.push_back(kHexLower[byte >> 4]);
                        out.push_back(kHexLower[byte & 0xF]);
                        numeric = true;
                    } else {
                        out.push_back(c);
                    }
                    break;
            }
            after_numeric_escape = numeric;
            if (out.size() > limit) return false;
        }
        out += ")\"";
        return set_raw_value(key, out);
    } catch (...) {
        return false;
    }
}

bool IniPreferences::set_string_list(std::string_view key, const std::vector<std::string>& values) {
    if (values.empty()) return set_raw_value(key, kEmptyListToken);
    try {
        std::string joined;
        for (const std::string& value : values) {
            const auto escaped = escape_ini_value(value, impl_->codec);
            if (!escaped) return false;
            if (!joined.empty()) joined += ", ";
            joined += *escaped;
            if (joined.size() > impl_->max_bytes) return false;
        }
        return set_raw_value(key, joined);
    } catch (...) {
        return false;
    }
}

bool IniPreferences::set_int64(std::string_view key, std::int64_t value) {
    try {
        return set_raw_value(key, std::to_string(value));
    } catch (...) {
        return false;
    }
}

bool IniPreferences::remove(std::string_view key) {
    Impl& doc = *impl_;
    if (!doc.parse_ok || !doc.editable()) return false;
    try {
        Impl::Rollback rollback(doc);
        // Backwards, so the offsets of the lines still to delete stay valid.
        for (auto it = doc.lines.rbegin(); it != doc.lines.rend(); ++it) {
            if (it->key == key) doc.content.erase(it->line_begin, it->line_next - it->line_begin);
        }
        return rollback.commit(key, false);
    } catch (...) {
        return false;
    }
}

}  // namespace Tesselink::Storage
