#include "speech/preparation/native_voice_context.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {
namespace {

namespace A = Tesselink::Asr;

constexpr std::string_view kContent = "content";
constexpr std::string_view kRole = "role";
constexpr std::string_view kSystemRole = "system";
constexpr std::string_view kSource = "source";
constexpr std::string_view kText = "text";

// Appends UTF-8 text as the inside of a JSON string literal, as a compact writer
// makes it: quote, backslash and control characters escaped, everything else as it
// is. Escaping is per byte, so escaping pieces one by one equals escaping the whole.
// Whether any of the eight bytes of `word` is below 0x20, a quote or a backslash.
bool word_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

void append_escaped(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (i + 8 <= utf8.size()) {
            std::uint64_t word;
            std::memcpy(&word, utf8.data() + i, sizeof word);
            if (!word_needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        out.append(utf8.substr(run, i - run));
        run = ++i;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
        }
    }
    out.append(utf8.substr(run));
}

// Unit-by-unit comparison of char16_t strings is slow; their bytes compare the same.
bool same_units(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// UTF-8 of UTF-16 text as Storage::encode_utf8 makes it (unpaired surrogates
// dropped), written straight into a buffer sized for the worst case.
std::string utf8_of(std::u16string_view text) {
    std::string out(text.size() * 3, '\0');
    char* at = out.data();
    auto put = [&at](unsigned value) { *at++ = static_cast<char>(value); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit < 0x80) {
            put(unit);
        } else if (unit < 0x800) {
            put(0xC0 | (unit >> 6));
            put(0x80 | (unit & 0x3F));
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t code = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
                put(0xF0 | (code >> 18));
                put(0x80 | ((code >> 12) & 0x3F));
                put(0x80 | ((code >> 6) & 0x3F));
                put(0x80 | (code & 0x3F));
            }
        } else if (unit < 0xDC00 || unit > 0xDFFF) {
            put(0xE0 | (unit >> 12));
            put(0x80 | ((unit >> 6) & 0x3F));
            put(0x80 | (unit & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

void append_quoted(std::string& out, std::string_view utf8) {
    out.push_back('"');
    append_escaped(out, utf8);
    out.push_back('"');
}

// One reference's {"source", "text"} object, escaped once more as a piece of the
// content string.
std::string reference_piece(const A::VoiceReference& reference) {
    std::string object = "{\"";
    object += kSource;
    object += "\":";
    append_quoted(object, utf8_of(reference.source));
    object += ",\"";
    object += kText;
    object += "\":";
    append_quoted(object, utf8_of(reference.text));
    object.push_back('}');
    std::string piece;
    piece.reserve(object.size() + object.size() / 4);
    append_escaped(piece, object);
    return piece;
}

std::string assemble(std::u16string_view preamble, const std::vector<const std::string*>& pieces) {
    std::size_t size = 64 + preamble.size() * 3;
    for (const std::string* piece : pieces) size += piece->size() + 1;
    std::string message;
    message.reserve(size);
    message += "[{\"";
    message += kContent;
    message += "\":\"";
    append_escaped(message, utf8_of(preamble));
    message.push_back('[');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) message.push_back(',');
        message += *pieces[i];
    }
    message += "]\",\"";
    message += kRole;
    message += "\":";
    append_quoted(message, kSystemRole);
    message += "}]";
    return message;
}

// The shortening loop formats the same references again and again with one of them
// shorter each time; keeping each source's piece makes a step cost one piece.
struct PieceCache {
    std::map<std::u16string, std::pair<std::u16string, std::string>, std::less<>> pieces;
};

// The shortening loop cuts the same text again and again, each time a little
// shorter. A cluster boundary of a text is one of every prefix that ends, and of every
// suffix that starts, at a boundary, so the boundaries of the first text serve all
// its cuts.
class BoundaryCache {
public:
    std::u16string prefix(std::u16string_view text, std::size_t limit) {
        if (text.size() <= limit) return std::u16string(text);
        if (!(text.size() <= text_.size() &&
              same_units(std::u16string_view(text_).substr(0, text.size()), text) &&
              is_boundary(text.size()))) {
            remember(text);
        }
        // The last boundary at most `limit`: 0 always is one.
        auto after = std::upper_bound(bounds_.begin(), bounds_.end(), limit);
        return std::u16string(text.substr(0, *(after - 1)));
    }

    std::u16string suffix(std::u16string_view text, std::size_t limit) {
        if (text.size() <= limit) return std::u16string(text);
        if (!(text.size() <= text_.size() &&
              same_units(std::u16string_view(text_).substr(text_.size() - text.size()), text) &&
              is_boundary(text_.size() - text.size()))) {
            remember(text);
        }
        const std::size_t offset = text_.size() - text.size();
        // The first boundary at least length - `limit`: the end always is one.
        const auto first =
            std::lower_bound(bounds_.begin(), bounds_.end(), offset + text.size() - limit);
        return std::u16string(text.substr(*first - offset));
    }

private:
    bool is_boundary(std::size_t offset) const {
        return std::binary_search(bounds_.begin(), bounds_.end(), offset);
    }
    void remember(std::u16string_view text) {
        text_.assign(text);
        bounds_ = A::grapheme_boundaries(text_);
    }

    std::u16string text_;
    std::vector<std::size_t> bounds_;
};

}  // namespace

std::string voice_context_message(const std::vector<A::VoiceReference>& references,
                                  std::u16string_view preamble) {
    std::vector<std::string> pieces;
    pieces.reserve(references.size());
    for (const A::VoiceReference& reference : references)
        pieces.push_back(reference_piece(reference));
    std::vector<const std::string*> order;
    for (const std::string& piece : pieces) order.push_back(&piece);
    return assemble(preamble, order);
}

A::VoiceContextShapers native_voice_context_shapers() {
    auto cache = std::make_shared<PieceCache>();
    auto heads = std::make_shared<BoundaryCache>();
    auto tails = std::make_shared<BoundaryCache>();
    return {
        .keep_head = [heads](std::u16string_view text,
                             std::size_t limit) { return heads->prefix(text, limit); },
        .keep_tail = [tails](std::u16string_view text,
                             std::size_t limit) { return tails->suffix(text, limit); },
        .format =
            [cache](const std::vector<A::VoiceReference>& references,
                    std::u16string_view preamble) {
                std::vector<const std::string*> order;
                order.reserve(references.size());
                for (const A::VoiceReference& reference : references) {
                    auto& [text, piece] = cache->pieces[reference.source];
                    if (piece.empty() || !same_units(text, reference.text)) {
                        text = reference.text;
                        piece = reference_piece(reference);
                    }
                    order.push_back(&piece);
                }
                return assemble(preamble, order);
            },
    };
}

std::string native_voice_context_json(const nlohmann::json& semantic_context, std::int64_t age_ms,
                                      bool include_non_voice) {
    return A::voice_context_reference_text(semantic_context, age_ms, include_non_voice,
                                           native_voice_context_shapers());
}

}  // namespace Tesselink::Linux::Asr
