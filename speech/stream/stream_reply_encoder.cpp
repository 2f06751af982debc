// The serving side's reply writer. The record's fields are written first, the members
// of raw_json replace them, and a non-empty error replaces last. Values copied from
// raw_json lose the white space between their tokens, so the line always stays one line.

#include <map>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"
#include "speech/stream/stream_codec.h"

namespace Tesselink::Linux::NativeAsr {

namespace Json = Tesselink::Asr::JsonValues;

namespace {

bool is_json_space(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// The value with the white space outside its string literals removed.
std::u16string compact_value(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    bool in_string = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char16_t unit = value[i];
        if (in_string) {
            out += unit;
            if (unit == u'\\' && i + 1 < value.size()) {
                out += value[++i];
            } else if (unit == u'"') {
                in_string = false;
            }
        } else if (unit == u'"') {
            in_string = true;
            out += unit;
        } else if (!is_json_space(unit)) {
            out += unit;
        }
    }
    while (!out.empty() && Storage::is_unicode_space(out.back())) {
        out.pop_back();
    }
    return out;
}

// Walks the members of an object text that already parsed, in order. False when a
// member name does not parse on its own.
bool walk_members(std::u16string_view text, std::map<std::u16string, std::string>& entries) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto skip_space = [&] {
        while (i < n && is_json_space(text[i])) {
            ++i;
        }
    };
    skip_space();
    if (i < n) {
        ++i;  // the opening brace
    }
    skip_space();
    while (i < n && text[i] != u'}') {
        const std::size_t name_start = i;
        std::size_t j = i + 1;
        while (j < n && text[j] != u'"') {
            j += text[j] == u'\\' ? 2 : 1;
        }
        if (j >= n) {
            return false;
        }
        std::u16string wrapped = u"{";
        wrapped.append(text.substr(name_start, j + 1 - name_start));
        wrapped += u":null}";
        const std::optional<nlohmann::json> name_object = Json::parse_object(wrapped, false);
        if (!name_object || name_object->size() != 1) {
            return false;
        }
        const std::optional<std::u16string> name = Json::units_of_hex(name_object->begin().key());
        if (!name) {
            return false;
        }
        i = j + 1;
        skip_space();
        if (i < n) {
            ++i;  // the colon
        }
        skip_space();

        const std::size_t value_start = i;
        bool in_string = false;
        int depth = 0;
        for (; i < n; ++i) {
            const char16_t unit = text[i];
            if (in_string) {
                if (unit == u'\\') {
                    ++i;
                } else if (unit == u'"') {
                    in_string = false;
                }
                continue;
            }
            if (unit == u'"') {
                in_string = true;
            } else if (unit == u'[' || unit == u'{') {
                ++depth;
            } else if ((unit == u']' || unit == u'}') && depth > 0) {
                --depth;
            } else if ((unit == u',' || unit == u'}') && depth == 0) {
                break;
            }
        }
        const std::size_t value_end = i < n ? i : n;
        entries[*name] =
            Storage::encode_utf8(compact_value(text.substr(value_start, value_end - value_start)));
        if (i < n && text[i] == u',') {
            ++i;
            skip_space();
        }
    }
    return true;
}

// A record with no raw members, the usual reply: its members are known and written
// in name order, and only the request id can make the line one that does not read
// back, so the line is not parsed again.
std::string encode_record_only(const StreamReply& reply) {
    if (reply.request_id.empty() || reply.request_id.size() > kMaxIdUnits) {
        return {};
    }
    std::string line;
    line.reserve(192 + reply.clipboard_text.size() + reply.error.size());
    const auto member = [&line](std::string_view name, std::string_view value) {
        line += line.empty() ? "{\"" : ",\"";
        line += name;
        line += "\":";
        line += value;
    };
    member("clipboard_text", Json::quote(reply.clipboard_text));
    member("editor_delivered", bool_text(reply.editor_delivered));
    member("end_requested", bool_text(reply.end_requested));
    if (!reply.error.empty()) {
        member("error", Json::quote(reply.error));
    }
    member("has_target", bool_text(reply.has_target));
    member("ok", bool_text(reply.ok));
    member("request_id", Json::quote(reply.request_id));
    member("target_app_id", Json::quote(reply.target_app_id));
    member("target_app_name", Json::quote(reply.target_app_name));
    member("target_reason", Json::quote(reply.target_reason));
    line += '}';
    if (line.size() > kMaxReplyBytes) {
        return {};
    }
    line += '\n';
    return line;
}

}  // namespace

std::string encode_stream_reply(const StreamReply& reply) {
    if (reply.raw_json == "{}") {
        return encode_record_only(reply);
    }
    if (reply.raw_json.empty()) {
        return {};
    }
    const std::optional<std::u16string> raw = Storage::decode_utf8(reply.raw_json);
    if (!raw || !Json::parse_object(*raw, false)) {
        return {};
    }

    // Ordered by UTF-16 units of the names, as std::u16string compares.
    std::map<std::u16string, std::string> entries;
    entries[u"ok"] = bool_text(reply.ok);
    entries[u"request_id"] = Json::quote(reply.request_id);
    entries[u"has_target"] = bool_text(reply.has_target);
    entries[u"target_app_id"] = Json::quote(reply.target_app_id);
    entries[u"target_app_name"] = Json::quote(reply.target_app_name);
    entries[u"target_reason"] = Json::quote(reply.target_reason);
    entries[u"editor_delivered"] = bool_text(reply.editor_delivered);
    entries[u"clipboard_text"] = Json::quote(reply.clipboard_text);
    entries[u"end_requested"] = bool_text(reply.end_requested);
    if (!walk_members(*raw, entries)) {
        return {};
    }
    if (!reply.error.empty()) {
        entries[u"error"] = Json::quote(reply.error);
    }

    std::string line = "{";
    bool first = true;
    for (const auto& [name, value] : entries) {
        if (!first) {
            line += ',';
        }
        first = false;
        line += Json::quote(name);
        line += ':';
        line += value;
    }
    line += '}';
    if (line.size() > kMaxReplyBytes) {
        return {};
    }
    const std::optional<std::u16string> check = Storage::decode_utf8(line);
    if (!check) {
        return {};
    }
    const std::optional<nlohmann::json> parsed = Json::parse_object(*check, false);
    if (!parsed || !validate_stream_reply(*parsed)) {
        return {};
    }
    line += '\n';
    return line;
}

}  // namespace Tesselink::Linux::NativeAsr
