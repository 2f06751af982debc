#include "speech/preparation/native_voice_context.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::string_view kContent = "content";
constexpr std::string_view kRole = "role";
constexpr std::string_view kSystemRole = "system";
constexpr std::string_view kSource = "source";
constexpr std::string_view kText = "text";

// A JSON string literal of UTF-8 text as a compact writer makes it: quote, backslash
// and control characters escaped, everything else as it is.
void append_quoted(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_member(std::string& out, std::string_view name, std::string_view utf8_value) {
    append_quoted(out, name);
    out.push_back(':');
    append_quoted(out, utf8_value);
}

}  // namespace

std::string voice_context_message(const std::vector<Tesselink::Asr::VoiceReference>& references,
                                  std::u16string_view preamble) {
    std::string content = Storage::encode_utf8(preamble);
    content.push_back('[');
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i > 0) content.push_back(',');
        content.push_back('{');
        append_member(content, kSource, Storage::encode_utf8(references[i].source));
        content.push_back(',');
        append_member(content, kText, Storage::encode_utf8(references[i].text));
        content.push_back('}');
    }
    content.push_back(']');
    std::string message = "[{";
    append_member(message, kContent, content);
    message.push_back(',');
    append_member(message, kRole, kSystemRole);
    message += "}]";
    return message;
}

Tesselink::Asr::VoiceContextShapers native_voice_context_shapers() {
    return {
        .keep_head = [](std::u16string_view text,
                        std::size_t limit) { return Tesselink::Asr::grapheme_prefix(text, limit); },
        .keep_tail = [](std::u16string_view text,
                        std::size_t limit) { return Tesselink::Asr::grapheme_suffix(text, limit); },
        .format = &voice_context_message,
    };
}

std::string native_voice_context_json(const nlohmann::json& semantic_context, std::int64_t age_ms,
                                      bool include_non_voice) {
    return Tesselink::Asr::voice_context_reference_text(semantic_context, age_ms, include_non_voice,
                                                        native_voice_context_shapers());
}

}  // namespace Tesselink::Linux::Asr
