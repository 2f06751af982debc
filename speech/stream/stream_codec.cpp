/*
 * Translates requests and replies between structs and their wire forms: a request frame is a
 * 4-byte length, a fixed prefix and a JSON object in UTF-16LE; a reply is one line of UTF-8 JSON.
 * encode_stream_request measures its members, allocates the frame once and fills it through
 * FrameWriter, so the measuring and the writing must agree unit for unit. Decoding tries the quick
 * reader first and falls back to the general one, whose checks decide what is refused. No state is
 * kept between calls, and failure shows as an empty frame or an empty optional.
 */
#include "speech/stream/stream_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "common/ini_codec.h"
#include "common/json_values.h"
#include "common/utf8.h"
#include "speech/stream/plain_request_reader.h"
#include "speech/stream/unit_runs.h"

namespace Tesselink::Linux::NativeAsr {

namespace Json = Tesselink::Asr::JsonValues;

namespace {

// Passed as the limit for string members that have no length limit of their own.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// Indexed by the value of StreamOp when writing and cast back from the index when reading, so the
// order must follow the enum. A swapped pair would send one operation under the name of another.
constexpr std::array<std::string_view, 8> kOpNames = {
    "begin", "voice_context", "update", "end", "heartbeat", "finish", "cancel", "close",
};

// Widens char by char, which is right for ASCII only.
std::u16string ascii_units(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The request in `text`, which holds no unpaired surrogate, by the general reader.
std::optional<StreamRequest> read_stream_request(std::u16string_view text);

// A request or a reply may start with a byte order mark.
std::u16string_view after_bom(std::u16string_view body) {
    // Removes one mark at most; a second one stays in the text.
    if (!body.empty() && body.front() == 0xFEFF) body.remove_prefix(1);
    return body;
}

}  // namespace

std::string_view stream_op_name(StreamOp op) {
    // Compared as a signed 64-bit number, so that a value outside the enum, negative ones
    // included, gives an empty view instead of an index beyond the table. encode_stream_request
    // turns that into an empty frame.
    const auto index = static_cast<std::int64_t>(op);
    if (index < 0 || index >= static_cast<std::int64_t>(kOpNames.size())) {
        return {};
    }
    return kOpNames[static_cast<std::size_t>(index)];
}

namespace {

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

char short_escape(char16_t unit) {
    switch (unit) {
        case u'"':
            return '"';
        case u'\\':
            return '\\';
        case 8:
            return 'b';
        case 12:
            return 'f';
        case 10:
            return 'n';
        case 13:
            return 'r';
        case 9:
            return 't';
        default:
            return 0;
    }
}

// The literal Json::quote writes for a text, as the UTF-16 units it decodes to.
struct QuotedShape {
    std::size_t units = 0;  // quotes included
    bool escaped = false;
};

QuotedShape quoted_shape(std::u16string_view text) {
    QuotedShape shape{text.size() + 2, false};
    const std::size_t n = text.size();
    for (std::size_t i = UnitRuns::literal_run_end(text, 0); i < n;
         i = UnitRuns::literal_run_end(text, i)) {
        const char16_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < n && is_low_surrogate(text[i + 1])) {
            i += 2;
            continue;
        }
        shape.escaped = true;
        shape.units += short_escape(unit) != 0 ? 1 : 5;
        ++i;
    }
    return shape;
}

// What the reader of a request counts for a string member: a literal written
// without escapes loses a leading U+FEFF.
std::size_t read_units(std::u16string_view text, const QuotedShape& shape) {
    // A text of U+FEFF alone counts 0, so encode_stream_request refuses it as a session. U+FEFF
    // followed by a quote counts 2, because that literal holds an escape.
    return text.size() - (!shape.escaped && !text.empty() && text.front() == 0xFEFF ? 1 : 0);
}

// Writes UTF-16LE units into a frame sized beforehand.
class FrameWriter {
public:
    // Needs a buffer that already has its full size; at() shows the caller afterwards whether the
    // count was right.
    explicit FrameWriter(char* at) : at_(at) {}

    void ascii(std::string_view text) {
        for (const char c : text) unit(static_cast<char16_t>(c));
    }

    // Takes the same branches as quoted_shape. A change to which units are escaped, or how, must
    // be made in both, or the size comparison at the end of encode_stream_request yields an empty
    // frame.
    void quoted(std::u16string_view text) {
        unit(u'"');
        const std::size_t n = text.size();
        std::size_t i = 0;
        while (i < n) {
            const std::size_t run = UnitRuns::literal_run_end(text, i);
            units(text.substr(i, run - i));
            i = run;
            // A run that reaches the end leaves no special unit to read, and text[i] would lie
            // outside the view.
            if (i == n) break;
            const char16_t special = text[i];
            if (is_high_surrogate(special) && i + 1 < n && is_low_surrogate(text[i + 1])) {
                units(text.substr(i, 2));
                i += 2;
                continue;
            }
            unit(u'\\');
            if (const char escape = short_escape(special); escape != 0) {
                unit(static_cast<char16_t>(escape));
            } else {
                static constexpr char kDigits[] = "0123456789abcdef";
                unit(u'u');
                for (int shift = 12; shift >= 0; shift -= 4) {
                    unit(static_cast<char16_t>(kDigits[(special >> shift) & 0xF]));
                }
            }
            ++i;
        }
        unit(u'"');
    }

    [[nodiscard]] char* at() const { return at_; }

    void units(std::u16string_view run) {
        // On a little-endian machine the units already lie in memory in wire order, so a run can
        // be copied whole.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at_, run.data(), 2 * run.size());
            at_ += 2 * run.size();
        } else {
            for (const char16_t value : run) unit(value);
        }
    }

private:
    void unit(char16_t value) {
        at_[0] = static_cast<char>(value & 0xFF);
        at_[1] = static_cast<char>(value >> 8);
        at_ += 2;
    }

    char* at_;
};

// One member of the request object: an ASCII value, or a text that is quoted.
struct Member {
    std::string_view name;
    std::string_view ascii;
    const std::u16string* text = nullptr;
    QuotedShape shape;
};

}  // namespace

std::string encode_stream_request(const StreamRequest& request) {
    const std::string_view op_name = stream_op_name(request.op);
    if (op_name.empty()) {
        return {};
    }
    // The members of the operation, in byte order of their ASCII names (the order
    // of the wire), written straight into the frame as UTF-16LE.
    std::array<Member, 8> members;
    // The end operation fills all eight slots, three common members and five of its own; one more
    // there needs a larger array.
    std::size_t count = 0;
    const auto text = [&](std::string_view name, const std::u16string& value) {
        members[count++] = {name, {}, &value, quoted_shape(value)};
    };
    const auto ascii = [&](std::string_view name, std::string_view value) {
        members[count++] = {name, value, nullptr, {}};
    };
    const auto flag = [](bool value) { return std::string_view(value ? "true" : "false"); };
    // Each number has its own buffer because its member keeps a view of the digits until the frame
    // is written, and end carries both. The longest value, -2147483648, takes 11 characters.
    char confirmed[16];
    char stage[16];
    const auto number = [](char(&buffer)[16], std::int32_t value) {
        return std::string_view(
            buffer,
            static_cast<std::size_t>(std::to_chars(buffer, buffer + 16, value).ptr - buffer));
    };
    // The operation names hold nothing that needs escaping, so the quotes are simply put around
    // them. The longest, voice_context, takes 15 of the 24 characters.
    char quoted_op[24] = "\"";
    std::memcpy(quoted_op + 1, op_name.data(), op_name.size());
    quoted_op[op_name.size() + 1] = '"';

    // The order of these three calls matters: the id checks below expect session at index 1 and
    // request_id at index 2.
    ascii("op", std::string_view(quoted_op, op_name.size() + 2));
    text("session", request.session);
    text("request_id", request.request_id);
    std::optional<std::size_t> scope;
    switch (request.op) {
        case StreamOp::begin:
            if (request.capsule_preview) {
                ascii("capsule_preview", "true");
            }
            // Taken before the member is added, so it is the index of context_scope either way: 4
            // after capsule_preview, 3 without it.
            scope = count;
            text("context_scope", request.context_scope);
            ascii("observe_corrections", flag(request.observe_corrections));
            ascii("remote_voice", flag(request.remote_voice));
            break;
        case StreamOp::voice_context:
            scope = count;
            text("context_scope", request.context_scope);
            ascii("include_non_voice", flag(request.include_non_voice));
            break;
        case StreamOp::update:
            ascii("confirmed_length", number(confirmed, request.confirmed_length));
            ascii("keep_active", flag(request.keep_active));
            text("text", request.text);
            break;
        case StreamOp::end:
            ascii("confirmed_length", number(confirmed, request.confirmed_length));
            ascii("learning_final", flag(request.learning_final));
            text("learning_raw", request.learning_raw);
            ascii("learning_stage", number(stage, request.learning_stage));
            text("text", request.text);
            break;
        // heartbeat, finish, cancel and close carry only the three common members.
        default:
            break;
    }

    // What the reader of the frame would refuse; every other member reads back as
    // it was written.
    const auto id_fits = [](const Member& member, bool required) {
        const std::size_t units = read_units(*member.text, member.shape);
        return units <= kMaxIdUnits && !(required && units == 0);
    };
    // Must run before the sort, which moves members away from these indexes. An empty
    // context_scope passes, while an empty session or request_id does not.
    if (!id_fits(members[1], true) || !id_fits(members[2], true) ||
        (scope && !id_fits(members[*scope], false))) {
        return {};
    }

    // For update the order becomes confirmed_length, keep_active, op, request_id, session, text.
    std::sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(count),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    // Example: a heartbeat with session "s" and request_id "000001" has members of 16, 13 and 21
    // units, names and punctuation included. Two braces and two commas make it 54.
    std::uint64_t json_units = 2 + (count - 1);  // braces and commas
    for (std::size_t i = 0; i < count; ++i) {
        const Member& member = members[i];
        json_units += member.name.size() + 3;  // quotes and colon
        json_units += member.text ? member.shape.units : member.ascii.size();
    }
    if (json_units > kMaxRequestJsonUnits) {
        return {};
    }

    // Counted in bytes, two for each unit, without the four bytes of the length itself. The lowest
    // byte goes first: a length of 300 is written 2C 01 00 00.
    const std::uint64_t length = 2 * (kStreamPrefix.size() + json_units);
    std::string frame(4 + length, '\0');
    for (int shift = 0; shift < 32; shift += 8) {
        frame[static_cast<std::size_t>(shift / 8)] = static_cast<char>((length >> shift) & 0xFF);
    }
    FrameWriter out(frame.data() + 4);
    out.units(kStreamPrefix);
    out.ascii("{");
    for (std::size_t i = 0; i < count; ++i) {
        const Member& member = members[i];
        if (i > 0) {
            out.ascii(",");
        }
        out.ascii("\"");
        out.ascii(member.name);
        out.ascii("\":");
        if (member.text) {
            out.quoted(*member.text);
        } else {
            out.ascii(member.ascii);
        }
    }
    out.ascii("}");
    if (out.at() != frame.data() + frame.size()) {
        return {};  // the sizes above and the writer disagree: never send a torn frame
    }
    return frame;
}

namespace {

// Round-tripping through UTF-8 drops unpaired surrogates and keeps everything else,
// so text without one is read as it is. `read` sees text that holds none.
template <typename Read>
std::optional<StreamRequest> read_without_unpaired_surrogates(std::u16string_view json, Read read) {
    if (Storage::is_well_formed_utf16(json)) {
        return read(json);
    }
    std::optional<std::u16string> text = Storage::decode_utf8(Storage::encode_utf8(json));
    if (!text) {
        return std::nullopt;
    }
    // The repaired copy dies when this function returns, so read must give a result that owns its
    // strings.
    return read(*text);
}

}  // namespace

std::optional<StreamRequest> decode_stream_request(std::u16string_view json) {
    return read_without_unpaired_surrogates(json, [](std::u16string_view text) {
        // The speech program's own requests are plain: they skip the general reader,
        // whose hex-form tree costs several times the text.
        if (std::optional<StreamRequest> request = read_plain_request(text)) {
            return request;
        }
        // Invalid requests come here too, since an empty result of the quick reader does not tell
        // unusual text from wrong text.
        return read_stream_request(text);
    });
}

// Skips the quick reader but, by that reader's contract, gives the same result as
// decode_stream_request, so the two can be compared.
std::optional<StreamRequest> decode_stream_request_generally(std::u16string_view json) {
    return read_without_unpaired_surrogates(
        json, [](std::u16string_view text) { return read_stream_request(text); });
}

namespace {

std::optional<StreamRequest> read_stream_request(std::u16string_view text) {
    const std::u16string_view body = after_bom(text);
    const std::optional<nlohmann::json> parsed = Json::parse_object(body, true);
    if (!parsed) {
        return std::nullopt;
    }
    const nlohmann::json& value = *parsed;
    // Types and lengths are all checked before a field is filled, so the getters further down meet
    // no member of a wrong type. A member added to the request needs its check here as well as its
    // getter.
    if (!Json::check_string_member(value, "op", true, kNoLimit) ||
        !Json::check_string_member(value, "session", true, kMaxIdUnits) ||
        !Json::check_string_member(value, "request_id", true, kMaxIdUnits)) {
        return std::nullopt;
    }
    // A flag may be missing, because encode_stream_request writes only those that belong to the
    // operation.
    for (const std::string_view name : {"remote_voice", "observe_corrections", "include_non_voice",
                                        "keep_active", "learning_final", "capsule_preview"}) {
        if (!Json::check_bool_member(value, name)) {
            return std::nullopt;
        }
    }
    if (!Json::check_string_member(value, "context_scope", false, kMaxIdUnits) ||
        !Json::check_string_member(value, "text", false, kNoLimit) ||
        !Json::check_string_member(value, "learning_raw", false, kNoLimit) ||
        !Json::check_int32_member(value, "confirmed_length") ||
        !Json::check_int32_member(value, "learning_stage")) {
        return std::nullopt;
    }

    const std::u16string op_text = Json::string_member(value, "op");
    std::optional<StreamOp> op;
    for (std::size_t i = 0; i < kOpNames.size(); ++i) {
        // The whole name must match, case included; an unknown name leaves op empty and the
        // request is refused.
        if (op_text == ascii_units(kOpNames[i])) {
            op = static_cast<StreamOp>(i);
        }
    }
    if (!op) {
        return std::nullopt;
    }

    StreamRequest request;
    request.op = *op;
    request.session = Json::string_member(value, "session");
    request.request_id = Json::string_member(value, "request_id");
    request.remote_voice = Json::bool_member(value, "remote_voice");
    request.observe_corrections = Json::bool_member(value, "observe_corrections");
    request.include_non_voice = Json::bool_member(value, "include_non_voice");
    // Checked as a boolean for each operation but kept only for begin; elsewhere a true is
    // dropped.
    request.capsule_preview = *op == StreamOp::begin && Json::bool_member(value, "capsule_preview");
    request.context_scope = Json::string_member(value, "context_scope");
    request.text = Json::string_member(value, "text");
    request.confirmed_length = Json::int_member(value, "confirmed_length");
    request.keep_active = Json::bool_member(value, "keep_active");
    request.learning_raw = Json::string_member(value, "learning_raw");
    request.learning_final = Json::bool_member(value, "learning_final");
    request.learning_stage = Json::int_member(value, "learning_stage");
    return request;
}

}  // namespace

std::optional<StreamRequest> decode_stream_frame(std::string_view frame) {
    // Four bytes are the length alone, so a frame needs at least one more.
    if (frame.size() <= 4) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char matters where char is signed: a byte such as 0xEC would
        // otherwise be sign-extended and set all the higher bits of length.
        length |= std::uint64_t{static_cast<unsigned char>(frame[static_cast<std::size_t>(i)])}
                  << (8 * i);
    }
    // Tested before the allocation, so the header cannot ask for more than kMaxFrameTextBytes. An
    // odd length would split a unit, and the length must match the rest exactly: both a cut frame
    // and one with extra bytes behind it are refused.
    if (length > kMaxFrameTextBytes || length % 2 != 0 || length != frame.size() - 4) {
        return std::nullopt;
    }
    std::u16string text(length / 2, u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(text.data(), frame.data() + 4, length);
    } else {
        for (std::size_t k = 0; k < text.size(); ++k) {
            // Puts the low byte first whatever the machine's own order: 0x41 then 0x00 gives
            // U+0041.
            const auto low = static_cast<unsigned char>(frame[4 + 2 * k]);
            const auto high = static_cast<unsigned char>(frame[5 + 2 * k]);
            text[k] = static_cast<char16_t>(low | (high << 8));
        }
    }
    if (!std::u16string_view(text).starts_with(kStreamPrefix)) {
        return std::nullopt;
    }
    // The view points into text, which lives until the decoded request, with strings of its own,
    // has been returned.
    return decode_stream_request(std::u16string_view(text).substr(kStreamPrefix.size()));
}

// ok and request_id must be present, as the reply is matched to its request by the id; the flags
// and texts checked further down may be missing.
bool validate_stream_reply(const nlohmann::json& value) {
    if (!value.is_object()) {
        return false;
    }
    const auto ok = value.find(Json::key("ok"));
    if (ok == value.end() || !ok->is_boolean()) {
        return false;
    }
    if (!Json::check_string_member(value, "request_id", true, kMaxIdUnits)) {
        return false;
    }
    for (const std::string_view name : {"has_target", "editor_delivered", "end_requested"}) {
        if (!Json::check_bool_member(value, name)) {
            return false;
        }
    }
    for (const std::string_view name :
         {"target_app_id", "target_app_name", "target_reason", "clipboard_text"}) {
        if (!Json::check_string_member(value, name, false, kNoLimit)) {
            return false;
        }
    }
    return true;
}

namespace {

// decode_stream_reply; with `quick` set a plain reply object skips the general reader.
std::optional<StreamReply> read_stream_reply(std::string_view line, bool quick) {
    // Takes exactly one line with its feed at the end: "{}" and a feed go on to parsing, while a
    // lone feed or two joined lines are refused. The size limit does not count the feed.
    if (line.size() < 2 || line.back() != '\n' || line.find('\n') != line.size() - 1 ||
        line.size() - 1 > kMaxReplyBytes) {
        return std::nullopt;
    }
    // Owns the units that body views, so it must stay alive as long as body is used.
    std::optional<std::u16string> text = Storage::decode_utf8(line.substr(0, line.size() - 1));
    if (!text) {
        return std::nullopt;
    }
    const std::u16string_view body = after_bom(*text);
    std::optional<StreamReply> reply;
    if (quick) {
        reply = read_plain_reply(body);
    }
    // Also reached when the quick reader gave nothing, which is not yet a refusal; only the
    // general reader's checks can refuse the object.
    if (!reply) {
        const std::optional<nlohmann::json> parsed = Json::parse_object(body, true);
        if (!parsed || !validate_stream_reply(*parsed)) {
            return std::nullopt;
        }
        const nlohmann::json& value = *parsed;
        reply.emplace();
        reply->ok = Json::bool_member(value, "ok");
        reply->request_id = Json::string_member(value, "request_id");
        reply->error = Json::string_member(value, "error");
        reply->has_target = Json::bool_member(value, "has_target");
        reply->target_app_id = Json::string_member(value, "target_app_id");
        reply->target_app_name = Json::string_member(value, "target_app_name");
        reply->target_reason = Json::string_member(value, "target_reason");
        reply->editor_delivered = Json::bool_member(value, "editor_delivered");
        reply->clipboard_text = Json::string_member(value, "clipboard_text");
        reply->end_requested = Json::bool_member(value, "end_requested");
    }
    // The well-formed bytes the body was decoded from, without their byte-order mark.
    const std::size_t bom_bytes = body.size() < text->size() ? 3 : 0;
    reply->raw_json = std::string(line.substr(bom_bytes, line.size() - 1 - bom_bytes));
    // A reply did arrive, so the effect of the request is not in doubt; only failure_reply sets
    // this flag.
    reply->write_receipt_unknown = false;
    return reply;
}

}  // namespace

std::optional<StreamReply> decode_stream_reply(std::string_view line) {
    return read_stream_reply(line, true);
}

std::optional<StreamReply> decode_stream_reply_generally(std::string_view line) {
    return read_stream_reply(line, false);
}

}  // namespace Tesselink::Linux::NativeAsr
