#include "common/ini_preferences.h"

#include <limits>
#include <string_view>

#include "common/ini_preferences_impl.h"

namespace Tesselink::Storage {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The typed tokens whose content the value codec reads; the document keeps
// them whole.
constexpr std::u16string_view kTypedTokens[] = {u"@Variant(", u"@DateTime(", u"@Rect(",
                                                u"@Size(",    u"@Point(",    u"@Invalid("};
constexpr std::u16string_view kByteArrayToken = u"@ByteArray(";
constexpr std::u16string_view kStringToken = u"@String(";

bool is_blank(char16_t unit) {
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}

std::u16string_view trim_blank(std::u16string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

int hex_digit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    return -1;
}

std::string narrow_to_bytes(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (const char16_t unit : units) out.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    return out;
}

std::u16string widen_bytes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
    return out;
}

// One logical line as the scanner cut it; offsets count the scanned units.
struct RawLine {
    std::size_t begin = 0;
    std::size_t content_end = 0;  // where the line's text stops (comment or line end)
    std::size_t line_end = 0;     // the terminating CR or LF, or the text's end
    std::size_t next = 0;         // past the terminator
    std::size_t equals = kNone;   // first '=' outside quotes
    std::size_t comment = kNone;  // the ';' that starts a comment
    bool open_quote = false;
};

// Cuts text into logical lines: a backslash escapes the next character (so it
// joins a line break), quotes protect line breaks and ';', and every CR and
// every LF outside quotes ends a line on its own.
template <typename Unit, typename Handle>
void cut_lines(std::basic_string_view<Unit> text, std::size_t start, Handle&& handle) {
    RawLine line;
    line.begin = start;
    bool in_quotes = false;
    bool escaped = false;
    bool in_comment = false;
    const auto finish = [&](std::size_t terminator, std::size_t next, bool open_quote) {
        line.line_end = terminator;
        line.content_end = line.comment != kNone ? line.comment : terminator;
        line.next = next;
        line.open_quote = open_quote;
        handle(line);
        line = RawLine{};
        line.begin = next;
        in_quotes = false;
        escaped = false;
        in_comment = false;
    };
    const std::size_t n = text.size();
    for (std::size_t i = start; i < n; ++i) {
        const Unit c = text[i];
        const bool line_break = c == Unit('\r') || c == Unit('\n');
        if (in_comment) {
            if (line_break) finish(i, i + 1, false);
            continue;
        }
        if (escaped) {
            escaped = false;
            if (line_break && i + 1 < n) {
                const Unit other = c == Unit('\r') ? Unit('\n') : Unit('\r');
                if (text[i + 1] == other) ++i;
            }
            continue;
        }
        if (c == Unit('\\')) {
            escaped = true;
        } else if (c == Unit('"')) {
            in_quotes = !in_quotes;
        } else if (in_quotes) {
            continue;
        } else if (c == Unit(';')) {
            in_comment = true;
            line.comment = i;
        } else if (line_break) {
            finish(i, i + 1, false);
        } else if (c == Unit('=') && line.equals == kNone) {
            line.equals = i;
        }
    }
    finish(n, n, in_quotes && !in_comment);
}

}  // namespace

class IniPreferences::Impl::Parser {
public:
    explicit Parser(IniPreferences::Impl& doc) : doc_(doc) {}

    void run() {
        const std::string_view bytes = doc_.content;
        const bool bom = bytes.starts_with("\xEF\xBB\xBF");
        if (doc_.editable()) {
            doc_.section_ends[""] = bom ? 3 : 0;
            cut_lines<char>(bytes, bom ? 3 : 0, [&](const RawLine& line) {
                const std::u16string units =
                    doc_.codec.decode(bytes.substr(line.begin, line.content_end - line.begin));
                handle(units, line);
            });
        } else {
            text_ = doc_.codec.decode(bytes);
            const std::u16string_view text = text_;
            const std::size_t start = !text.empty() && text.front() == 0xFEFF ? 1 : 0;
            cut_lines<char16_t>(text, start, [&](const RawLine& line) {
                handle(text.substr(line.begin, line.content_end - line.begin), line);
            });
        }
    }

    [[nodiscard]] bool ok() const { return ok_; }

private:
    void mark_section_end(std::size_t next) {
        if (doc_.editable()) doc_.section_ends[section_] = next;
    }

    void handle(std::u16string_view units, const RawLine& line) {
        std::size_t i = 0;
        while (i < units.size() && is_blank(units[i])) ++i;
        if (i == units.size()) {
            mark_section_end(line.next);
            return;
        }
        if (units[i] == u'[') {
            handle_section(units.substr(i + 1), line);
            return;
        }
        std::size_t equals = kNone;
        bool quoted = false;
        for (std::size_t j = i; j < units.size(); ++j) {
            if (units[j] == u'\\') {
                ++j;
            } else if (units[j] == u'"') {
                quoted = !quoted;
            } else if (units[j] == u'=' && !quoted) {
                equals = j;
                break;
            }
        }
        if (equals == kNone || (doc_.editable() && line.equals == kNone)) {
            if (doc_.editable()) ok_ = false;
            mark_section_end(line.next);
            return;
        }
        try {
            std::string name = unescape_name(trim_blank(units.substr(i, equals - i)));
            std::string key = section_.empty() ? name : section_ + "/" + name;
            IniValue value = tokenise(units.substr(equals + 1));
            if (doc_.editable()) {
                const std::string_view bytes = doc_.content;
                IniPreferences::Line record;
                record.section = section_;
                record.name = std::move(name);
                record.key = key;
                record.line_begin = line.begin;
                record.line_next = line.next;
                std::size_t begin = line.equals + 1;
                const std::size_t stop = line.content_end;
                while (begin < stop && (bytes[begin] == ' ' || bytes[begin] == '\t')) ++begin;
                std::size_t end = stop;
                while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t' ||
                                       bytes[end - 1] == '\r')) {
                    --end;
                }
                record.value_begin = begin;
                record.value_end = end;
                record.open_quote = line.open_quote;
                doc_.lines.push_back(std::move(record));
            }
            doc_.entries.insert_or_assign(std::move(key), std::move(value));
            mark_section_end(line.next);
        } catch (...) {
            // A read-only document skips the line; an editable one must not
            // lose it, so the document cannot be edited at all.
            if (doc_.editable()) ok_ = false;
        }
    }

    void handle_section(std::u16string_view rest, const RawLine& line) {
        const std::size_t close = rest.find(u']');
        if (close == kNone && doc_.editable()) {
            ok_ = false;
            return;
        }
        const std::u16string_view name = trim_blank(rest.substr(0, close));
        std::u16string lowered(name);
        for (char16_t& unit : lowered) {
            if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        if (lowered == u"general") {
            section_.clear();
        } else if (lowered == u"%general") {
            section_ = unescape_name(name.substr(1));
        } else {
            section_ = unescape_name(name);
        }
        mark_section_end(line.next);
    }

    // Backslashes are slashes; "%UXXXX" and "%XX" are code units; anything
    // else, including a '%' that starts no complete escape, stays as written.
    std::string unescape_name(std::u16string_view raw) const {
        std::u16string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const char16_t unit = raw[i];
            if (unit == u'\\') {
                out.push_back(u'/');
                continue;
            }
            if (unit == u'%') {
                if (i + 5 < raw.size() && raw[i + 1] == u'U') {
                    int value = 0;
                    bool digits = true;
                    for (std::size_t k = i + 2; k < i + 6 && digits; ++k) {
                        const int d = hex_digit(raw[k]);
                        digits = d >= 0;
                        value = value * 16 + d;
                    }
                    if (digits) {
                        out.push_back(static_cast<char16_t>(value));
                        i += 5;
                        continue;
                    }
                }
                if (i + 2 < raw.size()) {
                    const int high = hex_digit(raw[i + 1]);
                    const int low = hex_digit(raw[i + 2]);
                    if (high >= 0 && low >= 0) {
                        out.push_back(static_cast<char16_t>(high * 16 + low));
                        i += 2;
                        continue;
                    }
                }
            }
            out.push_back(unit);
        }
        return doc_.codec.encode(out);
    }

    IniValue tokenise(std::u16string_view v) const {
        IniValue value;
        std::u16string piece;
        bool skip_spaces = true;
        bool in_quotes = false;
        bool quoted = false;
        std::size_t chop = 0;
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = v[i];
            if (skip_spaces) {
                if (c == u' ' || c == u'\t') continue;
                skip_spaces = false;
            }
            if (c == u'"') {
                in_quotes = !in_quotes;
                quoted = true;
                if (!in_quotes) skip_spaces = true;
                continue;
            }
            if (c == u',' && !in_quotes) {
                end_piece(value, piece, quoted, chop);
                value.list = true;
                piece.clear();
                skip_spaces = true;
                quoted = false;
                chop = 0;
                continue;
            }
            if (c == u'\\') {
                if (i + 1 == n) break;
                const char16_t e = v[++i];
                switch (e) {
                    case u'"':
                    case u'\'':
                    case u'?':
                    case u'\\':
                        piece.push_back(e);
                        break;
                    case u'a':
                        piece.push_back(0x07);
                        break;
                    case u'b':
                        piece.push_back(0x08);
                        break;
                    case u'f':
                        piece.push_back(0x0C);
                        break;
                    case u'n':
                        piece.push_back(0x0A);
                        break;
                    case u'r':
                        piece.push_back(0x0D);
                        break;
                    case u't':
                        piece.push_back(0x09);
                        break;
                    case u'v':
                        piece.push_back(0x0B);
                        break;
                    case u'x': {
                        std::uint16_t unit = 0;
                        bool any = false;
                        while (i + 1 < n && hex_digit(v[i + 1]) >= 0) {
                            unit = static_cast<std::uint16_t>((unit << 4) | hex_digit(v[++i]));
                            any = true;
                        }
                        if (any) piece.push_back(unit);
                        break;
                    }
                    case u'\r':
                    case u'\n':
                        if (i + 1 < n && v[i + 1] == (e == u'\r' ? u'\n' : u'\r')) ++i;
                        break;
                    default:
                        if (e >= u'0' && e <= u'7') {
                            std::uint16_t unit = static_cast<std::uint16_t>(e - u'0');
                            while (i + 1 < n && v[i + 1] >= u'0' && v[i + 1] <= u'7') {
                                unit = static_cast<std::uint16_t>((unit << 3) | (v[++i] - u'0'));
                            }
                            piece.push_back(unit);
                        }
                        break;
                }
                chop = piece.size();
                if (e >= 0x80 && doc_.editable()) {
                    // An editable document reads bytes: the backslash drops only
                    // the first byte of a multi-byte character, and what is left
                    // of it is decoded like any other run of bytes.
                    std::size_t units = 1;
                    if (e >= 0xD800 && e <= 0xDBFF && i + 1 < n && v[i + 1] >= 0xDC00 &&
                        v[i + 1] <= 0xDFFF) {
                        units = 2;
                    }
                    const std::string encoded = doc_.codec.encode(v.substr(i, units));
                    i += units - 1;
                    if (encoded.size() > 1)
                        piece += doc_.codec.decode(std::string_view(encoded).substr(1));
                }
                continue;
            }
            piece.push_back(c);
        }
        end_piece(value, piece, quoted, chop);
        return value;
    }

    void end_piece(IniValue& value, std::u16string& piece, bool quoted, std::size_t chop) const {
        if (!quoted) {
            while (piece.size() > chop && (piece.back() == u' ' || piece.back() == u'\t')) {
                piece.pop_back();
            }
        }
        classify(value, piece);
    }

    void classify(IniValue& value, std::u16string_view t) const {
        IniValue::Part part;
        std::u16string text;
        try {
            if (t.size() > 1 && t.starts_with(u"@@")) {
                text = t.substr(1);
                part.bytes = doc_.codec.encode(text);
            } else if (t.size() > kByteArrayToken.size() && t.starts_with(kByteArrayToken) &&
                       t.ends_with(u')')) {
                part.kind = IniValue::Kind::byte_array;
                part.bytes = narrow_to_bytes(
                    t.substr(kByteArrayToken.size(), t.size() - kByteArrayToken.size() - 1));
                text = widen_bytes(part.bytes);
            } else if (t.size() > kStringToken.size() && t.starts_with(kStringToken) &&
                       t.ends_with(u')')) {
                text = t.substr(kStringToken.size(), t.size() - kStringToken.size() - 1);
                part.bytes = doc_.codec.encode(text);
            } else if (is_typed_token(t)) {
                part.kind = IniValue::Kind::typed;
                part.bytes = narrow_to_bytes(t);
                text = t;
            } else {
                text = t;
                part.bytes = doc_.codec.encode(text);
            }
        } catch (...) {
            // An escape produced an unpaired surrogate: keep the piece, unreadable.
            part.kind = IniValue::Kind::typed;
            part.bytes.clear();
            text = t;
        }
        value.parts.push_back(std::move(part));
        value.texts.push_back(std::move(text));
    }

    static bool is_typed_token(std::u16string_view t) {
        if (!t.ends_with(u')')) return false;
        for (const auto token : kTypedTokens) {
            if (t.size() > token.size() && t.starts_with(token)) return true;
        }
        return false;
    }

    IniPreferences::Impl& doc_;
    std::u16string text_;  // read-only mode: the whole decoded text
    std::string section_;  // current section, empty for General
    bool ok_ = true;
};

namespace {

std::u16string_view trim_ascii_space(std::u16string_view text) {
    const auto space = [](char16_t unit) { return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void IniPreferences::Impl::parse() {
    parse_ok = false;
    entries.clear();
    lines.clear();
    section_ends.clear();
    if (content.size() > max_bytes || !codec_complete()) return;
    try {
        Parser parser(*this);
        parser.run();
        parse_ok = parser.ok();
    } catch (...) {
        parse_ok = false;
    }
    if (!parse_ok) {
        entries.clear();
        lines.clear();
        section_ends.clear();
    }
}

IniPreferences::IniPreferences(std::string text, IniCodec codec, int read_only,
                               std::size_t max_bytes)
    : impl_(std::make_unique<Impl>()) {
    impl_->content = std::move(text);
    impl_->codec = std::move(codec);
    impl_->read_only = read_only;
    impl_->max_bytes = max_bytes;
    impl_->parse();
}

IniPreferences::~IniPreferences() = default;

bool IniPreferences::valid() const {
    return impl_->parse_ok;
}

const IniValue* IniPreferences::find(std::string_view key) const {
    const auto it = impl_->entries.find(key);
    return it == impl_->entries.end() ? nullptr : &it->second;
}

std::vector<std::string> IniPreferences::keys() const {
    std::vector<std::string> out;
    out.reserve(impl_->entries.size());
    for (const auto& entry : impl_->entries) out.push_back(entry.first);
    return out;
}

void IniPreferences::reparse() {
    impl_->parse();
}

const std::string& IniPreferences::content() const {
    return impl_->content;
}

bool IniPreferences::read_only() const {
    return !impl_->editable();
}

const std::vector<IniPreferences::Line>& IniPreferences::lines() const {
    return impl_->lines;
}

const std::map<std::string, std::size_t, std::less<>>& IniPreferences::section_ends() const {
    return impl_->section_ends;
}

std::string IniPreferences::string_value(std::string_view key, std::string_view fallback) const {
    const IniValue* value = find(key);
    if (value == nullptr) return std::string(fallback);
    if (value->list || value->parts.size() != 1) return {};
    const IniValue::Part& part = value->parts.front();
    if (part.kind == IniValue::Kind::typed) return {};
    if (part.kind == IniValue::Kind::byte_array && impl_->editable()) {
        try {
            return impl_->codec.encode(impl_->decode_faithfully(part.bytes));
        } catch (...) {
            return {};
        }
    }
    return part.bytes;
}

std::int64_t IniPreferences::int64_value(std::string_view key, std::int64_t fallback,
                                         bool* ok) const {
    if (ok != nullptr) *ok = true;
    const IniValue* value = find(key);
    if (value == nullptr) return fallback;
    if (ok != nullptr) *ok = false;
    if (value->list || value->parts.size() != 1) return 0;
    const IniValue::Kind kind = value->parts.front().kind;
    if (kind == IniValue::Kind::typed) return 0;
    std::u16string_view text = value->texts.front();
    if (impl_->editable()) text = text.substr(0, text.find(u'\0'));
    if (kind == IniValue::Kind::text && !impl_->editable()) {
        while (!text.empty() && impl_->codec.is_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && impl_->codec.is_space(text.back())) text.remove_suffix(1);
    } else {
        text = trim_ascii_space(text);
    }
    const auto number = parse_ini_integer(text);
    if (!number) return 0;
    if (ok != nullptr) *ok = true;
    return *number;
}

int IniPreferences::int32_value(std::string_view key, int fallback, bool* ok) const {
    bool parsed = false;
    const std::int64_t value = int64_value(key, fallback, &parsed);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        if (ok != nullptr) *ok = false;
        return 0;
    }
    if (ok != nullptr) *ok = parsed;
    return static_cast<int>(value);
}

bool IniPreferences::bool_value(std::string_view key, bool fallback) const {
    const IniValue* value = find(key);
    if (value == nullptr) return fallback;
    if (value->list || value->parts.size() != 1) return false;
    const IniValue::Part& part = value->parts.front();
    if (part.kind == IniValue::Kind::typed) return false;
    try {
        const std::string folded = part.kind == IniValue::Kind::byte_array && impl_->editable()
                                       ? ini_fold_case(part.bytes)
                                       : impl_->codec.fold_case(string_value(key, {}));
        return !(folded.empty() || folded == "0" || folded == "false");
    } catch (...) {
        return false;
    }
}

}  // namespace Tesselink::Storage
